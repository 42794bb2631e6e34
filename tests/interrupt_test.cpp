// Interrupted runs: meshjoin and meshjoin-export stopped by SIGINT, SIGTERM or
// SIGHUP at random moments, killed outright, or racing a second run for the
// same outputs, leave their folder with one complete set of outputs (the one
// before or the new one) and nothing else, and the temporary folder empty.
// Output folders that cannot take an output are refused at the line or
// option that names them, before any mesh is read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli.hpp"
#include "base/file_io.hpp"
#include "base/run_stop.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the built meshjoin-export"
#endif

extern char** environ;

namespace {

// Under a sanitizer every run is several times slower: a fifth of the trials.
#ifdef INTERRUPT_FEWER_TRIALS
constexpr int SCALE = 5;
#else
constexpr int SCALE = 1;
#endif

// Every file of a folder (hidden ones included) with its contents.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& dir)
{
    Snapshot files;
    for (const std::string& name : ListDir(dir)) files[name] = ReadFile(dir + "/" + name);
    return files;
}

// Starts binary on args with standard output and error thrown away.
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts with the signals' default actions, whatever the test
    // runner ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return failed == 0 ? pid : -1;
}

int Wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

// How a run given signal ended: complete (status 0), or ended by that signal.
::testing::AssertionResult EndedWell(int status, int signal)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
    if (WIFEXITED(status)) return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
    return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
}

bool Stopped(int status) { return WIFSIGNALED(status); }

