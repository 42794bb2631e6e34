// The run against the floors of its bytes, pinned to 1, 2, 4 and 8 cores,
// through the meshjoin binary on generated GML DEM jobs:
//
//   bench_cores MESHJOIN [--cores 1,2,4,8] [--last CPU] [--runs N]
//                        [--cases zip1,zip5,xml10,formats,memory] [--other MESHJOIN]
//
//   zip1     a whole 1 m zip (100 files, 84 M cells): the cores it keeps
//            busy (CPU time of the child / its wall time) and its time
//            against cat of its text outputs into a new file
//   zip5     a 2 x 2 block of 5 m zips: its time against inflating its zips
//            (unzip -p to /dev/null, one zip after another) plus that cat
//   xml10    a 3 x 3 block of complete 10 m XML files: against that cat
//   formats  the 3 x 3 10 m block with output a.tif, a.png, a.stl, each
//            against a text-only run of the same block just before it
//   memory   the peak resident memory of 10 m blocks 1 x 1, 2 x 2, 3 x 3
//
// N cores are the CPUs LAST-N+1 .. LAST (default LAST: the machine's last
// CPU), set on the child as taskset -c does; the floors run on the same
// CPUs. Rounds alternate: each round runs every case on every core count,
// each run beside its floor; RUNS rounds (default 3) give the medians of
// the times and of the pairs' ratios, and the largest peak. With --other
// (an earlier build, say) each case runs with it too, in the same rounds,
// just after this build's run, in rows marked [other]. Every timed
// command writes new files. The table is Markdown, on standard output; the
// jobs go to a scratch folder under $TMPDIR (else /tmp), removed at the
// end (the 1 m zip needs about 0.4 GB and 15 GB of outputs and their copy).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/statvfs.h>
#include <unistd.h>

#include "spawn.hpp"
#include "synthetic_dem.hpp"

namespace fs = std::filesystem;

namespace {

// A generated job: its file, its text outputs, its zips.
struct Job {
    std::string file;
    std::vector<std::string> outputs;
    std::vector<std::string> zips;
};

Job MakeJob(const fs::path& dir, int side, DemJobKind kind)
{
    fs::create_directories(dir);
    Job job;
    job.file = WriteDemBlockJob(dir.string(), side, side, "533945", kind, DemOptions{});
    for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) job.outputs.push_back((dir / name).string());
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".zip") job.zips.push_back(entry.path().string());
    std::sort(job.zips.begin(), job.zips.end());
    return job;
}

// The job with more setting lines, in a file of its own beside it.
std::string WithSettings(const Job& job, const std::string& name, const std::string& lines)
{
    std::ifstream in(job.file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = (fs::path(job.file).parent_path() / name).string();
    std::ofstream(path) << text << lines;
    return path;
}

void Remove(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) fs::remove(p);
}

// The samples of one row of the table.
struct Row {
    std::string job, floorName;
    std::vector<double> run, floor, ratio, busy;
    std::vector<double> floorParts[2];
    long peakKiB = 0;
};

struct Bench {
    std::string meshjoin;
    fs::path root;
    std::map<std::string, Job> jobs;  // made on first use
    std::map<std::pair<std::string, int>, Row> rows;
    std::vector<std::string> order;  // the rows' keys as first met, each for every core count

    const Job& Get(const std::string& key, int side, DemJobKind kind)
    {
        auto it = jobs.find(key);
        if (it == jobs.end()) {
            std::cerr << "generating " << key << " ..." << std::endl;
            it = jobs.emplace(key, MakeJob(root / key, side, kind)).first;
        }
        return it->second;
    }

    Row& At(const std::string& key, int cores)
    {
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
        return rows[{key, cores}];
    }

    // One run of meshjoin on jobFile (its outputs removed first).
    Child Run(const std::string& jobFile, const std::vector<std::string>& outputs, const CpuList& cpus)
    {
        Remove(outputs);
        return Spawn({meshjoin, jobFile}, "/dev/null", cpus);
    }

    // cat of the text outputs into a new file.
    double Cat(const Job& job, const CpuList& cpus)
    {
        const std::string copy = (fs::path(job.file).parent_path() / "copy.txt").string();
        fs::remove(copy);
        std::vector<std::string> args = {"cat"};
        args.insert(args.end(), job.outputs.begin(), job.outputs.end());
        const double seconds = Spawn(args, copy, cpus).seconds;
        fs::remove(copy);
        return seconds;
    }

    double Inflate(const Job& job, const CpuList& cpus)
    {
        double seconds = 0;
        for (const std::string& zip : job.zips) seconds += Spawn({"unzip", "-p", zip}, "/dev/null", cpus).seconds;
        return seconds;
    }

