// The adaptive surface: a triangulation of a job's lattice whose every cell
// with a value lies within a vertical error of it, with the fewest points the
// greedy insertion of the worst cell finds.
//
// The lattice has columns x rows points, (column, row) from the south-west,
// each with a value or none. Its surface is the union of the unit squares
// whose four corners hold values (the quadrilaterals of the job); the
// triangles cover exactly that: the outer edge and the rim of every hole
// are constrained edges of the triangulation (a straight run of boundary
// edges is one edge), so no triangle covers a cell without a value, and
// the whole lattice is one triangulation, seams between meshes being no
// different from the rest. Starting from the corners of the boundary, the
// cell farthest (vertically) from the triangle over it is inserted, and the
// triangles around it are rescanned, until no cell is farther than the
// bound: every lattice point of the surface then lies within the bound of
// the triangle (in the lattice's own coordinates, column and row) over it.
// Positions are whole lattice coordinates, so every decision is exact and
// the result depends on the values alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The lattice as the builder reads it: z[row * columns + column] the value
// of a lattice point, NaN where it has none.
struct TinLattice {
    std::int64_t columns = 0, rows = 0;
    const double* z = nullptr;
    bool Has(std::int64_t column, std::int64_t row) const
    {
        return column >= 0 && row >= 0 && column < columns && row < rows && z[row * columns + column] == z[row * columns + column];
    }
};

// The triangulation: lattice indices (row * columns + column).
struct Tin {
    std::vector<std::int64_t> vertices;                 // the chosen points, ascending
    std::vector<std::array<std::int64_t, 3>> triangles;  // counter-clockwise, smallest index first, ascending
    double worst = 0;  // the largest vertical distance of a surface point from the triangles
};

// The error beyond which a point is inserted: a nanometre below maxError,
// so that the bound holds however the plane over a point is evaluated.
double TinThreshold(double maxError);

// The part of a tile's boundary decided before it is built (tin_tiles.hpp):
// the points of the lines it shares with its neighbours that are vertices
// on both sides, and which of its lattice's outer lines are shared. No
// other point of a shared line is inserted: each lies within the bound of
// the segment between its fixed neighbours on the line, so the tiles on
// either side meet at the same vertices.
struct TinFixed {
    std::vector<std::int64_t> points;  // lattice indices on shared lines; those on no square of surface are left out
    bool west = false, south = false, east = false, north = false;
};

// The triangulation of the surface of lattice within maxError (> 0) of
// every point of it. Deterministic: the same lattice gives the same result.
Tin BuildTin(const TinLattice& lattice, double maxError);
// The same for a tile with its fixed boundary. Where held is given, it is
// called now and then as the build grows, with about the bytes it holds.
Tin BuildTin(const TinLattice& lattice, double maxError, const TinFixed& fixed);
Tin BuildTin(const TinLattice& lattice, double maxError, const TinFixed& fixed, const std::function<void(std::size_t bytes)>& held);