// Two jobs (A and B) of the same 3 x 3 block of 5 m meshes with different
// elevations, writing the same outputs into out/; and two exports of the
// finished job A into exp/, differing in the picture's size. The complete
// set of each, and how long a whole run takes, are known before the trials.
class Interrupt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new TempDir;
        for (const char* dir : {"inA", "inB", "out", "exp", "tmp"}) ::mkdir((*root / dir).c_str(), 0755);
        DemOptions options;
        for (int k = 0; k < 2; ++k) {
            options.pattern = k == 0 ? Pattern::Hills : Pattern::Noise;
            const std::string in = *root / (k == 0 ? "inA" : "inB");
            const std::string made = WriteDemBlockJob(in, 3, 3, "53394500", DemJobKind::Xml5, options);
            std::vector<std::string> lines = Lines(ReadFile(made));
            lines.resize(lines.size() - 3);  // the outputs beside the meshes
            std::string text;
            for (const std::string& line : lines) text += line + "\n";
            for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) text += *root / ("out/" + std::string(name)) + "\n";
            text += "output " + (*root / "out/a.vtu") + "\noutput " + (*root / "out/a.tif") + "\noutput " +
                    (*root / "out/a.stl") + "\n";
            jobs[k] = *root / (k == 0 ? "jobA.txt" : "jobB.txt");
            WriteFile(jobs[k], text);
        }
        tmpdir = new ScopedTmpdir(*root / "tmp");
        // Job B, then job A: out/ holds A's set, which the exports read.
        for (int k : {1, 0}) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Wait(Spawn(MESHJOIN_BINARY, {jobs[k]})), 0);
            runTime = std::chrono::steady_clock::now() - start;
            sets[k] = Take(*root / "out");
        }
        for (int k : {1, 0}) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Wait(Spawn(EXPORT_BINARY, ExportArgs(k))), 0);
            exportTime = std::chrono::steady_clock::now() - start;
            exportSets[k] = Take(*root / "exp");
        }
    }
    static void TearDownTestSuite()
    {
        delete tmpdir;
        delete root;
    }

    static std::vector<std::string> ExportArgs(int k)
    {
        return {"--size", k == 0 ? "64" : "200", jobs[0], *root / "exp/e.vtu", *root / "exp/e.png",
                *root / "exp/e.msh"};
    }

    // The folder holds one whole set of those given and nothing else, and
    // the temporary folder nothing.
    static ::testing::AssertionResult OneSet(const std::string& dir, const Snapshot (&known)[2])
    {
        const Snapshot now = Take(dir);
        if (!ListDir(*root / "tmp").empty()) return ::testing::AssertionFailure() << "a temporary file in TMPDIR";
        if (now == known[0] || now == known[1]) return ::testing::AssertionSuccess();
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "the folder holds no complete set:";
        for (const auto& [name, text] : now) {
            failure << " " << name;
            for (int k = 0; k < 2; ++k) {
                const auto it = known[k].find(name);
                if (it != known[k].end() && it->second == text) failure << (k == 0 ? " (A)" : " (B)");
            }
        }
        return failure;
    }

    // What SIGKILL inside the install itself may leave (the renames and links
    // that put the set in place take a few milliseconds, and no system call
    // puts several names in place at once): every named file one of a known
    // set's files, and hidden temporaries holding one; TMPDIR empty.
    static bool InstallWindow(const std::string& dir, const Snapshot (&known)[2])
    {
        if (!ListDir(*root / "tmp").empty()) return false;
        for (const auto& [name, text] : Take(dir)) {
            bool found = false;
            for (int k = 0; k < 2 && !found; ++k)
                for (const auto& [knownName, knownText] : known[k])
                    if (knownText == text && (knownName == name || name.rfind(".meshjoin-", 0) == 0)) found = true;
            if (!found) return false;
        }
        return true;
    }

    // A run of meshjoin (job k) or of the export (variant k), given signal
    // after a random share of a whole run's time (some after its end).
    struct Trial {
        bool exporting;
        int k;
        int signal;
    };
    static int RunAndSignal(const Trial& t, std::mt19937& random)
    {
        const auto whole = t.exporting ? exportTime : runTime;
        std::uniform_real_distribution<double> share(0.0, 1.2);
        const pid_t pid = t.exporting ? Spawn(EXPORT_BINARY, ExportArgs(t.k)) : Spawn(MESHJOIN_BINARY, {jobs[t.k]});
        if (pid < 0) return -1;
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole * share(random)));
        ::kill(pid, t.signal);
        return Wait(pid);
    }

    // out/ as job A makes it, which the exports read.
    static void FinishJobA() { ASSERT_EQ(Wait(Spawn(MESHJOIN_BINARY, {jobs[0]})), 0); }

    // installWindow: how many runs may end in the install's own window
    // (InstallWindow), after which the folder is cleared and made whole again.
    static void Trials(const std::vector<int>& signals, int runs, int exports, int installWindow = 0)
    {
        std::mt19937 random(27);
        int stopped = 0, inWindow = 0;
        for (int i = 0; i < runs + exports; ++i) {
            if (i == runs) FinishJobA();
            const Trial t{i >= runs, i % 2, signals[static_cast<std::size_t>(i) % signals.size()]};
            SCOPED_TRACE(std::string(t.exporting ? "export " : "run ") + std::to_string(i) + " signal " +
                         std::to_string(t.signal));
            const int status = RunAndSignal(t, random);
            EXPECT_TRUE(EndedWell(status, t.signal));
            stopped += Stopped(status) ? 1 : 0;
            const std::string dir = *root / (t.exporting ? "exp" : "out");
            const Snapshot (&known)[2] = t.exporting ? exportSets : sets;
            const ::testing::AssertionResult whole = OneSet(dir, known);
            if (!whole && inWindow < installWindow && InstallWindow(dir, known)) {
                ++inWindow;
                for (const std::string& name : ListDir(dir)) ::unlink((dir + "/" + name).c_str());
                if (t.exporting) ASSERT_EQ(Wait(Spawn(EXPORT_BINARY, ExportArgs(0))), 0);
                else FinishJobA();
                continue;
            }
            EXPECT_TRUE(whole);
        }
        std::cout << stopped << " of " << runs + exports << " runs stopped before their end, " << inWindow
                  << " inside the install\n";
    }

    static TempDir* root;
    static ScopedTmpdir* tmpdir;
    static std::string jobs[2];
    static Snapshot sets[2];
    static Snapshot exportSets[2];
    static std::chrono::steady_clock::duration runTime, exportTime;
};