    // A run beside its floor (cat, or inflating and cat), into row key.
    void AgainstFloor(const std::string& key, const std::string& title, const Job& job, bool inflate, int cores,
                      const CpuList& cpus)
    {
        Row& row = At(key, cores);
        row.job = title;
        row.floorName = inflate ? "unzip -p + cat" : "cat";
        const Child run = Run(job.file, job.outputs, cpus);
        const double unzip = inflate ? Inflate(job, cpus) : 0;
        const double cat = Cat(job, cpus);
        Add(row, run, unzip + cat);
        row.floorParts[0].push_back(unzip);
        row.floorParts[1].push_back(cat);
    }

    static void Add(Row& row, const Child& run, double floor)
    {
        row.run.push_back(run.seconds);
        row.floor.push_back(floor);
        row.ratio.push_back(run.seconds / floor);
        row.busy.push_back((run.user + run.system) / run.seconds);
        row.peakKiB = std::max(row.peakKiB, run.maxrssKiB);
    }
};

// The scratch folder, removed however the benchmark ends (Spawn ends it
// with std::exit when a command fails or a stop came).
fs::path scratch;
void RemoveScratch()
{
    std::error_code ignored;
    if (!scratch.empty()) fs::remove_all(scratch, ignored);
}

// Whether the disk under dir has room for bytes more.
bool Room(const fs::path& dir, double bytes)
{
    struct statvfs info {};
    if (statvfs(dir.c_str(), &info) != 0) return false;
    const double free = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
    if (free >= bytes) return true;
    std::cerr << "bench_cores: " << dir.string() << " has " << free / 1e9 << " GB free, the case needs " << bytes / 1e9
              << " GB\n";
    return false;
}

CpuList Cpus(int cores, int last)
{
    CpuList cpus;
    for (int c = last - cores + 1; c <= last; ++c) cpus.push_back(c);
    return cpus;
}

std::string CpuText(const CpuList& cpus)
{
    return cpus.size() == 1 ? std::to_string(cpus[0])
                            : std::to_string(cpus.front()) + "-" + std::to_string(cpus.back());
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> words;
    std::stringstream in(text);
    for (std::string w; std::getline(in, w, ',');)
        if (!w.empty()) words.push_back(w);
    return words;
}

int Usage()
{
    std::cerr << "usage: bench_cores MESHJOIN [--cores 1,2,4,8] [--last CPU] [--runs N]\n"
                 "                   [--cases zip1,zip5,xml10,formats,memory] [--other MESHJOIN]\n";
    return 2;
}

