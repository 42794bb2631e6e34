// The layout of a job's kept rows and columns (SurfaceLayout) against the
// size of the declared arrangement: one row of 10 m meshes of 1 to
// 16,777,216 declared columns, every cell kept (step 1) and one cell in a
// thousand both ways (step 1000). Each iteration builds the layout and asks
// it for the last column's kept cells and lattice columns; the time should
// not grow with the declared columns.
//
// Also the marks of where quadrilaterals stand (GridOccupancy, as the .vtu
// and .msh writers and the checks of a quadrilaterals file keep them) on the
// grid of that row, one 10 m mesh's positions marked at its east end: time
// (and with it the memory taken) should not grow with the declared columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "model/grid.hpp"
#include "job/job.hpp"
#include "model/surface.hpp"
#include "model/surface_quads.hpp"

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

void Occupancy(benchmark::State& state)
{
    const std::int64_t meshes = state.range(0);
    const QuadGrid grid{1125 * meshes - 1, 750 - 1};
    for (auto _ : state) {
        GridOccupancy occupied(grid);
        for (std::int64_t gy = 1; gy <= grid.rows; ++gy)
            for (std::int64_t gx = grid.columns - 1123; gx <= grid.columns; ++gx) occupied.Mark(gx, gy);
        benchmark::DoNotOptimize(occupied.Has(grid.columns, grid.rows));
    }
}
BENCHMARK(Occupancy)->Arg(1)->Arg(4096)->Arg(16777216)->Unit(benchmark::kMillisecond);

}  // namespace