TempDir* Interrupt::root = nullptr;
ScopedTmpdir* Interrupt::tmpdir = nullptr;
std::string Interrupt::jobs[2];
Snapshot Interrupt::sets[2];
Snapshot Interrupt::exportSets[2];
std::chrono::steady_clock::duration Interrupt::runTime{}, Interrupt::exportTime{};

// 50 runs (36 of meshjoin, 14 of the export) each given SIGINT, SIGTERM or
// SIGHUP: each ends complete or by that signal (a shell's 128 + N), with the
// former set or the new one whole and no temporary left.
TEST_F(Interrupt, StopSignalsLeaveOneCompleteSet)
{
    Trials({SIGINT, SIGTERM, SIGHUP}, 36 / SCALE, 14 / SCALE);
}

// 20 runs (14 and 6) killed outright: unnamed temporaries leave nothing,
// but for a kill inside the install itself.
TEST_F(Interrupt, KillLeavesOneCompleteSet)
{
    // Where the folders' file system makes no unnamed files, the outputs
    // have hidden names until they are put in place, which SIGKILL leaves.
    for (const char* dir : {"out", "exp", "tmp"}) {
        const int fd = ::open((*root / dir).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            GTEST_SKIP() << "the file system of " << *root / dir
                         << " makes no unnamed files (O_TMPFILE): a run killed outright leaves its named temporaries";
        ::close(fd);
    }
    // A kill that lands inside the install (a few milliseconds of a run's
    // few hundred) may leave what InstallWindow allows; at most twice in 20.
    Trials({SIGKILL}, 14 / SCALE, 6 / SCALE, 2);
}

// 20 pairs of runs (14 of meshjoin, jobs A and B at once; 6 of the export,
// both variants at once) writing the same outputs: both complete, and the
// folder holds one run's set.
TEST_F(Interrupt, ConcurrentRunsEndWithOneSet)
{
    for (int i = 0; i < 20 / SCALE; ++i) {
        const bool exporting = i >= 14 / SCALE;
        if (i == 14 / SCALE) FinishJobA();
        SCOPED_TRACE(std::string(exporting ? "exports " : "runs ") + std::to_string(i));
        const auto start = [&](int k) {
            return exporting ? Spawn(EXPORT_BINARY, ExportArgs(k)) : Spawn(MESHJOIN_BINARY, {jobs[k]});
        };
        const pid_t first = start(i % 2);
        const pid_t second = start(1 - i % 2);
        EXPECT_EQ(Wait(first), 0);
        EXPECT_EQ(Wait(second), 0);
        EXPECT_TRUE(OneSet(*root / (exporting ? "exp" : "out"), exporting ? exportSets : sets));
    }
}

// A stop asked for before or during a run in process: the library gives up
// (nothing printed, no output made, the temporaries gone, an install
// refused) and the run's status is 128 + N.
TEST(InterruptInProcess, RunGivesUpWithStatusOfItsSignal)
{
    TempDir dir;
    const std::string job = dir / "job.txt";
    WriteFile(job, JobText({WriteMesh(dir, "533945") + " 1 1"}, 1, 1, "533945", dir));
    const std::vector<std::string> before = ListDir(dir.path());
    RequestStop(SIGTERM);
    RequestStop(SIGINT);  // the first one noted stays
    const RunResult r = RunInProcess(job);
    {
        OutputFile out(dir / "alone.txt", OutputFile::Mode::Replace);
        out.Write("x\n");
        out.Close();
        EXPECT_THROW(out.Install(), RunStopped);
    }
    ClearStop();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListDir(dir.path()), before);
    EXPECT_EQ(RunInProcess(job).status, 0);  // once cleared, a run goes to its end
}

