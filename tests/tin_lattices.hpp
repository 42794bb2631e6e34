// Synthetic lattices for the adaptive surface's tests (values by row from
// the south, NaN for none): smooth hills with a cliff, the same with holes
// of every shape, and noise.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

inline const double NONE = std::numeric_limits<double>::quiet_NaN();

struct Lattice {
    std::int64_t columns, rows;
    std::vector<double> z;
    double& At(std::int64_t c, std::int64_t r) { return z[static_cast<std::size_t>(r * columns + c)]; }
};

inline Lattice Hills(std::int64_t columns, std::int64_t rows)
{
    Lattice l{columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows))};
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const double x = static_cast<double>(c), y = static_cast<double>(r);
            double h = 40 * std::sin(x / 17.0) * std::cos(y / 23.0) + 0.3 * x;
            if (x > 0.6 * y + 30) h += 12;  // a cliff along a slanted line
            l.At(c, r) = h;
        }
    return l;
}

inline Lattice WithHoles(Lattice l)
{
    const std::int64_t X = l.columns, Y = l.rows;
    for (std::int64_t r = 0; r < Y; ++r)
        for (std::int64_t c = 0; c < X; ++c) {
            const double dx = static_cast<double>(c - X / 2), dy = static_cast<double>(r - Y / 2);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < 15 && d > 4) l.At(c, r) = NONE;            // a ring: a disc hole with an island
            if (c < 20 && r > Y - 12 && r < Y - 5) l.At(c, r) = NONE;  // a notch from the west edge
            if (c > X - 8 && r < 6 && (c + r) % 2 == 0) l.At(c, r) = NONE;  // single cells, corners touching
            if (r == 10 && c > 5 && c < 40) l.At(c, r) = NONE;  // a cut with a strip one cell wide beside it
            if (r == 12 && c > 5 && c < 40) l.At(c, r) = NONE;
        }
    l.At(5, 40) = NONE;  // a single missing cell
    // Lone points: a valued cell in a hole, and squares touching at a corner.
    l.At(X / 2 + 8, Y / 2) = 5;
    for (std::int64_t c = 60; c < 66; ++c)
        for (std::int64_t r = 20; r < 26; ++r)
            if ((c - 60 < 3) != (r - 20 < 3)) l.At(c, r) = NONE;
    return l;
}

inline Lattice Noise(std::int64_t columns, std::int64_t rows, std::uint64_t seed = 12345)
{
    Lattice l{columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows))};
    std::uint64_t s = seed;
    for (double& v : l.z) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(s >> 40) / 16777216.0 * 10.0;
    }
    return l;
}
