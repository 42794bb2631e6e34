// Lattice places of points from the meshes' points (see point_places.hpp).
#include "model/point_places.hpp"

#include <algorithm>
#include <stdexcept>

// Turns a point's number into its column and row on the surface lattice, and checks that mesh
// points read again still agree with the quadrilaterals. Converting threads record each mesh under
// a lock and then raise a version; a placer copies the recorded number ranges and walks them again
// only when a number is missing and the version has moved. Within a mesh, a cursor counts points
// along the kept rows. A mesh must be recorded before its points are looked up, and the recorded
// points must outlive the placer, which keeps pointers to them.
RunMeshPoints::RunMeshPoints(std::size_t meshes) : own_(meshes), known_(meshes, 0), all_(&own_) {}

// known_ stays empty here, which ForEachNumbered takes as every mesh being numbered and Numbered
// refuses.
RunMeshPoints::RunMeshPoints(const std::vector<MeshPoints>& points) : all_(&points) {}

void RunMeshPoints::Numbered(std::size_t t, const MeshPoints& points, std::int64_t first)
{
    const std::lock_guard<std::mutex> lock(lock_);
    if (known_.empty() || t >= own_.size() || known_[t]) throw std::logic_error("a mesh numbered twice");
    own_[t] = points;
    own_[t].SetFirst(first);
    known_[t] = 1;
    // Raised only after the mesh is stored, so a placer that sees the new version finds the mesh
    // on its walk.
    version_.fetch_add(1, std::memory_order_release);
}

PointPlacer::PointPlacer(const std::vector<MeshSlot>& meshes, const SurfaceLayout& layout,
                         const std::vector<MeshPoints>& points)
    : table_(meshes), layout_(layout)
{
    if (points.size() != meshes.size()) throw std::logic_error("the meshes' points do not match the job");
    for (std::size_t t = 0; t < meshes.size(); ++t) AddMesh(t, points[t]);
}

PointPlacer::PointPlacer(const std::vector<MeshSlot>& meshes, const SurfaceLayout& layout,
                         const RunMeshPoints& numbered)
    : table_(meshes), layout_(layout), numbered_(&numbered)
{
    // Read before the walk: a mesh numbered in between costs at most one more rebuild, while the
    // opposite order could mark it as seen though the walk missed it.
    version_ = numbered.Version();
    numbered.ForEachNumbered([this](std::size_t t, const MeshPoints& p) { AddMesh(t, p); });
}

void PointPlacer::AddMesh(std::size_t t, const MeshPoints& p)
{
    const MeshSlot& mesh = table_.at(t);
    if (p.Count() == 0 || layout_.KeptCells(mesh.m, mesh.n) == 0) return;
    const bool first = mesh.first;
    // Find's binary search needs ascending ranges that don't overlap. Gaps are allowed, as meshes
    // may be numbered out of order.
    if (!meshes_.empty() && p.First() < meshes_.back().first + meshes_.back().count)
        throw std::logic_error("the meshes' points are not numbered in table order");
    meshes_.push_back({p.First(), p.Count(), layout_.ColOffset(mesh.m), layout_.LatticeRow(mesh.n, 0), &p, first, t});
}

bool PointPlacer::Find(std::int64_t number)
{
    if (meshes_.empty()) return false;
    if (number >= meshes_[at_].first && number < meshes_[at_].first + meshes_[at_].count) return true;
    const auto after = std::upper_bound(meshes_.begin(), meshes_.end(), number,
                                        [](std::int64_t n, const Mesh& m) { return n < m.first; });
    if (after == meshes_.begin()) return false;
    const std::size_t t = static_cast<std::size_t>(after - meshes_.begin()) - 1;
    // The number falls in a gap: with ranges 1-100, 101-150 and 301-400, number 200 selects the
    // second mesh but lies past its end.
    if (number >= meshes_[t].first + meshes_[t].count) return false;
    at_ = t;
    // The row cursor counts within one mesh, so it restarts with the new one.
    i_ = j_ = 0;
    before_ = 0;
    return true;
}

bool PointPlacer::Place(std::int64_t number, std::int64_t& column, std::int64_t& row, std::size_t* table)
{
    // The mesh: the cursor's, or found; where none holds the number, the
    // meshes numbered since, if any.
    if (!Find(number)) {
        if (!numbered_ || numbered_->Version() == version_) return false;
        meshes_.clear();
        // A newly numbered mesh may shift the indices of meshes_, so the old cursor no longer
        // applies.
        at_ = 0;
        i_ = j_ = 0;
        before_ = 0;
        version_ = numbered_->Version();
        numbered_->ForEachNumbered([this](std::size_t t, const MeshPoints& p) { AddMesh(t, p); });
        if (!Find(number)) return false;
    }
    const Mesh& mesh = meshes_[at_];
    if (table) *table = mesh.table;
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
                // Rounded up, or lo = mid would never advance when hi is lo + 1. Taking the last
                // match skips empty rows: with Before 0, 3, 3, 5 and k = 3, row 2 is found, not
                // the empty row 1.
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
    // Kept rows count from the north, lattice rows from the south.
    row = mesh.row0 - i;
    return true;
}

PointLattice::PointLattice(const ExportContext& context)
{
    if (context.numberedMeshes) placer_.emplace(context.resolved.meshes, *context.layout, *context.numberedMeshes);
    else if (context.meshPoints) placer_.emplace(context.resolved.meshes, *context.layout, *context.meshPoints);
    else surface_ = context.surface;
}

std::optional<std::size_t> ChangedMesh(const Job& job, const SurfaceLayout& layout,
                                       const std::vector<MeshPoints>& points, const SurfaceQuads& surface,
                                       std::int64_t total)
{
    // Nothing can be compared here; the placer would throw on unequal counts, and size() - 1 would
    // wrap on an empty list.
    if (points.size() != job.minfo.size() || points.empty()) return std::nullopt;
    // The mesh whose points hold number (the last for one beyond them all).
    const auto meshOf = [&](std::int64_t number) {
        for (std::size_t t = 0; t < points.size(); ++t)
            if (number >= points[t].First() && number < points[t].First() + points[t].Count()) return t;
        return points.size() - 1;
    };
    std::int64_t read = 0;
    for (const MeshPoints& p : points) read += p.Count();
    PointPlacer placer(MeshSlots(job), layout, points);
    for (std::int64_t n = 0; n < total; ++n) {
        std::int64_t column, row, readColumn, readRow;
        // Points the quadrilaterals don't place are passed over; a change among them shows only by
        // shifting later numbers or in the total.
        if (!surface.Shown(n, column, row)) continue;
        if (!placer.Place(n, readColumn, readRow) || readColumn != column || readRow != row) return meshOf(n);
    }
    if (read != total) return points.size() - 1;
    return std::nullopt;
}
