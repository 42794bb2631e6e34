"""Reads a .vtu with VTK's own XML reader and writes what it found as plain
text, in the form read_with_meshio.py writes, for the tests to compare the
readers. With "paraview" (run by ParaView's pvpython) it reads through
ParaView, the reader proxy File > Open makes, its output fetched; with "vtk"
(a python with VTK's modules, Debian's python3-vtk9) through
vtkXMLUnstructuredGridReader.

    read_with_vtk.py paraview|vtk VTUFILE DUMPFILE [VTUFILE DUMPFILE ...]

Cells are given in runs of one type, as meshio gives its cell blocks.
A reader's error (VTK reports it without failing) ends the script with
status 1 and the error on standard error.
"""

import sys

from vtkmodules.util.numpy_support import vtk_to_numpy

PARAVIEW = sys.argv[1] == "paraview"
if PARAVIEW:
    from paraview import servermanager, simple
else:
    from vtkmodules.vtkCommonCore import vtkCommand
    from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

# VTK's cell types as meshio names them.
CELL_NAMES = {3: "line", 9: "quad", 12: "hexahedron"}


def text(value):
    if isinstance(value, float):
        return repr(value)
    return str(value)


def values(array):
    return vtk_to_numpy(array).ravel().tolist()


def read(path):
    if PARAVIEW:
        reader = simple.XMLUnstructuredGridReader(FileName=[path])
        reader.UpdatePipeline()
        return servermanager.Fetch(reader)
    reader = vtkXMLUnstructuredGridReader()
    errors = []
    reader.AddObserver(vtkCommand.ErrorEvent, lambda caller, event: errors.append(event))
    reader.SetFileName(path)
    reader.Update()
    if errors or reader.GetErrorCode() != 0:
        sys.exit("VTK could not read " + path)
    return reader.GetOutput()


def dump(path, dump_path):
    grid = read(path)
    out = []
    count = grid.GetNumberOfPoints()
    out.append("points %d" % count)
    if count > 0:
        out.extend("%r %r %r" % tuple(p) for p in vtk_to_numpy(grid.GetPoints().GetData()).tolist())
    # The cells in runs of one type.
    cells = grid.GetCells()
    corners = values(cells.GetConnectivityArray())
    offsets = values(cells.GetOffsetsArray())
    types = values(grid.GetCellTypesArray()) if grid.GetNumberOfCells() > 0 else []
    runs = []
    for i, cell_type in enumerate(types):
        if not runs or runs[-1][0] != cell_type:
            runs.append((cell_type, []))
        runs[-1][1].append(" ".join(str(k) for k in corners[offsets[i] : offsets[i + 1]]))
    for cell_type, run in runs:
        out.append("cells %s %d" % (CELL_NAMES.get(cell_type, str(cell_type)), len(run)))
        out.extend(run)
    for kind, data in (("point_data", grid.GetPointData()), ("cell_data", grid.GetCellData())):
        for a in range(data.GetNumberOfArrays()):
            array = data.GetArray(a)
            out.append("%s %s %d" % (kind, array.GetName(), array.GetNumberOfTuples()))
            out.extend(text(v) for v in values(array))
    fields = grid.GetFieldData()
    for a in range(fields.GetNumberOfArrays()):
        array = fields.GetAbstractArray(a)
        flat = values(array)
        out.append("field_data %s %d" % (array.GetName(), len(flat)))
        out.append(" ".join(text(v) for v in flat))
    with open(dump_path, "w", encoding="ascii") as dump_file:
        dump_file.write("\n".join(out) + "\n")


def main():
    # Several files in one run: ParaView takes seconds to start.
    for i in range(2, len(sys.argv) - 1, 2):
        dump(sys.argv[i], sys.argv[i + 1])


if __name__ == "__main__":
    main()
