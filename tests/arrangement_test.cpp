// The arrangement check: jobs whose positions disagree with the corners
// their mesh files state are refused by meshjoin before any output is
// touched, with one line naming the mesh; the check itself for a kind of
// grid other than the legacy one; the stated corner of a header record.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "job/arrangement.hpp"
#include "job/job.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"
#include "run/run.hpp"
#include "test_support.hpp"

namespace {

// The files in dir with their contents.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : ListDir(dir)) files[name] = ReadFile(dir + "/" + name);
    return files;
}

// A complete mesh file of code whose header record's characters 30-57 are
// corners instead.
std::string WithCorners(const std::string& code, const std::string& corners)
{
    std::string text = SyntheticMesh(code, {});
    return text.replace(29, 28, corners);
}

// The echo of the mesh lines and the occupancy listing of a job of maxm x
// maxn positions, as meshjoin prints them first.
std::string Echo(const std::vector<std::string>& meshLines, int maxm, int maxn)
{
    std::string echo;
    std::vector<bool> taken(static_cast<std::size_t>(maxm * maxn), false);
    for (const std::string& line : meshLines) {
        echo += line + "\n";
        std::istringstream words(line);
        std::string name;
        int m = 0, n = 0;
        words >> name >> m >> n;
        taken[static_cast<std::size_t>((m - 1) * maxn + n - 1)] = true;
    }
    for (int m = 0; m < maxm; ++m)
        for (int n = 0; n < maxn; ++n)
            echo += "grid[" + std::to_string(m) + "][" + std::to_string(n) + "] = " +
                    (taken[static_cast<std::size_t>(m * maxn + n)] ? "1" : "0") + "\n";
    return echo;
}

// Writes the mesh files of meshLines ("NAME M N", NAME a file in dir holding
// the mesh of its first six characters, or the text special gives it) and
// returns the lines as a job in dir names them.
std::vector<std::string> WriteMeshes(const TempDir& dir, const std::vector<std::string>& meshLines,
                                     const std::map<std::string, std::string>& special = {})
{
    std::vector<std::string> lines;
    for (const std::string& line : meshLines) {
        const std::string name = line.substr(0, line.find(' '));
        const auto text = special.find(name);
        WriteFile(dir / name, text != special.end() ? text->second : SyntheticMesh(name.substr(0, 6), {}));
        lines.push_back(dir / line);
    }
    return lines;
}

const std::string HEADER_EXPECTED =
    "expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), found ";

}  // namespace

