// Progress on a terminal: the line itself (when it shows, what it says, how
// it clears), reports from many threads at once, and the three programs
// under a pseudo-terminal, with and without --quiet, their standard output
// the same as without a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/progress.hpp"
#include "pseudo_terminal.hpp"
#include "synthetic_dem.hpp"
#include "terminal_progress.hpp"
#include "test_support.hpp"

namespace {

// What was written to the read end of a pipe, once its write end is closed.
std::string Drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

const std::string CLEAR = "\x1b[K";

TEST(TerminalProgress, ShownAfterAQuietStartAndCleared)
{
    struct Report {
        double when;
        const char* stage;  // a new stage, or nullptr
        std::int64_t expected, done;
    };
    struct Case {
        const char* name;
        bool shown;
        ProgressUnit unit;
        std::vector<Report> reports;  // each followed by a redraw
        std::string line;             // everything written
    };
    const Case cases[] = {
        {"not shown", false, ProgressUnit::Count, {{0, "reading", 100, 0}, {2.0, nullptr, 0, 50}, {3.0, nullptr, 0, 50}}, ""},
        {"quick", true, ProgressUnit::Count, {{0, "reading", 100, 0}, {0.2, nullptr, 0, 50}, {0.9, nullptr, 0, 50}}, ""},
        {"slow",
         true,
         ProgressUnit::Count,
         {{0, "reading", 100, 0}, {0.5, nullptr, 0, 25}, {1.5, nullptr, 0, 25}, {2.0, nullptr, 0, 50}},
         // At 1.5 s half is done: as long again is left.
         "\rprog: reading 50% (50 of 100), about 0:02 left" + CLEAR + "\rprog: reading 100% (100 of 100)" + CLEAR +
             "\r" + CLEAR},
        {"bytes, then a stage of unknown size",
         true,
         ProgressUnit::Bytes,
         {{1.0, "reading meshes", 4'000'000, 1'000'000}, {1.2, "installing outputs", 0, 0}},
         // A stage is drawn as it begins, then at each redraw.
         "\rprog: reading meshes 0% (0.0 of 4.0 MB)" + CLEAR + "\rprog: reading meshes 25% (1.0 of 4.0 MB)" + CLEAR +
             "\rprog: installing outputs" + CLEAR + "\rprog: installing outputs" + CLEAR + "\r" + CLEAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        {
            double now = 0;
            TerminalProgress progress("prog", fds[1], c.shown, 1.0, false, [&now] { return now; });
            for (const Report& r : c.reports) {
                now = r.when;
                if (r.stage) progress.Stage(r.stage, c.unit, r.expected, {});
                progress.Advance(r.done);
                progress.Tick();
            }
        }
        ::close(fds[1]);
        EXPECT_EQ(Drain(fds[0]), c.line);
        ::close(fds[0]);
    }
}

// A message of the program's own comes on a clean line; the progress line
// is drawn again after it.
TEST(TerminalProgress, MessageOnACleanLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        double now = 0;
        TerminalProgress progress("prog", fds[1], true, 1.0, false, [&now] { return now; });
        now = 2;
        progress.Stage("reading", ProgressUnit::Count, 4, [] { return std::int64_t{1}; });
        progress.Message([&] { ASSERT_EQ(::write(fds[1], "note\n", 5), 5); });
        progress.Tick();
    }
    ::close(fds[1]);
    EXPECT_EQ(Drain(fds[0]), "\rprog: reading 25% (1 of 4)" + CLEAR + "\r" + CLEAR + "note\n" +
                                 "\rprog: reading 25% (1 of 4)" + CLEAR + "\r" + CLEAR);
    ::close(fds[0]);
}

// Reports from several threads while the line's own thread redraws it:
// every unit counts (and ThreadSanitizer watches).
TEST(TerminalProgress, ReportsFromManyThreads)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string written;
    std::thread reader([&] { written = Drain(fds[0]); });
    {
        TerminalProgress progress("prog", fds[1], true, 0.0);
        const ProgressScope observing(&progress);
        constexpr int THREADS = 8, REPORTS = 20000;
        ProgressStage("working", ProgressUnit::Count, THREADS * REPORTS);
        std::vector<std::thread> workers;
        for (int t = 0; t < THREADS; ++t)
            workers.emplace_back([] {
                for (int i = 0; i < REPORTS; ++i) ProgressAdvance(1);
            });
        for (std::thread& w : workers) w.join();
        EXPECT_EQ(progress.Line(0), "prog: working 100% (160000 of 160000)");
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(written.rfind("\r" + CLEAR), written.size() - 1 - CLEAR.size());
}

// ---------------------------------------------------------------------------
// The programs under a pseudo-terminal.

// The terminal's line ends ("\r\n") as the program wrote them ("\n").
std::string Plain(std::string text)
{
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

const std::string SHOW_AT_ONCE = "MESHJOIN_PROGRESS_AFTER=0";

class ProgramsOnTerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Small files: a few rows of cells listed each.
        DemOptions few;
        few.count = 20000;
        job = WriteDemBlockJob(dir.path(), 2, 1, "533945", DemJobKind::Xml10, few);
        // The report of a run without a terminal, which every run here
        // repeats byte for byte.
        const RunResult plain = RunProgram(MESHJOIN_BINARY, {job});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(plain.err, "");
        report = plain.out;
    }
    TempDir dir;
    std::string job, report;
};

