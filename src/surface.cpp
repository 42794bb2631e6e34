// Surface: projected rows of points and the quadrilateral topology.
#include "surface.hpp"

#include <algorithm>
#include <array>
#include <cmath>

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

namespace {

// The kept range of global cells along one axis: cells first..first + count - 1
// whose centres (origin + (2 g + 1) * cell / 2, in Mas) lie within [low, high]
// degrees; all cells when there is no bound.
void KeptRange(std::int64_t count, Mas origin, Mas cell, bool bounded, double low, double high,
               std::int64_t& first, std::int64_t& last)
{
    first = 0;
    last = count - 1;
    if (!bounded || count == 0) return;
    // Centres in half milliarcseconds are whole numbers: compare exactly.
    const auto centre = [&](std::int64_t g) { return static_cast<double>(2 * origin + (2 * g + 1) * cell); };
    const double lo = low * 2.0 * static_cast<double>(MAS_PER_DEGREE);
    const double hi = high * 2.0 * static_cast<double>(MAS_PER_DEGREE);
    const double step = 2.0 * static_cast<double>(cell);
    const auto clamp = [&](double g) {
        return static_cast<std::int64_t>(std::min(std::max(g, -1.0), static_cast<double>(count)));
    };
    first = clamp(std::ceil((lo - centre(0)) / step));
    while (first < count && (first < 0 || centre(first) < lo)) ++first;
    while (first > 0 && centre(first - 1) >= lo) --first;
    last = clamp(std::floor((hi - centre(0)) / step));
    while (last >= 0 && (last >= count || centre(last) > hi)) --last;
    while (last + 1 < count && centre(last + 1) <= hi) ++last;
}

}  // namespace

SurfaceLayout::SurfaceLayout(const Job& job, const GridKind& kind, Mas south, Mas west) : kind_(&kind)
{
    const JobSettings& s = job.settings;
    const std::int64_t R = kind.rows, C = kind.cols, K = s.step;
    std::int64_t gLo = 0, gHi = 0, hLo = 0, hHi = 0;
    KeptRange(std::int64_t{job.maxm} * C, west, kind.cellLon, s.hasRegion, s.west, s.east, gLo, gHi);
    KeptRange(std::int64_t{job.maxn} * R, south, kind.cellLat, s.hasRegion, s.south, s.north, hLo, hHi);
    const auto kept = [K](std::int64_t g, std::int64_t lo, std::int64_t hi) {
        return g >= lo && g <= hi && (g - lo) % K == 0;
    };
    colPattern_.resize(static_cast<std::size_t>(job.maxm));
    colOffset_.resize(static_cast<std::size_t>(job.maxm));
    std::int64_t before = 0;
    for (int m = 1; m <= job.maxm; ++m) {
        std::vector<int> cols;
        for (std::int64_t c = 0; c < C; ++c)
            if (kept((m - 1) * C + c, gLo, gHi)) cols.push_back(static_cast<int>(c));
        colOffset_[static_cast<std::size_t>(m - 1)] = before;
        before += static_cast<std::int64_t>(cols.size());
        if (cols.size() != static_cast<std::size_t>(C)) whole_ = false;
        colPattern_[static_cast<std::size_t>(m - 1)] = static_cast<std::uint32_t>(Pattern(std::move(cols)));
    }
    rowPattern_.resize(static_cast<std::size_t>(job.maxn));
    rowOffset_.resize(static_cast<std::size_t>(job.maxn));
    before = 0;
    for (int n = 1; n <= job.maxn; ++n) {
        std::vector<int> rows;
        for (std::int64_t r = 0; r < R; ++r)
            if (kept((n - 1) * R + (R - 1 - r), hLo, hHi)) rows.push_back(static_cast<int>(r));
        rowOffset_[static_cast<std::size_t>(n - 1)] = before;
        before += static_cast<std::int64_t>(rows.size());
        if (rows.size() != static_cast<std::size_t>(R)) whole_ = false;
        rowPattern_[static_cast<std::size_t>(n - 1)] = static_cast<std::uint32_t>(Pattern(std::move(rows)));
    }
}

std::size_t SurfaceLayout::Pattern(std::vector<int> kept)
{
    // With a step K there are at most K + 2 distinct progressions (the
    // region's edges add the others); the last few suffice to find them.
    for (std::size_t i = pool_.size(); i-- > 0;)
        if (pool_[i] == kept) return i;
    pool_.push_back(std::move(kept));
    return pool_.size() - 1;
}

MeshPoints::MeshPoints(std::int64_t pnum, int rows, int cols) : pnum_(pnum), rows_(rows), cols_(cols) {}

std::int64_t MeshPoints::Number(int i, int j) const
{
    if (i < 0 || j < 0 || i >= rows_ || j >= cols_) return -1;
    if (full_) return pnum_ + std::int64_t{i} * cols_ + j;
    if (!Has(i, j)) return -1;
    const std::uint64_t* w = bits_.data() + words_ * static_cast<std::size_t>(i);
    std::int64_t rank = rowStart_[static_cast<std::size_t>(i)];
    const std::size_t whole = static_cast<std::size_t>(j) / 64;
    for (std::size_t k = 0; k < whole; ++k) rank += __builtin_popcountll(w[k]);
    const int rest = j % 64;
    if (rest > 0) rank += __builtin_popcountll(w[whole] & ((std::uint64_t{1} << rest) - 1));
    return pnum_ + rank;
}

