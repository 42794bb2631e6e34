// The cost of the progress line: each program on a generated job with
// standard error on a pseudo-terminal, the line shown from the start
// (MESHJOIN_PROGRESS_AFTER=0) against --quiet, in alternating pairs.
//
//   bench_progress [PAIRS] [--zip1]   PAIRS: default 5; --zip1 runs a whole
//                                     1 m zip (one mesh, 84 M cells) instead
//                                     of a 3 x 3 block of 10 m meshes
//
// Prints, for meshjoin (with a .tif and a .png), meshjoin-export (.tif, .png)
// and meshjoin-plan, the median wall times and the median ratios of the
// pairs' wall and CPU times (shown / quiet).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pseudo_terminal.hpp"
#include "spawn.hpp"
#include "synthetic_dem.hpp"

namespace fs = std::filesystem;

namespace {

struct Timing {
    double wall, cpu;  // seconds
};

// Runs args with standard error on a new pseudo-terminal, the line shown
// from the start or not at all; its wall and CPU times.
Timing OnTerminal(const std::vector<std::string>& args, bool shown)
{
    const auto start = std::chrono::steady_clock::now();
    const TerminalRun run = RunOnTerminal(args, shown ? std::vector<std::string>{"MESHJOIN_PROGRESS_AFTER=0"}
                                                      : std::vector<std::string>{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (run.status != 0 || run.terminal.empty() == shown) {
        std::cerr << "bench_progress: " << args[0] << " failed or showed the wrong thing\n" << run.terminal;
        std::exit(1);
    }
    return {seconds, run.cpuSeconds};
}

}  // namespace

int main(int argc, char** argv)
{
    int pairs = 5;
    bool zip1 = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--zip1") == 0) zip1 = true;
        else pairs = std::max(1, std::atoi(argv[i]));
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_progress." + std::to_string(getpid()));
    fs::create_directories(root);
    std::cout << "generating " << (zip1 ? "a 1 m zip" : "a 3 x 3 block of 10 m meshes") << " ..." << std::endl;
    const std::string job = zip1 ? WriteDemBlockJob(root.string(), 1, 1, "533945", DemJobKind::Zip1, DemOptions{})
                                 : WriteDemBlockJob(root.string(), 3, 3, "533945", DemJobKind::Xml10, DemOptions{});
    {
        std::ofstream out(job, std::ios::app);
        out << "output " << (root / "run.tif").string() << "\noutput " << (root / "run.png").string() << '\n';
    }
    // The mesh files alone for the plan: the folder's others would add notes.
    std::vector<std::string> plan = {PLAN_BINARY, "-o", (root / "planned.txt").string()};
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".xml" || ext == ".zip") plan.push_back(entry.path().string());
    }
    struct Command {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Command> commands = {
        {"meshjoin (.tif, .png)", {MESHJOIN_BINARY, job}},
        {"meshjoin-export (.tif, .png)", {EXPORT_BINARY, job, (root / "export.tif").string(), (root / "export.png").string()}},
        {"meshjoin-plan", plan},
    };
    OnTerminal({MESHJOIN_BINARY, "--quiet", job}, false);  // the text outputs the others read
    for (const Command& c : commands) {
        std::vector<double> shown, quiet, ratios, cpuRatios;
        std::vector<std::string> quietArgs = c.args;
        quietArgs.insert(quietArgs.begin() + 1, "--quiet");
        for (int p = 0; p < pairs; ++p) {
            const Timing s = OnTerminal(c.args, true), q = OnTerminal(quietArgs, false);
            shown.push_back(s.wall);
            quiet.push_back(q.wall);
            ratios.push_back(s.wall / q.wall);
            cpuRatios.push_back(s.cpu / q.cpu);
        }
        std::printf("%-30s shown %7.3f s  quiet %7.3f s  ratio %.3f  CPU time ratio %.3f\n", c.what, Median(shown),
                    Median(quiet), Median(ratios), Median(cpuRatios));
    }
    fs::remove_all(root);
    return 0;
}
