// Tests of the surface of kept cells: which rows and columns a region and a
// step keep, and the quadrilaterals over meshes with holes, checked against
// an independent count on the whole lattice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "model/grid.hpp"
#include "model/holes.hpp"
#include "job/job.hpp"
#include "model/surface.hpp"
#include "model/surface_quads.hpp"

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

namespace {

// Fill and orphans over the meshes of job with holes of every reason at
// random, against a search of the lattice cell by cell: which holes are
// filled and with what, and which points stay.
void CheckFillAndOrphans(const Job& base, const SurfaceLayout& layout, const std::map<std::int64_t, std::int64_t> (&lattice)[2],
                         std::uint32_t seed)
{
    std::mt19937 rng(seed + 7919);
    Job job = base;
    job.settings.fillCells = 1 + static_cast<int>(rng() % 12);
    job.settings.fillReasons = 1 + rng() % 15;
    job.settings.dropOrphans = rng() % 2 == 0;
    SCOPED_TRACE("fill " + std::to_string(job.settings.fillCells) + " reasons " + std::to_string(job.settings.fillReasons) +
                 (job.settings.dropOrphans ? " orphans drop" : ""));
    // Values per mesh; the cells on the lattice (column, row) -> value.
    using Cell = std::pair<std::int64_t, std::int64_t>;
    std::map<Cell, double> at;
    std::vector<std::vector<double>> values;
    const auto place = [&](const MapInfo& mesh, std::size_t i, std::size_t j) {
        const std::int64_t g = (mesh.m - 1) * 9 + layout.Cols(mesh.m)[j], h = (mesh.n - 1) * 7 + 6 - layout.Rows(mesh.n)[i];
        return Cell{lattice[1].at(g), lattice[0].at(h)};
    };
    for (const MapInfo& mesh : job.minfo) {
        const std::size_t rows = layout.Rows(mesh.n).size(), cols = layout.Cols(mesh.m).size();
        values.emplace_back(rows * cols);
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                const double v = rng() % 4 != 0 ? static_cast<double>(rng() % 10000) / 7 : NoValue(static_cast<HoleReason>(rng() % 4));
                values.back()[i * cols + j] = v;
                at[place(mesh, i, j)] = v;
            }
    }
    const HolePlan plan = PlanHoles(job, layout, [&](std::size_t k, const KeptRows& rows) {
        const std::vector<double>& v = values[k];
        const std::size_t cols = layout.Cols(job.minfo[k].m).size();
        if (!v.empty()) rows(0, v.size() / cols, v.data());
    });

    // Expected: the holes searched on the lattice.
    const auto inside = [&](const Cell& c) {
        return c.first >= 0 && c.second >= 0 && c.first < layout.LatticeCols() && c.second < layout.LatticeRows();
    };
    const Cell steps[4] = {{0, 1}, {0, -1}, {-1, 0}, {1, 0}};   // north, south, west, east
    std::map<Cell, double> filled;
    std::set<Cell> seen;
    for (const auto& [start, v] : at) {
        if (HasValue(v) || seen.count(start)) continue;
        std::vector<Cell> hole{start}, todo{start};
        seen.insert(start);
        bool ok = true;
        while (!todo.empty()) {
            const Cell c = todo.back();
            todo.pop_back();
            ok = ok && (job.settings.fillReasons & ReasonBit(ReasonOf(at.at(c)))) != 0;
            for (const Cell& s : steps) {
                const Cell n{c.first + s.first, c.second + s.second};
                if (!inside(n) || !at.count(n)) {
                    ok = false;
                    continue;
                }
                if (HasValue(at.at(n)) || seen.count(n)) continue;
                seen.insert(n);
                hole.push_back(n);
                todo.push_back(n);
            }
        }
        if (!ok || hole.size() > static_cast<std::size_t>(job.settings.fillCells)) continue;
        for (const Cell& c : hole) {
            double sum = 0, weight = 0;
            for (const Cell& s : steps) {
                Cell n = c;
                int d = 0;
                do {
                    n = {n.first + s.first, n.second + s.second};
                    ++d;
                } while (!HasValue(at.at(n)));
                sum += at.at(n) / d;
                weight += 1.0 / d;
            }
            filled[c] = sum / weight;
        }
    }
    const auto has = [&](const Cell& c) { return at.count(c) && (HasValue(at.at(c)) || filled.count(c)); };
    const auto kept = [&](const Cell& c) {
        if (!has(c)) return false;
        if (!job.settings.dropOrphans) return true;
        for (const std::int64_t dc : {-1, 0})
            for (const std::int64_t dr : {-1, 0}) {
                bool block = true;
                for (const std::int64_t a : {0, 1})
                    for (const std::int64_t b : {0, 1}) block = block && has({c.first + dc + a, c.second + dr + b});
                if (block) return true;
            }
        return false;
    };

