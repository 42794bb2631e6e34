// Tests of the settings fill and orphans: which holes are filled and with
// what, lone points left out with the quadrilaterals renumbered, the reason a
// cell has no value as the reader keeps it, and the outputs of a job with
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "readers/dem_file.hpp"
#include "model/grid.hpp"
#include "job/job.hpp"
#include "base/job_error.hpp"
#include "run/run.hpp"
#include "readers/mesh_source.hpp"
#include "geodesy/plane.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

namespace {

const char SEA[] = "\xE6\xB5\xB7\xE6\xB0\xB4\xE9\x9D\xA2";                          // 海水面
const char INLAND[] = "\xE5\x86\x85\xE6\xB0\xB4\xE9\x9D\xA2";                       // 内水面
const char NODATA[] = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAA\xE3\x81\x97";  // データなし

// The two 5 m meshes of the tests, west and east of each other.
const char WEST[] = "52387400", EAST[] = "52387401";
constexpr int ROWS = 150, COLS = 225;

struct Punch {
    int mesh;  // 0: WEST, 1: EAST
    int row, col;
    const char* label;
};

// A 5 m file of code with the cells punched given no value, each with its
// label.
std::string Dem5(const std::string& code, const DemOptions& options, const std::vector<Punch>& punches, int mesh)
{
    std::string xml = SyntheticDem(code, options);
    std::vector<std::string> lines;
    std::istringstream in(xml);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t first = 0;
    while (lines[first].find("<gml:tupleList>") == std::string::npos) ++first;
    ++first;
    for (const Punch& p : punches)
        if (p.mesh == mesh)
            lines[first + static_cast<std::size_t>(p.row * COLS + p.col)] = std::string(p.label) + ",-9999.\r";
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// A job of the meshes given (WEST at (1, 1), EAST at (2, 1) when two) on an
// arrangement maxm wide, with settings.
std::string WriteJob5(const TempDir& dir, int meshes, int maxm, const std::vector<Punch>& punches,
                      const std::string& settings, const DemOptions& options = {})
{
    std::string table;
    const char* codes[] = {WEST, EAST};
    for (int k = 0; k < meshes; ++k) {
        const std::string path = dir / (std::string(codes[k]) + ".xml");
        WriteFile(path, Dem5(codes[k], options, punches, k));
        table += path + " " + std::to_string(k + 1) + " 1\n";
    }
    const std::string job = dir / "job.txt";
    WriteFile(job, std::to_string(meshes) + " " + std::to_string(maxm) + " 1\n" + table + WEST + "\n" +
                       (dir / "points.txt") + "\n" + (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\n" +
                       settings);
    return job;
}

// Whether the system's python can import meshio; without it a test that
// needs it fails under MESHJOIN_REQUIRE_MESHIO, else skips that part.
bool MeshioReady()
{
    static const bool ready = std::system("'" MESHIO_PYTHON "' -c 'import meshio' 2>/dev/null") == 0;
    if (!ready && std::getenv("MESHJOIN_REQUIRE_MESHIO"))
        ADD_FAILURE() << "the system's python3 cannot import meshio, which MESHJOIN_REQUIRE_MESHIO requires";
    return ready;
}

// The numbers (from 1) of the points whose point array "filled" is not 0 in
// the mesh file at path, as meshio reads it, on one line.
std::string FilledByMeshio(const std::string& path)
{
    const RunResult r = RunProgram(MESHIO_PYTHON, {"-c",
                                                   "import sys, meshio\n"
                                                   "f = meshio.read(sys.argv[1]).point_data['filled']\n"
                                                   "print(' '.join(str(i + 1) for i in range(len(f)) if f[i] != 0))\n",
                                                   path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

struct Point {
    std::string where;  // "x y z" as written
    double z;
};

// The points file: point number -> its line after the number.
std::map<std::int64_t, Point> ReadPoints(const std::string& path)
{
    std::map<std::int64_t, Point> points;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        std::istringstream in(lines[i]);
        std::int64_t number = 0;
        double x = 0, y = 0, z = 0;
        in >> number >> x >> y >> z;
        points[number] = {lines[i].substr(lines[i].find(' ') + 1), z};
    }
    return points;
}

struct Quad {
    std::int64_t number, x, y, corner[4];
};

std::vector<Quad> ReadQuads(const std::string& path)
{
    std::vector<Quad> quads;
    const std::vector<std::string> lines = Lines(ReadFile(path));
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        std::istringstream in(lines[i]);
        Quad q{};
        in >> q.number >> q.x >> q.y >> q.corner[0] >> q.corner[1] >> q.corner[2] >> q.corner[3];
        quads.push_back(q);
    }
    return quads;
}

DemOptions Hills()
{
    DemOptions options;
    options.pattern = Pattern::Hills;
    return options;
}

}  // namespace

// The reader keeps why a cell has no value: the tuple's label, and Outside
// for cells past the end of the tuples.
TEST(HoleReasons, KeptFromTheTupleLabel)
{
    TempDir dir;
    DemOptions options = Hills();
    options.count = ROWS * COLS - 5;  // the last five cells not listed
    const std::string path = dir / "d.xml";
    WriteFile(path, Dem5(WEST, options, {{0, 0, 0, SEA}, {0, 0, 1, INLAND}, {0, 0, 2, NODATA}, {0, 0, 3, "other"}}, 0));
    DemGrid grid;
    ReadDem(path, grid);
    ASSERT_EQ(grid.value.size(), static_cast<std::size_t>(ROWS * COLS));
    const HoleReason want[] = {HoleReason::Sea, HoleReason::Inland, HoleReason::NoData, HoleReason::NoData};
    for (int c = 0; c < 4; ++c) {
        ASSERT_FALSE(HasValue(grid.value[static_cast<std::size_t>(c)]));
        EXPECT_EQ(ReasonOf(grid.value[static_cast<std::size_t>(c)]), want[c]) << c;
    }
    EXPECT_TRUE(HasValue(grid.value[4]));
    EXPECT_EQ(ReasonOf(grid.value.back()), HoleReason::Outside);
    EXPECT_EQ(ReasonOf(NO_VALUE), HoleReason::Outside);
}

// Which holes a fill fills: small, inland, of named reasons, across seams.
TEST(Fill, FillsSmallInlandHolesOfNamedReasons)
{
    const std::vector<Punch> three = {{0, 10, 10, INLAND}, {0, 10, 11, INLAND}, {0, 11, 10, INLAND}};
    const std::vector<Punch> mixed = {{0, 40, 40, SEA}, {0, 40, 41, INLAND}};
    const std::vector<Punch> seam = {{0, 50, COLS - 1, NODATA}, {1, 50, 0, NODATA}};
    const std::vector<Punch> eastEdge = {{0, 20, COLS - 1, NODATA}, {0, 20, COLS - 2, NODATA}};
    struct Case {
        const char* name;
        int meshes, maxm;
        std::vector<Punch> punches;
        const char* setting;
        int filled;
    } cases[] = {
        {"a small inland hole", 1, 1, three, "fill 3 inland", 3},
        {"a hole larger than N", 1, 1, three, "fill 2 inland", 0},
        {"a reason not named", 1, 1, three, "fill 3 nodata sea", 0},
        {"a hole on the arrangement's edge", 1, 1, {{0, 0, 5, INLAND}, {0, 1, 5, INLAND}}, "fill 9 inland", 0},
        {"a hole beside a position without a mesh", 1, 2, eastEdge, "fill 9 nodata", 0},
        {"the same hole with the mesh there", 2, 2, eastEdge, "fill 9 nodata", 2},
        {"sea and inland, sea not named", 1, 1, mixed, "fill 9 inland", 0},
        {"sea and inland, both named", 1, 1, mixed, "fill 9 inland sea", 2},
        {"a hole across a seam", 2, 2, seam, "fill 2 nodata", 2},
        {"a hole across a seam, counted whole", 2, 2, seam, "fill 1 nodata", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string job = WriteJob5(dir, c.meshes, c.maxm, c.punches, std::string(c.setting) + "\n", Hills());
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::int64_t valued = std::int64_t{c.meshes} * ROWS * COLS - static_cast<std::int64_t>(c.punches.size());
        EXPECT_EQ(static_cast<std::int64_t>(ReadPoints(dir / "points.txt").size()), valued + c.filled);
        EXPECT_NE(r.out.find("setting " + std::string(c.setting) + "\n"), std::string::npos) << r.out;
    }
}

// A hole beside a third-order file that a zip lacks stays a hole; one
// inside the file is filled. The zip holds one file of a hundred, and is read
// a band at a time, as a large zip is.
TEST(Fill, NeverBesideAThirdOrderFileTheZipLacks)
{
    TempDir dir;
    const std::string code = "52387454", zip = dir / DemZipName("523874", true);
    // Row 149 is the file's southmost: the missing file 52387444 lies south.
    WriteZip(zip, {{DemFileName(code), Dem5(code, Hills(), {{0, 100, 100, INLAND}, {0, 149, 100, INLAND}}, 0)}});
    WriteFile(dir / "job.txt", "1 1 1\n" + zip + " 1 1\n523874\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") +
                                   "\n" + (dir / "counts.txt") + "\nfill 5 inland\n");
    const RunResult r = RunInProcess(dir / "job.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadPoints(dir / "points.txt").size(), static_cast<std::size_t>(ROWS * COLS - 1));
}

// A filled cell's value: the nearest valued cells north, south, west and
// east, weighted by the inverse of their distance.
TEST(Fill, InverseDistanceValueOfTheRim)
{
    TempDir dir;
    const DemOptions options = Hills();
    const std::string job = WriteJob5(dir, 1, 1, {{0, 70, 100, INLAND}, {0, 70, 101, INLAND}}, "fill 2 inland\n", options);
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::int64_t, Point> points = ReadPoints(dir / "points.txt");
    ASSERT_EQ(points.size(), static_cast<std::size_t>(ROWS * COLS));
    const auto v = [&](int row, int col) { return static_cast<double>(SyntheticDemValue(WEST, row, col, options)) / 10; };
    // Cell (70, 100): west 1 away, east 2; cell (70, 101) the other way round.
    const double first = (v(69, 100) / 1 + v(71, 100) / 1 + v(70, 99) / 1 + v(70, 102) / 2) / (1 + 1 + 1 + 0.5);
    const double second = (v(69, 101) / 1 + v(71, 101) / 1 + v(70, 99) / 2 + v(70, 102) / 1) / (1 + 1 + 0.5 + 1);
    EXPECT_NEAR(points.at(70 * COLS + 100 + 1).z, first, 5e-7);
    EXPECT_NEAR(points.at(70 * COLS + 101 + 1).z, second, 5e-7);
    EXPECT_NE(first, second);
}

// Lone points left out: the numbering stays consecutive, every point is a
// corner, and every quadrilateral has the corners it had, renumbered; with
// steps and regions too.
TEST(Orphans, DroppedWithQuadrilateralsRenumbered)
{
    DemOptions options;
    options.pattern = Pattern::Noise;
    options.seaLevel = 0;  // about a quarter of the cells without a value
    const char* settings[] = {"", "step 3\n", "region 35.252 138.503 35.257 138.520\n",
                              "step 2\nregion 35.2505 138.51 35.2545 138.515\n"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        TempDir keepDir, dropDir;
        ASSERT_EQ(RunInProcess(WriteJob5(keepDir, 2, 2, {}, setting, options)).status, 0);
        const RunResult r = RunInProcess(WriteJob5(dropDir, 2, 2, {}, std::string(setting) + "orphans drop\n", options));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::int64_t, Point> keep = ReadPoints(keepDir / "points.txt");
        const std::map<std::int64_t, Point> drop = ReadPoints(dropDir / "points.txt");
        const std::vector<Quad> keepQuads = ReadQuads(keepDir / "quads.txt");
        const std::vector<Quad> dropQuads = ReadQuads(dropDir / "quads.txt");
        ASSERT_EQ(keepQuads.size(), dropQuads.size());
        ASSERT_GT(keepQuads.size(), 0u);
        std::set<std::int64_t> keepUsed, dropUsed;
        for (std::size_t k = 0; k < keepQuads.size(); ++k) {
            EXPECT_EQ(dropQuads[k].number, keepQuads[k].number);
            EXPECT_EQ(dropQuads[k].x, keepQuads[k].x);
            EXPECT_EQ(dropQuads[k].y, keepQuads[k].y);
            for (int c = 0; c < 4; ++c) {
                keepUsed.insert(keepQuads[k].corner[c]);
                dropUsed.insert(dropQuads[k].corner[c]);
                ASSERT_EQ(drop.at(dropQuads[k].corner[c]).where, keep.at(keepQuads[k].corner[c]).where);
            }
        }
        EXPECT_LT(keepUsed.size(), keep.size());  // the fixture has lone points
        EXPECT_EQ(drop.size(), keepUsed.size());
        EXPECT_EQ(dropUsed.size(), drop.size());
        EXPECT_EQ(drop.begin()->first, 1);
        EXPECT_EQ(drop.rbegin()->first, static_cast<std::int64_t>(drop.size()));
        const std::vector<std::string> counts = Lines(ReadFile(dropDir / "counts.txt"));
        EXPECT_EQ(counts[0], std::to_string(drop.size()));
    }
}

// A surface left without points (one kept cell, a lone point dropped) has
// nothing to write as an output setting's file: refused at that setting's
// line, and nothing is put in place.
TEST(Orphans, OutputOfASurfaceWithoutPointsRefusedAtItsLine)
{
    TempDir dir;
    const std::string output = dir / "a.vtu";
    const std::string job = WriteJob5(dir, 1, 1, {}, "step 300\norphans drop\noutput " + output + "\n", Hills());
    const RunResult r = RunInProcess(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, job + ":9: expected a surface with points for output " + output + ", found none\n");
    // Refused once the run is complete, as the other formats are: the
    // report is there.
    EXPECT_NE(r.out.find("total quadrilateral count = 0\n"), std::string::npos) << r.out;
    for (const char* name : {"a.vtu", "points.txt", "quads.txt", "counts.txt"}) EXPECT_FALSE(Exists(dir / name)) << name;
}

// The outputs of a job with fill carry the point array "filled", the same
// as meshjoin-export writes; a job without keeps its bytes (the example's
// digests pin that).
TEST(Fill, OutputsMarkTheFilledPoints)
{
    TempDir dir;
    const std::string job =
        WriteJob5(dir, 1, 1, {{0, 70, 100, INLAND}, {0, 70, 101, INLAND}, {0, 5, 5, SEA}},
                  "fill 2 inland\norphans drop\noutput " + (dir / "s.msh") + "\noutput " + (dir / "s.vtu") + "\n", Hills());
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string msh = ReadFile(dir / "s.msh");
    const std::string head = "$NodeData\n1\n\"filled\"\n1\n0\n3\n0\n1\n";
    const std::size_t view = msh.find(head);
    ASSERT_NE(view, std::string::npos);
    // The count as text, then per node a 4-byte tag and an 8-byte value.
    std::size_t at = view + head.size();
    const std::size_t eol = msh.find('\n', at);
    ASSERT_NE(eol, std::string::npos);
    const std::int64_t count = std::stoll(msh.substr(at, eol - at));
    at = eol + 1;
    ASSERT_GE(msh.size(), at + static_cast<std::size_t>(count) * 12);
    std::int64_t filled = 0;
    for (std::int64_t k = 0; k < count; ++k, at += 12) {
        std::int32_t tag = 0;
        double flag = 0;
        std::memcpy(&tag, msh.data() + at, 4);
        std::memcpy(&flag, msh.data() + at + 4, 8);
        EXPECT_EQ(tag, k + 1);
        if (flag != 0) {
            EXPECT_TRUE(tag == 70 * COLS + 100 || tag == 70 * COLS + 101) << tag;  // after the sea cell
        }
        filled += flag == 1 ? 1 : 0;
    }
    EXPECT_EQ(msh.compare(at, 15, "\n$EndNodeData\n"), 0);
    EXPECT_EQ(count, ROWS * COLS - 1);
    EXPECT_EQ(filled, 2);
    EXPECT_NE(ReadFile(dir / "s.vtu").find("<DataArray type=\"UInt8\" Name=\"filled\""), std::string::npos);
    // The .vtu's array marks the same points, as meshio reads it.
    const std::string filledNumbers = std::to_string(70 * COLS + 100) + " " + std::to_string(70 * COLS + 101) + "\n";
    if (MeshioReady()) {
        EXPECT_EQ(FilledByMeshio(dir / "s.vtu"), filledNumbers);
    }
    const RunResult exported = RunProgram(EXPORT_BINARY, {job, dir / "e.msh", dir / "e.vtu"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(ReadFile(dir / "e.msh"), msh);
    EXPECT_EQ(ReadFile(dir / "e.vtu"), ReadFile(dir / "s.vtu"));
}

// A mesh file read twice (for the plan of its holes, then for its points)
// that differs the second time is refused, not written with a point that has
// lost its value: a 5 m file read whole, and a 5 m zip read in bands.
TEST(Fill, MeshChangedBetweenItsReadingsRefused)
{
    for (const bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "a 5 m zip read in bands" : "a 5 m file");
        TempDir dir;
        // The zip: each third-order file lists its first cells only, the
        // first file's first value given by value.
        const std::string code6 = "523874";
        const std::string zipPath = dir / DemZipName(code6, true);
        const auto writeZip = [&](const std::string& value) {
            DemOptions sparse;
            sparse.count = 500;
            std::vector<std::pair<std::string, std::string>> members;
            for (int k = 0; k < 100; ++k) {
                const std::string code8 = code6 + std::to_string(k / 10) + std::to_string(k % 10);
                std::string xml = SyntheticDem(code8, sparse);
                if (k == 0) {
                    const std::size_t comma = xml.find(',', xml.find("<gml:tupleList>"));
                    xml.replace(comma + 1, xml.find('\r', comma) - comma - 1, value);
                }
                members.emplace_back(DemFileName(code8), xml);
            }
            WriteZip(zipPath, members);
        };
        std::string job;
        if (zip) {
            writeZip("100.5");
            job = dir / "job.txt";
            WriteFile(job, "1 1 1\n" + zipPath + " 1 1\n" + code6 + "\n" + (dir / "points.txt") + "\n" +
                               (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\nfill 2 inland\n");
        } else {
            job = WriteJob5(dir, 1, 1, {{0, 70, 100, INLAND}}, "fill 2 inland\n", Hills());
        }
        const Job j = ReadJobFile(job);
        const JobSurface surface = ReadJobSurface(j, job);
        ASSERT_EQ(ReadInBands(surface.meshes.sources[0], surface.layout.KeptCells(1, 1)), zip);
        const HolePlan holes = PlanHoles(j, surface.meshes, surface.layout, job);
        const std::optional<JobPlane> plane = JobPlane::Make(j, surface.meshes.datum);
        ASSERT_TRUE(plane);
        const KeptJob kept{surface.layout, j.settings, *plane};
        const auto convert = [&] {
            MeshText text;
            const MeshPlan plan = holes.Mesh(0);
            ConvertKept(j.minfo[0], surface.meshes.sources[0], kept, [](std::int64_t) { return 1; }, text, &plan);
            return text.next;
        };
        ASSERT_GT(convert(), 1);  // unchanged, it converts
        // The first point loses its value.
        if (zip) {
            writeZip("-9999.");
        } else {
            const std::string xml = dir / (std::string(WEST) + ".xml");
            WriteFile(xml, Dem5(WEST, Hills(), {{0, 70, 100, INLAND}, {0, 0, 0, NODATA}}, 0));
        }
        try {
            convert();
            ADD_FAILURE() << "converted";
        } catch (const JobError& e) {
            EXPECT_EQ(std::string(e.what()), j.minfo[0].dname + ": expected the file unchanged while it is read, found another");
        }
    }
}

// Settings refused at their line, with the form they take.
TEST(Fill, SettingsRefused)
{
    const char* bad[] = {"fill", "fill 10", "fill 0 sea", "fill 1000000001 sea", "fill 10 lake", "fill 10 sea sea",
                         "fill x sea", "orphans", "orphans maybe", "orphans drop drop"};
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        std::istringstream in(std::string("0 0 0\n533945\np.txt\nq.txt\nc.txt\n") + line + "\n");
        try {
            ReadJob(in, "job.txt");
            ADD_FAILURE() << "accepted";
        } catch (const JobError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("job.txt:6: expected ", 0), 0u) << e.what();
        }
    }
    std::istringstream good("0 0 0\n533945\np.txt\nq.txt\nc.txt\nfill 1000000000 sea nodata inland\norphans keep\n");
    const Job job = ReadJob(good, "job.txt");
    EXPECT_EQ(job.settings.fillCells, 1000000000);
    EXPECT_EQ(job.settings.fillReasons, ReasonBit(HoleReason::Sea) | ReasonBit(HoleReason::NoData) | ReasonBit(HoleReason::Inland));
    EXPECT_FALSE(job.settings.dropOrphans);
}

// Gmsh finds no node outside every element in the real 5 m file's surface
// with orphans drop (it finds some without).
TEST(Orphans, GmshFindsNoLoneNodeInARealFile)
{
    if (std::system("gmsh --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gmsh is not installed";
    TempDir dir;
    const std::string job = dir / "job.txt";
    WriteFile(job, std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n52387400\n" + (dir / "p.txt") + "\n" + (dir / "q.txt") +
                       "\n" + (dir / "c.txt") + "\norphans drop\noutput " + (dir / "x.msh") + "\n");
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult check = RunProgram("/bin/sh", {"-c", "gmsh -check '" + (dir / "x.msh") + "' 2>&1"});
    ASSERT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("33403"), std::string::npos) << check.out;  // the points read: none lost
    EXPECT_EQ(check.out.find("not connected"), std::string::npos) << check.out;
}

// A mesh file that cannot be read twice (a FIFO) is refused at its line,
// before any output is written.
TEST(Orphans, MeshFileReadTwiceMustBeRegular)
{
    TempDir dir;
    const std::string fifo = dir / "mesh.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir / "job.txt", "1 1 1\n" + fifo + " 1 1\n52387400\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") +
                                   "\n" + (dir / "counts.txt") + "\norphans drop\n");
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "job.txt" + ":2: expected a mesh file that can be read twice with fill or orphans drop, found '" +
                         fifo + "', not a regular file\n");
    EXPECT_FALSE(Exists(dir / "points.txt"));
}

// A filled cell may take the very no-data value of a legacy job: it is a
// filled point like the others, not a sign of a mesh file changed between
// its two readings.
TEST(Fill, FilledValueMayEqualTheNoDataValue)
{
    TempDir dir;
    std::vector<std::string> lines;
    const struct {
        const char* code;
        int m, n;
    } meshes[] = {{"533945", 1, 1}, {"533946", 2, 1}, {"533955", 1, 2}, {"533956", 2, 2}};
    MeshOptions hills;
    hills.pattern = Pattern::Hills;
    for (const auto& mesh : meshes)
        lines.push_back(WriteMesh(dir, mesh.code, hills) + " " + std::to_string(mesh.m) + " " + std::to_string(mesh.n));
    const std::string job = dir / "job.txt";
    WriteFile(job, JobText(lines, 2, 2, "533945", dir) + "nodata 4714\nfill 3 nodata\n");
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadFile(dir / "points.txt").find(" 4714.000000\n"), std::string::npos);
}
