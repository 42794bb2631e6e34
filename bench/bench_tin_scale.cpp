// The adaptive surface of a whole 1 m zip (100 third-order files, 11250 x
// 7500 = 84 M cells, synthetic hills with 40 m of rough ground, the detail
// option of the synthetic files) at tin 0.5 with its five outputs
// (.msh, .vtu, .stl, .obj and the triangles file), through the meshjoin
// binary pinned to 1 and to 8 processors: wall time, triangles and peak
// resident memory (ru_maxrss), against the same job without tin; and
// whether the outputs are the same bytes on 1 and 8 processors.
//
//   bench_tin_scale [MESHJOIN] [FIRST_CPU]
//
// The runs are pinned with taskset to FIRST_CPU (default 0) and the seven
// after it: on a shared machine choose processors no build is using. The
// zip (about 250 MB) and the outputs (about 2 GB, and spills beside them)
// go to a scratch folder under $TMPDIR (else /tmp), removed at the end.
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

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif

namespace fs = std::filesystem;

namespace {

const char* const OUTPUTS[] = {"s.msh", "s.vtu", "s.stl", "s.obj", "t.txt"};

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The job of the zip with its outputs in dir.
std::string Job(const fs::path& zip, const fs::path& dir, bool tin)
{
    fs::create_directories(dir);
    std::string text = "1 1 1\n" + zip.string() + " 1 1\n533945\n" + (dir / "p.txt").string() + "\n" +
                       (dir / "q.txt").string() + "\n" + (dir / "c.txt").string() + "\n";
    if (tin) {
        text += "tin 0.5\n";
        for (const char* name : OUTPUTS) text += "output " + (dir / name).string() + "\n";
    }
    const std::string path = (dir / "job.txt").string();
    std::ofstream(path) << text;
    return path;
}

std::string Cpus(int first, int count)
{
    return count == 1 ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(first + count - 1);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string meshjoin = argc > 1 ? fs::absolute(argv[1]).string() : std::string(MESHJOIN_BINARY);
    const int first = argc > 2 ? std::atoi(argv[2]) : 0;
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_tin_scale-" + std::to_string(getpid()));
    fs::create_directories(root);
    const fs::path zip = root / DemZipName("533945", KIND_DEM1_ZIP);
    std::cout << "writing the synthetic 1 m zip of 533945 ..." << std::endl;
    DemOptions options;
    options.detail = 40;
    WriteDem1Zip(zip.string(), "533945", options);

    std::printf("%-22s %5s %9s %10s %12s\n", "job", "cpus", "seconds", "peak MiB", "triangles");
    std::vector<std::string> outputs[2];
    const int cpus[] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        const fs::path plain = root / ("plain" + std::to_string(cpus[i]));
        const Child base = Spawn({"taskset", "-c", Cpus(first, cpus[i]), meshjoin, Job(zip, plain, false)});
        std::printf("%-22s %5d %9.1f %10.0f %12s\n", "without tin", cpus[i], base.seconds, base.maxrssKiB / 1024.0, "");
        fs::remove_all(plain);
        const fs::path dir = root / ("tin" + std::to_string(cpus[i]));
        const Child run = Spawn({"taskset", "-c", Cpus(first, cpus[i]), meshjoin, Job(zip, dir, true)});
        std::int64_t triangles = 0;
        {
            std::ifstream in(dir / "t.txt");
            for (std::string line; std::getline(in, line);) triangles += !line.empty() && line[0] != '#';
        }
        std::printf("%-22s %5d %9.1f %10.0f %12lld\n", "tin 0.5, five outputs", cpus[i], run.seconds,
                    run.maxrssKiB / 1024.0, static_cast<long long>(triangles));
        for (const char* name : OUTPUTS) outputs[i].push_back(Read(dir / name));
        fs::remove_all(dir);
    }
    bool same = true;
    for (std::size_t k = 0; k < outputs[0].size(); ++k) same = same && outputs[0][k] == outputs[1][k];
    std::printf("outputs on 1 and 8 cpus: %s\n", same ? "the same bytes" : "DIFFERENT");
    fs::remove_all(root);
    return same ? 0 : 1;
}