// Each job that a person may write by hand and that tears the surface: the
// run stops before any output is opened, with one line naming the mesh,
// status 1, and the outputs of an earlier run as they were.
TEST(ArrangementRun, EveryTornJobIsRefusedBeforeAnyOutput)
{
    struct Case {
        const char* what;
        int maxm, maxn;
        std::vector<std::string> meshes;       // NAME M N, NAME a file in the job's folder
        std::map<std::string, std::string> special;  // files whose text is not the mesh of their name
        std::string err;                       // after "DIR/"
    };
    const Case cases[] = {
        {"two meshes swapped", 3, 1, {"533945.mesh 1 1", "533947.mesh 2 1", "533946.mesh 3 1"}, {},
         "job.txt:3: expected mesh 533947 (DIR/533947.mesh) at column 3, row 1, where its file places it beside the "
         "other meshes, found column 2, row 1"},
        {"rows counted from the north", 2, 2,
         {"533955.mesh 1 1", "533956.mesh 2 1", "533945.mesh 1 2", "533946.mesh 2 2"}, {},
         "job.txt:1: expected rows counted from the south (row 1 the southernmost), found rows that seem counted "
         "from the north: with the rows in reverse order every mesh agrees with its file"},
        {"a mesh from another region in a hole", 2, 2,
         {"533945.mesh 1 1", "533946.mesh 2 1", "533955.mesh 1 2", "392725.mesh 2 2"}, {},
         "job.txt:5: expected mesh 392725 (DIR/392725.mesh) where its file places it, at 26d10'00\"N 127d37'30\"E, "
         "outside the 2 x 2 arrangement of the other meshes, found column 2, row 2"},
        {"the same file at two positions", 3, 1, {"533945.mesh 1 1", "533946.mesh 2 1", "533946.mesh 3 1"}, {},
         "job.txt:4: expected mesh 533946 (DIR/533946.mesh) at column 2, row 1, where its file places it beside the "
         "other meshes, found column 3, row 1"},
        {"a header record without corners", 2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"},
         {{"533946.mesh", WithCorners("533946", "elevation mesh, 50 m grid   ")}},
         "533946.mesh:1: " + HEADER_EXPECTED + "'533946 SYNTHETIC MESHJOIN    elevation mesh, 50 m grid   '"},
        {"corners of a 1' box", 2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"},
         {{"533946.mesh", WithCorners("533946", "0354000139450003541001394600")}},
         "533946.mesh:1: " + HEADER_EXPECTED + "'0354000139450003541001394600' in characters 30-57"},
        {"a corner off the mesh grid", 2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"},
         {{"533946.mesh", WithCorners("533946", "0354100139450003546001395230")}},
         "533946.mesh:1: " + HEADER_EXPECTED + "'0354100139450003546001395230' in characters 30-57"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<std::string> lines = WriteMeshes(dir, c.meshes, c.special);
        WriteFile(dir / "job.txt", JobText(lines, c.maxm, c.maxn, "533945", dir));
        for (const char* output : {"points.txt", "quads.txt", "counts.txt"}) WriteFile(dir / output, "earlier\n");
        const std::map<std::string, std::string> before = Snapshot(dir.path());

        const RunResult r = RunBinary({dir / "job.txt"});
        EXPECT_EQ(r.status, 1);
        std::string err = dir / (c.err + "\n");
        for (std::size_t at = err.find("DIR/"); at != std::string::npos; at = err.find("DIR/"))
            err.replace(at, 3, dir.path());
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, Echo(lines, c.maxm, c.maxn));
        EXPECT_TRUE(Snapshot(dir.path()) == before) << "an output was made or changed";
    }
}

// What stays allowed: positions shifted as a whole, two entries at one
// position (one file or two files of one mesh), a reference far away.
TEST(ArrangementRun, AllowedJobsRunAsBefore)
{
    struct Case {
        const char* what;
        int maxm, maxn;
        std::vector<std::string> meshes;
        const char* reference;
        const char* counts;
    };
    const Case cases[] = {
        {"shifted as a whole", 3, 2, {"533945.mesh 2 2", "533946.mesh 3 2"}, "533945", "80000\n79401\n"},
        {"one file twice at one position", 2, 1, {"533945.mesh 1 1", "533945.mesh 1 1", "533946.mesh 2 1"}, "533945",
         "120000\n119002\n"},
        {"a reference far away", 1, 1, {"533945.mesh 1 1"}, "523945", "40000\n39601\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<std::string> lines = WriteMeshes(dir, c.meshes);
        WriteFile(dir / "job.txt", JobText(lines, c.maxm, c.maxn, c.reference, dir));
        const RunResult r = RunInProcess(dir / "job.txt");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(dir / "counts.txt"), c.counts);
    }
}

// A mesh file that is a FIFO is read once, when its turn comes: its header
// is checked then, and a disagreeing one stops the run with the outputs
// left as they were.
TEST(ArrangementRun, FifoMeshIsCheckedWhenRead)
{
    struct Case {
        const char* code;  // of the mesh fed through the FIFO at column 2
        bool refused;
    };
    const Case cases[] = {{"533946", false}, {"533947", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TempDir dir;
        WriteMesh(dir, "533945");
        WriteMesh(dir, c.code);
        const std::string fifo = dir / "east.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::vector<std::string> lines = {dir / "533945.mesh 1 1", fifo + " 2 1"};
        WriteFile(dir / "job.txt", JobText(lines, 2, 1, "533945", dir));
        const std::string feed = "(cat '" + (dir / (std::string(c.code) + ".mesh")) + "' >'" + fifo + "' &); timeout 30";
        const RunResult r = RunBinary({dir / "job.txt"}, feed);
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFile(dir / "counts.txt"), "80000\n79401\n");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, dir / "job.txt:3: expected mesh 533947 (" + fifo +
                             ") where its file places it, at 35d40'00\"N 139d52'30\"E, outside the 2 x 1 arrangement "
                             "of the other meshes, found column 2, row 1\n");
        for (const char* output : {"points.txt", "quads.txt", "counts.txt"}) EXPECT_FALSE(Exists(dir / output)) << output;
    }
}

