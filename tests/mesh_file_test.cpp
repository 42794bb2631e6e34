// Tests of the mesh conversion: OutputCoord on elevation mesh files of every
// shape it accepts or refuses, and whole runs that show how the driver uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "run/run.hpp"
#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"
#include "test_support.hpp"

namespace {

// The reference point of every job here: the south-west corner of mesh
// 533945, 139 deg 37' 30" E, 35 deg 40' N (decimal degrees).
constexpr double LG = 139.625;
constexpr double LT = 107 / 3.0;
const std::string REFMESH = "533945";
// The eight report lines of mesh 533945 converted with itself as reference.
const std::string REPORT_533945 =
    "southwest latitude   : D 35\tM 40\tS 0\n"
    "southwest longtitude : D 139\tM 37\tS 30\n"
    "northeast latitude   : D 35\tM 45\tS 0\n"
    "northeast longtitude : D 139\tM 45\tS 0\n"
    "geocoord SW: x = 139.625\ty = 35.667\n"
    "utmcoord SW: x = 375.566\ty = 3947.456\n"
    "geocoord NE: x = 139.750\ty = 35.750\n"
    "utncoord NE: x = 386.997\ty = 3956.547\n";

// 0-based position of value c (1-based) in a data record.
std::size_t ValuePos(int c) { return 9 + 5 * static_cast<std::size_t>(c - 1); }

// The lines of a complete mesh file, line ends removed: [0] is the header
// record, [r] data record r.
std::vector<std::string> MeshLines(const std::string& code) { return Lines(SyntheticMesh(code, {})); }

std::string Join(const std::vector<std::string>& lines, const std::string& eol = "\n")
{
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

MeshOptions Crlf()
{
    MeshOptions options;
    options.crlf = true;
    return options;
}

// OutputCoord into the points file, which a first mesh (totalcount 1) makes
// anew, as a run does, and a later one appends to, as one run's points file
// grows.
std::int64_t ConvertInto(const std::string& mesh, std::int64_t totalcount, const std::string& points)
{
    OutputFile out(points, totalcount == 1 ? OutputFile::Mode::Replace : OutputFile::Mode::Append);
    const std::int64_t next = OutputCoord(mesh.c_str(), totalcount, out, LG, LT, std::cout);
    out.Close();
    out.Install();
    return next;
}

struct Conversion {
    std::int64_t next;
    std::string out;  // standard output
};

// OutputCoord on the mesh file, its standard output captured.
Conversion Convert(const std::string& mesh, std::int64_t totalcount, const std::string& points)
{
    Capture out(std::cout);
    const std::int64_t next = ConvertInto(mesh, totalcount, points);
    return {next, out.str()};
}

struct Failure {
    bool thrown = false;
    std::string what, file;
    long line = 0;
};

// The JobError that OutputCoord throws for the mesh file.
Failure ConvertFailure(const std::string& mesh, std::int64_t totalcount, const std::string& points)
{
    Failure failure;
    Capture out(std::cout);
    try {
        ConvertInto(mesh, totalcount, points);
    } catch (const JobError& e) {
        failure = {true, e.what(), e.file(), e.line()};
    }
    return failure;
}

// The job text with the output file name from replaced by to.
std::string Renamed(std::string job, const std::string& from, const std::string& to)
{
    const std::size_t at = job.find(from);
    if (at != std::string::npos) job.replace(at, from.size(), to);
    return job;
}

// Equal texts, or the first line where they differ.
::testing::AssertionResult SameText(const std::string& actual, const std::string& expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    const std::vector<std::string> a = Lines(actual), e = Lines(expected);
    for (std::size_t i = 0; i < std::max(a.size(), e.size()); ++i) {
        const std::string got = i < a.size() ? a[i] : "(no line)";
        const std::string want = i < e.size() ? e[i] : "(no line)";
        if (got != want)
            return ::testing::AssertionFailure() << "line " << i + 1 << ": '" << got << "', expected '" << want << "'";
    }
    return ::testing::AssertionFailure() << "texts differ in their line ends";
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(MeshFile, GeneratedHeaderHoldsTheCornersOfItsCode)
{
    const std::string text = SyntheticMesh("533945", {Pattern::Constant, 257});
    EXPECT_EQ(text.substr(29, 28), "0354000139373003545001394500");
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[1].size(), 1009u);
    EXPECT_EQ(lines[1].substr(0, 14), "533945  1  257");
    EXPECT_EQ(lines[200].substr(0, 9), "533945200");
}

// The header line as the format gives it, in Shift_JIS bytes converted here
// from its text by the C library, not copied from the program.
TEST(PointsHeader, IsTheFormatsTextInShiftJis)
{
    const std::string text = "# 点番号  UTM 座標(東方向の座標値(km)  北方向の座標値(km))  標高(0.1m)\n";
    EXPECT_EQ(ToShiftJis(text), std::string(POINTS_HEADER));
}

// Mesh codes and their south-west corners (seconds of arc), both ways.
TEST(MeshCode, CornersBothWays)
{
    struct Row {
        const char* code;
        long lat, lon;  // seconds
    };
    const Row rows[] = {
        {"533945", (35 * 60 + 40) * 60, (139 * 60 + 37) * 60 + 30},
        {"000000", 0, 100 * 3600},
        {"644240", 43 * 3600, 142 * 3600},
        {"997777", (66 * 60 + 35) * 60, (177 * 60 + 52) * 60 + 30},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ASSERT_TRUE(IsMeshCode(r.code));
        EXPECT_EQ(CodeCorner(r.code), (ArcSeconds{r.lat, r.lon}));
        EXPECT_EQ(CornerCode({r.lat, r.lon}), std::optional<std::string>(r.code));
    }
    for (const char* notCode : {"533985", "533948", "53394", "5339450", "53394a", ""}) EXPECT_FALSE(IsMeshCode(notCode)) << notCode;
    EXPECT_EQ(CornerCode({128400 + 60, 502650}), std::nullopt);  // not on the grid
    EXPECT_EQ(CornerCode({128400, 99 * 3600}), std::nullopt);    // west of 100 deg E
    EXPECT_EQ(NeighbourCode("533947", 1, 0), std::optional<std::string>("534040"));
    EXPECT_EQ(NeighbourCode("533975", 0, 1), std::optional<std::string>("543905"));
    EXPECT_EQ(NeighbourCode("000000", -1, 0), std::nullopt);
}

TEST(PointsHeader, IsOneLineOf70Bytes)
{
    ASSERT_EQ(std::strlen(POINTS_HEADER), 71u);
    EXPECT_EQ(std::string(POINTS_HEADER).find('\n'), 70u);
}

// The mesh of the reference point, then its east neighbour appended to the
// same points file.
TEST(OutputCoord, WorkedExamples)
{
    TempDir dir;
    const std::string points = dir / "points.txt";
    WriteFile(points, "left over from an earlier run\n");

    struct Example {
        std::string code;
        std::int64_t totalcount;
        std::int64_t next;
        std::vector<std::string> telling;  // point lines, numbered in the line
        std::string out;
    };
    const Example examples[] = {
        {"533945", 1, 40001,
         {"1 0.157409 9.218808 257.000000", "200 11.401937 9.068289 257.000000",
          "201 0.156761 9.172596 257.000000", "40000 11.284792 -0.127662 257.000000"},
         REPORT_533945},
        {"533946", 40001, 80001,
         {"40001 11.458441 9.067569 257.000000", "80000 22.597370 -0.264426 257.000000"},
         "southwest latitude   : D 35\tM 40\tS 0\n"
         "southwest longtitude : D 139\tM 45\tS 0\n"
         "northeast latitude   : D 35\tM 45\tS 0\n"
         "northeast longtitude : D 139\tM 52\tS 30\n"
         "geocoord SW: x = 139.750\ty = 35.667\n"
         "utmcoord SW: x = 386.879\ty = 3947.305\n"
         "geocoord NE: x = 139.875\ty = 35.750\n"
         "utncoord NE: x = 398.297\ty = 3956.410\n"},
    };
    std::string before;
    for (const Example& example : examples) {
        SCOPED_TRACE(example.code);
        const Conversion c = Convert(WriteMesh(dir, example.code), example.totalcount, points);
        EXPECT_EQ(c.next, example.next);
        EXPECT_EQ(c.out, example.out);

        const std::string text = ReadFile(points);
        // The header line once, at the start; earlier points unchanged.
        EXPECT_EQ(text.compare(0, std::strlen(POINTS_HEADER), POINTS_HEADER), 0);
        EXPECT_EQ(text.find(POINTS_HEADER, 1), std::string::npos);
        EXPECT_EQ(text.compare(0, before.size(), before), 0);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(example.next));
        for (const std::string& line : example.telling) {
            const std::size_t number = std::stoul(line.substr(0, line.find(' ')));
            EXPECT_EQ(lines[number], line);
        }
        before = text;
    }
}

// Point numbers go on past 2^31 - 1: the points file is appended to as for
// any later mesh of a job.
TEST(OutputCoord, PointNumbersPass32Bits)
{
    TempDir dir;
    const std::string points = dir / "points.txt";
    const std::int64_t first = 2147483548;  // 2^31 - 100
    const Conversion c = Convert(WriteMesh(dir, REFMESH), first, points);
    EXPECT_EQ(c.next, first + 40000);
    const std::vector<std::string> lines = Lines(ReadFile(points));
    ASSERT_EQ(lines.size(), 40000u);
    EXPECT_EQ(lines[0], "2147483548 0.157409 9.218808 257.000000");
    EXPECT_EQ(lines[100].substr(0, 11), "2147483648 ");
    EXPECT_EQ(lines[39999], "2147523547 11.284792 -0.127662 257.000000");
}

// Files that differ from the generated one only in what carries no point
// give the very same points file.
TEST(OutputCoord, LayoutVariantsGiveTheSamePoints)
{
    TempDir dir;
    const std::vector<std::string> lines = MeshLines(REFMESH);
    const std::string lf = Join(lines);
    const std::string crlf = SyntheticMesh(REFMESH, Crlf());
    ASSERT_EQ(crlf, Join(lines, "\r\n"));

    std::vector<std::string> oneMore = lines;  // a 201st field of one character: 1010 characters
    for (std::size_t r = 1; r < oneMore.size(); ++r) oneMore[r] += "7";
    std::vector<std::string> empty = lines;
    empty.insert(empty.begin() + 201, "");
    empty.insert(empty.begin() + 101, "");
    empty.insert(empty.begin() + 1, "");
    std::vector<std::string> shortLines = lines;
    shortLines.insert(shortLines.begin() + 200, "         ");  // nine blanks
    shortLines.insert(shortLines.begin() + 151, "533945 99");
    shortLines.insert(shortLines.begin() + 11, "533945");
    std::vector<std::string> crlfEmpty = lines;
    crlfEmpty.insert(crlfEmpty.begin() + 51, "");

    struct Variant {
        const char* name;
        std::string text;
    };
    const Variant variants[] = {
        {"crlf", crlf},
        {"crlf, last line ends with its carriage return", crlf.substr(0, crlf.size() - 1)},
        {"crlf, an empty line", Join(crlfEmpty, "\r\n")},
        {"201 fields", Join(oneMore)},
        {"empty lines", Join(empty)},
        {"lines of nine characters or fewer", Join(shortLines)},
        {"no line feed after the last record", lf.substr(0, lf.size() - 1)},
    };

    const std::string expected = dir / "expected.txt";
    Convert(WriteMesh(dir, REFMESH), 1, expected);
    const std::string points = ReadFile(expected);
    ASSERT_EQ(Lines(points).size(), 40001u);
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const std::string mesh = dir / "variant.mesh";
        const std::string output = dir / "variant.txt";
        WriteFile(mesh, variant.text);
        EXPECT_EQ(Convert(mesh, 1, output).next, 40001);
        EXPECT_TRUE(SameText(ReadFile(output), points));
    }
}