// A stop asked for once the outputs are in place (the signal came during
// the install or after it) stops nothing: the run has succeeded, its status
// is its own and the program's end does not raise the signal; one asked for
// before the install is 128 + N, the former file kept.
TEST(InterruptInProcess, StopAfterTheInstallLeavesTheRunsStatus)
{
    TempDir dir;
    const std::string name = dir / "out.txt";
    WriteFile(name, "old\n");
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before the install" : "after the install");
        const int status = RunGuarded("meshjoin", [&] {
            OutputFile out(name, OutputFile::Mode::Replace);
            out.Write("new\n");
            out.Close();
            if (before) RequestStop(SIGTERM);
            out.Install();
            if (!before) RequestStop(SIGTERM);
            return 0;
        });
        EXPECT_EQ(status, before ? 128 + SIGTERM : 0);
        EXPECT_EQ(ReadFile(name), before ? "old\n" : "new\n");
        // As the programs end: by the signal, or with the status (which
        // would end this process if it raised the signal).
        if (!before && status == 0) {
            EXPECT_EQ(EndOfRun(status), 0);
        }
        ClearStop();
    }
}

// An output whose folder is missing, is no folder, or (for a user bound by
// permissions) may not be written, is refused at its line or option before
// any mesh is read: the meshes are never opened, so a missing one is not
// what is reported.
TEST(OutputFolder, RefusedAtItsLineBeforeAnyMesh)
{
    TempDir dir;
    ::mkdir((dir / "closed").c_str(), 0555);
    WriteFile(dir / "file", "");
    const bool bound = ::geteuid() != 0;  // root may write any folder
    const std::string job = dir / "job.txt";
    struct Case {
        std::string folder;
        bool applies;
        std::string found;  // the expected text's end
    };
    const Case folders[] = {
        {dir / "none", true, "in a folder that exists"},
        {dir / "file", true, "in a folder that exists"},
        {dir / "closed", bound, "in a folder where a file may be made"},
    };
    const char* const roles[3] = {"a points", "a quadrilaterals", "a counts"};
    for (const Case& c : folders) {
        if (!c.applies) continue;
        for (int line = 4; line <= 7; ++line) {
            SCOPED_TRACE(c.folder + " on line " + std::to_string(line));
            std::string names[4] = {dir / "p.txt", dir / "q.txt", dir / "c.txt", dir / "a.vtu"};
            const std::string bad = c.folder + "/" + (line == 7 ? "a.vtu" : "x.txt");
            names[line - 4] = bad;
            // The mesh file does not exist: the folder is refused first.
            WriteFile(job, "1 1 1\n" + (dir / "missing.xml") + " 1 1\n533945\n" + names[0] + "\n" + names[1] + "\n" +
                               names[2] + "\noutput " + names[3] + "\n");
            const RunResult r = RunInProcess(job);
            EXPECT_EQ(r.status, 1);
            const std::string what = line == 7 ? "an output FILE" : std::string(roles[line - 4]) + " file";
            EXPECT_EQ(r.err, job + ":" + std::to_string(line) + ": expected " + what + " " + c.found + ", found '" +
                                 bad + "'\n");
        }
        SCOPED_TRACE(c.folder + " for the export");
        WriteFile(job, "1 1 1\n" + (dir / "missing.xml") + " 1 1\n533945\n" + (dir / "p.txt") + "\n" +
                           (dir / "q.txt") + "\n" + (dir / "c.txt") + "\n");
        const std::string bad = c.folder + "/e.vtu";
        const RunResult r = RunProgram(EXPORT_BINARY, {job, dir / "e.msh", bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "meshjoin-export: OUTPUT '" + bad + "' is " +
                             (c.found == "in a folder that exists" ? "in a folder that does not exist"
                                                                   : "in a folder where no file may be made") +
                             "\n");
    }
}

}  // namespace