// The check knows only the mesh size of the job's kind: here third-order
// meshes of 30" x 45" (5 m and 1 m files), whose corners the caller states.
TEST(ArrangementCheck, MeshSizeComesFromTheKind)
{
    const GridKind& third = KIND_DEM5;  // 30" x 45"
    const Mas south = (35 * 3600 + 40 * 60) * MAS_PER_SECOND, west = (139 * 3600 + 37 * 60 + 30) * MAS_PER_SECOND;
    const auto stated = [&](int east, int north) {
        StatedCorner c;
        c.state = StatedCorner::State::Stated;
        c.south = south + north * third.MeshLat();
        c.west = west + east * third.MeshLon();
        return c;
    };
    struct Case {
        const char* what;
        std::vector<StatedCorner> corners;  // for a.xml at 1 1, b.xml at 2 1, c.xml at 1 2
        std::string findings;
    };
    const Case cases[] = {
        {"in place", {stated(0, 0), stated(1, 0), stated(0, 1)}, ""},
        {"shifted as a whole", {stated(2, 1), stated(3, 1), stated(2, 2)}, ""},
        {"b one mesh too far east", {stated(0, 0), stated(2, 0), stated(0, 1)},
         "refusal job.xml:3: expected the mesh of b.xml where its file places it, at 35d40'00\"N 139d39'00\"E, "
         "outside the 2 x 2 arrangement of the other meshes, found column 2, row 1\n"},
        {"rows counted from the north", {stated(0, 1), stated(1, 1), stated(0, 0)},
         "refusal job.xml:1: expected rows counted from the south (row 1 the southernmost), found rows that seem "
         "counted from the north: with the rows in reverse order every mesh agrees with its file\n"},
        // Far is counted in second-order meshes: the reference 533945 names
        // the second-order mesh of a block anywhere in it or next to it.
        {"a reference 6 rows south and 7 columns west, in the block's second-order mesh",
         {stated(7, 6), stated(8, 6), stated(7, 7)}, ""},
        {"the block across the reference's northern and eastern edges", {stated(9, 9), stated(10, 9), stated(9, 10)}, ""},
        {"a reference 3 second-order meshes west", {stated(30, 0), stated(31, 0), stated(30, 1)}, ""},
        {"a reference 4 second-order meshes west", {stated(40, 0), stated(41, 0), stated(40, 1)},
         "note job.xml:5: reference mesh 533945 lies 4 second-order meshes west of the arrangement, more than 3 "
         "second-order meshes beyond it; the mesh at column 1, row 1 lies at 35d40'00\"N 140d07'30\"E\n"},
        {"a reference 5 second-order meshes south and 4 west", {stated(45, 50), stated(46, 50), stated(45, 51)},
         "note job.xml:5: reference mesh 533945 lies 5 second-order meshes south and 4 west of the arrangement, more "
         "than 3 second-order meshes beyond it; the mesh at column 1, row 1 lies at 36d05'00\"N 140d11'15\"E\n"},
        {"a reference 4 second-order meshes north", {stated(0, -41), stated(1, -41), stated(0, -40)},
         "note job.xml:5: reference mesh 533945 lies 4 second-order meshes north of the arrangement, more than 3 "
         "second-order meshes beyond it; the mesh at column 1, row 1 lies at 35d19'30\"N 139d37'30\"E\n"},
    };
    std::istringstream text("3 2 2\na.xml 1 1\nb.xml 2 1\nc.xml 1 2\n533945\np\nq\nc\n");
    const Job job = ReadJob(text, "job.xml");
    ASSERT_EQ(KIND_DEM1.MeshLat(), third.MeshLat());
    ASSERT_EQ(KIND_DEM1.MeshLon(), third.MeshLon());
    for (const GridKind* kind : {&KIND_DEM5, &KIND_DEM1})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind->name) + ": " + c.what);
            std::string findings;
            for (const ArrangementFinding& f : CheckArrangement(job, "job.xml", *kind, c.corners).findings)
                findings += (f.refusal ? "refusal " : "note ") + f.message + "\n";
            EXPECT_EQ(findings, c.findings);
        }
}

