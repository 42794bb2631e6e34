// End-to-end benchmark: generates block jobs, runs meshjoin on them and
// compares with copying the same output bytes with cat into a new file. Every
// timed command writes new files. (cat may copy inside the kernel, without
// reading the bytes into the process at all: it is the floor of writing the
// outputs, not a program that formats them.)
//
//   bench_run MESHJOIN [SIZE ...]   SIZE is COLSxROWS or a mesh count N (a
//                                   square or near-square block); default
//                                   3x3 5x5 20x20
//   bench_run MESHJOIN --country    one run of a 64 x 63 block (4,032 meshes,
//                                   about 17 GB of output): opt-in, skipped
//                                   when the disk has too little room
//
// For each size the meshjoin run and cat alternate, in pairs; it prints the
// medians of both, the median ratio of the pairs, points and quadrilaterals
// per second, the peak resident memory and the output sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn.hpp"
#include "synthetic_mesh.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Block {
    int cols, rows;
};

bool ParseSize(const std::string& word, Block& block)
{
    const std::size_t x = word.find('x');
    if (x != std::string::npos) {
        block = {std::atoi(word.substr(0, x).c_str()), std::atoi(word.substr(x + 1).c_str())};
    } else {
        const int n = std::atoi(word.c_str());
        int cols = 1;
        while (cols * cols < n) ++cols;
        block = {cols, (n + cols - 1) / cols};
        if (block.cols * block.rows != n) return false;
    }
    return block.cols > 0 && block.rows > 0;
}

struct Outputs {
    std::string points, quads, counts;
    void Remove() const
    {
        for (const std::string* p : {&points, &quads, &counts}) fs::remove(*p);
    }
};

// A generated block job in dir and the names of its outputs.
std::string MakeJob(const std::string& dir, const Block& block, Outputs& outputs)
{
    fs::create_directories(dir);
    MeshOptions options;
    options.pattern = Pattern::Hills;
    const std::string job = WriteBlockJob(dir, block.cols, block.rows, "503000", options);
    outputs = {dir + "/points.txt", dir + "/quads.txt", dir + "/counts.txt"};
    return job;
}

void Totals(const Outputs& outputs, double& points, double& quads)
{
    std::ifstream in(outputs.counts);
    in >> points >> quads;
}

// Alternating pairs of a meshjoin run and cat of its outputs.
void Compare(const std::string& meshjoin, const std::string& base, const Block& block, int pairs)
{
    const std::string dir = base + "/" + std::to_string(block.cols) + "x" + std::to_string(block.rows);
    Outputs out;
    const std::string job = MakeJob(dir, block, out);
    const std::string copy = dir + "/copy.txt";
    std::vector<double> runs, cats, ratios;
    long peak = 0;
    for (int r = 0; r < pairs; ++r) {
        out.Remove();
        const Child run = Spawn({meshjoin, job}, "/dev/null");
        fs::remove(copy);
        const Child cat = Spawn({"cat", out.points, out.quads, out.counts}, copy);
        runs.push_back(run.seconds);
        cats.push_back(cat.seconds);
        ratios.push_back(run.seconds / cat.seconds);
        peak = std::max(peak, run.maxrssKiB);
    }
    double points = 0, quads = 0;
    Totals(out, points, quads);
    const double run = Median(runs), cat = Median(cats);
    std::printf("%5dx%-4d %7d %10.1f %10.1f %7.2f %12.3g %12.3g %10ld %10.1f %10.1f\n", block.cols, block.rows,
                block.cols * block.rows, run * 1e3, cat * 1e3, Median(ratios), points / run, quads / run, peak,
                fs::file_size(out.points) / 1e6, fs::file_size(out.quads) / 1e6);
    std::fflush(stdout);
    fs::remove_all(dir);
}

// One country-sized run, if the disk has room for its outputs twice over.
int Country(const std::string& meshjoin, const std::string& base)
{
    const Block block{64, 63};
    const double meshes = block.cols * block.rows;
    // Per mesh: 0.2 MB of input, 1.6 MB of points, 1.9 MB of quadrilaterals;
    // the outputs are needed twice (the run's and cat's copy).
    const double needed = meshes * (0.21e6 + 2 * 3.6e6) * 1.1;
    struct statvfs fsinfo {};
    if (statvfs(base.c_str(), &fsinfo) != 0) return 1;
    const double free = static_cast<double>(fsinfo.f_bavail) * static_cast<double>(fsinfo.f_frsize);
    if (free < needed) {
        std::printf("skipped: the country-sized run needs %.1f GB in %s, %.1f GB are free\n", needed / 1e9,
                    base.c_str(), free / 1e9);
        return 0;
    }
    std::printf("generating %d x %d meshes in %s ...\n", block.cols, block.rows, base.c_str());
    std::fflush(stdout);
    const std::string dir = base + "/country";
    Outputs out;
    const std::string job = MakeJob(dir, block, out);
    const Child run = Spawn({meshjoin, job}, "/dev/null");
    const std::string copy = dir + "/copy.txt";
    const Child cat = Spawn({"cat", out.points, out.quads, out.counts}, copy);
    double points = 0, quads = 0;
    Totals(out, points, quads);
    const double bytes = static_cast<double>(fs::file_size(out.points) + fs::file_size(out.quads));
    std::printf("meshes %.0f, points %.0f, quadrilaterals %.0f, output %.2f GB\n", meshes, points, quads,
                bytes / 1e9);
    std::printf("meshjoin: wall %.2f s, user %.2f s, system %.2f s, peak %ld KiB\n", run.seconds, run.user,
                run.system, run.maxrssKiB);
    std::printf("cat:      wall %.2f s, user %.2f s, system %.2f s\n", cat.seconds, cat.user, cat.system);
    std::printf("ratio to cat %.2f; %.3g points and %.3g quadrilaterals per second\n", run.seconds / cat.seconds,
                points / run.seconds, quads / run.seconds);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_run MESHJOIN [SIZE ...]\n       bench_run MESHJOIN --country\n";
        return 2;
    }
    const std::string meshjoin = fs::absolute(argv[1]).string();
    std::string base = (fs::temp_directory_path() / "meshjoin-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;
    int status = 0;
    if (argc == 3 && std::string(argv[2]) == "--country") {
        status = Country(meshjoin, base);
    } else {
        std::vector<Block> sizes;
        for (int i = 2; i < argc; ++i) {
            Block b{};
            if (!ParseSize(argv[i], b)) {
                std::cerr << "bench_run: a size is COLSxROWS or a square or near-square mesh count\n";
                return 2;
            }
            sizes.push_back(b);
        }
        if (sizes.empty()) sizes = {{3, 3}, {5, 5}, {20, 20}};
        std::printf("%10s %7s %10s %10s %7s %12s %12s %10s %10s %10s\n", "block", "meshes", "run_ms", "cat_ms",
                    "ratio", "points/s", "quads/s", "peak_KiB", "points_MB", "quads_MB");
        for (const Block& b : sizes) Compare(meshjoin, base, b, b.cols * b.rows >= 100 ? 5 : 11);
    }
    fs::remove_all(base);
    return status;
}
