// The adaptive surface by tiles on synthetic lattices cut into small tiles:
// hills with a cliff and holes across tile edges and corners, and noise;
// checked by locating every lattice point in the triangles (tin_check.hpp)
// and by the edges where tiles meet (no T-junction), on 1 and 4 workers.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/run_stop.hpp"
#include "model/tin.hpp"
#include "model/tin_tiles.hpp"
#include "tin_check.hpp"
#include "tin_lattices.hpp"

namespace {

// Hills with a slanted cliff; holes across tiles of tile squares: a ring
// around a tile corner (its island on the corner), a hole whose rim runs
// along a tile edge, single cells on tile edges, a notch from the west edge
// across a tile edge, and a tile without any value.
Lattice HillsWithHoles(std::int64_t columns, std::int64_t rows, std::int64_t tile)
{
    Lattice l = Hills(columns, rows);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const double dx = static_cast<double>(c - 2 * tile), dy = static_cast<double>(r - 2 * tile);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < 9 && d > 3) l.At(c, r) = NONE;
            if (c > tile && c < tile + 7 && r >= 3 * tile && r < 3 * tile + 5) l.At(c, r) = NONE;  // rim on a tile edge
            if (c < tile + 5 && r > tile / 2 && r < tile / 2 + 3) l.At(c, r) = NONE;                // notch
            if ((c == tile && r % 7 == 3) || (r == tile && c % 5 == 1)) l.At(c, r) = NONE;        // cells on tile edges
            if (c > 3 * tile + 1 && c < 4 * tile && r > 1 && r < tile) l.At(c, r) = NONE;         // an empty tile's inside
        }
    return l;
}

struct Built {
    std::vector<std::array<std::int64_t, 3>> triangles;
    std::vector<std::pair<std::int64_t, std::int64_t>> edges[5];
    std::vector<std::pair<std::int64_t, std::int64_t>> order;  // the tiles as handed over
    double worst = 0;
};

// The tiles of l; ids are lattice indices.
Built Tiles(const Lattice& l, double e, std::int64_t tile, unsigned workers)
{
    TinTiling tiling;
    tiling.columns = l.columns;
    tiling.rows = l.rows;
    tiling.maxError = e;
    tiling.tileSquares = tile;
    tiling.workers = workers;
    tiling.read = [&l](std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id) {
        for (std::int64_t k = 0; k < count; ++k) {
            id[k] = row * l.columns + column + k;
            z[k] = l.z[static_cast<std::size_t>(id[k])];
        }
    };
    Built built;
    BuildTinTiles(tiling, [&](TinTile& t) {
        built.order.emplace_back(t.column, t.row);
        built.triangles.insert(built.triangles.end(), t.triangles.begin(), t.triangles.end());
        for (int g = 0; g < 5; ++g) built.edges[g].insert(built.edges[g].end(), t.edges[g].begin(), t.edges[g].end());
        built.worst = std::max(built.worst, t.worst);
    });
    return built;
}