// The corner a header record states: the mesh code's, or the refusal.
TEST(ArrangementCheck, StatedHeaderCorner)
{
    const StatedCorner good = StatedHeaderCorner(SyntheticMesh("533946", {}), "a.mesh");
    EXPECT_EQ(good.state, StatedCorner::State::Stated);
    EXPECT_EQ(good.code, "533946");
    EXPECT_EQ(good.south, (35 * 3600 + 40 * 60) * MAS_PER_SECOND);
    EXPECT_EQ(good.west, (139 * 3600 + 45 * 60) * MAS_PER_SECOND);
    struct Row {
        std::string text;
        std::string refusal;
    };
    const std::string signed_ = WithCorners("533946", " +3540001394500 35450013952 0");
    const std::string blank = WithCorners("533946", "0354000139450003545001395   ");
    const Row rows[] = {
        {"", "a.mesh:1: " + HEADER_EXPECTED + "an empty file"},
        {std::string(1011, '0') + "\n", "a.mesh:1: expected a line of at most 1010 characters, found a longer one"},
        {signed_, "a.mesh:1: " + HEADER_EXPECTED + QuoteFound(Lines(signed_)[0])},
        {blank, "a.mesh:1: " + HEADER_EXPECTED + QuoteFound(Lines(blank)[0])},
        {WithCorners("533946", "0354000139450003545001395200"),
         "a.mesh:1: " + HEADER_EXPECTED + "'0354000139450003545001395200' in characters 30-57"},
        {WithCorners("533946", "0354000139450003545001395160"),
         "a.mesh:1: " + HEADER_EXPECTED + "'0354000139450003545001395160' in characters 30-57"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refusal);
        const StatedCorner c = StatedHeaderCorner(row.text, "a.mesh");
        EXPECT_EQ(c.state, StatedCorner::State::Refused);
        EXPECT_EQ(c.refusal, row.refusal);
    }
}

