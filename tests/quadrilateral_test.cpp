// Tests of the quadrilaterals that join the meshes of a job into one surface:
// whole runs on generated meshes, checked line by line and as a whole.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "run/run.hpp"
#include "readers/mesh_file.hpp"
#include "test_support.hpp"

namespace {

const std::string REFMESH = "533945";

// An arrangement position (m, n): column from the west, row from the south.
using Position = std::pair<int, int>;

// Writes the mesh of each position (the neighbours of the reference mesh)
// and a job listing them in the given order into dir; returns the job file.
std::string WriteJob(const TempDir& dir, const std::vector<Position>& table, int maxm, int maxn)
{
    std::vector<std::string> meshLines;
    for (const auto& [m, n] : table) {
        const std::string code = *NeighbourCode(REFMESH, m - 1, n - 1);
        const std::string file = dir / (code + ".mesh");
        if (!Exists(file)) WriteMesh(dir, code);
        meshLines.push_back(file + " " + std::to_string(m) + " " + std::to_string(n));
    }
    WriteFile(dir / "job.txt", JobText(meshLines, maxm, maxn, REFMESH, dir));
    return dir / "job.txt";
}

// The job text with the output file name from replaced by to.
std::string Renamed(std::string job, const std::string& from, const std::string& to)
{
    const std::size_t at = job.find(from);
    if (at != std::string::npos) job.replace(at, from.size(), to);
    return job;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Describe(const std::vector<Position>& table, int maxm, int maxn)
{
    std::string text = std::to_string(maxm) + "x" + std::to_string(maxn) + ":";
    for (const auto& [m, n] : table) text += " (" + std::to_string(m) + "," + std::to_string(n) + ")";
    return text;
}

// Reads the integers and decimals of whitespace-separated text fields.
class Fields {
public:
    explicit Fields(const std::string& text, std::size_t from = 0)
        : p_(text.data() + from), end_(text.data() + text.size()) {}
    bool AtEnd()
    {
        SkipSpace();
        return p_ >= end_;
    }
    template <class T>
    bool Next(T& value)
    {
        SkipSpace();
        const auto [ptr, ec] = std::from_chars(p_, end_, value);
        if (ec != std::errc()) return false;
        p_ = ptr;
        return true;
    }

private:
    void SkipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n')) ++p_;
    }
    const char* p_;
    const char* end_;
};

}  // namespace

// The header lines as the format gives them, in Shift_JIS bytes converted
// here from their text by the C library, not copied from the program.
TEST(QuadsHeader, IsTheFormatsTextInShiftJis)
{
    const std::string text = "# ４辺形の番号 ４辺形の格子座標(２つ) ４辺形を構成する点番号(４つ)\n"
                             "# (注１) ４辺形の番号は一連とは限りません\n"
                             "# (注２) ４辺形を構成する点番号は北西隅の頂点を先頭に反時計周りの順です\n";
    EXPECT_EQ(ToShiftJis(text), std::string(QUADS_HEADER));
}

TEST(QuadsHeader, IsThreeLinesOf66And41And71Bytes)
{
    const std::vector<std::string> lines = Lines(QUADS_HEADER);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 66u);
    EXPECT_EQ(lines[1].size(), 41u);
    EXPECT_EQ(lines[2].size(), 71u);
    EXPECT_EQ(std::strlen(QUADS_HEADER), 66u + 41u + 71u + 3u);
}

