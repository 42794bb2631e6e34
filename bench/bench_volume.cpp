// The volume against the surface: generated block jobs of N meshes (hills),
// meshjoin run with "output a.msh" and "output a.vtu" as the surface, then
// with "volume -500 20" added, which makes both the 20-layer volume. Best of
// several wall times, alternating, and the peak resident memory of each.
//
//   bench_volume [MESHJOIN] [N ...]     (default N: 1 4)
//
// For each N: the times, their ratio (volume / surface) and the peaks; the
// last lines give the ratios of the largest N and how the volume's peak grows
// from the smallest N to the largest against the surface's.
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
#include "synthetic_mesh.hpp"

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif

namespace fs = std::filesystem;

namespace {

struct Result {
    int meshes;
    double surface = 1e9, volume = 1e9;
    long surfacePeak = 0, volumePeak = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::string meshjoin = MESHJOIN_BINARY;
    if (argc >= 2 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) {
        meshjoin = fs::absolute(argv[1]).string();
        first = 2;
    }
    std::vector<int> sizes;
    for (int i = first; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 4};
    const int repeats = 5;

    std::string base = (fs::temp_directory_path() / "meshjoin-volume-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;

    std::printf("%6s %12s %12s %7s %16s %16s\n", "meshes", "surface_ms", "volume_ms", "ratio", "surface_KiB",
                "volume_KiB");
    std::vector<Result> results;
    for (const int n : sizes) {
        int cols = 1;
        while (cols * cols < n) ++cols;
        const int rows = (n + cols - 1) / cols;
        if (cols * rows != n) {
            std::cerr << "bench_volume: N must be a square or a rectangle of that size\n";
            return 2;
        }
        const std::string dir = base + "/n" + std::to_string(n);
        fs::create_directories(dir);
        MeshOptions options;
        options.pattern = Pattern::Hills;
        const std::string job = WriteBlockJob(dir, cols, rows, "533945", options);
        std::string text;
        {
            std::ifstream in(job);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string outputs = "output " + dir + "/a.msh\noutput " + dir + "/a.vtu\n";
        const std::string surfaceJob = dir + "/surface.txt", volumeJob = dir + "/volume.txt";
        std::ofstream(surfaceJob) << text << outputs;
        std::ofstream(volumeJob) << text << "volume -500 20\n" << outputs;

        Result r;
        r.meshes = n;
        for (int k = 0; k < repeats; ++k) {
            const Child surface = Spawn({meshjoin, surfaceJob});
            const Child volume = Spawn({meshjoin, volumeJob});
            r.surface = std::min(r.surface, surface.seconds);
            r.volume = std::min(r.volume, volume.seconds);
            r.surfacePeak = std::max(r.surfacePeak, surface.maxrssKiB);
            r.volumePeak = std::max(r.volumePeak, volume.maxrssKiB);
        }
        std::printf("%6d %12.1f %12.1f %7.2f %16ld %16ld\n", n, r.surface * 1e3, r.volume * 1e3, r.volume / r.surface,
                    r.surfacePeak, r.volumePeak);
        std::fflush(stdout);
        results.push_back(r);
        fs::remove_all(dir);
    }
    fs::remove_all(base);

    const Result& small = results.front();
    const Result& large = results.back();
    std::printf("\n20-layer volume / surface, %d meshes: time %.2f, peak memory %.2f\n", large.meshes,
                large.volume / large.surface,
                static_cast<double>(large.volumePeak) / static_cast<double>(large.surfacePeak));
    if (results.size() >= 2)
        std::printf("peak memory, %d meshes / %d meshes: volume %.2f, surface %.2f\n", large.meshes, small.meshes,
                    static_cast<double>(large.volumePeak) / static_cast<double>(small.volumePeak),
                    static_cast<double>(large.surfacePeak) / static_cast<double>(small.surfacePeak));
    return 0;
}