double Load()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    Bench bench;
    std::vector<std::string> builds = {fs::absolute(argv[1]).string()};
    std::vector<int> coreCounts = {1, 2, 4, 8};
    int last = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    int runs = 3;
    std::vector<std::string> cases = {"zip1", "zip5", "xml10", "formats", "memory"};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--cores") {
            coreCounts.clear();
            for (const std::string& w : Split(v)) coreCounts.push_back(std::atoi(w.c_str()));
        } else if (a == "--last") {
            last = std::atoi(v.c_str());
        } else if (a == "--runs") {
            runs = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--cases") {
            cases = Split(v);
        } else if (a == "--other") {
            builds.push_back(fs::absolute(v).string());
        } else {
            return Usage();
        }
    }
    for (const int n : coreCounts)
        if (n < 1 || n > last + 1) {
            std::cerr << "bench_cores: " << n << " cores do not fit below CPU " << last << "\n";
            return 2;
        }
    const auto has = [&](const char* name) { return std::find(cases.begin(), cases.end(), name) != cases.end(); };
    const char* tmp = std::getenv("TMPDIR");
    bench.root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("bench_cores." + std::to_string(getpid()));
    fs::create_directories(bench.root);
    scratch = bench.root;
    std::atexit(RemoveScratch);
    ForwardStops();
    // The 1 m zip (0.4 GB) and its outputs with their copy (about 15 GB),
    // with a margin for the others who share the disk.
    if (has("zip1") && !Room(bench.root, 20e9)) return 1;
    const double loadBefore = Load();

    const std::vector<std::string> formats = {".tif", ".png", ".stl"};
    for (int r = 0; r < runs; ++r) {
        for (const int n : coreCounts) {
            const CpuList cpus = Cpus(n, last);
            std::cerr << "round " << r + 1 << " of " << runs << ", " << n << " cores (CPUs " << CpuText(cpus) << ")"
                      << std::endl;
            for (std::size_t b = 0; b < builds.size(); ++b) {
                bench.meshjoin = builds[b];
                const std::string tag = b ? "other:" : "", mark = b ? " [other]" : "";
                if (has("zip1")) {
                    const Job& job = bench.Get("zip1", 1, DemJobKind::Zip1);
                    bench.AgainstFloor(tag + "zip1", "1 m zip, whole (84 M cells)" + mark, job, false, n, cpus);
                }
                if (has("zip5")) {
                    const Job& job = bench.Get("zip5", 2, DemJobKind::Zip5);
                    bench.AgainstFloor(tag + "zip5", "2 x 2 5 m zips (13.5 M cells)" + mark, job, true, n, cpus);
                }
                if (has("xml10")) {
                    const Job& job = bench.Get("xml10-3", 3, DemJobKind::Xml10);
                    bench.AgainstFloor(tag + "xml10", "3 x 3 10 m XML (7.6 M cells)" + mark, job, false, n, cpus);
                }
                if (has("formats")) {
                    const Job& job = bench.Get("xml10-3", 3, DemJobKind::Xml10);
                    for (const std::string& ext : formats) {
                        // Each beside a text-only run of its own, just before it.
                        const Child text = bench.Run(job.file, job.outputs, cpus);
                        const std::string out = (fs::path(job.file).parent_path() / ("a" + ext)).string();
                        const std::string file = WithSettings(job, "job" + ext + ".txt", "output " + out + "\n");
                        std::vector<std::string> outputs = job.outputs;
                        outputs.push_back(out);
                        const Child run = bench.Run(file, outputs, cpus);
                        Row& row = bench.At(tag + "formats" + ext, n);
                        row.job = "3 x 3 10 m XML with " + ext + mark;
                        row.floorName = "text-only run";
                        Bench::Add(row, run, text.seconds);
                        fs::remove(out);
                    }
                }
                if (has("memory"))
                    for (const int side : {1, 2, 3}) {
                        const Job& job = bench.Get("xml10-" + std::to_string(side), side, DemJobKind::Xml10);
                        const Child run = bench.Run(job.file, job.outputs, cpus);
                        Row& row = bench.At(tag + "memory" + std::to_string(side), n);
                        row.job = std::to_string(side) + " x " + std::to_string(side) + " 10 m XML, text" + mark;
                        Bench::Add(row, run, run.seconds);
                    }
            }
        }
    }

    std::printf(
        "runs of meshjoin pinned to N cores (CPUs %s), %d rounds, medians; load average %.1f before, "
        "%.1f after\n\n",
        CpuText(Cpus(*std::max_element(coreCounts.begin(), coreCounts.end()), last)).c_str(), runs, loadBefore, Load());
    std::printf(
        "| job | cores | CPUs | run s | floor | floor s | run / floor | cores busy | busy / cores | peak MiB |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    // Each case's rows by core count, the other build's just below this one's.
    for (const auto& base : bench.order)
        if (base.rfind("other:", 0) != 0)
            for (const int n : coreCounts)
                for (std::size_t b = 0; b < builds.size(); ++b) {
                    const std::string key = (b ? "other:" : "") + base;
                    const Row& row = bench.rows.at({key, n});
                    const bool memory = key.find("memory") != std::string::npos;
                    std::string floor = "–", ratio = "–";
                    if (!memory) {
                        char text[96];
                        if (row.floorName == "unzip -p + cat")
                            std::snprintf(text, sizeof text, "%.2f + %.2f", Median(row.floorParts[0]),
                                          Median(row.floorParts[1]));
                        else
                            std::snprintf(text, sizeof text, "%.2f", Median(row.floor));
                        floor = text;
                        std::snprintf(text, sizeof text, "%.2f", Median(row.ratio));
                        ratio = text;
                    }
                    const double busy = Median(row.busy);
                    std::printf("| %s | %d | %s | %.2f | %s | %s | %s | %.2f | %.2f | %.0f |\n", row.job.c_str(), n,
                                CpuText(Cpus(n, last)).c_str(), Median(row.run), memory ? "–" : row.floorName.c_str(),
                                floor.c_str(), ratio.c_str(), busy, busy / n, static_cast<double>(row.peakKiB) / 1024);
                }
    if (has("memory"))
        for (std::size_t b = 0; b < builds.size(); ++b) {
            const std::string tag = b ? "other:" : "";
            std::printf("\npeak memory, 3 x 3 / 1 x 1 10 m XML%s:", b ? " [other]" : "");
            for (const int n : coreCounts) {
                const double big = static_cast<double>(bench.rows.at({tag + "memory3", n}).peakKiB);
                const double small = static_cast<double>(bench.rows.at({tag + "memory1", n}).peakKiB);
                std::printf(" %.2f (%d cores)", big / small, n);
            }
            std::printf("\n");
        }
    std::printf(
        "\naims: 1 m zip busy / cores >= 0.75 and run / cat <= 1.3; 5 m zips run / floor <= 1.5; "
        "10 m XML run / cat <= 2; each format / text-only run <= 1.3; peak flat as the block grows\n");
    return 0;
}