// Quadrilateral lines of the basic arrangements in both table orders: the
// lines are numbered in table order, the grid coordinates follow only the
// positions.
TEST(Quadrilaterals, ArrangementLines)
{
    struct Arrangement {
        const char* name;
        std::vector<Position> table;
        int maxm, maxn;
        std::int64_t total;
        std::vector<const char*> lines;  // each with its number first
    };
    const Arrangement arrangements[] = {
        {"one mesh", {{1, 1}}, 1, 1, 39601,
         {"1 1 199 1 201 202 2", "199 199 199 199 399 400 200", "200 1 198 201 401 402 202",
          "39601 199 1 39799 39999 40000 39800"}},
        {"side by side, west first", {{1, 1}, {2, 1}}, 2, 1, 79401,
         {"1 1 199 1 201 202 2", "199 199 199 199 399 400 200", "200 1 198 201 401 402 202",
          "39601 199 1 39799 39999 40000 39800", "39602 200 199 200 400 40201 40001",
          "39800 200 1 39800 40000 79801 79601", "39801 201 199 40001 40201 40202 40002",
          "79401 399 1 79799 79999 80000 79800"}},
        {"side by side, east first", {{2, 1}, {1, 1}}, 2, 1, 79401,
         {"1 200 199 40200 40400 201 1", "199 200 1 79800 80000 39801 39601", "200 201 199 1 201 202 2",
          "39800 399 1 39799 39999 40000 39800", "39801 1 199 40001 40201 40202 40002",
          "79401 199 1 79799 79999 80000 79800"}},
        {"one above the other", {{1, 1}, {1, 2}}, 1, 2, 79401,
         {"39601 199 1 39799 39999 40000 39800", "39602 1 399 40001 40201 40202 40002",
          "79203 1 200 79801 1 2 79802", "79401 199 200 79999 199 200 80000"}},
        {"full 2x2", {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, 2, 2, 159201,
         {"119003 1 200 119801 1 2 119802", "119202 200 399 80200 80400 120201 120001",
          "159002 201 200 159801 40001 40002 159802", "159200 399 200 159999 40199 40200 160000",
          "159201 200 200 120000 200 40001 159801"}},
        // The second mesh at (1, 1) is joined to nothing: the seams of (2, 1)
        // join the first one, whose first point is 1, not 40001.
        {"two meshes at one position", {{1, 1}, {1, 1}, {2, 1}}, 2, 1, 119002,
         {"39602 1 199 40001 40201 40202 40002", "79203 200 199 200 400 80201 80001",
          "79401 200 1 39800 40000 119801 119601", "119002 399 1 119799 119999 120000 119800"}},
        {"2x2, north-west empty", {{1, 1}, {2, 2}, {2, 1}}, 2, 2, 119201,
         {"79202 399 201 79799 79999 80000 79800", "79203 201 200 79801 80001 80002 79802",
          "79401 399 200 79999 80199 80200 80000", "79402 200 199 200 400 80201 80001",
          "119201 399 1 119799 119999 120000 119800"}},
    };
    for (const Arrangement& a : arrangements) {
        SCOPED_TRACE(a.name);
        TempDir dir;
        const RunResult r = RunInProcess(WriteJob(dir, a.table, a.maxm, a.maxn));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string points = std::to_string(40000 * a.table.size());
        const std::string total = std::to_string(a.total);
        EXPECT_TRUE(EndsWith(r.out, "total count = " + points + "\ntotal quadrilateral count = " + total + "\n"))
            << r.out;
        EXPECT_EQ(ReadFile(dir / "counts.txt"), points + "\n" + total + "\n");

        const std::string text = ReadFile(dir / "quads.txt");
        EXPECT_EQ(text.compare(0, std::strlen(QUADS_HEADER), QUADS_HEADER), 0);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(a.total) + 3);
        auto quad = [&lines](std::int64_t number) { return lines.at(static_cast<std::size_t>(number) + 2); };
        EXPECT_EQ(quad(a.total).substr(0, total.size() + 1), total + " ");
        for (const char* line : a.lines) EXPECT_EQ(quad(std::stoll(line)), line);
    }
}

// Lines written by stepping the previous line's digits equal lines formatted
// afresh, across every kind of carry: a field gaining a digit, several fields
// at once, the number and the grid coordinates, and a run of one line.
TEST(QuadRun, SteppedLinesEqualPlainFormatting)
{
    const QuadRun runs[] = {
        {1, 1, 1, 199, 1, 201, 202, 2},
        {25, 1, 1, 199, 1, 201, 202, 2},
        {30, 95, 7, 3, 90, 290, 291, 91},
        {40, 980, 990, 12, 9985, 10185, 10186, 9986},
        {12, 99999995, 999999990, 5, 99999999990, 100000000190, 100000000191, 99999999991},
        {3, 9223372036854775805, 1, 1, 1, 1, 1, 1},
        {4, -2, -1, 0, -10, 9, 10, -9},  // negative numbers are not stepped
    };
    for (const QuadRun& run : runs) {
        SCOPED_TRACE("run from " + std::to_string(run.first) + " of " + std::to_string(run.count));
        TempDir dir;
        {
            OutputFile out(dir / "quads.txt", OutputFile::Mode::Truncate);
            WriteQuadRun(out, run);
            out.Close();
        }
        std::string expected;
        for (std::int64_t k = 0; k < run.count; ++k) {
            char line[200];
            std::snprintf(line, sizeof line, "%lld %lld %lld %lld %lld %lld %lld\n",
                          static_cast<long long>(run.first + k), static_cast<long long>(run.x + k),
                          static_cast<long long>(run.y), static_cast<long long>(run.nw + k),
                          static_cast<long long>(run.sw + k), static_cast<long long>(run.se + k),
                          static_cast<long long>(run.ne + k));
            expected += line;
        }
        EXPECT_EQ(ReadFile(dir / "quads.txt"), expected);
    }
}