// Values are written as read, unscaled; nothing else of the line changes.
TEST(OutputCoord, ValuesAreWrittenAsRead)
{
    struct Value {
        int record, column;
        const char* field;
        const char* written;
    };
    const Value values[] = {
        {1, 1, "  -12", "-12.000000"},
        {1, 2, " 12.5", "12.500000"},
        {2, 3, "  1e2", "100.000000"},
        {7, 100, "    0", "0.000000"},
        {200, 200, "-9999", "-9999.000000"},
    };
    TempDir dir;
    std::vector<std::string> lines = MeshLines(REFMESH);
    for (const Value& v : values) lines[static_cast<std::size_t>(v.record)].replace(ValuePos(v.column), 5, v.field);
    const std::string mesh = dir / "values.mesh";
    WriteFile(mesh, Join(lines));
    Convert(WriteMesh(dir, REFMESH), 1, dir / "plain.txt");
    Convert(mesh, 1, dir / "values.txt");
    const std::vector<std::string> plain = Lines(ReadFile(dir / "plain.txt"));
    const std::vector<std::string> points = Lines(ReadFile(dir / "values.txt"));
    ASSERT_EQ(points.size(), 40001u);
    for (const Value& v : values) {
        SCOPED_TRACE(v.field);
        const std::size_t number = static_cast<std::size_t>((v.record - 1) * 200 + v.column);
        const std::string& line = plain[number];
        EXPECT_EQ(points[number], line.substr(0, line.rfind(' ') + 1) + v.written);
    }
}

