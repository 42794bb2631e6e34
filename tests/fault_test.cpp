// Faults met by the built binary: output files it cannot open or write, mesh
// and job files it cannot use, a temporary directory it cannot use. Each run
// is checked for its exit status, its one line on standard error, what it
// leaves on disk, and that no temporary copy of the job stays behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "run/run.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

const std::string REFMESH = "533945";

// The report lines of mesh 533945: its corners, then its corners as
// geographic and projected coordinates.
const std::string CORNERS = "southwest latitude   : D 35\tM 40\tS 0\n"
                            "southwest longtitude : D 139\tM 37\tS 30\n"
                            "northeast latitude   : D 35\tM 45\tS 0\n"
                            "northeast longtitude : D 139\tM 45\tS 0\n";
const std::string REPORT = CORNERS +
                           "geocoord SW: x = 139.625\ty = 35.667\n"
                           "utmcoord SW: x = 375.566\ty = 3947.456\n"
                           "geocoord NE: x = 139.750\ty = 35.750\n"
                           "utncoord NE: x = 386.997\ty = 3956.547\n";
// The last point of mesh 533945 as the first mesh of a job.
const std::string LAST_POINT = "40000 11.284792 -0.127662 257.000000";

const std::string HEADER_FOUND = "expected a header of three integers TOTALINPUT MAXM MAXN, none negative, found ";

const char* const OUTPUTS[] = {"points.txt", "quads.txt", "counts.txt"};

// Everything under dir, relative, sorted; directories end in '/'.
std::vector<std::string> Tree(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_directory()) name += '/';
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Tmpdir(const std::string& dir) { return "TMPDIR='" + dir + "'"; }

// A job of the given mesh lines whose outputs are points, quads and counts.
std::string JobNaming(const std::vector<std::string>& meshLines, int maxm, const std::string& points,
                      const std::string& quads, const std::string& counts)
{
    std::string job = std::to_string(meshLines.size()) + " " + std::to_string(maxm) + " 1\n";
    for (const std::string& line : meshLines) job += line + "\n";
    return job + REFMESH + "\n" + points + "\n" + quads + "\n" + counts + "\n";
}

std::string Echo(const std::vector<std::string>& meshLines)
{
    std::string echo;
    for (const std::string& line : meshLines) echo += line + "\n";
    for (std::size_t m = 0; m < meshLines.size(); ++m) echo += "grid[" + std::to_string(m) + "][0] = 1\n";
    return echo;
}

// A complete points file of mesh 533945 alone.
void ExpectPointsOfOneMesh(const std::string& path)
{
    const std::vector<std::string> points = Lines(ReadFile(path));
    ASSERT_EQ(points.size(), 40001u);
    EXPECT_EQ(points[0] + "\n", POINTS_HEADER);
    EXPECT_EQ(points[40000], LAST_POINT);
}

}  // namespace

// Every output name, one at a time, names something the run cannot open or
// write. The run stops at that file with one line (a file in a missing
// folder is refused at its line before any mesh is read) and leaves no
// output file and no temporary file.
TEST(OutputFault, StopsAtTheFileAndLeavesNoOutput)
{
    struct Fault {
        const char* what;
        // The name to use instead of dir/plain; may make things in dir.
        std::string (*name)(const TempDir& dir, const std::string& plain);
        const char* verb;  // of the message; nullptr for a refusal at the job's line
    };
    const Fault faults[] = {
        {"in a missing directory", [](const TempDir& dir, const std::string& plain) { return dir / ("none/" + plain); },
         nullptr},
        {"an existing directory",
         [](const TempDir& dir, const std::string& plain) {
             ::mkdir((dir / plain).c_str(), 0700);
             return dir / plain;
         },
         "open"},
        {"the full device", [](const TempDir&, const std::string&) { return "/dev/full"s; }, "write"},
        {"a name of 300 characters", [](const TempDir& dir, const std::string&) { return dir / std::string(300, 'x'); },
         "open"},
    };
    TempDir in;
    const std::string mesh = WriteMesh(in, REFMESH);
    for (int failing = 0; failing < 3; ++failing) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(OUTPUTS[failing]) + " " + fault.what);
            TempDir out;
            TempDir tmp;
            std::string names[3];
            for (int k = 0; k < 3; ++k) names[k] = k == failing ? fault.name(out, OUTPUTS[k]) : out / OUTPUTS[k];
            const std::string job = in / "job.txt";
            WriteFile(job, JobNaming({mesh + " 1 1"}, 1, names[0], names[1], names[2]));
            const std::vector<std::string> before = Tree(out.path());

            const RunResult r = RunBinary({job}, Tmpdir(tmp.path()));
            EXPECT_EQ(r.status, 1);
            static const char* const roles[3] = {"a points", "a quadrilaterals", "a counts"};
            EXPECT_EQ(r.err, fault.verb ? "Cannot " + std::string(fault.verb) + " " + names[failing] + "\n"
                                        : job + ":" + std::to_string(4 + failing) + ": expected " + roles[failing] +
                                              " file in a folder that exists, found '" + names[failing] + "'\n");
            const std::string echo = Echo({mesh + " 1 1"});
            // The points file is opened before the first mesh is read. A
            // write that fails while the mesh is converted is reported by the
            // time the points file is complete, before the totals.
            if (!fault.verb) {
                EXPECT_EQ(r.out, echo);
            } else if (failing == 0 && fault.verb == "write"s) {
                EXPECT_EQ(r.out.rfind(echo + CORNERS, 0), 0u) << r.out;
                EXPECT_EQ(r.out.find("total count"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out, failing == 0 ? echo : echo + REPORT + "total count = 40000\n");
            }
            EXPECT_EQ(Tree(out.path()), before);  // a directory in the way stays empty
            EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{});
        }
    }
}

