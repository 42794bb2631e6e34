// Tests of a job's settings through whole runs on legacy meshes: a region, a
// step and a no-data value keep exactly the cells the rules name, with the
// points of a run without settings, and join them without gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "base/job_error.hpp"
#include "run/run.hpp"
#include "synthetic_mesh.hpp"
#include "test_support.hpp"

namespace {

// The lines of a points file after its header, and their fields.
struct PointLine {
    std::string xy;         // easting and northing as written
    double elevation = 0;
};

std::vector<PointLine> ReadPoints(const std::string& path)
{
    std::vector<PointLine> points;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        std::int64_t number = 0;
        std::string x, y;
        double z = 0;
        in >> number >> x >> y >> z;
        EXPECT_EQ(number, static_cast<std::int64_t>(k)) << lines[k];
        points.push_back({x + " " + y, z});
    }
    return points;
}

std::string Deg(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.10f", v);
    return text;
}

}  // namespace

// A 2 x 2 block of ramps (value = record number + column) against the same
// job with settings: every point written is the point of the run without
// settings at a kept cell, in table order, rows from the north; every
// quadrilateral joins four lattice neighbours, and every block of four kept
// points makes one.
TEST(JobSettings, KeptCellsAreThePointsOfTheWholeRunAndJoinWithoutGaps)
{
    TempDir dir;
    MeshOptions options;
    options.pattern = Pattern::Ramp;
    const std::string job = WriteBlockJob(dir.path(), 2, 2, "533945", options);
    ASSERT_EQ(RunInProcess(job).status, 0);
    const std::vector<PointLine> whole = ReadPoints(dir / "points.txt");
    ASSERT_EQ(whole.size(), 160000u);
    const std::string jobText = ReadFile(job);

    // 533945: 35 40' N, 139 37'30" E; cells of 1.5" x 2.25", 400 x 400 in all.
    const double south = 35 + 40.0 / 60, west = 139 + 37.5 / 60;
    const double dLat = 1.5 / 3600, dLon = 2.25 / 3600;
    struct Case {
        std::string settings;
        std::int64_t gLo, gHi, hLo, hHi;   // kept global columns and rows (from the south)
        int step;
        double nodata;                     // NaN for none
    };
    const double none = std::nan("");
    const std::vector<Case> cases = {
        {"step 3\n", 0, 399, 0, 399, 3, none},
        {"step 7\n", 0, 399, 0, 399, 7, none},
        {"nodata 150\n", 0, 399, 0, 399, 1, 150},
        // Centres of columns 150..260 and rows 120..310 (a box across all
        // four meshes), every fourth.
        {"region " + Deg(south + 120.2 * dLat) + " " + Deg(west + 149.8 * dLon) + " " + Deg(south + 310.9 * dLat) + " " +
             Deg(west + 260.6 * dLon) + "\nstep 4\nnodata 250\n",
         150, 260, 120, 310, 4, 250},
        // Edges exactly on the centres of columns 13 and 15 keep both: the
        // bounds are compared as written, not as doubles.
        {"region 35.6 139.6334375 35.8 139.6346875\n", 13, 15, 0, 319, 1, none},
        // A region inside the north-east mesh alone: the others drop out.
        {"region " + Deg(south + 250.2 * dLat) + " " + Deg(west + 290.2 * dLon) + " " + Deg(south + 260.6 * dLat) + " " +
             Deg(west + 300.6 * dLon) + "\n",
         290, 300, 250, 260, 1, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        WriteFile(job, jobText + c.settings);
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        // The settings are reported before the mesh lines.
        EXPECT_EQ(r.out.rfind("setting ", 0), 0u) << r.out.substr(0, 200);

        // Expected points: table order (rows of meshes from the south, each
        // west to east), rows from the north, each from the west.
        std::vector<std::string> expected;
        LatticePoints lattice;  // kept (column, row) -> point
        std::map<std::int64_t, std::int64_t> col, row;                          // global -> lattice
        for (std::int64_t g = c.gLo, k = 0; g <= c.gHi; g += c.step) col[g] = k++;
        for (std::int64_t h = c.hLo, k = 0; h <= c.hHi; h += c.step) row[h] = k++;
        std::size_t mesh = 0;
        for (int n = 1; n <= 2; ++n)
            for (int m = 1; m <= 2; ++m, ++mesh)
                for (int r0 = 0; r0 < 200; ++r0)
                    for (int c0 = 0; c0 < 200; ++c0) {
                        const std::int64_t g = (m - 1) * 200 + c0, h = (n - 1) * 200 + 199 - r0;
                        if (!col.count(g) || !row.count(h)) continue;
                        const PointLine& p = whole[mesh * 40000 + static_cast<std::size_t>(r0) * 200 + static_cast<std::size_t>(c0)];
                        if (p.elevation == c.nodata) continue;
                        expected.push_back(p.xy);
                        lattice[{col[g], row[h]}] = static_cast<std::int64_t>(expected.size());
                    }
        const std::vector<PointLine> points = ReadPoints(dir / "points.txt");
        ASSERT_EQ(points.size(), expected.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            ASSERT_EQ(points[k].xy, expected[k]) << "point " << k + 1;
            ASSERT_NE(points[k].elevation, c.nodata);
        }

        const std::int64_t blocks = CheckQuadsOnLattice(dir / "quads.txt", lattice);
        EXPECT_EQ(ReadFile(dir / "counts.txt"), std::to_string(expected.size()) + "\n" + std::to_string(blocks) + "\n");
    }
}

// plane jprcs N: the points are the cell centres in the plane zone on the
// datum's ellipsoid, relative to the reference point in the same plane, as
// PROJ computes them for the zone's EPSG code (Tokyo / Japan Plane
// Rectangular CS IX is EPSG 30169).
TEST(JobSettings, PlaneZonePointsAgreeWithProj)
{
    TempDir dir;
    const std::string job = WriteBlockJob(dir.path(), 1, 1, "533945", MeshOptions{});
    WriteFile(job, ReadFile(job) + "plane jprcs 9\n");
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<PointLine> points = ReadPoints(dir / "points.txt");
    ASSERT_EQ(points.size(), 40000u);

    // Record r, column c (from 0): 1.5 r + 0.75" south of 35 45' and
    // 2.25 c + 1.125" east of 139 37'30".
    const std::vector<std::pair<int, int>> cells = {{0, 0}, {0, 199}, {199, 0}, {199, 199}, {100, 57}};
    {
        std::ofstream in(dir / "geo.txt");
        in.precision(17);
        in << "set 30169 +proj=tmerc +lat_0=36 +lon_0=139.83333333333334 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=bessel "
              "+units=km +no_defs\n";
        in << 139.625 << " " << 35 + 40.0 / 60 << "\n";
        for (const auto& [row, col] : cells)
            in << 139 + 37.5 / 60 + (2.25 * col + 1.125) / 3600 << " " << 35 + 45.0 / 60 - (1.5 * row + 0.75) / 3600 << "\n";
    }
    std::string why;
    if (!ProjReference(dir / "geo.txt", dir / "proj.txt", why)) {
        if (std::getenv("MESHJOIN_REQUIRE_REFERENCE")) FAIL() << why << "; MESHJOIN_REQUIRE_REFERENCE is set";
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(why.empty()) << why;
    const std::vector<std::string> lines = Lines(ReadFile(dir / "proj.txt"));
    ASSERT_EQ(lines.size(), cells.size() + 2);
    EXPECT_EQ(lines[0], "set Tokyo / Japan Plane Rectangular CS IX");
    double refX = 0, refY = 0;
    std::istringstream(lines[1]) >> refX >> refY;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        double x = 0, y = 0, ourX = 0, ourY = 0;
        std::istringstream(lines[k + 2]) >> x >> y;
        const auto [row, col] = cells[k];
        std::istringstream(points[static_cast<std::size_t>(row) * 200 + static_cast<std::size_t>(col)].xy) >> ourX >> ourY;
        SCOPED_TRACE("record " + std::to_string(row + 1) + ", column " + std::to_string(col + 1));
        // Within 1 mm, and the six decimals printed round by half a micrometre.
        EXPECT_NEAR(ourX, (x - refX) / 1000, 1e-6);
        EXPECT_NEAR(ourY, (y - refY) / 1000, 1e-6);
    }
}

// A step larger than a mesh leaves whole meshes without a kept cell: the
// lattice's neighbours on either side of them are joined across, so the
// kept cells of 4 x 2 meshes with step 300 (columns 0, 300 and 600 of 800,
// rows 0 and 300 of 400) make 3 x 2 points and 2 quadrilaterals, 4 x 4
// meshes 3 x 3 points and 4, and likewise across rows. With nodata the quadrilaterals wait for each
// neighbour's points as they are read.
TEST(JobSettings, StepsLargerThanAMeshJoinAcrossMeshesWithoutKeptCells)
{
    struct Case {
        int cols, rows;
        std::string settings;
        std::int64_t points, quads;
    };
    const std::vector<Case> cases = {
        {4, 2, "step 300\n", 6, 2},
        {4, 4, "step 300\n", 9, 4},
        {4, 4, "step 300\nnodata -1\n", 9, 4},
        {2, 4, "step 300\n", 6, 2},  // rows 0, 300 and 600: row 3 of meshes keeps none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " + c.settings);
        TempDir dir;
        const std::string job = WriteBlockJob(dir.path(), c.cols, c.rows, "533945", MeshOptions{});
        WriteFile(job, ReadFile(job) + c.settings);
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        // Every cell holds a value: points in table order (rows of meshes
        // from the south, each west to east), each mesh's rows from the north.
        const int step = std::stoi(c.settings.substr(5));
        LatticePoints lattice;
        std::int64_t next = 1;
        for (int n = 1; n <= c.rows; ++n)
            for (int m = 1; m <= c.cols; ++m)
                for (int r0 = 0; r0 < 200; ++r0)
                    for (int c0 = 0; c0 < 200; ++c0) {
                        const std::int64_t g = (m - 1) * 200 + c0, h = (n - 1) * 200 + 199 - r0;
                        if (g % step == 0 && h % step == 0) lattice[{g / step, h / step}] = next++;
                    }
        ASSERT_EQ(next - 1, c.points);
        EXPECT_EQ(CheckQuadsOnLattice(dir / "quads.txt", lattice), c.quads);
        EXPECT_EQ(ReadFile(dir / "counts.txt"), std::to_string(c.points) + "\n" + std::to_string(c.quads) + "\n");
    }
}

// Every setting's range through the job reader: the lowest and highest
// values accepted and the first refused on either side. Region bounds are
// exact: a bound beyond the range, or SOUTH above NORTH, by less than a
// double can tell is refused; SOUTH may equal NORTH and WEST EAST. Accepted
// region bounds are shown in half milliarcseconds, rounded inwards.
TEST(JobSettings, RangesOfEverySetting)
{
    // What the reader made of the settings, or "refused".
    const auto read = [](const std::string& setting) -> std::string {
        std::istringstream in("0 1 1\n533945\np\nq\nc\n" + setting + "\n");
        Job job;
        try {
            job = ReadJob(in, "job.txt");
        } catch (const JobError&) {
            return "refused";
        }
        const JobSettings& s = job.settings;
        char nodata[40];
        std::snprintf(nodata, sizeof nodata, "%.17g", s.nodata);
        if (s.hasRegion)
            return "region " + std::to_string(s.southHalfMas) + " " + std::to_string(s.westHalfMas) + " " +
                   std::to_string(s.northHalfMas) + " " + std::to_string(s.eastHalfMas);
        if (s.stepLine) return "step " + std::to_string(s.step);
        if (s.hasNodata) return std::string("nodata ") + nodata;
        if (s.planeLine) return s.jprcs ? "jprcs " + std::to_string(s.planeZone) : "utm";
        return "none";
    };
    const std::string tiny = "0000000000000000000001";  // far below what a double tells apart
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"region -90 -180 90 180", "region -648000000 -1296000000 648000000 1296000000"},
        {"region -90." + tiny + " -180 90 180", "refused"},
        {"region -90 -180." + tiny + " 90 180", "refused"},
        {"region -90 -180 90." + tiny + " 180", "refused"},
        {"region -90 -180 90 180." + tiny, "refused"},
        // One line of centres each way; SOUTH above NORTH or WEST east of
        // EAST by a hair is refused.
        {"region 35.6 139.6 35.6 139.6", "region 256320000 1005120000 256320000 1005120000"},
        {"region 35.6" + tiny + " 139 35.6 140", "refused"},
        {"region 35 139.6" + tiny + " 36 139.6", "refused"},
        // Inwards: 35.0000001 degrees is 252000000.72 half milliarcseconds,
        // -0.0000001 is -0.72, 35.0000002 is 252000001.44, -0.00000001 is -0.072.
        {"region 35.0000001 -0.0000001 35.0000002 -0.00000001", "region 252000001 0 252000001 -1"},
        {"region +3.56e1 1396e-1 35.70 .1397E+3", "region 256320000 1005120000 257040000 1005840000"},
        {"step 1", "step 1"},
        {"step 0", "refused"},
        {"step 2147483647", "step 2147483647"},
        {"step 2147483648", "refused"},
        {"nodata -1.7976931348623157e308", "nodata -1.7976931348623157e+308"},
        {"nodata -1.8e308", "refused"},
        {"nodata 1.7976931348623157e308", "nodata 1.7976931348623157e+308"},
        {"nodata 1.8e308", "refused"},
        {"plane utm", "utm"},
        {"plane jprcs 1", "jprcs 1"},
        {"plane jprcs 0", "refused"},
        {"plane jprcs 19", "jprcs 19"},
        {"plane jprcs 20", "refused"},
    };
    for (const auto& [setting, expected] : cases) EXPECT_EQ(read(setting), expected) << setting;
}
