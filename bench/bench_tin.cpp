// The adaptive surface's builder against delatin on the same rasters: a
// synthetic terrain of 257 x 257 and 1025 x 1025 points and the largest
// block without holes of the real 5 m file, at E = 0.1, 0.5, 1 and 2 m:
// triangles and the best time on one core, for both, and their ratios: three
// rounds of five runs each, the two in turn, the best of the fifteen. delatin
// runs where node and the module are found (npm install delatin@0.2.0 into
// DELATIN_DIR, never into the tree); then the builder's own figures on the
// real 5 m file with its holes.
//
//   bench_tin [DELATIN_DIR]        (default /tmp/tin-delatin)
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "spawn.hpp"
#include "model/tin.hpp"

#ifndef MESHJOIN_BINARY
#error "MESHJOIN_BINARY must name the built meshjoin"
#endif

namespace fs = std::filesystem;

namespace {

struct Raster {
    std::string name;
    std::int64_t columns, rows;
    std::vector<double> z;  // rows from the south; NaN for none
};

// Terrain-like heights: octaves of smoothly interpolated hashed values,
// each half as high as the one before, in metres over cells of 5 m.
Raster Synthetic(std::int64_t size)
{
    Raster r{"synthetic " + std::to_string(size) + " x " + std::to_string(size), size, size,
             std::vector<double>(static_cast<std::size_t>(size * size))};
    const auto hash = [](std::int64_t x, std::int64_t y, int octave) {
        std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15u ^ static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Fu ^
                          static_cast<std::uint64_t>(octave) * 0x165667B19E3779F9u;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9u;
        h ^= h >> 32;
        return static_cast<double>(h >> 11) / 9007199254740992.0;
    };
    for (std::int64_t y = 0; y < size; ++y)
        for (std::int64_t x = 0; x < size; ++x) {
            double h = 0, amplitude = 200, period = 256;
            for (int octave = 0; octave < 8; ++octave, amplitude /= 2, period /= 2) {
                const double u = static_cast<double>(x) / period, v = static_cast<double>(y) / period;
                const std::int64_t i = static_cast<std::int64_t>(std::floor(u)), j = static_cast<std::int64_t>(std::floor(v));
                double fu = u - static_cast<double>(i), fv = v - static_cast<double>(j);
                fu = fu * fu * (3 - 2 * fu);
                fv = fv * fv * (3 - 2 * fv);
                const double a = hash(i, j, octave), b = hash(i + 1, j, octave), c = hash(i, j + 1, octave),
                             d = hash(i + 1, j + 1, octave);
                h += amplitude * ((a * (1 - fu) + b * fu) * (1 - fv) + (c * (1 - fu) + d * fu) * fv);
            }
            r.z[static_cast<std::size_t>(y * size + x)] = std::round(h * 100) / 100;  // centimetres, as the data
        }
    return r;
}

// The lattice of the real 5 m file, as meshjoin's text outputs place it.
Raster Real(const std::string& dir)
{
    const std::string job = dir + "/job.txt";
    std::ofstream(job) << "1 1 1\n" << FGD_SAMPLE5 << " 1 1\n52387400\n" << dir << "/p.txt\n" << dir << "/q.txt\n"
                       << dir << "/c.txt\n";
    Spawn({MESHJOIN_BINARY, job});
    std::vector<double> value(1);
    std::ifstream points(dir + "/p.txt");
    std::string line;
    std::getline(points, line);
    for (std::int64_t n; points >> n;) {
        double x, y, v;
        points >> x >> y >> v;
        value.push_back(v / 10);
    }
    std::vector<std::array<std::int64_t, 7>> quads;
    std::ifstream in(dir + "/q.txt");
    std::int64_t columns = 0, rows = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::array<std::int64_t, 7> q{};
        if (!(words >> q[0] >> q[1] >> q[2] >> q[3] >> q[4] >> q[5] >> q[6])) continue;
        quads.push_back(q);
        columns = std::max(columns, q[1] + 1);
        rows = std::max(rows, q[2] + 1);
    }
    Raster r{"real 5 m with its holes", columns, rows,
             std::vector<double>(static_cast<std::size_t>(columns * rows), std::numeric_limits<double>::quiet_NaN())};
    for (const auto& q : quads) {
        const std::int64_t place[4][2] = {{q[1] - 1, q[2]}, {q[1] - 1, q[2] - 1}, {q[1], q[2] - 1}, {q[1], q[2]}};
        for (int i = 0; i < 4; ++i)
            r.z[static_cast<std::size_t>(place[i][1] * columns + place[i][0])] = value[static_cast<std::size_t>(q[3 + i])];
    }
    return r;
}