// A mesh file that is not complete is refused, before the points file is
// touched, with the first fault and its line.
TEST(OutputCoord, RefusesIncompleteFiles)
{
    const std::vector<std::string> lines = MeshLines(REFMESH);
    auto edited = [&lines](auto edit, const std::string& eol = "\n") {
        std::vector<std::string> copy = lines;
        edit(copy);
        return Join(copy, eol);
    };
    using Edit = std::vector<std::string>&;
    const std::string record201 = "533945201" + lines[1].substr(9);

    struct Refusal {
        const char* name;
        std::string text;
        long line;
        std::string message;  // after "file:line: "
    };
    const Refusal refusals[] = {
        {"blank value field", edited([](Edit l) { l[3].replace(ValuePos(17), 5, "     "); }), 4,
         "expected a number in value 17 (characters 90-94), found '     '"},
        {"carriage return ending a short record",
         edited([](Edit l) { l[5].resize(ValuePos(151)); }, "\r\n"), 6,
         "expected a number in value 151 (characters 760-764), found '\\x0D'"},
        {"last record missing", edited([](Edit l) { l.pop_back(); }), 201,
         "expected data record 200, found end of file"},
        {"record 100 missing", edited([](Edit l) { l.erase(l.begin() + 100); }), 101,
         "expected data record 100 in characters 7-9, found '101'"},
        {"records 2 and 3 swapped", edited([](Edit l) { std::swap(l[2], l[3]); }), 3,
         "expected data record 2 in characters 7-9, found '  3'"},
        {"records reversed", edited([](Edit l) { std::reverse(l.begin() + 1, l.end()); }), 2,
         "expected data record 1 in characters 7-9, found '200'"},
        {"record of 199 values", edited([](Edit l) { l[7].resize(ValuePos(200)); }), 8,
         "expected 200 values in data record 7, found 199"},
        {"record 201", edited([&record201](Edit l) { l.push_back(record201); }), 202,
         "expected no data record after record 200, found '533945201'"},
        {"line of 1011 characters", edited([](Edit l) { l[3] += "12"; }), 4,
         "expected a line of at most 1010 characters, found a longer one"},
        {"empty file", "", 1, "expected a header record, found an empty file"},
        {"header record alone", lines[0] + "\n", 2, "expected data record 1, found end of file"},
    };

    TempDir dir;
    const std::string mesh = dir / "refused.mesh";
    const std::string points = dir / "points.txt";
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        WriteFile(mesh, r.text);
        const Failure f = ConvertFailure(mesh, 1, points);
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.what, mesh + ":" + std::to_string(r.line) + ": " + r.message);
        EXPECT_EQ(f.file, mesh);
        EXPECT_EQ(f.line, r.line);
        EXPECT_FALSE(Exists(points));
    }
}

