// Peak memory and time of the raster outputs (.tif and .png) of a whole
// 1 m zip (100 third-order files, 7500 x 11250 = 84 M cells), through the
// meshjoin and meshjoin-export binaries, on generated data:
//
//   bench_raster MESHJOIN EXPORT [RUNS] [OTHER_MESHJOIN OTHER_EXPORT]
//
// The run with "output a.tif" and "output a.png" against the text-only run
// (time ratio, peaks), and meshjoin-export writing both from the text
// outputs; with OTHER_* (an earlier build, say) the same for it. The aim: a
// peak under 200 MB for the run with both, independent of the surface. Runs
// alternate; medians of RUNS runs (default 3), the largest peak. The job
// (about 300 MB of zip) and its outputs (about 2.5 GB) go to a scratch
// folder under $TMPDIR (else /tmp) that is removed at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "spawn.hpp"
#include "synthetic_dem.hpp"

namespace fs = std::filesystem;

namespace {

double MiB(const Timed& t) { return static_cast<double>(t.maxrssKiB) / 1024; }

struct Build {
    std::string meshjoin, exporter;
    Timed text, rasters, exported;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: bench_raster MESHJOIN EXPORT [RUNS] [OTHER_MESHJOIN OTHER_EXPORT]\n";
        return 1;
    }
    std::vector<Build> builds = {{fs::absolute(argv[1]).string(), fs::absolute(argv[2]).string(), {}, {}, {}}};
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    if (argc > 5) builds.push_back({fs::absolute(argv[4]).string(), fs::absolute(argv[5]).string(), {}, {}, {}});
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_raster." + std::to_string(getpid()));
    fs::create_directories(root);

    std::cout << "generating a 1 m zip ..." << std::endl;
    const std::string text = WriteDemBlockJob(root.string(), 1, 1, "533945", DemJobKind::Zip1, DemOptions{});
    const std::string tif = (root / "a.tif").string(), png = (root / "a.png").string();
    const std::string rasters = (root / "rasters.txt").string();
    {
        std::ifstream in(text);
        const std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(rasters) << job << "output " << tif << "\noutput " << png << "\n";
    }
    for (int r = 0; r < runs; ++r)
        for (Build& b : builds) {
            TimeRun(b.meshjoin, text, b.text);
            TimeRun(b.meshjoin, rasters, b.rasters);
            const Child c = Spawn({b.exporter, text, tif, png});
            b.exported.seconds.push_back(c.seconds);
            b.exported.maxrssKiB = std::max(b.exported.maxrssKiB, c.maxrssKiB);
        }

    for (std::size_t i = 0; i < builds.size(); ++i) {
        const Build& b = builds[i];
        std::printf("%s: text only %.2f s, peak %.0f MiB; with .tif + .png %.2f s (%.2f x), peak %.0f MiB; "
                    "export of both %.2f s (%.2f x the text-only run), peak %.0f MiB\n",
                    i == 0 ? "this build" : "other build", Median(b.text.seconds), MiB(b.text),
                    Median(b.rasters.seconds), Median(b.rasters.seconds) / Median(b.text.seconds), MiB(b.rasters),
                    Median(b.exported.seconds), Median(b.exported.seconds) / Median(b.text.seconds), MiB(b.exported));
    }
    std::printf("run with .tif + .png: peak %.0f MiB (target under 200 MB)\n", MiB(builds[0].rasters));
    fs::remove_all(root);
    return 0;
}