TEST(Quadrilaterals, EmptyMeshTable)
{
    TempDir dir;
    const RunResult r = RunInProcess(WriteJob(dir, {}, 2, 2));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(EndsWith(r.out, "total count = 0\ntotal quadrilateral count = 0\n")) << r.out;
    EXPECT_EQ(ReadFile(dir / "quads.txt"), QUADS_HEADER);
    EXPECT_EQ(ReadFile(dir / "counts.txt"), "0\n0\n");
}

// Seeded random occupancies of up to 3 x 3 positions in random table order,
// checked from the output files alone: the total, distinct grid coordinates,
// corner numbers of existing points, and corners that lie north-west,
// south-west, south-east and north-east of each other, one cell apart.
TEST(Quadrilaterals, RandomArrangementsJoinIntoOneSurface)
{
    for (std::uint32_t seed : {1u, 5u, 10u, 21u, 39u, 44u}) {
        std::mt19937 rng(seed);
        const int maxm = 2 + static_cast<int>(rng() % 2);
        const int maxn = 2 + static_cast<int>(rng() % 2);
        std::vector<std::vector<bool>> occupied(static_cast<std::size_t>(maxm + 2),
                                                std::vector<bool>(static_cast<std::size_t>(maxn + 2), false));
        std::vector<Position> table;
        for (int m = 1; m <= maxm; ++m)
            for (int n = 1; n <= maxn; ++n)
                if (rng() % 3 != 0) {
                    occupied[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)] = true;
                    table.emplace_back(m, n);
                }
        for (std::size_t i = table.size(); i > 1; --i) std::swap(table[i - 1], table[rng() % i]);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + Describe(table, maxm, maxn));

        auto at = [&occupied](int m, int n) { return occupied[static_cast<std::size_t>(m)][static_cast<std::size_t>(n)]; };
        std::int64_t pairs = 0, blocks = 0;
        for (int m = 1; m <= maxm; ++m)
            for (int n = 1; n <= maxn; ++n) {
                if (!at(m, n)) continue;
                pairs += at(m + 1, n) + at(m, n + 1);
                blocks += at(m + 1, n) && at(m, n + 1) && at(m + 1, n + 1);
            }
        const std::int64_t meshes = static_cast<std::int64_t>(table.size());
        const std::int64_t expected = 39601 * meshes + 199 * pairs + blocks;

        TempDir dir;
        const RunResult r = RunInProcess(WriteJob(dir, table, maxm, maxn));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::int64_t pointTotal = 40000 * meshes;
        EXPECT_EQ(ReadFile(dir / "counts.txt"),
                  std::to_string(pointTotal) + "\n" + std::to_string(expected) + "\n");
        EXPECT_TRUE(EndsWith(r.out, "total quadrilateral count = " + std::to_string(expected) + "\n"));

        // Points: number, easting, northing, elevation.
        const std::string pointsText = ReadFile(dir / "points.txt");
        std::vector<double> px(static_cast<std::size_t>(pointTotal) + 1), py(px.size());
        {
            Fields f(pointsText, std::strlen(POINTS_HEADER));
            std::int64_t number = 0;
            double z = 0;
            for (std::int64_t k = 1; k <= pointTotal; ++k) {
                const auto i = static_cast<std::size_t>(k);
                ASSERT_TRUE(f.Next(number) && f.Next(px[i]) && f.Next(py[i]) && f.Next(z)) << "point " << k;
                ASSERT_EQ(number, k);
            }
            EXPECT_TRUE(f.AtEnd());
        }

        const std::string quadsText = ReadFile(dir / "quads.txt");
        const std::size_t width = 200 * static_cast<std::size_t>(maxm);
        const std::size_t height = 200 * static_cast<std::size_t>(maxn);
        std::vector<bool> seen(width * height, false);
        Fields f(quadsText, std::strlen(QUADS_HEADER));
        std::int64_t count = 0, outOfRange = 0, repeated = 0, misshapen = 0;
        std::string firstBad;
        auto bad = [&firstBad](std::int64_t& counter, const std::int64_t (&q)[7]) {
            ++counter;
            if (firstBad.empty())
                for (std::int64_t v : q) firstBad += std::to_string(v) + " ";
        };
        while (!f.AtEnd()) {
            std::int64_t q[7];
            for (std::int64_t& v : q) ASSERT_TRUE(f.Next(v)) << "after quadrilateral " << count;
            ASSERT_EQ(q[0], ++count);
            const std::int64_t x = q[1], y = q[2];
            if (x < 1 || y < 1 || x >= static_cast<std::int64_t>(width) || y >= static_cast<std::int64_t>(height)) {
                bad(outOfRange, q);
                continue;
            }
            const std::size_t cell = static_cast<std::size_t>(x) * height + static_cast<std::size_t>(y);
            if (seen[cell]) bad(repeated, q);
            seen[cell] = true;
            bool inRange = true;
            for (int c = 3; c < 7; ++c) inRange = inRange && q[c] >= 1 && q[c] <= pointTotal;
            if (!inRange) {
                bad(outOfRange, q);
                continue;
            }
            const auto i = [&q](int c) { return static_cast<std::size_t>(q[c]); };
            const std::size_t nw = i(3), sw = i(4), se = i(5), ne = i(6);
            // Neighbouring cell centres are 1.5" (about 46 m) apart north to
            // south and 2.25" (about 56 m) west to east.
            auto near = [&px, &py](std::size_t a, std::size_t b) {
                return std::hypot(px[a] - px[b], py[a] - py[b]) < 0.08;
            };
            const bool shaped = px[nw] < px[ne] && px[sw] < px[se] && py[nw] > py[sw] && py[ne] > py[se] &&
                                near(nw, sw) && near(sw, se) && near(se, ne) && near(ne, nw);
            if (!shaped) bad(misshapen, q);
        }
        EXPECT_EQ(count, expected);
        EXPECT_EQ(outOfRange, 0) << firstBad;
        EXPECT_EQ(repeated, 0) << firstBad;
        EXPECT_EQ(misshapen, 0) << firstBad;
    }
}

