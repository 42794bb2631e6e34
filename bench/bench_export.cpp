// End-to-end benchmark of meshjoin-export: generated block jobs of N meshes
// (hills), meshjoin's own run of each against exporting its outputs to all
// three formats, and the peak memory of the export with and without the
// picture. Every timed command writes new files; runs alternate, best of
// several.
//
//   bench_export [MESHJOIN EXPORT] [N ...]     (default N: 1 25)
//
// For each N it prints the best wall times of meshjoin and of the export
// (.vtu .msh .png) and their ratio, the export's peak resident memory with
// the picture and without it (.vtu .msh), and the picture's own pixels
// (12 bytes each while the points are read). The last lines give the ratios
// the issue asks for: the export of the largest N against meshjoin's run of
// it, and the export's peak memory at the largest N against the smallest,
// without the picture and with it less the picture's pixels.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn.hpp"
#include "synthetic_mesh.hpp"

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif
#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the built meshjoin-export"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void Remove(std::initializer_list<std::string> paths)
{
    for (const std::string& p : paths) fs::remove(p);
}

struct Result {
    int meshes;
    double meshjoin = 1e9, exportAll = 1e9;
    long peakAll = 0, peakNoPicture = 0;
    long long pictureBytes = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string meshjoin = MESHJOIN_BINARY, exporter = EXPORT_BINARY;
    const std::vector<int> sizes = BenchArguments(argc, argv, meshjoin, exporter, {1, 25});
    const int repeats = 7;

    std::string base = (fs::temp_directory_path() / "meshjoin-export-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;

    std::printf("%6s %12s %12s %7s %14s %18s %14s\n", "meshes", "meshjoin_ms", "export_ms", "ratio", "peak_KiB",
                "peak_KiB_no_png", "picture_KiB");
    std::vector<Result> results;
    for (int n : sizes) {
        int cols = 1;
        while (cols * cols < n) ++cols;
        const int rows = (n + cols - 1) / cols;
        if (cols * rows != n) {
            std::cerr << "bench_export: N must be a square or a rectangle of that size\n";
            return 2;
        }
        const std::string dir = base + "/n" + std::to_string(n);
        fs::create_directories(dir);
        MeshOptions options;
        options.pattern = Pattern::Hills;
        const std::string job = WriteBlockJob(dir, cols, rows, "533945", options);
        const std::string points = dir + "/points.txt", quads = dir + "/quads.txt", counts = dir + "/counts.txt";
        const std::string vtu = dir + "/a.vtu", msh = dir + "/a.msh", png = dir + "/a.png";

        Result r;
        r.meshes = n;
        for (int k = 0; k < repeats; ++k) {
            Remove({points, quads, counts});
            r.meshjoin = std::min(r.meshjoin, Spawn({meshjoin, job}).seconds);
            Remove({vtu, msh, png});
            const Child all = Spawn({exporter, job, vtu, msh, png});
            r.exportAll = std::min(r.exportAll, all.seconds);
            r.peakAll = std::max(r.peakAll, all.maxrssKiB);
            Remove({vtu, msh});
            r.peakNoPicture = std::max(r.peakNoPicture, Spawn({exporter, job, vtu, msh}).maxrssKiB);
        }
        // The picture's pixels: a sum and a count each while the points are
        // read (no count at one point a pixel), the arrangement is 200 cols x
        // 200 rows points, at most 2048 pixels a side.
        const long long side = std::max(200LL * cols, 200LL * rows);
        const long long scale = (side + 2047) / 2048;
        const long long pixels = ((200LL * cols + scale - 1) / scale) * ((200LL * rows + scale - 1) / scale);
        r.pictureBytes = pixels * (scale == 1 ? 8 : 12);
        std::printf("%6d %12.1f %12.1f %7.2f %14ld %18ld %14lld\n", n, r.meshjoin * 1e3, r.exportAll * 1e3,
                    r.exportAll / r.meshjoin, r.peakAll, r.peakNoPicture, r.pictureBytes / 1024);
        std::fflush(stdout);
        results.push_back(r);
        fs::remove_all(dir);
    }
    fs::remove_all(base);

    if (results.size() >= 2) {
        const Result& small = results.front();
        const Result& large = results.back();
        std::printf("\nexport of %d meshes / meshjoin of %d meshes: %.2f\n", large.meshes, large.meshes,
                    large.exportAll / large.meshjoin);
        std::printf("peak memory, %d meshes / %d meshes, without the picture: %.2f\n", large.meshes, small.meshes,
                    static_cast<double>(large.peakNoPicture) / static_cast<double>(small.peakNoPicture));
        std::printf("peak memory, %d meshes / %d meshes, with the picture less its pixels: %.2f\n", large.meshes,
                    small.meshes,
                    static_cast<double>(large.peakAll - large.pictureBytes / 1024) /
                        static_cast<double>(small.peakAll - small.pictureBytes / 1024));
    }
    return 0;
}
