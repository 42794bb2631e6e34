// Surface: projected rows of points and the quadrilateral topology.
#include "surface.hpp"

#include <array>

namespace {

// Mesh geometry in point numbers.
constexpr std::int64_t ROW = DATAVAL;                            // stride between point rows
constexpr std::int64_t EDGE = DATAVAL - 1;                       // quadrilaterals along a mesh edge
constexpr std::int64_t SOUTH_ROW = (DATAVAL - 1) * DATAVAL;      // first point of the southern row
constexpr std::int64_t SE_CORNER = DATAVAL * DATAVAL - 1;        // south-eastern corner point

}  // namespace

std::optional<Projection> MakeProjection(double lg, double lt)
{
    // The zone comes from the reference longitude alone, so every mesh of a
    // job is projected with one central meridian.
    const std::optional<double> zone = CentralMeridian(lg);
    if (!zone) return std::nullopt;
    Projection projection;
    projection.clg = *zone;
    Coordinate c_geo(lg, lt);
    GctUtm(c_geo, projection.origin, projection.clg);
    return projection;
}

void ProjectMesh(const MeshGrid& mesh, const Projection& projection,
                 const std::function<void(int recNum, const Coordinate* xy)>& row)
{
    // Cell centres: the latitude depends only on the row and the longitude
    // only on the column, so each is computed once and the projection's
    // latitude terms once per row.
    GeoCoord swlongti = mesh.swlongti, nelati = mesh.nelati;
    std::array<TmLongitude, DATAVAL> columns;
    GeoCoord p_longti, p_lati;
    for (int count = 1; count <= DATAVAL; ++count) {
        CalcCoord(1, count, swlongti, nelati, p_longti, p_lati);
        columns[static_cast<std::size_t>(count - 1)] = TmLongitude(p_longti.ChangeDeg(), projection.clg);
    }
    const double x0 = projection.origin.x(), y0 = projection.origin.y();
    std::array<Coordinate, DATAVAL> xy;
    for (int recNum = 1; recNum <= DATAVAL; ++recNum) {
        CalcCoord(recNum, 1, swlongti, nelati, p_longti, p_lati);
        const TmRow tmrow(p_lati.ChangeDeg());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Coordinate p_utm = tmrow.Project(columns[c]);
            xy[c] = Coordinate(p_utm.x() - x0, p_utm.y() - y0);
        }
        row(recNum, xy.data());
    }
}

std::int64_t ForEachQuad(const Job& job, const std::function<void(const QuadRun&)>& f)
{
    std::int64_t countVal = 1;
    const auto run = [&](std::int64_t count, std::int64_t x, std::int64_t y, std::int64_t nw, std::int64_t sw,
                         std::int64_t se, std::int64_t ne) {
        f(QuadRun{count, countVal, x, y, nw, sw, se, ne});
        countVal += count;
    };
    for (const MapInfo& mesh : job.minfo) {
        const std::int64_t P = mesh.pnum;
        const std::int64_t m = mesh.m;
        const std::int64_t n = mesh.n;
        const std::int64_t west = ROW * (m - 1);   // grid x of the mesh's western edge
        const std::int64_t south = ROW * (n - 1);  // grid y of the mesh's southern edge

        // West seam, north to south: the west neighbour's column 199 to this
        // mesh's column 0.
        const bool wflag = job.Occupied(mesh.m - 1, mesh.n);
        std::int64_t W = 0;
        if (wflag) {
            W = job.MeshAt(mesh.m - 1, mesh.n).pnum;
            for (std::int64_t k = 1; k <= EDGE; ++k)
                run(1, west, ROW * n - k, W + ROW * k - 1, W + ROW * k + EDGE, P + ROW * k, P + ROW * (k - 1));
        }

        // Interior, rows north to south, each west to east.
        for (std::int64_t i = 1; i <= EDGE; ++i) {
            const std::int64_t V = P + ROW * (i - 1);  // north-west corner of the row's first quadrilateral
            run(EDGE, west + 1, ROW * n - i, V, V + ROW, V + ROW + 1, V + 1);
        }

        // South seam, west to east: this mesh's row 199 to the south
        // neighbour's row 0.
        const bool sflag = job.Occupied(mesh.m, mesh.n - 1);
        std::int64_t S = 0;
        if (sflag) {
            S = job.MeshAt(mesh.m, mesh.n - 1).pnum;
            run(EDGE, west + 1, south, P + SOUTH_ROW, S, S + 1, P + SOUTH_ROW + 1);
        }

        // Corner where four meshes meet; written by the north-east one.
        if (wflag && sflag && job.Occupied(mesh.m - 1, mesh.n - 1)) {
            const std::int64_t C = job.MeshAt(mesh.m - 1, mesh.n - 1).pnum;
            run(1, west, south, W + SE_CORNER, C + EDGE, S, P + SOUTH_ROW);
        }
    }
    return countVal - 1;
}

QuadGrid SurfaceQuadGrid(const Job& job)
{
    // The lattice of the whole arrangement has DATAVAL points a mesh along
    // each side; a quadrilateral is named by its north-east corner, so the
    // westernmost column and southernmost row of points name none.
    QuadGrid grid;
    grid.columns = std::int64_t{DATAVAL} * job.maxm - 1;
    grid.rows = std::int64_t{DATAVAL} * job.maxn - 1;
    return grid;
}