// Every edge is shared by two triangles or lies on the boundary of the
// surface: an unshared edge runs along a lattice line with surface on its
// left and none on its right, and is one of the boundary edges handed
// over, which are exactly the unshared ones. A T-junction where tiles meet
// leaves an edge of one tile unshared with surface on both sides.
void ExpectNoTJunction(const Lattice& l, const Built& b)
{
    std::set<std::pair<std::int64_t, std::int64_t>> directed;
    for (const auto& t : b.triangles)
        for (int i = 0; i < 3; ++i) directed.insert({t[i], t[(i + 1) % 3]});
    std::set<std::pair<std::int64_t, std::int64_t>> unshared, boundary;
    for (const auto& e : directed)
        if (!directed.count({e.second, e.first})) unshared.insert(e);
    for (const auto& g : b.edges) boundary.insert(g.begin(), g.end());
    EXPECT_EQ(unshared, boundary);
    const TinSquares square{l.columns, l.rows, l.z};
    std::int64_t wrong = 0;
    for (const auto& [a, z] : unshared) {
        const std::int64_t ca = a % l.columns, ra = a / l.columns, cb = z % l.columns, rb = z / l.columns;
        if (ca != cb && ra != rb) {
            ++wrong;
            continue;
        }
        // The unit squares left and right of each unit along the edge.
        const std::int64_t dc = (cb > ca) - (cb < ca), dr = (rb > ra) - (rb < ra);
        for (std::int64_t c = ca, r = ra; c != cb || r != rb; c += dc, r += dr) {
            // Left of a unit going east is the square above it, etc.
            std::int64_t lc, lr, rc, rr;
            if (dc == 1) lc = c, lr = r, rc = c, rr = r - 1;
            else if (dc == -1) lc = c - 1, lr = r - 1, rc = c - 1, rr = r;
            else if (dr == 1) lc = c - 1, lr = r, rc = c, rr = r;
            else lc = c, lr = r - 1, rc = c - 1, rr = r - 1;
            if (!square(lc, lr) || square(rc, rr)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

void ExpectWithinAndSeamless(const Lattice& l, double e, const Built& b)
{
    ExpectCoveredWithin(CheckTin(l.columns, l.rows, l.z, b.triangles), e);
    EXPECT_LE(b.worst, e);
    ExpectNoTJunction(l, b);
}

TEST(TinTiles, EveryPointWithinTheBoundAndNoTJunctionWhereTilesMeet)
{
    constexpr std::int64_t TILE = 16;
    const struct {
        const char* name;
        Lattice lattice;
        std::int64_t tile;
    } cases[] = {
        {"hills with holes", HillsWithHoles(5 * TILE + 1, 4 * TILE + 7, TILE), TILE},
        {"noise", Noise(50, 37, 777), 12},
        {"hills with holes, tiles of one square", HillsWithHoles(5 * 4 + 1, 4 * 4 + 1, 4), 1},
    };
    for (const auto& c : cases)
        for (double e : {0.05, 0.5, 3.0}) {
            SCOPED_TRACE(std::string(c.name) + " at E = " + std::to_string(e));
            ExpectWithinAndSeamless(c.lattice, e, Tiles(c.lattice, e, c.tile, 1));
        }
}

TEST(TinTiles, TheSameTrianglesInTheSameOrderOnOneWorkerOrFour)
{
    const Lattice l = HillsWithHoles(5 * 16 + 1, 4 * 16 + 7, 16);
    const Built one = Tiles(l, 0.2, 16, 1), four = Tiles(l, 0.2, 16, 4);
    EXPECT_EQ(one.triangles, four.triangles);
    for (int g = 0; g < 5; ++g) EXPECT_EQ(one.edges[g], four.edges[g]);
    // Rows of tiles from the south, each from the west.
    EXPECT_EQ(one.order, four.order);
    ASSERT_EQ(one.order.size(), 5u * 5u);
    EXPECT_EQ(one.order[1], (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_EQ(one.order[5], (std::pair<std::int64_t, std::int64_t>{0, 1}));
}

// A lattice within one tile is triangulated whole: BuildTin's triangles.
TEST(TinTiles, ALatticeWithinOneTileIsTheWholeTriangulation)
{
    const Lattice l = HillsWithHoles(65, 49, 16);
    const Tin whole = BuildTin(TinLattice{l.columns, l.rows, l.z.data()}, 0.3);
    const Built tiled = Tiles(l, 0.3, 64, 4);
    EXPECT_EQ(tiled.triangles, whole.triangles);
    EXPECT_EQ(tiled.order.size(), 1u);
    ExpectNoTJunction(l, tiled);
}

// A failure in a tile, and a stop asked for, end the build and are
// rethrown; tiles that cannot hold surface are not read.
TEST(TinTiles, AFailureOrAStopEndsTheBuild)
{
    const Lattice l = Noise(70, 70, 777);
    TinTiling tiling;
    tiling.columns = l.columns;
    tiling.rows = l.rows;
    tiling.maxError = 0.01;
    tiling.tileSquares = 8;
    tiling.workers = 4;
    tiling.mayHold = [](std::int64_t tx, std::int64_t ty) { return tx != 2 || ty != 2; };
    tiling.read = [&l](std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id) {
        // Tile (2, 2) alone reads row 20 from column 15 (the ring of points
        // around it from 15 to 25).
        if (row == 20 && column == 15) throw std::runtime_error("tile (2, 2) read");
        if (row == 50 && column <= 30 && column + count > 30) throw std::runtime_error("unreadable");
        for (std::int64_t k = 0; k < count; ++k) {
            id[k] = row * l.columns + column + k;
            z[k] = l.z[static_cast<std::size_t>(id[k])];
        }
    };
    std::int64_t handed = 0;
    try {
        BuildTinTiles(tiling, [&](TinTile&) { ++handed; });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "unreadable");
    }
    // Tiles of 8 squares, 9 a side: the first to read column 30 of row 50
    // is tile (3, 6); the tiles before it are handed over (less the one
    // left out), none after.
    EXPECT_EQ(handed, 6 * 9 - 1 + 3);

    tiling.mayHold = {};
    tiling.read = [&l](std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id) {
        for (std::int64_t k = 0; k < count; ++k) {
            id[k] = row * l.columns + column + k;
            z[k] = l.z[static_cast<std::size_t>(id[k])];
        }
    };
    RequestStop(SIGINT);
    EXPECT_THROW(BuildTinTiles(tiling, [](TinTile&) {}), RunStopped);
    ClearStop();
}

}  // namespace