TEST(OutputCoord, CannotOpenOrWrite)
{
    TempDir dir;
    const std::string mesh = WriteMesh(dir, REFMESH);
    struct Case {
        const char* name;
        std::string mesh, points;
        std::string message;  // the file named is the last word
    };
    const Case cases[] = {
        {"missing mesh file", dir / "none.mesh", dir / "points.txt", "Cannot open " + (dir / "none.mesh")},
        {"mesh file is a directory", dir.path(), dir / "points.txt", "Cannot open " + dir.path()},
        {"points file in a missing directory", mesh, dir / "none/points.txt",
         "Cannot open " + (dir / "none/points.txt")},
        {"points file on a full disk", mesh, "/dev/full", "Cannot write /dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure f = ConvertFailure(c.mesh, 1, c.points);
        ASSERT_TRUE(f.thrown);
        EXPECT_EQ(f.what, c.message);
        EXPECT_EQ(f.file, c.message.substr(c.message.rfind(' ') + 1));
        EXPECT_EQ(f.line, 0);
        EXPECT_FALSE(Exists(dir / "points.txt"));
    }
}

TEST(MeshRun, OneMesh)
{
    TempDir dir;
    const std::string mesh = WriteMesh(dir, REFMESH);
    WriteFile(dir / "job.txt", JobText({mesh + " 1 1"}, 1, 1, REFMESH, dir));
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, mesh + " 1 1\n"
                     "grid[0][0] = 1\n"
                     + REPORT_533945 +
                     "total count = 40000\n"
                     "total quadrilateral count = 39601\n");
    const std::vector<std::string> points = Lines(ReadFile(dir / "points.txt"));
    ASSERT_EQ(points.size(), 40001u);
    EXPECT_EQ(points[0] + "\n", POINTS_HEADER);
    EXPECT_EQ(points[1], "1 0.157409 9.218808 257.000000");
    EXPECT_EQ(points[40000], "40000 11.284792 -0.127662 257.000000");
    EXPECT_EQ(ReadFile(dir / "counts.txt"), "40000\n39601\n");
}

