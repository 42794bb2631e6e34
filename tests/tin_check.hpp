// An independent check of an adaptive surface: every lattice point of the
// surface located in the triangles by a plain point-in-triangle search (not
// the builder's structures), and what the triangles cover.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// The squares of surface: those whose four corners hold values.
struct TinSquares {
    std::int64_t columns, rows;
    const std::vector<double>& z;
    bool Has(std::int64_t c, std::int64_t r) const
    {
        return c >= 0 && r >= 0 && c < columns && r < rows && !std::isnan(z[static_cast<std::size_t>(r * columns + c)]);
    }
    bool operator()(std::int64_t c, std::int64_t r) const
    {
        return Has(c, r) && Has(c + 1, r) && Has(c, r + 1) && Has(c + 1, r + 1);
    }
    std::int64_t Count() const
    {
        std::int64_t count = 0;
        for (std::int64_t r = 0; r + 1 < rows; ++r)
            for (std::int64_t c = 0; c + 1 < columns; ++c) count += (*this)(c, r);
        return count;
    }
};

struct TinCheck {
    double worst = 0;               // largest vertical distance of a surface point from its triangle
    std::int64_t unlocated = 0;     // surface points in no triangle
    std::int64_t overNoValue = 0;   // lattice points without a value inside or on a triangle
    std::int64_t clockwise = 0;     // triangles not counter-clockwise (facing down)
    std::int64_t outside = 0;       // triangles whose centroid lies on no square of surface
    std::int64_t doubledEdges = 0;  // directed edges used twice (overlapping triangles)
    std::int64_t areaTwice = 0, squares = 0;  // twice the triangles' area; squares of surface
};

// z: columns x rows values (NaN for none), rows from the south; triangles by
// lattice index (row * columns + column).
inline TinCheck CheckTin(std::int64_t columns, std::int64_t rows, const std::vector<double>& z,
                         const std::vector<std::array<std::int64_t, 3>>& triangles)
{
    TinCheck check;
    const TinSquares square{columns, rows, z};
    check.squares = square.Count();
    // Buckets of triangles by the rows their boxes span.
    std::vector<std::vector<std::size_t>> byRow(static_cast<std::size_t>(rows));
    std::set<std::pair<std::int64_t, std::int64_t>> edges;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        std::int64_t x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = triangles[t][i] % columns;
            y[i] = triangles[t][i] / columns;
        }
        const std::int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
        if (area <= 0) ++check.clockwise;
        check.areaTwice += area;
        const double cx = (x[0] + x[1] + x[2]) / 3.0, cy = (y[0] + y[1] + y[2]) / 3.0;
        if (!square(static_cast<std::int64_t>(std::floor(cx)), static_cast<std::int64_t>(std::floor(cy)))) ++check.outside;
        for (int i = 0; i < 3; ++i)
            if (!edges.insert({triangles[t][i], triangles[t][(i + 1) % 3]}).second) ++check.doubledEdges;
        for (std::int64_t r = std::min({y[0], y[1], y[2]}); r <= std::max({y[0], y[1], y[2]}); ++r)
            byRow[static_cast<std::size_t>(r)].push_back(t);
    }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const bool surface = square(c, r) || square(c - 1, r) || square(c, r - 1) || square(c - 1, r - 1);
            bool located = false;
            for (std::size_t t : byRow[static_cast<std::size_t>(r)]) {
                // Exact: whole lattice coordinates, the weights twice the
                // areas of the triangles of the point and each side.
                std::int64_t x[3], y[3], w[3];
                for (int i = 0; i < 3; ++i) {
                    x[i] = triangles[t][i] % columns;
                    y[i] = triangles[t][i] / columns;
                }
                for (int i = 0; i < 3; ++i) {
                    const int j = (i + 1) % 3, k = (i + 2) % 3;
                    w[i] = (x[k] - x[j]) * (r - y[j]) - (y[k] - y[j]) * (c - x[j]);
                }
                if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
                if (!surface) {
                    ++check.overNoValue;
                    break;
                }
                located = true;
                double at = 0;
                for (int i = 0; i < 3; ++i) at += static_cast<double>(w[i]) * z[static_cast<std::size_t>(triangles[t][i])];
                at /= static_cast<double>(w[0] + w[1] + w[2]);
                check.worst = std::max(check.worst, std::fabs(z[r * columns + c] - at));
            }
            if (surface && !located) ++check.unlocated;
        }
    return check;
}

// The same checks for a triangulation whose corners need not be lattice
// points (a refined one): at[corner] its column, row and height; a lattice
// point is located within a relative 1e-9 of a triangle's edges. Angles are
// measured with a column step aspect times as long as a row step.
struct TinShapeCheck {
    double worst = 0;
    std::int64_t unlocated = 0, overNoValue = 0, clockwise = 0, outside = 0, doubledEdges = 0;
    double area = 0;                  // the triangles' area, in cells
    std::int64_t squares = 0;
    std::int64_t offLattice = 0;      // boundary edges (of one triangle only) along no row or column line
    double smallestAngle = 180;       // degrees
};