void MeshPoints::RowNumbers(int i, std::int64_t* out) const
{
    if (full_) {
        const std::int64_t first = pnum_ + std::int64_t{i} * cols_;
        for (int j = 0; j < cols_; ++j) out[j] = first + j;
        return;
    }
    const std::uint64_t* w = bits_.data() + words_ * static_cast<std::size_t>(i);
    std::int64_t next = pnum_ + rowStart_[static_cast<std::size_t>(i)];
    for (int j = 0; j < cols_; ++j)
        out[j] = ((w[static_cast<std::size_t>(j) / 64] >> (j % 64)) & 1) != 0 ? next++ : -1;
}

std::int64_t ForEachQuad(const Job& job, const SurfaceLayout& layout, const std::vector<MeshPoints>& points,
                         const std::function<void(const QuadRun&)>& f, const std::function<void(std::size_t)>& beforeMesh)
{
    std::int64_t countVal = 1;
    // Collects quadrilaterals into runs: a run goes on while every field but
    // y grows by one.
    QuadRun pending{0, 0, 0, 0, 0, 0, 0, 0};
    const auto flush = [&] {
        if (pending.count > 0) f(pending);
        pending.count = 0;
    };
    const auto quad = [&](std::int64_t x, std::int64_t y, std::int64_t nw, std::int64_t sw, std::int64_t se,
                          std::int64_t ne) {
        if (nw < 0 || sw < 0 || se < 0 || ne < 0) return;
        const std::int64_t k = pending.count;
        if (k > 0 && pending.y == y && pending.x + k == x && pending.nw + k == nw && pending.sw + k == sw &&
            pending.se + k == se && pending.ne + k == ne) {
            ++pending.count;
        } else {
            flush();
            pending = QuadRun{1, countVal, x, y, nw, sw, se, ne};
        }
        ++countVal;
    };
    // The mesh of the table first at a position, when it keeps cells.
    const auto at = [&](int m, int n) -> const MeshPoints* {
        if (!job.Occupied(m, n) || layout.KeptCells(m, n) == 0) return nullptr;
        const MapInfo& mesh = job.MeshAt(m, n);
        return &points[static_cast<std::size_t>(&mesh - job.minfo.data())];
    };
    std::vector<std::int64_t> upper, lower;
    for (std::size_t t = 0; t < job.minfo.size(); ++t) {
        const MapInfo& mesh = job.minfo[t];
        const int m = mesh.m, n = mesh.n;
        if (beforeMesh) beforeMesh(t);
        const int kr = static_cast<int>(layout.Rows(n).size());
        const int kc = static_cast<int>(layout.Cols(m).size());
        if (kr == 0 || kc == 0) continue;
        const MeshPoints& X = points[t];
        const std::int64_t x0 = layout.ColOffset(m);
        const MeshPoints* W = at(m - 1, n);
        const MeshPoints* S = at(m, n - 1);

        // West seam, north to south: the west neighbour's last kept column to
        // this mesh's first.
        if (W) {
            const int last = W->Cols() - 1;
            for (int i = 0; i + 1 < kr; ++i)
                quad(x0, layout.LatticeRow(n, static_cast<std::size_t>(i)), W->Number(i, last),
                     W->Number(i + 1, last), X.Number(i + 1, 0), X.Number(i, 0));
        }
        // Interior, rows north to south, each west to east.
        upper.resize(static_cast<std::size_t>(kc));
        lower.resize(static_cast<std::size_t>(kc));
        if (kr > 1) X.RowNumbers(0, upper.data());
        for (int i = 0; i + 1 < kr; ++i) {
            X.RowNumbers(i + 1, lower.data());
            const std::int64_t y = layout.LatticeRow(n, static_cast<std::size_t>(i));
            for (int j = 1; j < kc; ++j) {
                const std::size_t J = static_cast<std::size_t>(j);
                quad(x0 + j, y, upper[J - 1], lower[J - 1], lower[J], upper[J]);
            }
            std::swap(upper, lower);
        }
        // South seam, west to east: this mesh's last kept row to the south
        // neighbour's first.
        if (S) {
            X.RowNumbers(kr - 1, upper.data());
            S->RowNumbers(0, lower.data());
            const std::int64_t y = layout.LatticeRow(n, static_cast<std::size_t>(kr - 1));
            for (int j = 1; j < kc; ++j) {
                const std::size_t J = static_cast<std::size_t>(j);
                quad(x0 + j, y, upper[J - 1], lower[J - 1], lower[J], upper[J]);
            }
        }
        // Corner where four meshes meet; written by the north-east one.
        const MeshPoints* SW = W && S ? at(m - 1, n - 1) : nullptr;
        if (SW)
            quad(x0, layout.LatticeRow(n, static_cast<std::size_t>(kr - 1)), W->Number(kr - 1, W->Cols() - 1),
                 SW->Number(0, SW->Cols() - 1), S->Number(0, 0), X.Number(kr - 1, 0));
    }
    flush();
    return countVal - 1;
}

QuadGrid SurfaceQuadGrid(const SurfaceLayout& layout)
{
    return {std::max<std::int64_t>(layout.LatticeCols() - 1, 0), std::max<std::int64_t>(layout.LatticeRows() - 1, 0)};
}