// Each program shows its stage and how far it is, and leaves the line clear;
// with --quiet (or -q) nothing comes on the terminal. Standard output stays
// as without a terminal.
TEST_F(ProgramsOnTerminal, ShowProgressUnlessQuiet)
{
    // The meshes alone: a folder's other files would add notes after the line.
    const std::vector<std::string> plan = {PLAN_BINARY, dir / "FG-GML-5339-45-DEM10B-20240101.xml",
                                           dir / "FG-GML-5339-46-DEM10B-20240101.xml", "-o", dir / "planned.txt"};
    const RunResult plainPlan = RunProgram(PLAN_BINARY, std::vector<std::string>(plan.begin() + 1, plan.end()));
    ASSERT_EQ(plainPlan.status, 0) << plainPlan.err;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;    // standard output, as without a terminal
        std::string shown;  // a line that must have been drawn
    };
    const std::vector<Case> cases = {
        {"meshjoin", {MESHJOIN_BINARY, job}, report, "meshjoin: reading meshes [0-9]+% \\([0-9.]+ of [0-9.]+ MB\\)"},
        {"meshjoin-plan",
         plan,
         plainPlan.out,
         "meshjoin-plan: reading meshes [0-9]+% \\([0-9.]+ of [0-9.]+ MB\\)"},
        {"meshjoin-export",
         {EXPORT_BINARY, job, dir / "surface.tif"},
         "",
         "meshjoin-export: reading quadrilaterals and points [0-9]+% \\([0-9]+ of [0-9]+\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TerminalRun shown = RunOnTerminal(c.args, {SHOW_AT_ONCE});
        EXPECT_EQ(shown.status, 0) << shown.terminal;
        EXPECT_EQ(shown.out, c.out);
        EXPECT_TRUE(std::regex_search(shown.terminal, std::regex("\r" + c.shown + "(, about [0-9:]+ left)?\x1b\\[K")))
            << shown.terminal;
        // Cleared at the end, nothing after it.
        ASSERT_GE(shown.terminal.size(), 4u);
        EXPECT_EQ(shown.terminal.substr(shown.terminal.size() - 4), "\r" + CLEAR);

        for (const char* quiet : {"--quiet", "-q"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.begin() + 1, quiet);
            const TerminalRun silent = RunOnTerminal(args, {SHOW_AT_ONCE});
            EXPECT_EQ(silent.status, 0) << silent.terminal;
            EXPECT_EQ(silent.out, c.out);
            EXPECT_EQ(silent.terminal, "");
        }
    }
    // meshjoin takes --quiet after the job too; a job named -q alone is
    // still a job.
    const TerminalRun after = RunOnTerminal({MESHJOIN_BINARY, job, "--quiet"}, {SHOW_AT_ONCE});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, report);
    EXPECT_EQ(after.terminal, "");
    EXPECT_EQ(RunProgram(MESHJOIN_BINARY, {"-q"}).err, "Cannot open -q\n");
}

// A refusal met while the line is shown is printed on a clean line, and
// after it nothing more is drawn.
TEST_F(ProgramsOnTerminal, RefusalOnACleanLine)
{
    // The second mesh cut short after its header: refused as it is read.
    const std::string second = dir / "FG-GML-5339-46-DEM10B-20240101.xml";
    const std::string text = ReadFile(second);
    WriteFile(second, text.substr(0, text.size() / 2));
    const RunResult plain = RunProgram(MESHJOIN_BINARY, {job});
    ASSERT_EQ(plain.status, 1);
    ASSERT_FALSE(plain.err.empty());

    const TerminalRun shown = RunOnTerminal({MESHJOIN_BINARY, job}, {SHOW_AT_ONCE});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(shown.out, plain.out);
    const std::string terminal = Plain(shown.terminal);
    EXPECT_NE(terminal.find("meshjoin: reading meshes"), std::string::npos) << terminal;
    ASSERT_GE(terminal.size(), plain.err.size() + 4);
    EXPECT_EQ(terminal.substr(terminal.size() - plain.err.size() - 4), "\r" + CLEAR + plain.err);
}

}  // namespace