    std::int64_t next = 1, filledCount = 0;
    std::vector<MeshPoints> points;
    for (std::size_t k = 0; k < job.minfo.size(); ++k) {
        const MapInfo& mesh = job.minfo[k];
        const MeshPlan m = plan.Mesh(k);
        ASSERT_EQ(m.points.First(), next);
        const std::size_t cols = layout.Cols(mesh.m).size();
        std::size_t f = 0;
        for (std::size_t i = 0; i < layout.Rows(mesh.n).size(); ++i)
            for (std::size_t j = 0; j < cols; ++j) {
                const Cell c = place(mesh, i, j);
                ASSERT_EQ(m.points.Has(static_cast<int>(i), static_cast<int>(j)), kept(c)) << c.first << "," << c.second;
                if (filled.count(c)) {
                    ASSERT_LT(f, m.filled.size());
                    ASSERT_EQ(m.filled[f].cell, i * cols + j);
                    ASSERT_EQ(m.filled[f].value, filled.at(c));
                    ++f;
                    ++filledCount;
                }
            }
        ASSERT_EQ(f, m.filled.size());
        next += m.points.Count();
        points.push_back(m.points);
    }
    EXPECT_EQ(plan.filledCells, filledCount);
    // Dropped: every point a corner.
    if (job.settings.dropOrphans) {
        std::vector<bool> used(static_cast<std::size_t>(next), false);
        ForEachQuad(job, layout, points, [&](const QuadRun& r) {
            for (std::int64_t k = 0; k < r.count; ++k)
                for (const std::int64_t p : {r.nw, r.sw, r.se, r.ne}) used[static_cast<std::size_t>(p + k)] = true;
        });
        for (std::int64_t p = 1; p < next; ++p) ASSERT_TRUE(used[static_cast<std::size_t>(p)]) << p;
    }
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

// Region edges are compared exactly as written: an edge on a cell centre
// keeps it, however a double would round it, and SOUTH equal to NORTH (WEST
// equal to EAST) keeps the one line of centres on it, or nothing.
TEST(SurfaceLayout, RegionEdgesOnCentresKeepThem)
{
    // Cells of 0.36": centres 0.00005 + 0.0001 g degrees east of 139 E and
    // north of 35 N, exact decimals; one mesh of 4 rows by 5 columns.
    const GridKind kind = {"decimal", 4, 5, 360, 360, 6};
    const Mas south = 35 * MAS_PER_DEGREE, west = 139 * MAS_PER_DEGREE;
    struct Case {
        std::string region;
        std::vector<int> cols, rows;   // rows from the north
    };
    const std::string hair = "000000000000000000001";
    const std::vector<Case> cases = {
        {"35.00005 139.00015 35.00025 139.00035", {1, 2, 3}, {1, 2, 3}},
        {"35.00005" + hair + " 139.00015" + hair + " 35.00025 139.00035", {2, 3}, {1, 2}},
        {"35.00005 139.00015 35.00024999999999999999 139.00034999999999999999", {1, 2}, {2, 3}},
        {"35.00015 139.00025 35.00015 139.00025", {2}, {2}},   // one centre
        {"35 139.00045 36 139.00045", {4}, {0, 1, 2, 3}},      // one column line
        {"35 139.0001 36 139.0001", {}, {0, 1, 2, 3}},         // between two columns: nothing
        {"35.0004 139 35.0004 140", {0, 1, 2, 3, 4}, {}},      // the northern edge: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        const Job job = MakeJob({{1, 1}}, 1, 1, "region " + c.region + "\n");
        const SurfaceLayout layout(job, kind, south, west);
        EXPECT_EQ(layout.Cols(1), c.cols);
        EXPECT_EQ(layout.Rows(1), c.rows);
    }
}

// The layout of an arrangement of 16,777,216 declared columns (or rows) of
// 10 m meshes answers for any of them at once, far east as near: the kept
// columns of a mesh, the lattice columns west of it and the column of the
// lattice's next column west.
TEST(SurfaceLayout, HugeArrangementsAnswerForAnyColumn)
{
    const std::int64_t C = KIND_DEM10.cols, meshes = MAXCELLS;
    Job wide = MakeJob({}, static_cast<int>(meshes), 1);
    Job tall = MakeJob({}, 1, static_cast<int>(meshes));
    for (const int step : {1, 7, 1000, 1126, 2147483647}) {
        SCOPED_TRACE("step " + std::to_string(step));
        wide.settings.step = tall.settings.step = step;
        const SurfaceLayout layout(wide, KIND_DEM10, 35 * MAS_PER_DEGREE, 139 * MAS_PER_DEGREE);
        const SurfaceLayout tallLayout(tall, KIND_DEM10, 35 * MAS_PER_DEGREE, 139 * MAS_PER_DEGREE);
        EXPECT_EQ(layout.LatticeCols(), (meshes * C + step - 1) / step);
        EXPECT_EQ(tallLayout.LatticeRows(), (meshes * KIND_DEM10.rows + step - 1) / step);
        for (const std::int64_t m : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{12345}, meshes - 1, meshes}) {
            std::vector<int> cols;
            for (std::int64_t c = 0; c < C; ++c)
                if (((m - 1) * C + c) % step == 0) cols.push_back(static_cast<int>(c));
            const int mi = static_cast<int>(m);
            EXPECT_EQ(layout.Cols(mi), cols) << "column " << m;
            EXPECT_EQ(layout.ColOffset(mi), ((m - 1) * C + step - 1) / step) << "column " << m;
            // The last kept global column west of the mesh, and its mesh.
            std::int64_t west = (m - 1) * C - 1;
            west -= west >= 0 ? west % step : 0;
            EXPECT_EQ(layout.WestOf(mi), west >= 0 ? west / C + 1 : 0) << "column " << m;
        }
    }
}

