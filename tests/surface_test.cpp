// Tests of the surface of kept cells: which rows and columns a region and a
// step keep, and the quadrilaterals over meshes with holes, checked against
// an independent count on the whole lattice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "grid.hpp"
#include "job.hpp"
#include "surface.hpp"

namespace {

std::string Deg(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.12f", v);
    return text;
}

// A job read from its text, with its mesh lines made from positions.
Job MakeJob(const std::vector<std::pair<int, int>>& table, int maxm, int maxn, const std::string& settings = "")
{
    std::ostringstream text;
    text << table.size() << ' ' << maxm << ' ' << maxn << '\n';
    int k = 0;
    for (const auto& [m, n] : table) text << "mesh" << k++ << ".txt " << m << ' ' << n << '\n';
    text << "533945\npoints.txt\nquads.txt\ncounts.txt\n" << settings;
    std::istringstream in(text.str());
    return ReadJob(in, "job.txt");
}

struct Line {
    std::int64_t number, x, y, nw, sw, se, ne;
    bool operator==(const Line& o) const
    {
        return std::tie(number, x, y, nw, sw, se, ne) == std::tie(o.number, o.x, o.y, o.nw, o.sw, o.se, o.ne);
    }
};

std::vector<Line> Expand(const std::function<void(const std::function<void(const QuadRun&)>&)>& each)
{
    std::vector<Line> lines;
    each([&](const QuadRun& r) {
        for (std::int64_t k = 0; k < r.count; ++k)
            lines.push_back({r.first + k, r.x + k, r.y, r.nw + k, r.sw + k, r.se + k, r.ne + k});
    });
    return lines;
}

}  // namespace

