// Surface: projected rows of points and the quadrilateral topology.
#include "model/surface.hpp"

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

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// The kept range of global cells along one axis: cells lo..hi (none where lo
// > hi) of 0..count - 1 whose centres, 2 origin + (2 g + 1) cell in half
// milliarcseconds, lie within low2..high2 (half milliarcseconds); all cells
// when there is no bound. Whole numbers throughout: a bound on a centre keeps it.
void KeptRange(std::int64_t count, Mas origin, Mas cell, bool bounded, std::int64_t low2, std::int64_t high2,
               std::int64_t& lo, std::int64_t& hi)
{
    lo = 0;
    hi = count - 1;
    if (bounded) {
        lo = std::max(lo, CeilDiv(low2 - 2 * origin - cell, 2 * cell));
        hi = std::min(hi, FloorDiv(high2 - 2 * origin - cell, 2 * cell));
    }
    if (lo > hi) {
        lo = 0;
        hi = -1;
    }
}

}  // namespace

SurfaceLayout::Axis::Axis(int meshes, int size, std::int64_t lo, std::int64_t hi, std::int64_t step, bool reversed)
    : meshes_(meshes), size_(size), lo_(lo), hi_(hi), step_(step), reversed_(reversed)
{
    if (lo_ > hi_) return;
    const std::int64_t loStart = lo_ / size_ * size_, hiStart = hi_ / size_ * size_;
    atLo_ = Progression(lo_, std::min(hi_, loStart + size_ - 1));
    if (hiStart != loStart) atHi_ = Progression(hiStart + (step_ - (hiStart - lo_) % step_) % step_, hi_);
    if (hiStart - loStart > size_) {
        const std::int64_t kinds = std::min<std::int64_t>(step_, size_);
        inner_.reserve(static_cast<std::size_t>(kinds));
        for (std::int64_t f = 0; f < kinds; ++f) inner_.push_back(Progression(loStart + size_ + f, loStart + 2 * size_ - 1));
    }
}

std::vector<int> SurfaceLayout::Axis::Progression(std::int64_t first, std::int64_t last) const
{
    std::vector<int> kept;
    const std::int64_t start = first / size_ * size_;
    for (std::int64_t g = first; g <= last; g += step_)
        kept.push_back(static_cast<int>(reversed_ ? start + size_ - 1 - g : g - start));
    if (reversed_) std::reverse(kept.begin(), kept.end());
    return kept;
}

const std::vector<int>& SurfaceLayout::Axis::Kept(int k) const
{
    const std::int64_t start = std::int64_t{k - 1} * size_;
    if (lo_ > hi_ || start + size_ - 1 < lo_ || start > hi_) return none_;
    if (start <= lo_) return atLo_;
    if (start + size_ - 1 >= hi_) return atHi_;
    const std::int64_t first = (step_ - (start - lo_) % step_) % step_;  // the first kept cell, from start
    return first < size_ ? inner_[static_cast<std::size_t>(first)] : none_;
}

std::int64_t SurfaceLayout::Axis::Before(int k) const
{
    const std::int64_t limit = std::int64_t{k - 1} * size_;
    if (lo_ > hi_ || limit <= lo_) return 0;
    return (std::min(limit - 1, hi_) - lo_) / step_ + 1;
}

int SurfaceLayout::Axis::Previous(int k) const
{
    const std::int64_t before = Before(k);
    return before == 0 ? 0 : static_cast<int>((lo_ + (before - 1) * step_) / size_) + 1;
}

SurfaceLayout::SurfaceLayout(const Job& job, const GridKind& kind, Mas south, Mas west) : kind_(&kind)
{
    const JobSettings& s = job.settings;
    std::int64_t gLo = 0, gHi = 0, hLo = 0, hHi = 0;
    KeptRange(std::int64_t{job.maxm} * kind.cols, west, kind.cellLon, s.hasRegion, s.westHalfMas, s.eastHalfMas, gLo, gHi);
    KeptRange(std::int64_t{job.maxn} * kind.rows, south, kind.cellLat, s.hasRegion, s.southHalfMas, s.northHalfMas, hLo, hHi);
    cols_ = Axis(job.maxm, kind.cols, gLo, gHi, s.step, false);
    rows_ = Axis(job.maxn, kind.rows, hLo, hHi, s.step, true);
}

MeshPoints::MeshPoints(std::int64_t pnum, int rows, int cols) : pnum_(pnum), rows_(rows), cols_(cols) {}

MeshPoints MeshPoints::Stacked(const std::vector<MeshPoints>& parts)
{
    MeshPoints all;
    all.cols_ = parts.empty() ? 0 : parts.front().cols_;
    std::int64_t count = 0;
    for (const MeshPoints& part : parts) {
        all.rows_ += part.rows_;
        count += part.Count();
    }
    if (count == std::int64_t{all.rows_} * all.cols_) return all;  // full
    all.full_ = false;
    all.words_ = (static_cast<std::size_t>(all.cols_) + 63) / 64;
    all.bits_.reserve(all.words_ * static_cast<std::size_t>(all.rows_));
    all.rowStart_.reserve(static_cast<std::size_t>(all.rows_) + 1);
    all.rowStart_.push_back(0);
    // A full part's rows: every column's bit, none beyond the last.
    std::vector<std::uint64_t> fullRow(all.words_, ~std::uint64_t{0});
    if (all.cols_ % 64 != 0) fullRow.back() = (std::uint64_t{1} << (all.cols_ % 64)) - 1;
    for (const MeshPoints& part : parts) {
        if (part.full_) {
            for (int i = 0; i < part.rows_; ++i) all.bits_.insert(all.bits_.end(), fullRow.begin(), fullRow.end());
        } else {
            all.bits_.insert(all.bits_.end(), part.bits_.begin(), part.bits_.end());
        }
        const std::int64_t base = all.rowStart_.back();
        for (int i = 1; i <= part.rows_; ++i) all.rowStart_.push_back(base + part.Before(i));
    }
    return all;
}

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
    // The mesh of the table first at a position, when it keeps cells (none
    // at column or row 0); its points are used from here on.
    const auto at = [&](int m, int n) -> const MeshPoints* {
        if (!job.Occupied(m, n) || layout.KeptCells(m, n) == 0) return nullptr;
        const std::size_t t = static_cast<std::size_t>(&job.MeshAt(m, n) - job.minfo.data());
        if (beforeMesh) beforeMesh(t);
        return &points[t];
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
        // The neighbours are the meshes of the lattice's next column west
        // and next row south: the adjacent positions, or beyond positions
        // that a step larger than a mesh leaves without a kept cell.
        const int mw = layout.WestOf(m), ns = layout.SouthOf(n);
        const MeshPoints* W = at(mw, n);
        const MeshPoints* S = at(m, ns);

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
        const MeshPoints* SW = W && S ? at(mw, ns) : nullptr;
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