// Random holes, regions and steps (as large as several meshes), on
// arrangements of up to 5 x 5 positions: the kept rows and columns are those
// counted cell by cell; every quadrilateral joins four lattice neighbours
// that hold points, every such block of four is one quadrilateral, and no
// edge is shared by more than two.
TEST(SurfaceQuads, HolesRegionsAndStepsLeaveNoGapAndNoDoubledEdge)
{
    // Cells of 0.36" (180 mas to a centre): region edges on centres and
    // cell edges are exact decimals.
    const GridKind small = {"small", 7, 9, 360, 360, 6};
    const Mas south = 35 * MAS_PER_DEGREE, west = 139 * MAS_PER_DEGREE;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const int maxm = 1 + static_cast<int>(rng() % 5), maxn = 1 + static_cast<int>(rng() % 5);
        std::vector<std::pair<int, int>> table;
        for (int m = 1; m <= maxm; ++m)
            for (int n = 1; n <= maxn; ++n)
                if (rng() % 5 != 0) table.emplace_back(m, n);
        for (std::size_t i = table.size(); i > 1; --i) std::swap(table[i - 1], table[rng() % i]);
        const int step = static_cast<int>(rng() % 2 == 0 ? 6 + rng() % 25 : 1 + rng() % 5);
        std::string settings;
        if (step > 1 || rng() % 2) settings += "step " + std::to_string(step) + "\n";
        // Region edges in half cells (180 mas, 0.00005 degrees) from the
        // arrangement's south-west corner; lo <= hi.
        std::int64_t lo[2] = {-1000, -1000}, hi[2] = {1000000, 1000000};   // rows, columns
        if (rng() % 2) {
            for (int a = 0; a < 2; ++a) {
                const std::int64_t span = 2 * (a == 0 ? 7 * maxn : 9 * maxm);
                lo[a] = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(span + 4)) - 2;
                hi[a] = lo[a] + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(span + 2));
            }
            const auto deg = [](int whole, std::int64_t halves) {
                const std::int64_t units = std::int64_t{whole} * 100000 + 5 * halves;   // 1e-5 degree
                char text[40];
                std::snprintf(text, sizeof text, "%lld.%05lld", static_cast<long long>(units / 100000),
                              static_cast<long long>(units % 100000));
                return std::string(text);
            };
            settings += "region " + deg(35, lo[0]) + " " + deg(139, lo[1]) + " " + deg(35, hi[0]) + " " +
                        deg(139, hi[1]) + "\n";
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + std::to_string(maxm) + "x" + std::to_string(maxn) + " " + settings);
        const Job job = MakeJob(table, maxm, maxn, settings);
        const SurfaceLayout layout(job, small, south, west);

        // Kept cells counted one by one: centre of cell g at 2 g + 1 half
        // cells, inside lo..hi; then every step-th from the first.
        std::map<std::int64_t, std::int64_t> lattice[2];   // global row (column) -> lattice row (column)
        for (int a = 0; a < 2; ++a) {
            const std::int64_t count = a == 0 ? 7 * maxn : 9 * maxm;
            std::int64_t first = -1;
            for (std::int64_t g = 0; g < count; ++g) {
                if (2 * g + 1 < lo[a] || 2 * g + 1 > hi[a]) continue;
                if (first < 0) first = g;
                if ((g - first) % step == 0) lattice[a].emplace(g, static_cast<std::int64_t>(lattice[a].size()));
            }
        }
        for (int m = 1; m <= maxm; ++m) {
            std::vector<int> cols;
            for (const auto& [g, k] : lattice[1])
                if (g / 9 == m - 1) cols.push_back(static_cast<int>(g % 9));
            const auto east = lattice[1].lower_bound((m - 1) * 9);   // the first kept at or east of the mesh
            ASSERT_EQ(layout.Cols(m), cols) << "column " << m;
            ASSERT_EQ(layout.ColOffset(m), east == lattice[1].end() ? static_cast<std::int64_t>(lattice[1].size()) : east->second);
            ASSERT_EQ(layout.WestOf(m), east == lattice[1].begin() ? 0 : static_cast<int>(std::prev(east)->first / 9) + 1);
        }
        for (int n = 1; n <= maxn; ++n) {
            std::vector<int> rows;
            for (const auto& [h, k] : lattice[0])
                if (h / 7 == n - 1) rows.push_back(static_cast<int>(6 - h % 7));
            std::sort(rows.begin(), rows.end());
            const auto below = lattice[0].lower_bound((n - 1) * 7);
            ASSERT_EQ(layout.Rows(n), rows) << "row " << n;
            ASSERT_EQ(layout.RowOffset(n), below == lattice[0].end() ? static_cast<std::int64_t>(lattice[0].size()) : below->second);
            ASSERT_EQ(layout.SouthOf(n), below == lattice[0].begin() ? 0 : static_cast<int>(std::prev(below)->first / 7) + 1);
        }
        ASSERT_EQ(layout.LatticeCols(), static_cast<std::int64_t>(lattice[1].size()));
        ASSERT_EQ(layout.LatticeRows(), static_cast<std::int64_t>(lattice[0].size()));

        // Holes at random; points numbered in table order as a run numbers them.
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> points_at;  // (column, row) -> point
        std::vector<MeshPoints> points;
        std::int64_t next = 1;
        for (const MapInfo& mesh : job.minfo) {
            const auto& rows = layout.Rows(mesh.n);
            const auto& cols = layout.Cols(mesh.m);
            std::vector<bool> has(rows.size() * cols.size());
            for (std::size_t k = 0; k < has.size(); ++k) has[k] = rng() % 8 != 0;
            points.emplace_back(static_cast<int>(rows.size()), static_cast<int>(cols.size()),
                                [&](int i, int j) { return has[static_cast<std::size_t>(i) * cols.size() + static_cast<std::size_t>(j)]; });
            points.back().SetFirst(next);
            const bool first = &job.MeshAt(mesh.m, mesh.n) == &mesh;
            for (std::size_t i = 0; i < rows.size(); ++i)
                for (std::size_t j = 0; j < cols.size(); ++j) {
                    if (!has[i * cols.size() + j]) continue;
                    const std::int64_t g = (mesh.m - 1) * 9 + cols[j], h = (mesh.n - 1) * 7 + 6 - rows[i];
                    if (first) points_at[{lattice[1].at(g), lattice[0].at(h)}] = next;
                    ++next;
                }
            EXPECT_EQ(points.back().Count() + points.back().First(), next);
        }
        const std::vector<Line> lines = Expand([&](const auto& f) { ForEachQuad(job, layout, points, f); });

        // Expected: every block of four lattice points that all exist.
        const auto point = [&](std::int64_t c, std::int64_t r) {
            const auto it = points_at.find({c, r});
            return it == points_at.end() ? std::int64_t{-1} : it->second;
        };
        std::int64_t blocks = 0;
        for (const auto& [key, number] : points_at) {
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

        CheckFillAndOrphans(job, layout, lattice, seed);
    }
}

