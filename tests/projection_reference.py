"""PROJ's own projection of the points projection_test writes, through pyproj.

Usage: projection_reference.py INPUT OUTPUT

INPUT holds sets of points. A set starts with a line
    set EPSG PROJ-DEFINITION...
(EPSG 0 when the plane has no code) and continues with one line per point,
    LONGITUDE LATITUDE
in decimal degrees. OUTPUT gets, for each set, the line
    set NAME
with the name of the EPSG coordinate system (or -), and for each point
    X_EPSG Y_EPSG X_DEF Y_DEF
easting and northing from the EPSG code (metres; nan without a code) and from
the PROJ definition with PROJ's Krueger-series algorithm forced (its units,
km). A line
    name EPSG
gets the line "name EPSG NAME", NAME as the EPSG registry of this PROJ names
the code, or - when it does not hold it. Exit status 77 when pyproj cannot be
imported.
"""
import math
import sys

try:
    from pyproj import CRS, Transformer
    from pyproj.exceptions import CRSError
except ImportError:
    sys.exit(77)


def project(crs, lons, lats):
    transformer = Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
    return transformer.transform(lons, lats, errcheck=True)


def flush(out, epsg, definition, lons, lats):
    if epsg:
        crs = CRS.from_epsg(epsg)
        out.write("set %s\n" % crs.name)
        xe, ye = project(crs, lons, lats)
    else:
        out.write("set -\n")
        xe = ye = [math.nan] * len(lons)
    xd, yd = project(CRS(definition + " +algo=poder_engsager"), lons, lats)
    for row in zip(xe, ye, xd, yd):
        out.write(" ".join(repr(float(v)) for v in row) + "\n")


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source) as src, open(target, "w") as out:
        current = None
        for line in src:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "name":
                try:
                    name = CRS.from_epsg(int(fields[1])).name
                except CRSError:
                    name = "-"
                out.write("name %s %s\n" % (fields[1], name))
                continue
            if fields[0] == "set":
                if current:
                    flush(out, *current)
                current = (int(fields[1]), " ".join(fields[2:]), [], [])
            else:
                current[2].append(float(fields[0]))
                current[3].append(float(fields[1]))
        if current:
            flush(out, *current)


main()