// Points are numbered in table order: the eastern mesh listed first gets
// points 1 to 40000, each at its own position.
TEST(MeshRun, PointNumbersFollowTableOrder)
{
    TempDir dir;
    const std::string west = WriteMesh(dir, REFMESH);
    const std::string east = WriteMesh(dir, "533946");
    WriteFile(dir / "job.txt", JobText({east + " 2 1", west + " 1 1"}, 2, 1, REFMESH, dir));
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("total count = 80000\n"), std::string::npos);
    const std::vector<std::string> points = Lines(ReadFile(dir / "points.txt"));
    ASSERT_EQ(points.size(), 80001u);
    EXPECT_EQ(points[1], "1 11.458441 9.067569 257.000000");
    EXPECT_EQ(points[40000], "40000 22.597370 -0.264426 257.000000");
    EXPECT_EQ(points[40001], "40001 0.157409 9.218808 257.000000");
    EXPECT_EQ(points[80000], "80000 11.284792 -0.127662 257.000000");
    EXPECT_EQ(Lines(ReadFile(dir / "counts.txt")).at(0), "80000");
}

TEST(MeshRun, EmptyMeshTableWritesNoPoints)
{
    TempDir dir;
    WriteFile(dir / "job.txt", JobText({}, 1, 1, REFMESH, dir));
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "grid[0][0] = 0\ntotal count = 0\ntotal quadrilateral count = 0\n");
    EXPECT_FALSE(Exists(dir / "points.txt"));
    EXPECT_EQ(ReadFile(dir / "counts.txt"), "0\n0\n");
}

// A run that cannot convert every mesh fails before it creates any output
// file, with one line on standard error (none for a reference point in no
// zone).
TEST(MeshRun, FailuresBeforeAnyOutput)
{
    struct Case {
        const char* name;
        // Writes the inputs into dir; returns the job text and the message.
        std::pair<std::string, std::string> (*setup)(const TempDir& dir);
    };
    const Case cases[] = {
        {"first mesh refused",
         [](const TempDir& dir) {
             std::vector<std::string> lines = MeshLines(REFMESH);
             lines[1].replace(ValuePos(1), 5, "     ");
             WriteFile(dir / "blank.mesh", Join(lines));
             const std::string east = WriteMesh(dir, "533946");
             return std::make_pair(JobText({dir / "blank.mesh 1 1", east + " 2 1"}, 2, 1, REFMESH, dir),
                                   dir / "blank.mesh:2: expected a number in value 1 (characters 10-14), found '     '");
         }},
        {"second mesh file missing",
         [](const TempDir& dir) {
             const std::string west = WriteMesh(dir, REFMESH);
             return std::make_pair(JobText({west + " 1 1", dir / "533946.mesh 2 1"}, 2, 1, REFMESH, dir),
                                   "Cannot open " + (dir / "533946.mesh"));
         }},
        {"points file in a missing directory",
         [](const TempDir& dir) {
             const std::string job = JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, dir);
             return std::make_pair(Renamed(job, dir / "points.txt", dir / "none/points.txt"),
                                   dir / "job.txt:4: expected a points file in a folder that exists, found '" +
                                       (dir / "none/points.txt") + "'");
         }},
        {"points file on a full disk",
         [](const TempDir& dir) {
             const std::string job = JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, dir);
             return std::make_pair(Renamed(job, dir / "points.txt", "/dev/full"), std::string("Cannot write /dev/full"));
         }},
        {"reference longitude in no zone",
         [](const TempDir& dir) {
             return std::make_pair(JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, "000000", dir), std::string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto [job, message] = c.setup(dir);
        WriteFile(dir / "job.txt", job);
        const std::vector<std::string> inputs = Sorted(ListDir(dir.path()));
        const RunResult r = RunInProcess(dir / "job.txt");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, message.empty() ? "" : message + "\n");
        EXPECT_EQ(r.out.find("total count"), std::string::npos);
        EXPECT_EQ(Sorted(ListDir(dir.path())), inputs);
    }
}

