// Lattice places of points from the meshes' points (see point_places.hpp).
#include "model/point_places.hpp"

#include <algorithm>
#include <stdexcept>

PointPlacer::PointPlacer(const Job& job, const SurfaceLayout& layout, const std::vector<MeshPoints>& points)
{
    if (points.size() != job.minfo.size()) throw std::logic_error("the meshes' points do not match the job");
    for (std::size_t t = 0; t < job.minfo.size(); ++t) {
        const MapInfo& mesh = job.minfo[t];
        const MeshPoints& p = points[t];
        if (p.Count() == 0 || layout.KeptCells(mesh.m, mesh.n) == 0) continue;
        const bool first = &job.MeshAt(mesh.m, mesh.n) == &mesh;
        meshes_.push_back({p.First(), p.Count(), layout.ColOffset(mesh.m), layout.LatticeRow(mesh.n, 0), &p, first});
    }
    for (std::size_t k = 1; k < meshes_.size(); ++k)
        if (meshes_[k].first < meshes_[k - 1].first + meshes_[k - 1].count)
            throw std::logic_error("the meshes' points are not numbered in table order");
}

bool PointPlacer::Place(std::int64_t number, std::int64_t& column, std::int64_t& row)
{
    if (meshes_.empty()) return false;
    // The mesh: the cursor's, or found.
    if (number < meshes_[at_].first || number >= meshes_[at_].first + meshes_[at_].count) {
        const auto after = std::upper_bound(meshes_.begin(), meshes_.end(), number,
                                            [](std::int64_t n, const Mesh& m) { return n < m.first; });
        if (after == meshes_.begin()) return false;
        const std::size_t t = static_cast<std::size_t>(after - meshes_.begin()) - 1;
        if (number >= meshes_[t].first + meshes_[t].count) return false;
        at_ = t;
        i_ = j_ = 0;
        before_ = 0;
    }
    const Mesh& mesh = meshes_[at_];
    if (!mesh.places) return false;
    const MeshPoints& p = *mesh.points;
    const std::int64_t k = number - mesh.first;  // points before it in its mesh
    int i, j;
    if (p.Full()) {
        i = static_cast<int>(k / p.Cols());
        j = static_cast<int>(k % p.Cols());
    } else {
        // The row: the cursor's, or found by the points before each row.
        if (k < before_ || k >= p.Before(i_ + 1)) {
            int lo = 0, hi = p.Rows() - 1;  // the last row with Before(row) <= k
            while (lo < hi) {
                const int mid = lo + (hi - lo + 1) / 2;
                if (p.Before(mid) <= k) lo = mid;
                else hi = mid - 1;
            }
            i_ = lo;
            j_ = 0;
            before_ = p.Before(lo);
        }
        // The cell: on from the cursor along the row.
        while (!(p.Has(i_, j_) && before_ == k)) {
            if (p.Has(i_, j_)) ++before_;
            ++j_;
        }
        i = i_;
        j = j_;
    }
    column = mesh.column0 + j;
    row = mesh.row0 - i;
    return true;
}

PointLattice::PointLattice(const ExportContext& context)
{
    if (context.meshPoints) placer_.emplace(*context.job, *context.layout, *context.meshPoints);
    else surface_ = context.surface;
}

std::optional<std::size_t> ChangedMesh(const Job& job, const SurfaceLayout& layout,
                                       const std::vector<MeshPoints>& points, const SurfaceQuads& surface,
                                       std::int64_t total)
{
    if (points.size() != job.minfo.size() || points.empty()) return std::nullopt;
    // The mesh whose points hold number (the last for one beyond them all).
    const auto meshOf = [&](std::int64_t number) {
        for (std::size_t t = 0; t < points.size(); ++t)
            if (number >= points[t].First() && number < points[t].First() + points[t].Count()) return t;
        return points.size() - 1;
    };
    std::int64_t read = 0;
    for (const MeshPoints& p : points) read += p.Count();
    PointPlacer placer(job, layout, points);
    for (std::int64_t n = 0; n < total; ++n) {
        std::int64_t column, row, readColumn, readRow;
        if (!surface.Shown(n, column, row)) continue;
        if (!placer.Place(n, readColumn, readRow) || readColumn != column || readRow != row) return meshOf(n);
    }
    if (read != total) return points.size() - 1;
    return std::nullopt;
}
