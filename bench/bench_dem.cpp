// End-to-end benchmark of GML DEM jobs against legacy ones, on generated
// data, through the meshjoin binary:
//
//   bench_dem MESHJOIN [RUNS]
//
// 1. points per second of a 3 x 3 block of complete 10 m meshes (7.6 M
//    points, about 150 MB of XML) against a 20 x 20 legacy block (16 M
//    points), and their ratio;
// 2. the same 10 m block with "step 5" against it without: the ratio of
//    their times (a step is applied while reading);
// 3. the same 10 m block with "fill 500 nodata inland" and "orphans drop"
//    against it without: the ratio of their times (every mesh is read
//    once more first);
// 4. peak resident memory of each run.
// Runs alternate and the medians of RUNS runs (default 3) are shown. The
// outputs go to a scratch folder under $TMPDIR that is removed at the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "spawn.hpp"
#include "synthetic_dem.hpp"
#include "synthetic_mesh.hpp"

namespace fs = std::filesystem;


int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_dem MESHJOIN [RUNS]\n";
        return 1;
    }
    const std::string meshjoin = fs::absolute(argv[1]).string();
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_dem." + std::to_string(getpid()));
    fs::create_directories(root / "legacy");
    fs::create_directories(root / "dem");
    fs::create_directories(root / "step");
    fs::create_directories(root / "holes");

    std::cout << "generating a 20 x 20 legacy block and a 3 x 3 block of 10 m meshes ..." << std::endl;
    MeshOptions legacyOptions;
    legacyOptions.pattern = Pattern::Hills;
    const std::string legacyJob = WriteBlockJob((root / "legacy").string(), 20, 20, "533945", legacyOptions);
    DemOptions demOptions;  // complete meshes: hills, every cell listed
    const std::string demJob = WriteDemBlockJob((root / "dem").string(), 3, 3, "533945", DemJobKind::Xml10, demOptions);
    // The same meshes with settings: the job in folder names the files of dem/.
    const auto variant = [&](const char* folder, const char* settings) {
        const std::string job = (root / folder / "job.txt").string();
        std::ifstream in(demJob);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) {
            const std::string from = (root / "dem" / name).string(), to = (root / folder / name).string();
            text.replace(text.find(from), from.size(), to);
        }
        std::ofstream(job) << text << settings;
        return job;
    };
    const std::string stepJob = variant("step", "step 5\n");
    const std::string holesJob = variant("holes", "fill 500 nodata inland\norphans drop\n");
    std::uintmax_t xmlBytes = 0;
    for (const auto& entry : fs::directory_iterator(root / "dem"))
        if (entry.path().extension() == ".xml") xmlBytes += entry.file_size();

    Timed legacy, dem, step, holes;
    for (int r = 0; r < runs; ++r) {
        TimeRun(meshjoin, legacyJob, legacy);
        TimeRun(meshjoin, demJob, dem);
        TimeRun(meshjoin, stepJob, step);
        TimeRun(meshjoin, holesJob, holes);
    }
    const double legacyPoints = 400.0 * 40000, demPoints = 9.0 * 750 * 1125;
    const double legacyRate = legacyPoints / Median(legacy.seconds), demRate = demPoints / Median(dem.seconds);
    std::printf("legacy 20 x 20:   %.3f s  %.1f M points/s  peak %ld MiB\n", Median(legacy.seconds), legacyRate / 1e6,
                legacy.maxrssKiB / 1024);
    std::printf("10 m 3 x 3:       %.3f s  %.1f M points/s  peak %ld MiB  (%.0f MB of XML, %.0f MB/s)\n",
                Median(dem.seconds), demRate / 1e6, dem.maxrssKiB / 1024, static_cast<double>(xmlBytes) / 1e6,
                static_cast<double>(xmlBytes) / 1e6 / Median(dem.seconds));
    std::printf("10 m 3 x 3 step 5: %.3f s  peak %ld MiB\n", Median(step.seconds), step.maxrssKiB / 1024);
    std::printf("points per second, 10 m against legacy: %.2f (target at least 0.5)\n", demRate / legacyRate);
    std::printf("time with step 5 against without:       %.2f (target at most 0.33)\n",
                Median(step.seconds) / Median(dem.seconds));
    std::printf("10 m 3 x 3 fill and orphans drop: %.3f s  peak %ld MiB\n", Median(holes.seconds), holes.maxrssKiB / 1024);
    std::printf("time with fill and orphans drop against without: %.2f\n", Median(holes.seconds) / Median(dem.seconds));
    fs::remove_all(root);
    return 0;
}
