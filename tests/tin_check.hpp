// An independent check of an adaptive surface: every lattice point of the
// surface located in the triangles by a plain point-in-triangle search (not
// the builder's structures), and what the triangles cover.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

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
    auto has = [&](std::int64_t c, std::int64_t r) {
        return c >= 0 && r >= 0 && c < columns && r < rows && !std::isnan(z[r * columns + c]);
    };
    auto square = [&](std::int64_t c, std::int64_t r) {
        return has(c, r) && has(c + 1, r) && has(c, r + 1) && has(c + 1, r + 1);
    };
    for (std::int64_t r = 0; r + 1 < rows; ++r)
        for (std::int64_t c = 0; c + 1 < columns; ++c) check.squares += square(c, r);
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