// Output files that cannot be written end the run with status 1 and one line.
TEST(Quadrilaterals, OutputFailures)
{
    {
        SCOPED_TRACE("quadrilaterals file on a full disk");
        TempDir dir;
        const std::string job = ReadFile(WriteJob(dir, {{1, 1}}, 1, 1));
        WriteFile(dir / "job.txt", Renamed(job, dir / "quads.txt", "/dev/full"));
        const RunResult r = RunInProcess(dir / "job.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write /dev/full\n");
        EXPECT_EQ(r.out.find("total quadrilateral count"), std::string::npos);
        EXPECT_FALSE(Exists(dir / "counts.txt"));
        EXPECT_FALSE(Exists(dir / "points.txt"));
    }
    {
        SCOPED_TRACE("counts file in a missing directory");
        TempDir dir;
        const std::string job = ReadFile(WriteJob(dir, {{1, 1}}, 1, 1));
        const std::string counts = dir / "none/counts.txt";
        WriteFile(dir / "job.txt", Renamed(job, dir / "counts.txt", counts));
        const RunResult r = RunInProcess(dir / "job.txt");
        EXPECT_EQ(r.status, 1);
        // Refused at its line before any mesh is read.
        EXPECT_EQ(r.err, dir / "job.txt:6: expected a counts file in a folder that exists, found '" + counts + "'\n");
        EXPECT_EQ(r.out.find("total count"), std::string::npos) << r.out;
        EXPECT_FALSE(Exists(dir / "points.txt"));
        EXPECT_FALSE(Exists(dir / "quads.txt"));
    }
}