// Inputs the run cannot use: it stops before any output file is made, with
// one line naming the file (and the line of the job file for a refusal), and
// leaves its inputs and the temporary directory as they were.
TEST(InputFault, StopsBeforeAnyOutputWithOneLine)
{
    struct Run {
        std::string job;     // the argument
        std::string tmpdir;  // TMPDIR for the run
        std::string err;
        std::string out;
    };
    struct Case {
        const char* what;
        // Makes the inputs in dir, the outputs named in out, TMPDIR in tmp.
        Run (*setup)(const TempDir& dir, const TempDir& out, const TempDir& tmp);
    };
    const Case cases[] = {
        {"second mesh file is a directory",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             const std::vector<std::string> meshes = {WriteMesh(dir, REFMESH) + " 1 1", dir / "533946.mesh 2 1"};
             ::mkdir((dir / "533946.mesh").c_str(), 0700);
             WriteFile(dir / "job.txt", JobText(meshes, 2, 1, REFMESH, out));
             return Run{dir / "job.txt", tmp.path(), "Cannot open " + (dir / "533946.mesh") + "\n", Echo(meshes)};
         }},
        {"second mesh file missing",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             const std::vector<std::string> meshes = {WriteMesh(dir, REFMESH) + " 1 1", dir / "533946.mesh 2 1"};
             WriteFile(dir / "job.txt", JobText(meshes, 2, 1, REFMESH, out));
             return Run{dir / "job.txt", tmp.path(), "Cannot open " + (dir / "533946.mesh") + "\n", Echo(meshes)};
         }},
        {"job file is a directory",
         [](const TempDir& dir, const TempDir&, const TempDir& tmp) {
             return Run{dir.path(), tmp.path(), "Cannot open " + dir.path() + "\n", ""};
         }},
        {"job file empty",
         [](const TempDir& dir, const TempDir&, const TempDir& tmp) {
             WriteFile(dir / "job.txt", "");
             return Run{dir / "job.txt", tmp.path(), dir / "job.txt:1: " + HEADER_FOUND + "end of file\n", ""};
         }},
        {"NUL byte in the header",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             const std::string job = JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, out);
             WriteFile(dir / "job.txt", "1 1 1\0\n"s + job.substr(job.find('\n') + 1));
             return Run{dir / "job.txt", tmp.path(), dir / "job.txt:1: " + HEADER_FOUND + "'1 1 1\\x00'\n", ""};
         }},
        {"NUL byte in a mesh line after a comment",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             WriteFile(dir / "job.txt", "1 1 1\n# the mesh\nm.mesh 1 1\0\n533945\n"s + (out / "points.txt") + "\n" +
                                            (out / "quads.txt") + "\n" + (out / "counts.txt") + "\n");
             return Run{dir / "job.txt", tmp.path(),
                        dir / "job.txt:3: expected a mesh line NAME M N with M in 1..1 and N in 1..1, found "
                              "'m.mesh 1 1\\x00'\n",
                        ""};
         }},
        {"NUL byte in the points file's name",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             WriteFile(dir / "job.txt", JobNaming({WriteMesh(dir, REFMESH) + " 1 1"}, 1, "p\0.txt"s,
                                                  out / "quads.txt", out / "counts.txt"));
             return Run{dir / "job.txt", tmp.path(),
                        dir / "job.txt:4: expected the name of the points file, found 'p\\x00.txt'\n", ""};
         }},
        {"TMPDIR missing",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             WriteFile(dir / "job.txt", JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, out));
             return Run{dir / "job.txt", tmp / "missing",
                        "Cannot write a temporary file in " + (tmp / "missing") + " (TMPDIR): it does not exist\n", ""};
         }},
        {"TMPDIR a regular file",
         [](const TempDir& dir, const TempDir& out, const TempDir& tmp) {
             WriteFile(dir / "job.txt", JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, out));
             WriteFile(tmp / "file", "x");
             return Run{dir / "job.txt", tmp / "file",
                        "Cannot write a temporary file in " + (tmp / "file") + " (TMPDIR): it is not a folder\n", ""};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir out;
        TempDir tmp;
        ASSERT_LT(tmp.path().size(), 100u);
        const Run run = c.setup(dir, out, tmp);
        const std::vector<std::string> inputs = Tree(dir.path());
        const std::vector<std::string> temporary = Tree(tmp.path());

        const RunResult r = RunBinary({run.job}, Tmpdir(run.tmpdir));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, run.err);
        EXPECT_EQ(r.out, run.out);
        EXPECT_EQ(Tree(out.path()), std::vector<std::string>{});
        EXPECT_EQ(Tree(dir.path()), inputs);
        EXPECT_EQ(Tree(tmp.path()), temporary);
    }
}

