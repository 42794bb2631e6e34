// The smallest angle of the adaptive surface (tin E angle A): the greedy
// triangulation (tin.hpp) refined with added points until no triangle has an
// angle below A, while every lattice point of the surface stays within the
// vertical bound.
//
// Angles are measured with the lattice's cells at their shape in the plane:
// a column step aspect times as long as a row step (the cells of the survey
// grids are not square in metres). An added point takes the lattice's
// bilinear height at its place (the bilinear interpolation of the four
// lattice points around it, or the two of the lattice edge it lies on), so
// that the surface between lattice points is the lattice's own; where the
// refined triangles leave a lattice point beyond the bound, that point is
// inserted and the triangulation refined again, until both hold.
//
// The lattice's boundary angles are all 90 or 270 degrees (its edges run
// along rows and columns), so no boundary corner is smaller than any angle
// the refinement takes; Delaunay refinement (Chew, Ruppert, Shewchuk) is sure
// to end for A up to arcsin(sqrt(1/8)), about 20.7 degrees.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/tin.hpp"

// The largest smallest angle the refinement takes, degrees: below
// arcsin(sqrt(1/8)) = 20.705 degrees, where its end is proved.
constexpr double TIN_MOST_REFINED_ANGLE = 20.7;

// A point the refinement adds, where no lattice point lies: its place on the
// lattice (column, row, not both whole) and in the square of surface that
// holds it (south-west corner square, u and v its fractions east and north,
// 0 on the square's west or south edge), and its height, the square's
// bilinear interpolation there.
struct TinAddedPoint {
    double column = 0, row = 0;
    std::int64_t square = 0;
    double u = 0, v = 0;
    double z = 0;
};

// The refined triangulation. A corner below columns x rows is a lattice
// index; columns x rows + k is added point k.
struct RefinedTin {
    std::vector<std::int64_t> vertices;                 // the chosen lattice points, ascending
    std::vector<TinAddedPoint> added;                    // by row, then column
    std::vector<std::array<std::int64_t, 3>> triangles;  // counter-clockwise, smallest corner first, ascending
    double worst = 0;          // the largest vertical distance of a surface point from the triangles
    double smallestAngle = 0;  // degrees, cells aspect x 1
};

// Refines tin, the triangulation of lattice within maxError, until no
// triangle has an angle below angle degrees (0 < angle <=
// TIN_MOST_REFINED_ANGLE), with every lattice point of the surface still
// within maxError; cells aspect (> 0) times as wide as high. Deterministic.
RefinedTin RefineTin(const TinLattice& lattice, const Tin& tin, double maxError, double angle, double aspect);
