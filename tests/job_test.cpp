// Driver: the command line, the job description file as read, its echo and
// occupancy listing, the reference point, the jobs we refuse, and the
// temporary copy after whole runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "job/dfstream.hpp"
#include "run/run.hpp"
#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

// Every "$D" in text replaced by dir.
std::string InDir(std::string text, const std::string& dir)
{
    for (std::size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at + dir.size()))
        text.replace(at, 2, dir);
    return text;
}

std::string Printed(const Job& job)
{
    std::ostringstream out;
    PrintJob(job, out);
    return out.str();
}

// What a job says, as text: the echo and listing, the reference point at six
// decimals and the output names.
std::string Summary(const Job& job)
{
    return Printed(job) + "ref " + FormatFixed(job.lt, 6) + " " + FormatFixed(job.lg, 6) + "\nout " +
           job.filename[0] + " " + job.filename[1] + " " + job.filename[2] + "\n";
}

Job ReadText(const std::string& text)
{
    std::istringstream input(text);
    return ReadJob(input, "job.txt");
}

}  // namespace

TEST(CommandLine, UsageLineNamesTheProgramAsInvoked)
{
    struct Case {
        std::vector<std::string> args;
        const char* err;
    };
    const Case cases[] = {
        {{"meshjoin"}, "usage: meshjoin InputDataFile\n"},
        {{"./x/meshjoin", "a", "b"}, "usage: ./x/meshjoin InputDataFile\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        const RunResult r = RunInProcessArgs(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(CommandLine, CannotOpenNamesTheJobFileAsGiven)
{
    TempDir dir;
    TempDir tmp;
    const std::string job = dir / "job.txt";
    WriteFile(job, "0 0 0\n533945\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\n");
    struct Case {
        const char* what;
        std::string name;
        std::string tmpdir;
        std::string err;
    };
    const Case cases[] = {
        {"missing file", dir / "no-such-job.txt", tmp.path(), "Cannot open " + (dir / "no-such-job.txt") + "\n"},
        {"directory", dir.path(), tmp.path(), "Cannot open " + dir.path() + "\n"},
        // A fault of the temporary folder is its own, not the job's.
        {"no room for the temporary copy", job, tmp / "missing",
         "Cannot write a temporary file in " + (tmp / "missing") + " (TMPDIR): it does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTmpdir env(c.tmpdir);
        const RunResult r = RunInProcess(c.name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"job.txt"});
        EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
}

TEST(JobReading, EchoesMeshesWithSingleSpacesAndListsColumnsWestToEast)
{
    struct Case {
        const char* what;
        std::string job;
        std::string printed;
    };
    const Case cases[] = {
        {"two meshes side by side", "2 2 1\nname\t1  1\nname2   2\t\t1\n533945\np\nq\nc\n",
         "name 1 1\nname2 2 1\ngrid[0][0] = 1\ngrid[1][0] = 1\n"},
        {"2 x 2 with one mesh at (2, 1)", "1 2 2\nname 2 1\n533945\np\nq\nc\n",
         "name 2 1\ngrid[0][0] = 0\ngrid[0][1] = 0\ngrid[1][0] = 1\ngrid[1][1] = 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Printed(ReadText(c.job)), c.printed);
    }
}

TEST(JobReading, ReferencePointFromMeshCode)
{
    struct Case {
        const char* code;
        double lt;           // the formula on the code's fields
        double lg;           // exact
        const char* ltText;  // as printed at six decimals
        const char* lgText;
    };
    const Case cases[] = {
        {"533945", (53 + 53) / 3.0 + 4 / 12.0, 139.625, "35.666667", "139.625000"},
        {"000000", 0.0, 100.0, "0.000000", "100.000000"},
        {"362477", (36 + 36) / 3.0 + 7 / 12.0, 124.875, "24.583333", "124.875000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Job job = ReadText("0 0 0\n"s + c.code + "\np\nq\nc\n");
        EXPECT_EQ(job.lt, c.lt);
        EXPECT_EQ(job.lg, c.lg);
        EXPECT_EQ(FormatFixed(job.lt, 6), c.ltText);
        EXPECT_EQ(FormatFixed(job.lg, 6), c.lgText);
    }
}

TEST(JobReading, AcceptsEveryFormTheJobFileMayTake)
{
    const std::string plain = "a.mesh 1 1\nb.mesh 2 1\ngrid[0][0] = 1\ngrid[1][0] = 1\n"
                              "ref 35.666667 139.625000\nout points.txt quads.txt counts.txt\n";
    const std::string longName(1010, 'p');
    struct Case {
        const char* what;
        std::string job;
        std::string summary;
    };
    const Case cases[] = {
        {"plain", "2 2 1\na.mesh 1 1\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n", plain},
        {"whole-line comments everywhere",
         "# job\n2 2 1\n# meshes\na.mesh 1 1\n#\nb.mesh 2 1\n# ref\n533945\n# out\npoints.txt\nquads.txt\n"
         "# last\ncounts.txt\n# end\n",
         plain},
        {"trailing comments and quoted runs",
         "2 2 1 # header\na.mesh 1 1 # west\nb.mesh 2 1# east\n533945 # ref\npoints.txt 'a # b'\nquads.txt\n"
         "counts.txt \"#\"\n",
         plain},
        {"sign inside a quoted name", "1 1 1\nm'#1'.mesh 1 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n",
         "m'#1'.mesh 1 1\ngrid[0][0] = 1\nref 35.666667 139.625000\nout points.txt quads.txt counts.txt\n"},
        {"CR LF line ends",
         "# job\r\n2 2 1\r\na.mesh 1 1 # west\r\nb.mesh 2 1\r\n533945\r\npoints.txt\r\nquads.txt\r\ncounts.txt\r\n",
         plain},
        {"extra words after the fields",
         "2 2 1 x\na.mesh 1 1 more words\nb.mesh 2 1 9\n533945 tokyo\npoints.txt x\nquads.txt y\ncounts.txt z\n",
         plain},
        {"tabs and runs of blanks", "\t2  2\t1\n  a.mesh\t 1 1\nb.mesh 2 1  \n 533945\npoints.txt\nquads.txt\ncounts.txt\n",
         plain},
        {"no meshes: line 2 is the reference", "0 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n",
         "grid[0][0] = 0\ngrid[1][0] = 0\nref 35.666667 139.625000\nout points.txt quads.txt counts.txt\n"},
        {"two meshes at one position", "2 2 1\na.mesh 2 1\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n",
         "a.mesh 2 1\nb.mesh 2 1\ngrid[0][0] = 0\ngrid[1][0] = 1\n"
         "ref 35.666667 139.625000\nout points.txt quads.txt counts.txt\n"},
        {"blank lines after the counts name",
         "2 2 1\na.mesh 1 1\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n\n   \n# a note\n", plain},
        {"last line without final line feed",
         "2 2 1\na.mesh 1 1\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt", plain},
        {"mesh line of 1010 characters",
         "2 2 1\n" + ("a.mesh 1 1" + std::string(1000, ' ')) + "\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n",
         plain},
        // The carriage return is one of the line's 1010 characters.
        {"CR LF line of 1010 characters",
         "2 2 1\r\n" + ("a.mesh 1 1" + std::string(999, ' ')) + "\r\nb.mesh 2 1\r\n533945\r\npoints.txt\r\nquads.txt\r\n"
         "counts.txt\r\n",
         plain},
        {"name of 1010 characters", "0 0 0\n533945\n" + longName + "\nquads.txt\ncounts.txt\n",
         "ref 35.666667 139.625000\nout " + longName + " quads.txt counts.txt\n"},
        // A UTF-8 byte-order mark at the very start, as Notepad writes one.
        {"byte-order mark before a comment",
         "\xEF\xBB\xBF# job\r\n2 2 1\r\na.mesh 1 1\r\nb.mesh 2 1\r\n533945\r\npoints.txt\r\nquads.txt\r\ncounts.txt\r\n", plain},
        {"byte-order mark before the header",
         "\xEF\xBB\xBF" "2 2 1\na.mesh 1 1\nb.mesh 2 1\n533945\npoints.txt\nquads.txt\ncounts.txt\n", plain},
    };
    TempDir dir;
    TempDir tmp;
    ScopedTmpdir env(tmp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "job.txt";
        WriteFile(path, c.job);
        try {
            EXPECT_EQ(Summary(ReadJobFile(path)), c.summary);
        } catch (const JobError& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
    }
    EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST(JobReading, RefusalCarriesFileAndLine)
{
    try {
        ReadText("1 1 1\nx 0 1\n533945\np\nq\nc\n");
        FAIL() << "not refused";
    } catch (const JobError& e) {
        EXPECT_EQ(e.file(), "job.txt");
        EXPECT_EQ(e.line(), 2);
        EXPECT_STREQ(e.what(), "job.txt:2: expected a mesh line NAME M N with M in 1..1 and N in 1..1, found 'x 0 1'");
    }
}

TEST(JobRefusal, OneLineNamingFileAndLineBeforeAnythingIsWritten)
{
    const std::string header = "expected a header of three integers TOTALINPUT MAXM MAXN, none negative, found ";
    const std::string mesh21 = "expected a mesh line NAME M N with M in 1..2 and N in 1..1, found ";
    const std::string ref =
        "expected a reference mesh code of six digits, the fifth and sixth 0 to 7, or of eight digits, found ";
    const std::string settingExpected =
        "expected a setting (region SOUTH WEST NORTH EAST, step K, nodata V, plane utm, plane jprcs N, coordinates plane, coordinates reference, output FILE, volume BOTTOM LAYERS [RATIO], fill N REASON..., orphans drop, orphans keep, tin E [angle A]), found ";
    const std::string tail = "533945\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n";
    const std::string meshes = "2 2 1\n$D/a.mesh 1 1\n$D/b.mesh 2 1\n";
    struct Case {
        const char* what;
        std::string job;
        long line;
        std::string message;
    };
    const Case cases[] = {
        {"header not integers", "a b c\n" + tail, 1, header + "'a b c'"},
        {"header of two fields", "0 2\n" + tail, 1, header + "'0 2'"},
        {"header value negative", "0 2 -1\n" + tail, 1, header + "'0 2 -1'"},
        {"header field with a suffix", "2x 2 1\n$D/a.mesh 1 1\n$D/b.mesh 2 1\n" + tail, 1, header + "'2x 2 1'"},
        {"header value beyond int", "0 99999999999 1\n" + tail, 1, header + "'0 99999999999 1'"},
        {"header value with two signs", "+-0 1 1\n" + tail, 1, header + "'+-0 1 1'"},
        {"empty header", "\n" + tail, 1, header + "an empty line"},
        // Only the very start of the file may hold a byte-order mark.
        {"a second byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBF" "0 2 1\n" + tail, 1, header + "'\\xEF\\xBB\\xBF0 2 1'"},
        {"a byte-order mark after a comment", "# job\n\xEF\xBB\xBF" "0 2 1\n" + tail, 2, header + "'\\xEF\\xBB\\xBF0 2 1'"},
        {"arrangement too large", "0 5000 5000\n" + tail, 1,
         "expected an arrangement of at most 16777216 positions (MAXM x MAXN), found '5000 x 5000'"},
        {"arrangement one column too large", "0 4097 4096\n" + tail, 1,
         "expected an arrangement of at most 16777216 positions (MAXM x MAXN), found '4097 x 4096'"},
        {"mesh line missing", "2 2 1\n$D/a.mesh 1 1\n", 3, mesh21 + "end of file"},
        {"mesh line empty", "2 2 1\n$D/a.mesh 1 1\n\n" + tail, 3, mesh21 + "an empty line"},
        {"mesh line blank", "2 2 1\n \t \n$D/b.mesh 2 1\n" + tail, 2, mesh21 + "a blank line"},
        {"mesh line reduced to blanks by a comment", "2 2 1\n  # a.mesh 1 1\n$D/b.mesh 2 1\n" + tail, 2,
         mesh21 + "a blank line"},
        {"mesh line with one integer", "2 2 1\nm 1\n$D/b.mesh 2 1\n" + tail, 2, mesh21 + "'m 1'"},
        {"mesh line without a name", "2 2 1\n1 1\n$D/b.mesh 2 1\n" + tail, 2, mesh21 + "'1 1'"},
        {"m is 0", "2 2 1\nm 0 1\n$D/b.mesh 2 1\n" + tail, 2, mesh21 + "'m 0 1'"},
        {"m beyond maxm", "2 2 1\nm 1 1\nm 3 1\n" + tail, 3, mesh21 + "'m 3 1'"},
        {"n beyond maxn", "2 2 1\nm 1 1\nm 2 2\n" + tail, 3, mesh21 + "'m 2 2'"},
        {"n not an integer", "2 2 1\nm 1 1.5\nm 2 1\n" + tail, 2, mesh21 + "'m 1 1.5'"},
        {"line numbers count whole-line comments",
         "# job\n# header next\n2 2 1\n# meshes\n#\n$D/a.mesh 1 1 # ok\n# bad one:\nm 2 0\n" + tail, 8,
         mesh21 + "'m 2 0'"},
        {"reference code of five digits", meshes + "53394\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'53394'"},
        {"reference code of seven digits", meshes + "5339450\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'5339450'"},
        {"reference code with a letter", meshes + "53394a\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'53394a'"},
        {"reference code with a sign", meshes + "+53394\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'+53394'"},
        {"reference code whose sixth digit is 8", meshes + "574038\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'574038'"},
        {"reference code whose fifth digit is 9", meshes + "533995\n$D/points.txt\n$D/quads.txt\n$D/counts.txt\n", 4,
         ref + "'533995'"},
        {"reference line missing", meshes, 4, ref + "end of file"},
        {"points name blank", meshes + "533945\n   \n$D/quads.txt\n$D/counts.txt\n", 5,
         "expected the name of the points file, found a blank line"},
        {"quadrilaterals name empty", meshes + "533945\n$D/points.txt\n\n$D/counts.txt\n", 6,
         "expected the name of the quadrilaterals file, found an empty line"},
        {"counts name missing", meshes + "533945\n$D/points.txt\n$D/quads.txt\n", 7,
         "expected the name of the counts file, found end of file"},
        {"counts name missing after a comment", meshes + "533945\n$D/points.txt\n$D/quads.txt\n# end\n", 8,
         "expected the name of the counts file, found end of file"},
        // After the output names only settings may stand: a misspelt one is
        // not lost without a word.
        {"a line after the counts name that is no setting", meshes + tail + "\ngarbage -1 x\n", 9,
         settingExpected + "'garbage -1 x'"},
        {"a misspelt setting", meshes + tail + "stpe 5\n", 8, settingExpected + "'stpe 5'"},
        {"step of 0", meshes + tail + "step 0\n", 8, "expected step K with K a whole number of at least 1, found 'step 0'"},
        {"step given twice", meshes + tail + "step 2\nstep 3\n", 9,
         "expected one step setting, the first on line 8, found 'step 3'"},
        {"region upside down", meshes + tail + "region 35.7 139.6 35.6 139.8\n", 8,
         "expected a region with SOUTH at most NORTH and WEST at most EAST, within -90..90 and -180..180, found "
         "'region 35.7 139.6 35.6 139.8'"},
        {"region of three numbers", meshes + tail + "region 35.7 139.6 35.6\n", 8,
         "expected region SOUTH WEST NORTH EAST in decimal degrees, found 'region 35.7 139.6 35.6'"},
        {"nodata not a number", meshes + tail + "nodata sea\n", 8, "expected nodata V with V a number, found 'nodata sea'"},
        {"plane zone 20", meshes + tail + "plane jprcs 20\n", 8,
         "expected plane utm, or plane jprcs N with N a zone 1 to 19, found 'plane jprcs 20'"},
        {"coordinates in km", meshes + tail + "coordinates km\n", 8,
         "expected coordinates plane, or coordinates reference, found 'coordinates km'"},
        {"coordinates given twice", meshes + tail + "coordinates plane\ncoordinates reference\n", 9,
         "expected one coordinates setting, the first on line 8, found 'coordinates reference'"},
        {"line of 1011 characters", "2 2 1\n" + ("m 1 1" + std::string(1006, ' ')) + "\nm 2 1\n" + tail, 2,
         "expected a line of at most 1010 characters, found 1011 characters"},
        {"NUL byte in a line", "2 2 1\nm\0 1 1\nm 2 1\n"s + tail, 2, mesh21 + "'m\\x00 1 1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir tmp;
        const std::string job = dir / "job.txt";
        WriteFile(job, InDir(c.job, dir.path()));
        RunResult r;
        {
            ScopedTmpdir env(tmp.path());
            r = RunInProcess(job);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, job + ":" + std::to_string(c.line) + ": " + c.message + "\n");
        EXPECT_EQ(r.out, "");  // the job is read whole before anything is echoed
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"job.txt"});
        EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
}

// Output names that would overwrite an input or another output of the run
// are refused when the job is read, whatever the spelling of the name.
TEST(JobRefusal, OutputsThatAreInputsOrEachOther)
{
    const std::string head = "2 2 1\n$D/a.mesh 1 1\n$D/b.mesh 2 1\n533945\n";
    struct Case {
        const char* what;
        std::string outputs;  // the three names, a line each
        long line;
        std::string message;
    };
    const Case cases[] = {
        {"points file is a mesh file", "$D/a.mesh\n$D/quads.txt\n$D/counts.txt\n", 5,
         "expected a points file other than the mesh file of line 2, found '$D/a.mesh'"},
        {"points file is a mesh file by another path", "$D/sub/../b.mesh\n$D/quads.txt\n$D/counts.txt\n", 5,
         "expected a points file other than the mesh file of line 3, found '$D/sub/../b.mesh'"},
        {"quadrilaterals file a link to a mesh file", "$D/points.txt\n$D/link\n$D/counts.txt\n", 6,
         "expected a quadrilaterals file other than the mesh file of line 2, found '$D/link'"},
        {"counts file is the job file", "$D/points.txt\n$D/quads.txt\n$D/job.txt\n", 7,
         "expected a counts file other than the job file, found '$D/job.txt'"},
        {"quadrilaterals and counts one new file", "$D/points.txt\n$D/quads.txt\n$D/quads.txt\n", 7,
         "expected a counts file other than the quadrilaterals file of line 6, found '$D/quads.txt'"},
        {"points and counts one new file spelt twice", "$D/points.txt\n$D/quads.txt\n$D/sub/./../points.txt\n", 7,
         "expected a counts file other than the points file of line 5, found '$D/sub/./../points.txt'"},
        {"points and quadrilaterals one existing file", "$D/old.txt\n$D/sub/../old.txt\n$D/counts.txt\n", 6,
         "expected a quadrilaterals file other than the points file of line 5, found '$D/sub/../old.txt'"},
        {"points file a link to the new quadrilaterals file", "$D/newlink\n$D/new.txt\n$D/counts.txt\n", 6,
         "expected a quadrilaterals file other than the points file of line 5, found '$D/new.txt'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "a.mesh", "A");
        WriteFile(dir / "b.mesh", "B");
        WriteFile(dir / "old.txt", "old");
        ::mkdir((dir / "sub").c_str(), 0700);
        ASSERT_EQ(::symlink((dir / "a.mesh").c_str(), (dir / "link").c_str()), 0);
        ASSERT_EQ(::symlink("new.txt", (dir / "newlink").c_str()), 0);  // to a file not made yet
        const std::string job = dir / "job.txt";
        const std::string jobText = InDir(head + c.outputs, dir.path());
        WriteFile(job, jobText);
        const std::vector<std::string> before = ListDir(dir.path());
        const RunResult r = RunInProcess(job);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, job + ":" + std::to_string(c.line) + ": " + InDir(c.message, dir.path()) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ListDir(dir.path()), before);
        EXPECT_EQ(ReadFile(dir / "a.mesh") + ReadFile(dir / "b.mesh") + ReadFile(dir / "old.txt"), "ABold");
        EXPECT_EQ(ReadFile(job), jobText);
    }
}

// The null device may take several outputs: nothing is lost there.
TEST(JobReading, NullDeviceMayTakeSeveralOutputs)
{
    const Job job = ReadText("0 1 1\n533945\n/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(job.filename[1], "/dev/null");
}

TEST(JobReading, MeshAtRefusesAnEmptyPositionLoudly)
{
    const Job job = ReadText("1 2 1\na.mesh 1 1\n533945\np\nq\nc\n");
    EXPECT_EQ(job.MeshAt(1, 1).dname, "a.mesh");
    EXPECT_EQ(job.MeshAt(1, 1).pnum, 1);
    EXPECT_THROW(job.MeshAt(2, 1), std::logic_error);
    EXPECT_THROW(job.MeshAt(0, 1), std::logic_error);
}

TEST(JobReading, PointNumbersFollowTheTableOrder)
{
    const Job job = ReadText("3 2 1\na.mesh 2 1\nb.mesh 1 1\nc.mesh 2 1\n533945\np\nq\nc\n");
    ASSERT_EQ(job.minfo.size(), 3u);
    EXPECT_EQ(job.minfo[0].pnum, 1);
    EXPECT_EQ(job.minfo[1].pnum, 40001);
    EXPECT_EQ(job.minfo[2].pnum, 80001);
    EXPECT_EQ(job.TotalPoints(), 120000);
    EXPECT_EQ(&job.MeshAt(2, 1), &job.minfo[0]);  // the first mesh at a position
}

TEST(JobRun, LeavesNoTemporaryCopyOnAnyEnding)
{
    TempDir dir;
    TempDir tmp;
    const std::string mesh = WriteMesh(dir, "533945");
    const std::string absent = dir / "absent.mesh";
    struct Case {
        const char* what;
        std::string meshLine;
        const char* refmesh;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"complete run", mesh + " 1 1", "533945", 0, ""},
        {"mesh file missing", absent + " 1 1", "533945", 1, "Cannot open " + absent + "\n"},
        {"reference longitude in no zone", mesh + " 1 1", "000000", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        const std::string job = out / "job.txt";
        WriteFile(job, JobText({c.meshLine}, 1, 1, c.refmesh, out));
        RunResult r;
        {
            ScopedTmpdir env(tmp.path());
            r = RunInProcess(job);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const std::string echo = c.meshLine + "\ngrid[0][0] = 1\n";
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind(echo, 0), 0u) << r.out;
            EXPECT_EQ(ReadFile(out / "counts.txt"), "40000\n39601\n");
        } else {
            EXPECT_EQ(r.out, echo);
            EXPECT_EQ(ListDir(out.path()), std::vector<std::string>{"job.txt"});  // no output touched
        }
        EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
}

// Slips of a new user, through the binary: a job saved with a byte-order
// mark runs as without it; a GML DEM file or a zip given as the job is
// refused with a hint to plan one; a region that keeps no cell is refused at
// its line before any output is touched.
TEST(JobRun, NewUsersSlips)
{
    TempDir dir;
    WriteMesh(dir, "533945");
    const std::string job = JobText({dir / "533945.mesh 1 1"}, 1, 1, "533945", dir);
    const std::vector<std::string> outputs = {"points.txt", "quads.txt", "counts.txt"};

    WriteFile(dir / "plain.txt", job);
    WriteFile(dir / "notepad.txt", "\xEF\xBB\xBF# saved by Notepad\n" + job);
    const RunResult plain = RunBinary({dir / "plain.txt"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::vector<std::string> made;
    for (const std::string& name : outputs) made.push_back(ReadFile(dir / name));
    const RunResult notepad = RunBinary({dir / "notepad.txt"});
    EXPECT_EQ(notepad.status, 0) << notepad.err;
    EXPECT_EQ(notepad.out, plain.out);
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(ReadFile(dir / outputs[i]), made[i]) << outputs[i];

    struct Case {
        const char* what;
        std::string name;  // the file given to meshjoin, in dir
        std::string text;  // its bytes; "" for a 5 m zip
        std::string err;   // $F: the file's path; $J: dir/job.txt
    };
    const Case cases[] = {
        {"a GML DEM file", "FG-GML-5339-45-00-DEM5A-20240101.xml", SyntheticDem("53394500", DemOptions{}),
         "$F is a GML DEM file, not a job: make a job with meshjoin-plan $F -o job.txt\n"},
        {"a zip", "FG-GML-5339-45-DEM5A.zip", "",
         "$F is a zip file, not a job: for a zip of GML DEM files, make a job with meshjoin-plan $F -o job.txt\n"},
        {"a region holding none of the meshes", "job.txt", job + "# far away\nregion 30 130 30.1 130.1\n",
         "$J:8: expected a region that keeps a cell of the job's meshes, found one that holds no cell centre of them\n"},
        {"a region between two rows of cell centres", "job.txt", job + "region 35.6667 139.6 35.66678 139.9\n",
         "$J:7: expected a region that keeps a cell of the job's meshes, found one that holds no cell centre of them\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / c.name;
        if (c.text.empty()) {
            WriteDem5Zip(path, "533945", DemOptions{});
        } else {
            WriteFile(path, c.text);
        }
        for (const std::string& name : outputs) WriteFile(dir / name, "earlier\n");
        const std::vector<std::string> before = ListDir(dir.path());
        const RunResult r = RunBinary({path});
        EXPECT_EQ(r.status, 1);
        std::string err = c.err;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"$F", path}, {"$J", dir / "job.txt"}})
            for (std::size_t at = err.find(from); at != std::string::npos; at = err.find(from, at + to.size()))
                err.replace(at, from.size(), to);
        EXPECT_EQ(r.err, err);
        for (const std::string& name : outputs) EXPECT_EQ(ReadFile(dir / name), "earlier\n") << name;
        EXPECT_EQ(ListDir(dir.path()), before);
    }
}

// Settings after the output names, in any order, with blank lines and
// comments between; an eight-digit reference names a third-order mesh.
TEST(JobReading, SettingsAndThirdOrderReference)
{
    const Job job = ReadText("1 1 1\na.xml 1 1\n53394512\np\nq\nc\nstep 5\n\nplane jprcs 9\n"
                             "region 35.6 139.6 35.7 139.8\nnodata -9999\n");
    const JobSettings& s = job.settings;
    EXPECT_EQ(s.step, 5);
    EXPECT_TRUE(s.jprcs);
    EXPECT_EQ(s.planeZone, 9);
    EXPECT_TRUE(s.hasRegion);
    EXPECT_EQ(s.south, 35.6);
    EXPECT_EQ(s.east, 139.8);
    EXPECT_TRUE(s.hasNodata);
    EXPECT_EQ(s.nodata, -9999);
    EXPECT_EQ(s.text, (std::vector<std::string>{"step 5", "plane jprcs 9", "region 35.6 139.6 35.7 139.8",
                                                 "nodata -9999"}));
    // 533945 is 35 40' N, 139 37'30" E; third-order row 1, column 2 adds 30"
    // and 1'30".
    EXPECT_EQ(FormatFixed(job.lt, 9), FormatFixed(35 + 40.5 / 60, 9));
    EXPECT_EQ(FormatFixed(job.lg, 9), FormatFixed(139 + 39.0 / 60, 9));
    EXPECT_FALSE(ReadText("0 0 0\n533945\np\nq\nc\n").settings.Any());
}