// A job counting its rows from the north or its columns from the east gets
// one line at its header, and every other finding as in a job that counts as
// it must: the far reference measured from the arrangement's true south-west
// mesh, a file listed again, a mesh in two files, a mesh out of place named
// at its position in the job's own frame.
TEST(ArrangementCheck, ReversedFramesKeepTheOtherFindings)
{
    // A 3 x 2 block of 10 m meshes, 533945 at its south-west; extra lines
    // ("NAME CODE M N", M and N in the job's frame) follow the six.
    const char* const codes[2][3] = {{"533945", "533946", "533947"}, {"533955", "533956", "533957"}};
    const std::string columns =
        "refusal job.txt:1: expected columns counted from the west (column 1 the westernmost), found columns that "
        "seem counted from the east: with the columns in reverse order ";
    const std::string rows =
        "refusal job.txt:1: expected rows counted from the south (row 1 the southernmost), found rows that seem "
        "counted from the north: with the rows in reverse order ";
    const std::string both =
        "refusal job.txt:1: expected rows counted from the south and columns from the west, found both seemingly "
        "counted from the north and the east: with both in reverse order ";
    struct Case {
        const char* what;
        bool flipColumns, flipRows;
        std::vector<std::string> extra;
        const char* reference;
        std::string findings;  // lines 2-7 hold the block, then the extra lines, then the reference
    };
    const Case cases[] = {
        {"columns from the east, a reference far south", true, false, {}, "523945",
         columns + "every mesh agrees with its file\n"
                   "note job.txt:8: reference mesh 523945 lies 8 rows south of the arrangement, more than 3 meshes "
                   "beyond it; the mesh at column 1, row 1 is 533945\n"},
        {"columns from the east, a reference far east", true, false, {}, "534045",
         columns + "every mesh agrees with its file\n"
                   "note job.txt:8: reference mesh 534045 lies 6 columns east of the arrangement, more than 3 meshes "
                   "beyond it; the mesh at column 1, row 1 is 533945\n"},
        {"columns from the east, a reference just near", true, false, {}, "533942", columns + "every mesh agrees with its file\n"},
        {"rows from the north, a file listed again, a reference far east", false, true, {"533946.xml 533946 2 2"}, "534045",
         rows + "every mesh agrees with its file\n"
                "note job.txt:8: 533946.xml appears again (first on line 6)\n"
                "note job.txt:9: reference mesh 534045 lies 6 columns east of the arrangement, more than 3 meshes "
                "beyond it; the mesh at column 1, row 1 is 533945\n"},
        {"both from the north-east, a mesh in two files, a reference far south-west", true, true,
         {"copy.xml 533957 1 1"}, "523940",
         both + "every mesh agrees with its file\n"
                "note job.txt:8: copy.xml holds mesh 533957, as does 533957.xml (line 2): one file per mesh\n"
                "note job.txt:9: reference mesh 523940 lies 8 rows south and 5 columns west of the arrangement, more "
                "than 3 meshes beyond it; the mesh at column 1, row 1 is 533945\n"},
        {"columns from the east, one mesh out of place, a reference far south", true, false,
         {"533945.xml 533945 2 2"}, "523945",
         columns + "all but 1 mesh agree with their files\n"
                   "refusal job.txt:8: expected mesh 533945 (533945.xml) at column 3, row 1, where its file places it "
                   "beside the other meshes, found column 2, row 2\n"
                   "note job.txt:8: 533945.xml appears again (first on line 4)\n"
                   "note job.txt:8: 533945.xml stands at column 2, row 2 as 533956.xml (line 6) does; meshjoin joins "
                   "seams to the first only\n"
                   "note job.txt:9: reference mesh 523945 lies 8 rows south of the arrangement, more than 3 meshes "
                   "beyond it; the mesh at column 1, row 1 is 533945\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StatedCorner> corners;
        std::string text = std::to_string(6 + c.extra.size()) + " 3 2\n";
        const auto add = [&](const std::string& name, const std::string& code, int m, int n) {
            StatedCorner corner;
            corner.state = StatedCorner::State::Stated;
            corner.code = code;
            CodeSouthWest(code, corner.south, corner.west);
            corners.push_back(corner);
            text += name + " " + std::to_string(m) + " " + std::to_string(n) + "\n";
        };
        // Table order: the job's rows from its row 1, each from its column 1.
        for (int n = 1; n <= 2; ++n)
            for (int m = 1; m <= 3; ++m) {
                const std::string code = codes[c.flipRows ? 2 - n : n - 1][c.flipColumns ? 3 - m : m - 1];
                add(code + ".xml", code, m, n);
            }
        for (const std::string& line : c.extra) {
            std::istringstream words(line);
            std::string name, code;
            int m = 0, n = 0;
            words >> name >> code >> m >> n;
            add(name, code, m, n);
        }
        text += std::string(c.reference) + "\np\nq\nc\n";
        std::istringstream in(text);
        const Job job = ReadJob(in, "job.txt");
        const ArrangementCheck check = CheckArrangement(job, "job.txt", KIND_DEM10, corners);
        std::string findings;
        for (const ArrangementFinding& f : check.findings) findings += (f.refusal ? "refusal " : "note ") + f.message + "\n";
        EXPECT_EQ(findings, c.findings);
        EXPECT_EQ(check.flipColumns, c.flipColumns);
        EXPECT_EQ(check.flipRows, c.flipRows);
        ASSERT_TRUE(check.origin.has_value());
        Mas south = 0, west = 0;
        CodeSouthWest("533945", south, west);
        EXPECT_TRUE(*check.origin == (ArrangementOrigin{south, west}));
    }
}