inline TinShapeCheck CheckShapedTin(std::int64_t columns, std::int64_t rows, const std::vector<double>& z,
                                    const std::vector<std::array<double, 3>>& at,
                                    const std::vector<std::array<std::int64_t, 3>>& triangles, double aspect)
{
    TinShapeCheck check;
    const TinSquares square{columns, rows, z};
    check.squares = square.Count();
    const double PI = 3.14159265358979323846;
    std::vector<std::vector<std::size_t>> byRow(static_cast<std::size_t>(rows));
    std::set<std::pair<std::int64_t, std::int64_t>> edges;
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const auto& a = at[static_cast<std::size_t>(triangles[t][0])];
        const auto& b = at[static_cast<std::size_t>(triangles[t][1])];
        const auto& c = at[static_cast<std::size_t>(triangles[t][2])];
        const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        if (area <= 0) ++check.clockwise;
        check.area += area / 2;
        if (!square(static_cast<std::int64_t>(std::floor((a[0] + b[0] + c[0]) / 3)),
                    static_cast<std::int64_t>(std::floor((a[1] + b[1] + c[1]) / 3))))
            ++check.outside;
        const std::array<double, 3>* p[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            if (!edges.insert({triangles[t][i], triangles[t][(i + 1) % 3]}).second) ++check.doubledEdges;
            const auto &o = *p[i], &u = *p[(i + 1) % 3], &v = *p[(i + 2) % 3];
            const double ux = (u[0] - o[0]) * aspect, uy = u[1] - o[1], vx = (v[0] - o[0]) * aspect, vy = v[1] - o[1];
            check.smallestAngle =
                std::min(check.smallestAngle, std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy) * 180 / PI);
        }
        const double lo = std::min({a[1], b[1], c[1]}), hi = std::max({a[1], b[1], c[1]});
        for (std::int64_t r = static_cast<std::int64_t>(std::ceil(lo)); r <= static_cast<std::int64_t>(std::floor(hi)); ++r)
            byRow[static_cast<std::size_t>(r)].push_back(t);
    }
    for (const auto& [from, to] : edges) {
        if (edges.count({to, from})) continue;
        const auto &a = at[static_cast<std::size_t>(from)], &b = at[static_cast<std::size_t>(to)];
        const bool onColumn = a[0] == b[0] && a[0] == std::floor(a[0]), onRow = a[1] == b[1] && a[1] == std::floor(a[1]);
        if (!onColumn && !onRow) ++check.offLattice;
    }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const bool surface = square(c, r) || square(c - 1, r) || square(c, r - 1) || square(c - 1, r - 1);
            bool located = false;
            for (std::size_t t : byRow[static_cast<std::size_t>(r)]) {
                const std::array<double, 3>* p[3];
                for (int i = 0; i < 3; ++i) p[i] = &at[static_cast<std::size_t>(triangles[t][i])];
                double w[3];
                for (int i = 0; i < 3; ++i) {
                    const auto &j = *p[(i + 1) % 3], &k = *p[(i + 2) % 3];
                    w[i] = (k[0] - j[0]) * (static_cast<double>(r) - j[1]) - (k[1] - j[1]) * (static_cast<double>(c) - j[0]);
                }
                const double sum = w[0] + w[1] + w[2], slack = 1e-9 * std::fabs(sum);
                if (w[0] < -slack || w[1] < -slack || w[2] < -slack) continue;
                if (!surface) {
                    if (w[0] > slack && w[1] > slack && w[2] > slack) ++check.overNoValue;
                    continue;
                }
                located = true;
                const double height = (w[0] * (*p[0])[2] + w[1] * (*p[1])[2] + w[2] * (*p[2])[2]) / sum;
                check.worst = std::max(check.worst, std::fabs(z[static_cast<std::size_t>(r * columns + c)] - height));
            }
            if (surface && !located) ++check.unlocated;
        }
    return check;
}

// The check of a triangulation that covers its surface exactly, facing up,
// with every lattice point of it within e.
inline void ExpectCoveredWithin(const TinCheck& check, double e)
{
    EXPECT_GT(check.squares, 0);
    EXPECT_LE(check.worst, e);
    EXPECT_EQ(check.unlocated, 0);
    EXPECT_EQ(check.overNoValue, 0);
    EXPECT_EQ(check.clockwise, 0);
    EXPECT_EQ(check.outside, 0);
    EXPECT_EQ(check.doubledEdges, 0);
    EXPECT_EQ(check.areaTwice, 2 * check.squares);
}
