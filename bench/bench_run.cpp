// End-to-end benchmark: generates block jobs of N meshes, runs meshjoin on
// them and compares with copying the same output bytes with cat. Every timed
// command writes new files. (cat may copy inside the kernel, without reading
// the bytes into the process at all.)
//
//   bench_run MESHJOIN [N ...]     (default N: 1 9 25)
//
// For each N it prints, best of several repetitions:
//   - convert: the meshes' conversion alone (in process, OutputCoord for every
//     mesh) against cat of the points file into a new file;
//   - run: the whole meshjoin binary against cat of its three output files;
//   - points per second, points plus quadrilaterals per second, the peak
//     resident memory of the run and the output sizes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "meshjoin_lib.hpp"
#include "file_io.hpp"
#include "mesh_file.hpp"
#include "synthetic_mesh.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Child {
    double seconds;
    long maxrssKiB;
};

// Runs argv with standard output to outPath (or /dev/null) and returns its
// wall time and peak memory.
Child Spawn(const std::vector<std::string>& args, const std::string& outPath)
{
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
        if (!out) _exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "bench_run: " << args[0] << " failed\n";
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

// The conversion of every mesh of the job, in process, as the run does it.
double ConvertInProcess(const std::string& jobfile, const std::string& pointsPath)
{
    std::ifstream in(jobfile);
    Job job = ReadJob(in, jobfile);
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const auto start = Clock::now();
    std::int64_t totalcount = 1;
    {
        OutputFile points(pointsPath, OutputFile::Mode::Truncate);
        for (const MapInfo& mesh : job.minfo)
            totalcount = OutputCoord(mesh.dname.c_str(), totalcount, points, job.lg, job.lt);
        points.Close();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout.rdbuf(old);
    return seconds;
}

std::uintmax_t Size(const std::string& path) { return fs::file_size(path); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: bench_run MESHJOIN [N ...]\n";
        return 2;
    }
    const std::string meshjoin = fs::absolute(argv[1]).string();
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1, 9, 25};
    const int repeats = 5;

    std::string base = (fs::temp_directory_path() / "meshjoin-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;

    std::printf("%6s %10s %10s %7s %10s %10s %7s %12s %14s %10s %10s %10s\n", "meshes", "convert_ms",
                "catpts_ms", "ratio", "run_ms", "cat3_ms", "ratio", "points/s", "(pts+quads)/s", "peak_KiB",
                "points_MB", "quads_MB");
    for (int n : sizes) {
        int cols = 1;
        while (cols * cols < n) ++cols;
        const int rows = (n + cols - 1) / cols;
        if (cols * rows != n) {
            std::cerr << "bench_run: N must be a square or a rectangle of that size\n";
            return 2;
        }
        const std::string dir = base + "/n" + std::to_string(n);
        fs::create_directories(dir);
        MeshOptions options;
        options.pattern = Pattern::Hills;
        const std::string job = WriteBlockJob(dir, cols, rows, "533945", options);
        const std::string points = dir + "/points.txt", quads = dir + "/quads.txt", counts = dir + "/counts.txt";

        double convert = 1e9, catPoints = 1e9, run = 1e9, cat3 = 1e9;
        long peak = 0;
        // Every timed command writes new files, as a first run would.
        const auto fresh = [](std::initializer_list<std::string> paths) {
            for (const std::string& p : paths) fs::remove(p);
        };
        for (int r = 0; r < repeats; ++r) {
            fresh({dir + "/points-inproc.txt"});
            convert = std::min(convert, ConvertInProcess(job, dir + "/points-inproc.txt"));
            fresh({points, quads, counts});
            const Child c = Spawn({meshjoin, job}, "/dev/null");
            run = std::min(run, c.seconds);
            peak = std::max(peak, c.maxrssKiB);
            fresh({dir + "/copy-points.txt", dir + "/copy-all.txt"});
            catPoints = std::min(catPoints, Spawn({"cat", points}, dir + "/copy-points.txt").seconds);
            cat3 = std::min(cat3, Spawn({"cat", points, quads, counts}, dir + "/copy-all.txt").seconds);
        }
        std::ifstream countsIn(counts);
        double npoints = 0, nquads = 0;
        countsIn >> npoints >> nquads;
        std::printf("%6d %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f %12.3g %14.3g %10ld %10.1f %10.1f\n", n,
                    convert * 1e3, catPoints * 1e3, convert / catPoints, run * 1e3, cat3 * 1e3, run / cat3,
                    npoints / run, (npoints + nquads) / run, peak, Size(points) / 1e6, Size(quads) / 1e6);
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    fs::remove_all(base);
    return 0;
}
