// Reading GML DEM files, in MB/s of XML on one core: a complete 10 m file
// (843,750 tuples, about 15 MB, CR LF line ends as the service writes them)
// from memory and from a file, the same 10 m file with every cell listed as
// no value, and a 5 m zip of 100 complete third-order files (about 61 MB of
// XML). The bytes counted are those of the XML, inflated for the zip.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "readers/dem_file.hpp"
#include "readers/dem_gml.hpp"
#include "readers/dem_zip.hpp"
#include "base/file_io.hpp"
#include "synthetic_dem.hpp"

namespace {

DemOptions Complete(Pattern pattern)
{
    DemOptions o;
    o.pattern = pattern;
    if (pattern == Pattern::Constant) o.value = DEM_NO_DATA;
    return o;
}

const std::string& Hills10()
{
    static const std::string text = SyntheticDem("533945", Complete(Pattern::Hills));
    return text;
}

void ReadFromMemory(benchmark::State& state, const std::string& text)
{
    DemGrid grid;
    for (auto _ : state) {
        ReadDemXml(TextSource(text), "bench.xml", grid);
        benchmark::DoNotOptimize(grid.value.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["tuples/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 843750,
                                                    benchmark::Counter::kIsRate);
}

void BM_Dem10XmlMemory(benchmark::State& state) { ReadFromMemory(state, Hills10()); }

void BM_Dem10XmlMemoryNoValues(benchmark::State& state)
{
    static const std::string text = SyntheticDem("533945", Complete(Pattern::Constant));
    ReadFromMemory(state, text);
}

// A temporary file removed when the benchmark ends.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& name) : path(TemporaryFolder() + "/" + name + "-" + std::to_string(::getpid())) {}
    ~TempFile() { std::remove(path.c_str()); }
};

void BM_Dem10XmlFile(benchmark::State& state)
{
    const TempFile file("bench_gml.xml");
    std::ofstream(file.path, std::ios::binary) << Hills10();
    DemGrid grid;
    for (auto _ : state) {
        ReadDem(file.path, grid);
        benchmark::DoNotOptimize(grid.value.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Hills10().size()));
}

void BM_Dem5Zip(benchmark::State& state)
{
    const TempFile file("bench_gml.zip");
    const DemOptions o = Complete(Pattern::Hills);
    WriteDem5Zip(file.path, "533945", o);
    std::int64_t xml = 0;
    for (int rc = 0; rc < 100; ++rc)
        xml += static_cast<std::int64_t>(SyntheticDem("533945" + std::to_string(rc / 10) + std::to_string(rc % 10), o).size());
    DemGrid grid;
    for (auto _ : state) {
        ReadDem(file.path, grid);
        benchmark::DoNotOptimize(grid.value.data());
    }
    state.SetBytesProcessed(state.iterations() * xml);
}

}  // namespace

BENCHMARK(BM_Dem10XmlMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dem10XmlMemoryNoValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dem10XmlFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dem5Zip)->Unit(benchmark::kMillisecond);
