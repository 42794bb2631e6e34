// The layout of a job's kept rows and columns (SurfaceLayout) against the
// size of the declared arrangement: one row of 10 m meshes of 1 to
// 16,777,216 declared columns, every cell kept (step 1) and one cell in a
// thousand both ways (step 1000). Each iteration builds the layout and asks
// it for the last column's kept cells and lattice columns; the time should
// not grow with the declared columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "grid.hpp"
#include "job.hpp"
#include "surface.hpp"

namespace {

void Layout(benchmark::State& state)
{
    const int columns = static_cast<int>(state.range(0));
    std::istringstream text("0 " + std::to_string(columns) + " 1\n533945\np\nq\nc\nstep " +
                            std::to_string(state.range(1)) + "\n");
    const Job job = ReadJob(text, "job.txt");
    for (auto _ : state) {
        const SurfaceLayout layout(job, KIND_DEM10, 35 * MAS_PER_DEGREE, 139 * MAS_PER_DEGREE);
        benchmark::DoNotOptimize(layout.Cols(columns).size() + static_cast<std::size_t>(layout.ColOffset(columns)));
    }
}
BENCHMARK(Layout)->ArgsProduct({{1, 4096, 16777216}, {1, 1000}})->Unit(benchmark::kMicrosecond);

}  // namespace
