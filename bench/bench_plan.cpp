// Planning benchmark: writes N complete mesh files (a block of about
// sqrt(N) x sqrt(N) meshes from 533945) into a fresh folder and times
// meshjoin-plan on that folder, in process, writing the job to a file.
//
//   bench_plan [N ...]     (default N: 400)
//
// For each N it prints the best and the median of several plans, and the
// time per mesh. The planner reads only the start of each file, so the time
// follows the number of files, not their size.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "readers/mesh_file.hpp"
#include "plan_lib.hpp"
#include "synthetic_mesh.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int REPETITIONS = 7;

// Writes n mesh files into folder, rows of cols meshes from 533945.
void WriteMeshes(const std::string& folder, int n)
{
    const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    MeshOptions options;
    options.pattern = Pattern::Hills;
    for (int k = 0; k < n; ++k) {
        const std::string code = *NeighbourCode("533945", k % cols, k / cols);
        std::ofstream out(folder + "/" + code + ".mesh", std::ios::binary);
        out << SyntheticMesh(code, options);
        if (!out) {
            std::cerr << "bench_plan: cannot write " << folder << "\n";
            std::exit(1);
        }
    }
}

// One plan of folder into job, in seconds.
double PlanOnce(const std::string& folder, const std::string& job)
{
    std::vector<std::string> args = {"meshjoin-plan", "-o", job, folder};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const auto start = Clock::now();
    const int status = RunPlan(static_cast<int>(args.size()), argv.data());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout.rdbuf(old);
    if (status != 0) {
        std::cerr << "bench_plan: the plan failed\n";
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {400};

    std::string base = (fs::temp_directory_path() / "bench-plan-XXXXXX").string();
    if (!::mkdtemp(base.data())) {
        std::cerr << "bench_plan: cannot make a folder\n";
        return 1;
    }
    for (const int n : sizes) {
        if (n < 1) continue;
        const std::string folder = base + "/meshes-" + std::to_string(n);
        fs::create_directory(folder);
        WriteMeshes(folder, n);
        std::vector<double> times;
        for (int r = 0; r < REPETITIONS; ++r) times.push_back(PlanOnce(folder, base + "/job.txt"));
        std::sort(times.begin(), times.end());
        std::printf("plan %5d meshes: best %.4f s, median %.4f s, %.1f us per mesh\n", n, times.front(),
                    times[times.size() / 2], times[times.size() / 2] / n * 1e6);
        fs::remove_all(folder);
    }
    fs::remove_all(base);
    return 0;
}
