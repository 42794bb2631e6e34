// The surface formats written during the run against the text-only run and
// against meshjoin-export: blocks of complete 10 m meshes (hills, GML XML),
// N x N for each N given, each timed as
//   - meshjoin writing its three text outputs only,
//   - meshjoin with the settings output a.vtu and output a.msh,
//   - meshjoin-export of a.vtu and a.msh from the text outputs,
// alternating, best of several, with each one's peak resident memory (the
// most of its runs). Every timed command writes new files.
//
//   bench_inrun [MESHJOIN EXPORT] [N ...]     (default N: 1 2 3)
//
// The last lines give the ratios: the in-run outputs and the export against
// the text-only run of the largest block, and the peak memory of each at
// the largest block against the smallest.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "spawn.hpp"
#include "synthetic_dem.hpp"

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif
#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the built meshjoin-export"
#endif

namespace fs = std::filesystem;

namespace {

struct Result {
    int side;
    double text = 1e9, inRun = 1e9, exported = 1e9;
    long textPeak = 0, inRunPeak = 0, exportPeak = 0;
};

void Remove(std::initializer_list<std::string> paths)
{
    for (const std::string& p : paths) fs::remove(p);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string meshjoin = MESHJOIN_BINARY, exporter = EXPORT_BINARY;
    const std::vector<int> sides = BenchArguments(argc, argv, meshjoin, exporter, {1, 2, 3});
    const int repeats = 5;

    std::string base = (fs::temp_directory_path() / "meshjoin-inrun-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;

    std::printf("%6s %10s %10s %10s %8s %8s %10s %10s %10s\n", "block", "text_ms", "inrun_ms", "export_ms", "inrun/t",
                "export/t", "text_KiB", "inrun_KiB", "export_KiB");
    std::vector<Result> results;
    for (const int side : sides) {
        const std::string dir = base + "/b" + std::to_string(side);
        fs::create_directories(dir);
        DemOptions options;
        options.pattern = Pattern::Hills;
        const std::string job = WriteDemBlockJob(dir, side, side, "533945", DemJobKind::Xml10, options);
        const std::string vtu = dir + "/a.vtu", msh = dir + "/a.msh";
        const std::string withOutputs = dir + "/job-outputs.txt";
        {
            std::ifstream in(job);
            std::ofstream out(withOutputs);
            out << in.rdbuf() << "output " << vtu << "\noutput " << msh << "\n";
        }
        const std::string points = dir + "/points.txt", quads = dir + "/quads.txt", counts = dir + "/counts.txt";

        Result r;
        r.side = side;
        for (int k = 0; k < repeats; ++k) {
            Remove({points, quads, counts, vtu, msh});
            const Child text = Spawn({meshjoin, job});
            r.text = std::min(r.text, text.seconds);
            r.textPeak = std::max(r.textPeak, text.maxrssKiB);
            Remove({points, quads, counts, vtu, msh});
            const Child inRun = Spawn({meshjoin, withOutputs});
            r.inRun = std::min(r.inRun, inRun.seconds);
            r.inRunPeak = std::max(r.inRunPeak, inRun.maxrssKiB);
            Remove({vtu, msh});
            const Child exported = Spawn({exporter, job, vtu, msh});
            r.exported = std::min(r.exported, exported.seconds);
            r.exportPeak = std::max(r.exportPeak, exported.maxrssKiB);
        }
        std::printf("%3dx%-2d %10.1f %10.1f %10.1f %8.2f %8.2f %10ld %10ld %10ld\n", side, side, r.text * 1e3,
                    r.inRun * 1e3, r.exported * 1e3, r.inRun / r.text, r.exported / r.text, r.textPeak, r.inRunPeak,
                    r.exportPeak);
        std::fflush(stdout);
        results.push_back(r);
        fs::remove_all(dir);
    }
    fs::remove_all(base);

    const Result& small = results.front();
    const Result& large = results.back();
    std::printf("\n%dx%d: in-run .vtu + .msh / text-only run: %.2f\n", large.side, large.side, large.inRun / large.text);
    std::printf("%dx%d: meshjoin-export .vtu + .msh / text-only run: %.2f\n", large.side, large.side,
                large.exported / large.text);
    if (results.size() >= 2) {
        const auto ratio = [](long a, long b) { return static_cast<double>(a) / static_cast<double>(b); };
        std::printf("peak memory %dx%d / %dx%d: text-only %.2f, in-run %.2f, export %.2f\n", large.side, large.side,
                    small.side, small.side, ratio(large.textPeak, small.textPeak),
                    ratio(large.inRunPeak, small.inRunPeak), ratio(large.exportPeak, small.exportPeak));
    }
    return 0;
}
