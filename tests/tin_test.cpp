// The adaptive surface's builder on synthetic lattices: smooth hills with a
// cliff, the same with holes of every shape (a disc, a notch from the edge,
// single cells, squares touching at a corner, an island in a hole, lone
// points, a strip one cell wide), and noise; each checked by locating every
// lattice point in the triangles (tin_check.hpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tin.hpp"
#include "tin_check.hpp"

namespace {

const double NONE = std::numeric_limits<double>::quiet_NaN();

struct Lattice {
    std::int64_t columns, rows;
    std::vector<double> z;
    double& At(std::int64_t c, std::int64_t r) { return z[static_cast<std::size_t>(r * columns + c)]; }
};

Lattice Hills(std::int64_t columns, std::int64_t rows)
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

Lattice WithHoles(Lattice l)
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

Lattice Noise(std::int64_t columns, std::int64_t rows)
{
    Lattice l{columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows))};
    std::uint64_t s = 12345;
    for (double& v : l.z) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(s >> 40) / 16777216.0 * 10.0;
    }
    return l;
}

void ExpectWithin(const Lattice& l, double e, const std::string& what)
{
    SCOPED_TRACE(what + " at E = " + std::to_string(e));
    const Tin tin = BuildTin(TinLattice{l.columns, l.rows, l.z.data()}, e);
    const TinCheck check = CheckTin(l.columns, l.rows, l.z, tin.triangles);
    EXPECT_GT(check.squares, 0);
    EXPECT_LE(check.worst, e);
    EXPECT_LE(tin.worst, e);
    EXPECT_EQ(check.unlocated, 0);
    EXPECT_EQ(check.overNoValue, 0);
    EXPECT_EQ(check.clockwise, 0);
    EXPECT_EQ(check.outside, 0);
    EXPECT_EQ(check.doubledEdges, 0);
    EXPECT_EQ(check.areaTwice, 2 * check.squares);
    // The chosen points are those the triangles name.
    std::int64_t named = 0;
    for (std::int64_t v : tin.vertices) named += !std::isnan(l.z[static_cast<std::size_t>(v)]);
    EXPECT_EQ(named, static_cast<std::int64_t>(tin.vertices.size()));
}

TEST(Tin, EveryPointWithinTheBoundAndTheTrianglesCoverTheSurfaceExactly)
{
    const struct {
        const char* name;
        Lattice lattice;
    } cases[] = {
        {"hills", Hills(129, 97)},
        {"hills with holes", WithHoles(Hills(129, 97))},
        {"noise", Noise(40, 30)},
    };
    for (const auto& c : cases)
        for (double e : {0.05, 0.5, 2.0, 50.0}) ExpectWithin(c.lattice, e, c.name);
}

TEST(Tin, FewerTrianglesForALargerBoundAndNoneToSpareOnAPlane)
{
    const Lattice hills = Hills(129, 97);
    const TinLattice l{hills.columns, hills.rows, hills.z.data()};
    const std::size_t fine = BuildTin(l, 0.1).triangles.size(), coarse = BuildTin(l, 2).triangles.size();
    EXPECT_LT(coarse, fine);
    EXPECT_LT(fine, std::size_t{2 * 128 * 96} / 4);
    // A tilted plane needs no point but the four corners.
    Lattice plane{50, 40, std::vector<double>(2000)};
    for (std::int64_t r = 0; r < 40; ++r)
        for (std::int64_t c = 0; c < 50; ++c) plane.At(c, r) = 0.25 * static_cast<double>(c) - 0.5 * static_cast<double>(r);
    const Tin flat = BuildTin(TinLattice{50, 40, plane.z.data()}, 0.01);
    EXPECT_EQ(flat.triangles.size(), 2u);
    EXPECT_EQ(flat.vertices, (std::vector<std::int64_t>{0, 49, 39 * 50, 39 * 50 + 49}));
}

TEST(Tin, TheSameLatticeGivesTheSameTriangles)
{
    const Lattice l = WithHoles(Hills(129, 97));
    const TinLattice t{l.columns, l.rows, l.z.data()};
    const Tin a = BuildTin(t, 0.3), b = BuildTin(t, 0.3);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.vertices, b.vertices);
}

TEST(Tin, ALatticeWithoutASquareOfSurfaceHasNoTriangle)
{
    const std::vector<double> z = {1, NONE, 2, NONE, 3, NONE, 4, NONE, 5};
    const Tin tin = BuildTin(TinLattice{3, 3, z.data()}, 0.5);
    EXPECT_TRUE(tin.triangles.empty());
    EXPECT_TRUE(tin.vertices.empty());
}

}  // namespace