// A full temporary folder (a tmpfs of one page, filled) is named as such,
// not the job; skipped where no file system may be mounted.
TEST(InputFault, FullTemporaryFolderIsNamed)
{
    TempDir dir;
    TempDir tmp;
    if (::mount("tmpfs", tmp.path().c_str(), "tmpfs", 0, "size=4k") != 0) GTEST_SKIP() << "no tmpfs may be mounted";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount{tmp.path()};
    WriteFile(tmp / "fill", std::string(4096, 'x'));
    // A job longer than any space left, comments and all.
    const std::string job = JobText({WriteMesh(dir, REFMESH) + " 1 1"}, 1, 1, REFMESH, dir);
    WriteFile(dir / "job.txt", "1 1 1\n" + std::string(20000, 'x') + "\n" + job.substr(job.find('\n') + 1));
    const std::vector<std::string> inputs = Tree(dir.path());
    const RunResult r = RunBinary({dir / "job.txt"}, Tmpdir(tmp.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write a temporary file in " + tmp.path() + " (TMPDIR): it is full\n");
    EXPECT_EQ(Tree(dir.path()), inputs);
    EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{"fill"});
}

// A complete run through the binary, with TMPDIR a plain directory and one
// longer than a fixed name buffer of 128 bytes would take.
// A mesh file that is a pipe or an endless device is refused at its first
// line that cannot belong to a mesh file, not read for ever.
TEST(InputFault, EndlessMeshFileIsRefusedAtItsFirstImpossibleLine)
{
    struct Case {
        const char* what;
        bool fifo;           // a FIFO fed with endless copies of one line
        std::string device;  // else this device
        std::string message; // after "NAME:"
    };
    const Case cases[] = {
        {"pipe of endless records of one value", true, "",
         "2: expected 200 values in data record 1, found 1"},
        {"endless device", false, "/dev/zero", "1: expected a line of at most 1010 characters, found a longer one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir out;
        std::string mesh = c.device, writer;
        if (c.fifo) {
            mesh = dir / "pipe.mesh";
            ASSERT_EQ(::mkfifo(mesh.c_str(), 0600), 0);
            writer = "(yes 5339450011234 > '" + mesh + "' 2>/dev/null &);";
        }
        WriteFile(dir / "job.txt", JobNaming({mesh + " 1 1"}, 1, out / "points.txt", out / "quads.txt", out / "counts.txt"));
        const RunResult r = RunBinary({dir / "job.txt"}, writer);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, mesh + ":" + c.message + "\n");
        EXPECT_EQ(r.out, Echo({mesh + " 1 1"}));
        EXPECT_EQ(Tree(out.path()), std::vector<std::string>{});
    }
}

// The run reads meshes ahead of the one it writes and writes the
// quadrilaterals beside the points, but never waits on a FIFO that a run one
// step at a time would not have reached: a failure before it ends the run.
TEST(InputFault, FailureBeforeAFifoEndsTheRun)
{
    struct Case {
        const char* what;
        bool fifoMesh;   // the second mesh a FIFO nobody writes
        bool fifoQuads;  // the quadrilaterals file a FIFO nobody reads
    };
    const Case cases[] = {{"FIFO mesh after a refused one", true, false},
                          {"FIFO quadrilaterals file", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> lines = Lines(SyntheticMesh(REFMESH, {}));
        lines[200].resize(19);
        std::string cut;
        for (const std::string& line : lines) cut += line + "\n";
        WriteFile(dir / "cut.mesh", cut);
        std::string second = WriteMesh(dir, "533946");
        if (c.fifoMesh) {
            second = dir / "fifo.mesh";
            ASSERT_EQ(::mkfifo(second.c_str(), 0600), 0);
        }
        const std::string quads = dir / "quads.txt";
        if (c.fifoQuads) {
            ASSERT_EQ(::mkfifo(quads.c_str(), 0600), 0);
        }
        WriteFile(dir / "job.txt", JobNaming({dir / "cut.mesh 1 1", second + " 2 1"}, 2, dir / "points.txt", quads,
                                             dir / "counts.txt"));
        const RunResult r = RunBinary({dir / "job.txt"}, "timeout 20");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, dir / "cut.mesh:201: expected 200 values in data record 200, found 2\n");
    }
}

TEST(BinaryRun, CompletesAndRemovesItsCopy)
{
    TempDir dir;
    const std::string mesh = WriteMesh(dir, REFMESH);
    struct Case {
        const char* what;
        std::size_t length;  // of TMPDIR; 0 for the fresh directory itself
    };
    const Case cases[] = {
        {"plain TMPDIR", 0},
        {"TMPDIR of the longest length a 128-byte buffer takes", 111},
        {"TMPDIR one byte longer", 112},
        {"TMPDIR of 400 bytes", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        TempDir tmp;
        ASSERT_LT(tmp.path().size(), 100u);
        std::string tmpdir = tmp.path();
        if (c.length > 0) {
            tmpdir = MakeDirOfLength(tmp.path(), c.length);
        }
        WriteFile(out / "job.txt", JobText({mesh + " 1 1"}, 1, 1, REFMESH, out));
        const RunResult r = RunBinary({out / "job.txt"}, Tmpdir(tmpdir));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, Echo({mesh + " 1 1"}) + REPORT + "total count = 40000\ntotal quadrilateral count = 39601\n");
        EXPECT_EQ(ReadFile(out / "counts.txt"), "40000\n39601\n");
        ExpectPointsOfOneMesh(out / "points.txt");
        EXPECT_EQ(Lines(ReadFile(out / "quads.txt")).size(), 3u + 39601u);
        EXPECT_TRUE(ListDir(tmpdir).empty());
    }
}

// With both streams on one file, a failure's line comes after everything the
// run reported before it, and nothing follows it.
TEST(BinaryRun, ErrorLineFollowsTheReportInOneStream)
{
    TempDir dir;
    const std::string west = WriteMesh(dir, REFMESH);
    const std::string shortMesh = dir / "header-only.mesh";
    WriteFile(shortMesh, Lines(SyntheticMesh("533946", {})).at(0) + "\n");
    struct Case {
        const char* what;
        std::vector<std::string> meshLines;
        std::string counts;  // the counts file's name
        std::string tail;    // after the echo and the first mesh's report
    };
    const Case cases[] = {
        {"second mesh holds only its header", {west + " 1 1", shortMesh + " 2 1"}, "counts.txt",
         shortMesh + ":2: expected data record 1, found end of file\n"},
        {"counts file on the full device", {west + " 1 1"}, "/dev/full",
         "total count = 40000\nCannot write /dev/full\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out;
        TempDir tmp;
        const std::string counts = c.counts[0] == '/' ? c.counts : out / c.counts;
        WriteFile(out / "job.txt", JobNaming(c.meshLines, static_cast<int>(c.meshLines.size()), out / "points.txt",
                                             out / "quads.txt", counts));
        const RunResult r = RunBinaryMerged({out / "job.txt"}, Tmpdir(tmp.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, Echo(c.meshLines) + REPORT + c.tail);
        EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
}

// Standard output is part of the run: a lost write there fails the run, and a
// reader that stops early (a pipe into head) leaves no temporary copy behind.
TEST(BinaryRun, StandardOutputFaults)
{
    TempDir dir;
    TempDir tmp;
    // No meshes, but a listing of 90000 lines: far more than a pipe holds.
    WriteFile(dir / "job.txt", "0 300 300\n" + REFMESH + "\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") +
                                   "\n" + (dir / "counts.txt") + "\n");
    const std::string run = Tmpdir(tmp.path()) + " '" + MESHJOIN_BINARY + "' '" + (dir / "job.txt") + "'";

    const int full = std::system((run + " >/dev/full 2>'" + (dir / "err") + "'").c_str());
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1);
    EXPECT_EQ(ReadFile(dir / "err"), "Cannot write standard output\n");
    EXPECT_TRUE(ListDir(tmp.path()).empty());

    // The run is killed by SIGPIPE or finishes: either way nothing may stay behind.
    const int piped = std::system((run + " | head -c 10 >/dev/null").c_str());
    EXPECT_NE(piped, -1);
    EXPECT_TRUE(ListDir(tmp.path()).empty());
}

// Standard output on a pipe whose reader has gone, while the outputs are
// being written: the run fails with a message and leaves no temporary
// output, instead of being ended by the signal with its temporaries left.
TEST(BinaryRun, ReaderOfStandardOutputGoneLeavesNothing)
{
    TempDir in;
    TempDir out;
    std::vector<std::string> meshLines;
    for (int m = 1; m <= 3; ++m) meshLines.push_back(WriteMesh(in, *NeighbourCode(REFMESH, m - 1, 0)) + " " +
                                                      std::to_string(m) + " 1");
    WriteFile(in / "job.txt", JobNaming(meshLines, 3, out / "points.txt", out / "quads.txt", out / "counts.txt"));
    // The reader closes its end at once; the run's first write finds it gone.
    const std::string command = "( '" + std::string(MESHJOIN_BINARY) + "' '" + (in / "job.txt") + "' 2>'" +
                                (in / "err") + "'; echo $? >'" + (in / "status") + "' ) | ( exec 0<&- )";
    ASSERT_NE(std::system(command.c_str()), -1);
    EXPECT_EQ(ReadFile(in / "status"), "1\n");
    EXPECT_EQ(ReadFile(in / "err"), "Cannot write standard output\n");
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{});
}

// A file size limit (ulimit -f) is a failed write like a full disk: the run
// stops with "Cannot write NAME" and leaves no output and no temporary file,
// instead of being killed by the signal with its temporaries left.
TEST(OutputFault, FileSizeLimitIsAFailedWrite)
{
    TempDir in;
    TempDir out;
    TempDir tmp;
    const std::string mesh = WriteMesh(in, REFMESH);
    WriteFile(in / "job.txt", JobNaming({mesh + " 1 1"}, 1, out / "points.txt", out / "quads.txt", out / "counts.txt"));
    const RunResult r = RunBinary({in / "job.txt"}, Tmpdir(tmp.path()) + " prlimit --fsize=100000");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write " + (out / "points.txt") + "\n");
    EXPECT_EQ(Tree(out.path()), std::vector<std::string>{});
    EXPECT_EQ(Tree(tmp.path()), std::vector<std::string>{});
}

// Meshes are converted ahead on worker threads in a ring of slots: a mesh
// refused after the ring has gone round once stops the run at its own turn,
// with the report lines of every mesh before it printed once.
TEST(InputFault, RefusedMeshAfterTheRingWentRoundStopsAtItsTurn)
{
    TempDir dir;
    const char* const codes[] = {"533945", "533946", "533947", "533955", "533956", "533957"};
    std::vector<std::string> meshLines;
    for (int k = 0; k < 6; ++k)
        meshLines.push_back(WriteMesh(dir, codes[k]) + " " + std::to_string(k % 3 + 1) + " " + std::to_string(k / 3 + 1));
    std::string job = "6 3 2\n";
    for (const std::string& line : meshLines) job += line + "\n";
    job += REFMESH + "\n" + (dir / "points.txt") + "\n" + (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\n";
    WriteFile(dir / "job.txt", job);
    const RunResult whole = RunBinary({dir / "job.txt"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    // What the whole run prints up to the sixth mesh's report.
    const std::vector<std::string> lines = Lines(whole.out);
    ASSERT_EQ(lines.size(), 6u + 6u + 6u * 8u + 2u);
    std::string before;
    for (std::size_t k = 0; k < lines.size() - 8 - 2; ++k) before += lines[k] + "\n";

    std::vector<std::string> cut = Lines(SyntheticMesh(codes[5], {}));
    cut[150].resize(99);
    std::string text;
    for (const std::string& line : cut) text += line + "\n";
    WriteFile(dir / "533957.mesh", text);
    const RunResult r = RunBinary({dir / "job.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir / "533957.mesh:151: expected 200 values in data record 150, found 18\n");
    EXPECT_EQ(r.out, before);
}
