// Memory of GML DEM jobs against the size of their meshes, through the
// meshjoin binary, on generated data:
//
//   bench_memory MESHJOIN [RUNS] [OTHER_MESHJOIN]
//
// 1. a whole 1 m zip (100 third-order files, 7500 x 11250 = 84 M cells) with
//    "step 10": peak resident memory, and the time per cell read against a
//    3 x 3 block of complete 10 m meshes with "step 10" (7.6 M cells);
// 2. peak resident memory of a 2 x 2 block of complete 5 m zips (13.5 M
//    cells) against a 4 x 4 block of complete 10 m meshes (13.5 M cells);
// 3. the time of a 3 x 3 block of complete 10 m meshes, and with
//    OTHER_MESHJOIN (an earlier build, say) the ratio of the two binaries'
//    times and peaks on every job above.
// Runs alternate and the medians of RUNS runs (default 3) are shown; the peak
// is the largest of the runs. The jobs (about 600 MB of zips and XML) and
// their outputs (about 1.5 GB) go to a scratch folder under $TMPDIR (else
// /tmp) that is removed at the end.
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

struct Job {
    const char* what;
    std::string path;
    double cells;  // cells read
    bool both;     // run by OTHER_MESHJOIN too (an earlier build reads no 1 m files)
    Timed mine, other;
};

double MiB(const Timed& t) { return static_cast<double>(t.maxrssKiB) / 1024; }

// The job file at job with its outputs in dir and the settings appended.
std::string Variant(const std::string& job, const fs::path& from, const fs::path& dir, const std::string& settings)
{
    fs::create_directories(dir);
    std::ifstream in(job);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) {
        const std::string a = (from / name).string(), b = (dir / name).string();
        text.replace(text.find(a), a.size(), b);
    }
    const std::string path = (dir / "job.txt").string();
    std::ofstream(path) << text << settings;
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_memory MESHJOIN [RUNS] [OTHER_MESHJOIN]\n";
        return 1;
    }
    const std::string meshjoin = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string other = argc > 3 ? fs::absolute(argv[3]).string() : "";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_memory." + std::to_string(getpid()));
    for (const char* d : {"dem1", "dem10", "dem10x4", "dem5"}) fs::create_directories(root / d);

    std::cout << "generating a 1 m zip, 3 x 3 and 4 x 4 blocks of 10 m meshes, a 2 x 2 block of 5 m zips ..."
              << std::endl;
    const DemOptions complete;  // hills, every cell listed
    const std::string dem1 = WriteDemBlockJob((root / "dem1").string(), 1, 1, "533945", DemJobKind::Zip1, complete);
    const std::string dem10 = WriteDemBlockJob((root / "dem10").string(), 3, 3, "533945", DemJobKind::Xml10, complete);
    const std::string dem10x4 =
        WriteDemBlockJob((root / "dem10x4").string(), 4, 4, "533945", DemJobKind::Xml10, complete);
    const std::string dem5 = WriteDemBlockJob((root / "dem5").string(), 2, 2, "533945", DemJobKind::Zip5, complete);

    const double cells1 = 7500.0 * 11250, cells10 = 750.0 * 1125;
    std::vector<Job> jobs = {
        {"1 m zip, step 10", Variant(dem1, root / "dem1", root / "dem1step", "step 10\n"), cells1, false, {}, {}},
        {"10 m 3 x 3, step 10", Variant(dem10, root / "dem10", root / "dem10step", "step 10\n"), 9 * cells10, true, {}, {}},
        {"10 m 3 x 3", dem10, 9 * cells10, true, {}, {}},
        {"10 m 4 x 4", dem10x4, 16 * cells10, true, {}, {}},
        {"5 m zips 2 x 2", dem5, 4 * 1500.0 * 2250, true, {}, {}},
    };
    for (int r = 0; r < runs; ++r)
        for (Job& job : jobs) {
            TimeRun(meshjoin, job.path, job.mine);
            if (!other.empty() && job.both) TimeRun(other, job.path, job.other);
        }

    for (const Job& job : jobs) {
        std::printf("%-20s %7.3f s  %6.1f ns per cell read  peak %6.1f MiB", job.what, Median(job.mine.seconds),
                    Median(job.mine.seconds) / job.cells * 1e9, MiB(job.mine));
        if (!other.empty() && job.both)
            std::printf("   other: %7.3f s  peak %6.1f MiB  time ratio %.2f", Median(job.other.seconds), MiB(job.other),
                        Median(job.mine.seconds) / Median(job.other.seconds));
        std::printf("\n");
    }
    const auto perCell = [](const Job& j) { return Median(j.mine.seconds) / j.cells; };
    std::printf("1 m zip step 10: peak %.0f MiB (target under 400 MB)\n", MiB(jobs[0].mine));
    std::printf("time per cell read, 1 m zip against 10 m 3 x 3, both step 10: %.2f (target at most 2)\n",
                perCell(jobs[0]) / perCell(jobs[1]));
    std::printf("peak memory, 5 m zips 2 x 2 against 10 m 4 x 4: %.2f (target at most 1)\n",
                MiB(jobs[4].mine) / MiB(jobs[3].mine));
    fs::remove_all(root);
    return 0;
}