// The boundary edges counted from the marks of occupied positions a row of a
// tile at a time are those found at every marked position one by one, by
// group: grids smaller and larger than a tile, sparse and dense marks, marks
// along every side and across the tiles' seams.
TEST(GridOccupancy, BoundaryCountedByRowsAsFoundOneByOne)
{
    std::mt19937_64 random(20261216);
    for (int trial = 0; trial < 200; ++trial) {
        const QuadGrid grid{std::uniform_int_distribution<std::int64_t>(1, 400)(random),
                            std::uniform_int_distribution<std::int64_t>(1, 300)(random)};
        const double density = std::uniform_real_distribution<double>(0.02, 1.0)(random);
        GridOccupancy occupied(grid);
        std::vector<std::pair<std::int64_t, std::int64_t>> marked;
        for (std::int64_t gy = 1; gy <= grid.rows; ++gy)
            for (std::int64_t gx = 1; gx <= grid.columns; ++gx)
                if (std::bernoulli_distribution(density)(random)) {
                    occupied.Mark(gx, gy);
                    marked.emplace_back(gx, gy);
                }
        std::int64_t expected[BOUNDARY_GROUPS] = {}, counted[BOUNDARY_GROUPS] = {};
        const auto has = [&](std::int64_t gx, std::int64_t gy) { return occupied.Has(gx, gy); };
        for (const auto& [gx, gy] : marked)
            BoundarySides(grid, has, SurfaceQuad{0, gx, gy, {0, 0, 0, 0}, true},
                          [&](int code, const BoundaryEdge&) { ++expected[code - 1]; });
        occupied.CountBoundary(counted);
        for (int g = 0; g < BOUNDARY_GROUPS; ++g)
            ASSERT_EQ(counted[g], expected[g]) << "group " << BoundaryName(g + 1) << ", grid " << grid.columns << " x "
                                               << grid.rows << ", density " << density;
    }
}