// The largest rectangle of r without a point lacking a value.
Raster LargestBlock(const Raster& r)
{
    std::vector<std::int64_t> height(static_cast<std::size_t>(r.columns), 0);
    std::int64_t bestArea = 0, bx = 0, by = 0, bw = 0, bh = 0;
    for (std::int64_t y = 0; y < r.rows; ++y) {
        for (std::int64_t x = 0; x < r.columns; ++x)
            height[static_cast<std::size_t>(x)] = std::isnan(r.z[static_cast<std::size_t>(y * r.columns + x)]) ? 0 : height[static_cast<std::size_t>(x)] + 1;
        for (std::int64_t x = 0; x < r.columns; ++x) {
            std::int64_t h = std::numeric_limits<std::int64_t>::max();
            for (std::int64_t x1 = x; x1 < r.columns && height[static_cast<std::size_t>(x1)] > 0; ++x1) {
                h = std::min(h, height[static_cast<std::size_t>(x1)]);
                if (h * (x1 - x + 1) > bestArea) {
                    bestArea = h * (x1 - x + 1);
                    bx = x;
                    by = y - h + 1;
                    bw = x1 - x + 1;
                    bh = h;
                }
            }
        }
    }
    Raster block{"real 5 m block " + std::to_string(bw) + " x " + std::to_string(bh), bw, bh, {}};
    for (std::int64_t y = by; y < by + bh; ++y)
        for (std::int64_t x = bx; x < bx + bw; ++x) block.z.push_back(r.z[static_cast<std::size_t>(y * r.columns + x)]);
    return block;
}

// The builder's triangles and its best time of five, in ms.
std::pair<std::size_t, double> Ours(const Raster& r, double e)
{
    double best = 1e300;
    std::size_t triangles = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const Tin tin = BuildTin(TinLattice{r.columns, r.rows, r.z.data()}, e);
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        triangles = tin.triangles.size();
    }
    return {triangles, best};
}

const double ERRORS[] = {0.1, 0.5, 1, 2};
constexpr int ROUNDS = 3;

}  // namespace

int main(int argc, char** argv)
{
    const std::string delatin = argc > 1 ? argv[1] : "/tmp/tin-delatin";
    const bool peer = std::system("node --version > /dev/null 2>&1") == 0 &&
                      fs::exists(delatin + "/node_modules/delatin/delatin.min.js");
    if (!peer) std::cout << "delatin not found (npm install delatin@0.2.0 in " << delatin << "): our figures only\n";
    const fs::path scratch = fs::temp_directory_path() / ("bench-tin-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    const Raster real = Real(scratch.string());
    const Raster rasters[] = {LargestBlock(real), Synthetic(257), Synthetic(1025)};
    std::printf("%-26s %5s %10s %10s %9s %9s %8s %8s\n", "raster", "E m", "ours", "delatin", "ours ms", "delatin", "tri", "time");
    for (const Raster& r : rasters) {
        // Rounds of both, one after the other, the best time of each over
        // all: a shared machine's load changes within a minute.
        std::vector<std::array<double, 3>> theirs;  // E, triangles, ms
        std::vector<std::pair<std::size_t, double>> ours(std::size(ERRORS), {0, 1e300});
        for (int round = 0; round < ROUNDS; ++round) {
            if (peer) {
                const std::string raw = (scratch / "raster.f64").string(), out = (scratch / "delatin.txt").string();
                std::ofstream(raw, std::ios::binary)
                    .write(reinterpret_cast<const char*>(r.z.data()), static_cast<std::streamsize>(r.z.size() * sizeof(double)));
                std::vector<std::string> args = {"node", DELATIN_SCRIPT, delatin, raw, std::to_string(r.columns),
                                                 std::to_string(r.rows)};
                for (double e : ERRORS) args.push_back(std::to_string(e));
                Spawn(args, out);
                std::ifstream in(out);
                std::size_t k = 0;
                for (std::array<double, 3> t; in >> t[0] >> t[1] >> t[2]; ++k) {
                    if (k >= theirs.size()) theirs.push_back(t);
                    else theirs[k][2] = std::min(theirs[k][2], t[2]);
                }
            }
            for (std::size_t k = 0; k < std::size(ERRORS); ++k) {
                const auto [triangles, ms] = Ours(r, ERRORS[k]);
                ours[k] = {triangles, std::min(ours[k].second, ms)};
            }
        }
        for (std::size_t k = 0; k < std::size(ERRORS); ++k) {
            const auto [triangles, ms] = ours[k];
            if (k < theirs.size())
                std::printf("%-26s %5.1f %10zu %10.0f %9.1f %9.1f %8.3f %8.3f\n", r.name.c_str(), ERRORS[k], triangles,
                            theirs[k][1], ms, theirs[k][2], static_cast<double>(triangles) / theirs[k][1], ms / theirs[k][2]);
            else
                std::printf("%-26s %5.1f %10zu %10s %9.1f\n", r.name.c_str(), ERRORS[k], triangles, "-", ms);
        }
    }
    for (double e : ERRORS) {
        const auto [triangles, ms] = Ours(real, e);
        std::printf("%-26s %5.1f %10zu %10s %9.1f\n", real.name.c_str(), e, triangles, "-", ms);
    }
    fs::remove_all(scratch);
    return 0;
}
