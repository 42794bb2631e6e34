// Projection cost per grid-cell centre of one mesh (200 x 200 cells, corner
// 139 45 0 E, 35 45 0 N, central meridian 141): GctUtm on every point against
// one TmRow per row with the columns' TmLongitude computed once per mesh, as
// the mesh conversion does, and against one TmRow per row with a TmLongitude
// built for every cell. Each iteration projects one row of 200 points; the
// rows are taken in turn, so the latitude changes from one iteration to the
// next.
//
// The Krueger-series projection of the GRS80 data over one 10 m mesh grid
// (750 x 1125 cells of 0.4", second-order mesh 533945, JGD2011) in the row
// form (a Row per grid row, a Column per grid column, both included in the
// time) and in the point form, in UTM zone 54 and in plane zone 9. Each
// iteration projects the whole grid.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

#include "geodesy/geodesy.hpp"
#include "geodesy/projection.hpp"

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

// ---- Krueger series over a 10 m mesh grid ----------------------------------

constexpr int DEM10_ROWS = 750;
constexpr int DEM10_COLS = 1125;
constexpr double DEM10_CELL = 0.4 / 3600;   // degrees
constexpr double DEM10_NORTH = 35 + 45 / 60.0;
constexpr double DEM10_WEST = 139 + 45 / 60.0;

Plane BenchPlane(int which) { return which == 0 ? Plane{PlaneKind::Utm, 54} : Plane{PlaneKind::Jprcs, 9}; }

void BM_KruegerRowGrid(benchmark::State& state)
{
    const TransverseMercator tm(PlaneParams(Datum::JGD2011, BenchPlane(static_cast<int>(state.range(0)))));
    std::vector<TransverseMercator::Column> columns(DEM10_COLS);
    for (auto _ : state) {
        for (int c = 0; c < DEM10_COLS; ++c)
            columns[static_cast<std::size_t>(c)] = tm.ColumnAt(DEM10_WEST + (c + 0.5) * DEM10_CELL);
        for (int r = 0; r < DEM10_ROWS; ++r) {
            const TransverseMercator::Row row = tm.RowAt(DEM10_NORTH - (r + 0.5) * DEM10_CELL);
            for (const TransverseMercator::Column& column : columns) {
                Coordinate xy = tm.Project(row, column);
                benchmark::DoNotOptimize(xy);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * DEM10_ROWS * DEM10_COLS);
}
BENCHMARK(BM_KruegerRowGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As above, each row at once (ProjectRow: two columns at a time), less an
// origin as a run's points are.
void BM_KruegerWholeRows(benchmark::State& state)
{
    const TransverseMercator tm(PlaneParams(Datum::JGD2011, BenchPlane(static_cast<int>(state.range(0)))));
    std::vector<TransverseMercator::Column> columns(DEM10_COLS);
    std::vector<Coordinate> xy(DEM10_COLS);
    const Coordinate origin = tm.Forward(Coordinate(DEM10_WEST, DEM10_NORTH));
    for (auto _ : state) {
        for (int c = 0; c < DEM10_COLS; ++c)
            columns[static_cast<std::size_t>(c)] = tm.ColumnAt(DEM10_WEST + (c + 0.5) * DEM10_CELL);
        for (int r = 0; r < DEM10_ROWS; ++r) {
            tm.ProjectRow(tm.RowAt(DEM10_NORTH - (r + 0.5) * DEM10_CELL), columns.data(), columns.size(), origin,
                          xy.data());
            benchmark::DoNotOptimize(xy.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * DEM10_ROWS * DEM10_COLS);
}
BENCHMARK(BM_KruegerWholeRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_KruegerPointGrid(benchmark::State& state)
{
    const TransverseMercator tm(PlaneParams(Datum::JGD2011, BenchPlane(static_cast<int>(state.range(0)))));
    for (auto _ : state) {
        for (int r = 0; r < DEM10_ROWS; ++r) {
            const double latitude = DEM10_NORTH - (r + 0.5) * DEM10_CELL;
            for (int c = 0; c < DEM10_COLS; ++c) {
                Coordinate xy = tm.Forward(Coordinate(DEM10_WEST + (c + 0.5) * DEM10_CELL, latitude));
                benchmark::DoNotOptimize(xy);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * DEM10_ROWS * DEM10_COLS);
}
BENCHMARK(BM_KruegerPointGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
