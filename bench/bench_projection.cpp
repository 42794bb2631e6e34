// Projection cost per grid-cell centre of one mesh (200 x 200 cells, corner
// 139 45 0 E, 35 45 0 N, central meridian 141): GctUtm on every point against
// one TmRow per row with the columns' TmLongitude computed once per mesh, as
// the mesh conversion does, and against one TmRow per row with a TmLongitude
// built for every cell. Each iteration projects one row of 200 points; the
// rows are taken in turn, so the latitude changes from one iteration to the
// next.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "geodesy.hpp"

namespace {

constexpr int CELLS = 200;
constexpr double CLG = 141.0;

struct Mesh {
    std::array<double, CELLS> longitudes;  // cell centres of the columns, decimal degrees
    std::array<double, CELLS> latitudes;   // cell centres of the rows, decimal degrees

    Mesh()
    {
        GeoCoord swlongti(139, 45, 0), nelati(35, 45, 0), p_longti, p_lati;
        for (int i = 1; i <= CELLS; ++i) {
            CalcCoord(i, i, swlongti, nelati, p_longti, p_lati);
            longitudes[static_cast<std::size_t>(i - 1)] = p_longti.ChangeDeg();
            latitudes[static_cast<std::size_t>(i - 1)] = p_lati.ChangeDeg();
        }
    }
};

const Mesh mesh;

void BM_GctUtm(benchmark::State& state)
{
    std::size_t rowIndex = 0;
    for (auto _ : state) {
        const double latitude = mesh.latitudes[rowIndex];
        for (double longitude : mesh.longitudes) {
            Coordinate geo(longitude, latitude);
            Coordinate utm;
            GctUtm(geo, utm, CLG);
            benchmark::DoNotOptimize(utm);
        }
        rowIndex = (rowIndex + 1) % CELLS;
    }
    state.SetItemsProcessed(state.iterations() * CELLS);
}
BENCHMARK(BM_GctUtm);

void BM_TmRow(benchmark::State& state)
{
    // Once per mesh in the conversion, shared by its 200 rows.
    std::array<TmLongitude, CELLS> columns;
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = TmLongitude(mesh.longitudes[i], CLG);
    benchmark::DoNotOptimize(columns.data());

    std::size_t rowIndex = 0;
    for (auto _ : state) {
        const TmRow row(mesh.latitudes[rowIndex]);
        for (const TmLongitude& column : columns) {
            Coordinate utm = row.Project(column);
            benchmark::DoNotOptimize(utm);
        }
        rowIndex = (rowIndex + 1) % CELLS;
    }
    state.SetItemsProcessed(state.iterations() * CELLS);
}
BENCHMARK(BM_TmRow);

void BM_TmRowLongitudePerCell(benchmark::State& state)
{
    std::size_t rowIndex = 0;
    for (auto _ : state) {
        const TmRow row(mesh.latitudes[rowIndex]);
        for (double longitude : mesh.longitudes) {
            Coordinate utm = row.Project(TmLongitude(longitude, CLG));
            benchmark::DoNotOptimize(utm);
        }
        rowIndex = (rowIndex + 1) % CELLS;
    }
    state.SetItemsProcessed(state.iterations() * CELLS);
}
BENCHMARK(BM_TmRowLongitudePerCell);

}  // namespace
