"""Reads a mesh file with meshio and writes what it found as plain text, for
the tests of meshjoin-export to compare with meshjoin's own outputs.

    read_with_meshio.py MESHFILE DUMPFILE

The dump holds sections, each a header line and its values, one line each:

    points N                 then N lines "x y z"
    cells TYPE N             then N lines of point indices (from 0)
    point_data NAME N        then N lines, one value each
    cell_data NAME N         then N lines, one value each (all cell blocks, in
                             the order of the cells sections)
    field_data NAME N        then one line of N values

Floating-point values are written in Python's repr, which reads back as the
same double.
"""

import sys

import meshio


def text(value):
    if isinstance(value, float):
        return repr(value)
    return str(value)


def column(values):
    return "\n".join(text(v) for v in values.tolist())


def main():
    mesh = meshio.read(sys.argv[1])
    out = []
    out.append("points %d" % len(mesh.points))
    out.extend("%r %r %r" % tuple(float(c) for c in p) for p in mesh.points.tolist())
    for block in mesh.cells:
        out.append("cells %s %d" % (block.type, len(block.data)))
        out.extend(" ".join(str(int(i)) for i in row) for row in block.data.tolist())
    for name, values in mesh.point_data.items():
        out.append("point_data %s %d" % (name, len(values)))
        out.append(column(values))
    for name, blocks in mesh.cell_data.items():
        out.append("cell_data %s %d" % (name, sum(len(b) for b in blocks)))
        out.extend(column(b) for b in blocks if len(b) > 0)
    for name, values in mesh.field_data.items():
        flat = values.ravel().tolist()
        out.append("field_data %s %d" % (name, len(flat)))
        out.append(" ".join(text(v) for v in flat))
    with open(sys.argv[2], "w", encoding="ascii") as dump:
        dump.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
