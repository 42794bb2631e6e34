// Where every point of a job lies on the lattice of its surface, lone points
// (on no quadrilateral) included: what the raster outputs (.tif, .png) need,
// since they hold every cell with a value, not only the quadrilaterals'
// corners.
//
// Points are numbered mesh by mesh in table order, over each mesh's kept
// cells with a value, rows from the north, each from the west (MeshPoints),
// so a point's lattice place follows from the meshes' points and the layout.
// Only the first mesh of the table at an arrangement position places its
// points: it is the surface there, as it is for the quadrilaterals.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "job/job.hpp"
#include "model/surface.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"

// The meshes' points of a run, known before it (a plan of its holes, or
// meshes whose every cell holds a value) or made known mesh by mesh as the
// run numbers them (Numbered, from the threads that convert the meshes), for
// the writers that place the points the run has written meanwhile.
class RunMeshPoints {
public:
    // The job's meshes (their count), none numbered yet.
    explicit RunMeshPoints(std::size_t meshes);
    // Every mesh numbered already: points, one per mesh in table order,
    // numbered over the job, kept by the caller for as long as this.
    explicit RunMeshPoints(const std::vector<MeshPoints>& points);
    RunMeshPoints(const RunMeshPoints&) = delete;
    RunMeshPoints& operator=(const RunMeshPoints&) = delete;

    // Mesh t (table order) has points, its first numbered first; once a
    // mesh, before any of its points is written; from any thread.
    void Numbered(std::size_t t, const MeshPoints& points, std::int64_t first);
    // Changes with every mesh numbered.
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }
    // f(t, points) for every mesh numbered so far, in table order.
    template <typename F>
    void ForEachNumbered(F f) const
    {
        const std::lock_guard<std::mutex> lock(lock_);
        for (std::size_t t = 0; t < all_->size(); ++t)
            if (known_.empty() || known_[t]) f(t, (*all_)[t]);
    }

private:
    mutable std::mutex lock_;
    std::vector<MeshPoints> own_;      // those numbered by the run
    std::vector<char> known_;          // which of own_ are; empty when all are
    const std::vector<MeshPoints>* all_;
    std::atomic<std::uint64_t> version_{0};
};

class PointPlacer {
public:
    // meshes: the job's table (MeshSlots); points: one per mesh, in table
    // order, numbered over the job.
    PointPlacer(const std::vector<MeshSlot>& meshes, const SurfaceLayout& layout,
                const std::vector<MeshPoints>& points);
    // The meshes as the run numbers them: a point is placed once its mesh
    // is numbered.
    PointPlacer(const std::vector<MeshSlot>& meshes, const SurfaceLayout& layout, const RunMeshPoints& numbered);

    // The lattice column and row (from the south-west) of point number;
    // false for a point of a later mesh at a position, or one no mesh has.
    // Quickest for ascending numbers (a cursor moves on), right for any.
    // table, when given, is set to the table index of the point's mesh
    // where a mesh has it, placing or not.
    bool Place(std::int64_t number, std::int64_t& column, std::int64_t& row, std::size_t* table = nullptr);

private:
    // Mesh t with points p, where it has some.
    void AddMesh(std::size_t t, const MeshPoints& p);
    // The cursor at the mesh that holds number; false where none does.
    bool Find(std::int64_t number);

    struct Mesh {
        std::int64_t first, count;  // its first point's number and its points
        std::int64_t column0, row0;  // lattice column of its first kept column, row of its first kept row
        const MeshPoints* points;
        bool places;  // the first of the table at its position
        std::size_t table;  // its index in the job's table
    };
    std::vector<MeshSlot> table_;
    const SurfaceLayout& layout_;
    const RunMeshPoints* numbered_ = nullptr;  // where meshes are numbered as the run goes
    std::uint64_t version_ = 0;                // of numbered_ when meshes_ was made
    std::vector<Mesh> meshes_;  // those with points, ascending by first
    // The cursor: a mesh, a kept row of it and a cell of that row (from the
    // west), and the points of that mesh before the cell.
    std::size_t at_ = 0;
    int i_ = 0, j_ = 0;
    std::int64_t before_ = 0;
};

// The lattice places of an output's points: from the meshes' points where
// the context has them (ExportContext::meshPoints, or as the run numbers
// them, ExportContext::numberedMeshes), else from the
// quadrilaterals (SurfaceQuads::Shown), which place every point when every
// point is a quadrilateral's corner and no two meshes share a position. One
// per writer (a cursor).
class PointLattice {
public:
    explicit PointLattice(const ExportContext& context);
    // Placed by the quadrilaterals alone.
    explicit PointLattice(const SurfaceQuads& surface) : surface_(&surface) {}
    bool Place(std::int64_t number, std::int64_t& column, std::int64_t& row, std::size_t* table = nullptr)
    {
        if (placer_) return placer_->Place(number, column, row, table);
        return surface_->Shown(number, column, row);
    }
    // Whether the meshes' points place the points (in the table's order of
    // meshes); else the quadrilaterals do.
    bool ByMeshes() const { return placer_.has_value(); }

private:
    std::optional<PointPlacer> placer_;
    const SurfaceQuads* surface_ = nullptr;
};

// Whether the meshes' points, read again after the run, are the ones the run
// numbered: the same total as the counts file's, and every point the
// quadrilaterals place at the same lattice place. The table index of the
// first mesh found to differ (the last mesh when only the total does), or
// nothing when they agree. A mesh file changed after its run would
// otherwise move the lone points of a raster output unseen.
std::optional<std::size_t> ChangedMesh(const Job& job, const SurfaceLayout& layout,
                                       const std::vector<MeshPoints>& points, const SurfaceQuads& surface,
                                       std::int64_t total);