// Meshes whose every cell holds a value give the lines of the legacy rule.
TEST(SurfaceQuads, WholeMeshesGiveTheLegacyLines)
{
    const std::vector<std::tuple<std::vector<std::pair<int, int>>, int, int>> cases = {
        {{{1, 1}}, 1, 1},
        {{{2, 1}, {1, 1}}, 2, 1},
        {{{1, 1}, {1, 2}}, 1, 2},
        {{{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 2, 2},
        {{{1, 1}, {2, 2}, {2, 1}}, 2, 2},
        {{{2, 2}, {1, 1}, {2, 1}, {2, 1}, {1, 2}}, 2, 2},  // two at one position
        {{}, 0, 0},
    };
    for (const auto& [table, maxm, maxn] : cases) {
        const Job job = MakeJob(table, maxm, maxn);
        SCOPED_TRACE(std::to_string(maxm) + "x" + std::to_string(maxn) + ", " + std::to_string(table.size()) + " meshes");
        const SurfaceLayout layout(job, KIND_LEGACY, 0, 0);
        std::vector<MeshPoints> points;
        for (const MapInfo& mesh : job.minfo) points.emplace_back(mesh.pnum, DATAVAL, DATAVAL);
        const std::vector<Line> legacy = Expand([&](const auto& f) { ForEachQuad(job, f); });
        const std::vector<Line> general = Expand([&](const auto& f) { ForEachQuad(job, layout, points, f); });
        EXPECT_TRUE(legacy == general) << legacy.size() << " against " << general.size();
        EXPECT_EQ(SurfaceQuadGrid(layout).columns, std::max(DATAVAL * maxm - 1, 0));
        EXPECT_EQ(SurfaceQuadGrid(layout).rows, std::max(DATAVAL * maxn - 1, 0));
    }
}

// Region and step keep the rows and columns the rule names, counted from the
// south-west-most cell kept, across mesh edges.
TEST(SurfaceLayout, RegionAndStepKeepTheLatticeCells)
{
    // A small kind makes the counting visible: 4 rows x 5 columns of 1" x 1".
    const GridKind tiny = {"tiny", 4, 5, 1000, 1000, 6};
    struct Case {
        std::string settings;
        std::vector<std::vector<int>> cols;   // per arrangement column
        std::vector<std::vector<int>> rows;   // per arrangement row, rows from the north
    };
    // Arrangement 2 x 2 with its south-west corner at 35 N, 139 E.
    const Mas south = 35 * MAS_PER_DEGREE, west = 139 * MAS_PER_DEGREE;
    const double sec = 1.0 / 3600;
    const std::vector<Case> cases = {
        {"", {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}}, {{0, 1, 2, 3}, {0, 1, 2, 3}}},
        {"step 3\n", {{0, 3}, {1, 4}}, {{0, 3}, {1}}},
        {"step 7\n", {{0}, {2}}, {{3}, {0}}},
        {"step 20\n", {{0}, {}}, {{3}, {}}},
        // Centres at 0.5", 1.5" ...: a region from 1.2" to 7.6" east keeps
        // columns 1..7 of the 10; from 0.6" north to 6.5" rows 1..6.
        {"region " + Deg(35 + 0.6 * sec) + " " + Deg(139 + 1.2 * sec) + " " + Deg(35 + 6.5 * sec) + " " +
             Deg(139 + 7.6 * sec) + "\nstep 2\n",
         {{1, 3}, {0, 2}}, {{2, 0}, {2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const Job job = MakeJob({{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 2, 2, c.settings);
        const SurfaceLayout layout(job, tiny, south, west);
        for (int m = 1; m <= 2; ++m) EXPECT_EQ(layout.Cols(m), c.cols[static_cast<std::size_t>(m - 1)]) << "column " << m;
        std::vector<int> expectRows;
        for (int n = 1; n <= 2; ++n) {
            std::vector<int> rows = c.rows[static_cast<std::size_t>(n - 1)];
            std::sort(rows.begin(), rows.end());
            EXPECT_EQ(layout.Rows(n), rows) << "row " << n;
        }
    }
}

// Random holes, regions and steps: every quadrilateral joins four lattice
// neighbours that hold points, every such block of four is one quadrilateral,
// and no edge is shared by more than two.
TEST(SurfaceQuads, HolesRegionsAndStepsLeaveNoGapAndNoDoubledEdge)
{
    const GridKind small = {"small", 7, 9, 1000, 1000, 6};
    const Mas south = 35 * MAS_PER_DEGREE, west = 139 * MAS_PER_DEGREE;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        const int maxm = 1 + static_cast<int>(rng() % 3), maxn = 1 + static_cast<int>(rng() % 3);
        std::vector<std::pair<int, int>> table;
        for (int m = 1; m <= maxm; ++m)
            for (int n = 1; n <= maxn; ++n)
                if (rng() % 5 != 0) table.emplace_back(m, n);
        for (std::size_t i = table.size(); i > 1; --i) std::swap(table[i - 1], table[rng() % i]);
        std::string settings;
        if (rng() % 2) settings += "step " + std::to_string(1 + rng() % 5) + "\n";
        if (rng() % 2) {
            const double s = 1.0 / 3600;
            const double lo = static_cast<double>(rng() % 8), hi = lo + 1 + static_cast<double>(rng() % 20);
            settings += "region " + Deg(35 + lo * s) + " " + Deg(139 + lo * s) + " " + Deg(35 + hi * s) + " " +
                        Deg(139 + hi * s) + "\n";
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + settings);
        const Job job = MakeJob(table, maxm, maxn, settings);
        const SurfaceLayout layout(job, small, south, west);

        // Holes at random; points numbered in table order as a run numbers them.
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> lattice;  // (column, row) -> point
        std::vector<MeshPoints> points;
        std::int64_t next = 1;
        for (const MapInfo& mesh : job.minfo) {
            const auto& rows = layout.Rows(mesh.n);
            const auto& cols = layout.Cols(mesh.m);
            std::vector<bool> has(rows.size() * cols.size());
            for (std::size_t k = 0; k < has.size(); ++k) has[k] = rng() % 4 != 0;
            points.emplace_back(static_cast<int>(rows.size()), static_cast<int>(cols.size()),
                                [&](int i, int j) { return has[static_cast<std::size_t>(i) * cols.size() + static_cast<std::size_t>(j)]; });
            points.back().SetFirst(next);
            const bool first = &job.MeshAt(mesh.m, mesh.n) == &mesh;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (std::size_t j = 0; j < cols.size(); ++j) {
                    if (!has[i * cols.size() + j]) continue;
                    if (first) lattice[{layout.ColOffset(mesh.m) + static_cast<std::int64_t>(j), layout.LatticeRow(mesh.n, i)}] = next;
                    ++next;
                }
            EXPECT_EQ(points.back().Count() + points.back().First(), next);
        }
        const std::vector<Line> lines = Expand([&](const auto& f) { ForEachQuad(job, layout, points, f); });

        // Expected: every block of four lattice points that all exist.
        const auto point = [&](std::int64_t c, std::int64_t r) {
            const auto it = lattice.find({c, r});
            return it == lattice.end() ? std::int64_t{-1} : it->second;
        };
        std::int64_t blocks = 0;
        for (const auto& [key, number] : lattice) {
            const auto [c, r] = key;
            if (point(c - 1, r) > 0 && point(c - 1, r - 1) > 0 && point(c, r - 1) > 0) ++blocks;
        }
        const QuadGrid grid = SurfaceQuadGrid(layout);
        std::map<std::pair<std::int64_t, std::int64_t>, int> edges;
        std::int64_t number = 0;
        for (const Line& q : lines) {
            ASSERT_EQ(q.number, ++number);
            ASSERT_GE(q.x, 1);
            ASSERT_LE(q.x, grid.columns);
            ASSERT_GE(q.y, 1);
            ASSERT_LE(q.y, grid.rows);
            ASSERT_EQ(q.ne, point(q.x, q.y));
            ASSERT_EQ(q.nw, point(q.x - 1, q.y));
            ASSERT_EQ(q.sw, point(q.x - 1, q.y - 1));
            ASSERT_EQ(q.se, point(q.x, q.y - 1));
            for (auto [a, b] : {std::pair{q.nw, q.sw}, {q.sw, q.se}, {q.se, q.ne}, {q.ne, q.nw}})
                ++edges[{std::min(a, b), std::max(a, b)}];
        }
        EXPECT_EQ(static_cast<std::int64_t>(lines.size()), blocks);
        for (const auto& [edge, uses] : edges) EXPECT_LE(uses, 2) << edge.first << "-" << edge.second;
    }
}
