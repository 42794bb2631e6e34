// Surface: the joined surface of a job as data. The points of one mesh,
// projected row by row, and the quadrilaterals that join every mesh and the
// seams and corners between neighbours.
//
// Point numbering: the point in row r, column c (0-based, rows from the north,
// columns from the west) of a mesh is pnum + DATAVAL * r + c.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "geodesy.hpp"
#include "job.hpp"

// The plane of a job: the central meridian of the zone of the reference
// point and the reference point projected, which every point is relative to.
struct Projection {
    double clg = 0;      // central meridian, degrees east
    Coordinate origin;   // the reference point projected, km
};

// The projection of the reference point (lg, lt) (decimal degrees); empty when
// lg lies in no zone.
std::optional<Projection> MakeProjection(double lg, double lt);

// Projects the cell centres of mesh: calls row(recNum, xy) for every data
// record recNum from 1 (north) to DATAVAL, xy holding DATAVAL positions west
// to east, easting and northing in km relative to the reference point.
void ProjectMesh(const MeshGrid& mesh, const Projection& projection,
                 const std::function<void(int recNum, const Coordinate* xy)>& row);

// count quadrilaterals in a row: the k-th (from 0) has number first + k, grid
// coordinates (x + k, y) and corners nw + k, sw + k, se + k, ne + k (north-west,
// south-west, south-east, north-east point numbers).
struct QuadRun {
    std::int64_t count;
    std::int64_t first, x, y, nw, sw, se, ne;
};

// Calls f for every quadrilateral of job, in runs, numbered from 1: mesh by
// mesh in table order the seam to the west neighbour (north to south), the
// interior (rows north to south, each west to east), the seam to the south
// neighbour (west to east) and the corner where four meshes meet. Grid
// coordinates count quadrilateral columns and rows of the whole arrangement
// from 1 at its south-west corner. Returns the number of quadrilaterals.
std::int64_t ForEachQuad(const Job& job, const std::function<void(const QuadRun&)>& f);

// The grid of the whole surface: quadrilateral grid coordinates run from 1
// to columns (x) and 1 to rows (y).
struct QuadGrid {
    std::int64_t columns = 0, rows = 0;
};
QuadGrid SurfaceQuadGrid(const Job& job);