// Meshes on both sides of the zone boundary at 138 deg E: every point is
// projected with the central meridian of the reference's zone, whichever
// side its own mesh lies on.
TEST(MeshRun, ZoneComesFromTheReferenceAlone)
{
    struct Case {
        const char* refmesh;
        double clg;  // the central meridian of its zone
    };
    const Case cases[] = {{"533767", 135.0}, {"533860", 141.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refmesh);
        TempDir dir;
        const std::string west = WriteMesh(dir, "533767");  // 137 deg 52' 30" to 138 deg E
        const std::string east = WriteMesh(dir, "533860");  // 138 deg to 138 deg 7' 30" E
        WriteFile(dir / "job.txt", JobText({west + " 1 1", east + " 2 1"}, 2, 1, c.refmesh, dir));
        const RunResult r = RunInProcess(dir / "job.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> points = Lines(ReadFile(dir / "points.txt"));
        ASSERT_EQ(points.size(), 80001u);

        // The north-west cell centres: 35 deg 55' N less 0.75", each mesh's
        // western edge plus 1.125".
        double lg, lt;
        ReferencePoint(c.refmesh, lg, lt);
        Coordinate ref_geo(lg, lt), ref_utm;
        GctUtm(ref_geo, ref_utm, c.clg);
        const double lat = 35 + 55 / 60.0 - 0.75 / 3600;
        const struct {
            std::size_t line;
            double lon;
        } corners[] = {{1, 137 + 52.5 / 60 + 1.125 / 3600}, {40001, 138 + 1.125 / 3600}};
        for (const auto& corner : corners) {
            Coordinate geo(corner.lon, lat), utm;
            GctUtm(geo, utm, c.clg);
            EXPECT_EQ(points[corner.line], std::to_string(corner.line) + " " + FormatFixed(utm.x() - ref_utm.x(), 6) +
                                               " " + FormatFixed(utm.y() - ref_utm.y(), 6) + " 257.000000");
        }
    }
}

// A run that fails leaves the outputs of the last good run whole: a mesh
// refused after others were converted changes none of them and leaves no
// temporary file behind.
TEST(MeshRun, RefusalKeepsTheLastGoodOutputs)
{
    TempDir dir;
    const std::string west = WriteMesh(dir, REFMESH);
    const std::string east = WriteMesh(dir, "533946");
    WriteFile(dir / "job.txt", JobText({west + " 1 1", east + " 2 1"}, 2, 1, REFMESH, dir));
    ASSERT_EQ(RunInProcess(dir / "job.txt").status, 0);
    const std::vector<std::string> before = Sorted(ListDir(dir.path()));
    const std::string points = ReadFile(dir / "points.txt"), quads = ReadFile(dir / "quads.txt"),
                      counts = ReadFile(dir / "counts.txt");

    std::vector<std::string> lines = MeshLines("533946");
    lines[200].resize(ValuePos(200));
    WriteFile(east, Join(lines));
    const RunResult r = RunInProcess(dir / "job.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, east + ":201: expected 200 values in data record 200, found 199\n");
    EXPECT_EQ(Sorted(ListDir(dir.path())), before);
    EXPECT_EQ(ReadFile(dir / "points.txt"), points);
    EXPECT_EQ(ReadFile(dir / "quads.txt"), quads);
    EXPECT_EQ(ReadFile(dir / "counts.txt"), counts);
}
