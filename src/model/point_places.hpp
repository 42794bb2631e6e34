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

#include <cstdint>
#include <optional>
#include <vector>

#include "job/job.hpp"
#include "model/surface.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"

class PointPlacer {
public:
    // points: one per mesh of job, in table order, numbered over the job.
    PointPlacer(const Job& job, const SurfaceLayout& layout, const std::vector<MeshPoints>& points);

    // The lattice column and row (from the south-west) of point number;
    // false for a point of a later mesh at a position, or one no mesh has.
    // Quickest for ascending numbers (a cursor moves on), right for any.
    bool Place(std::int64_t number, std::int64_t& column, std::int64_t& row);

private:
    struct Mesh {
        std::int64_t first, count;  // its first point's number and its points
        std::int64_t column0, row0;  // lattice column of its first kept column, row of its first kept row
        const MeshPoints* points;
        bool places;  // the first of the table at its position
    };
    std::vector<Mesh> meshes_;  // those with points, ascending by first
    // The cursor: a mesh, a kept row of it and a cell of that row (from the
    // west), and the points of that mesh before the cell.
    std::size_t at_ = 0;
    int i_ = 0, j_ = 0;
    std::int64_t before_ = 0;
};

// The lattice places of an output's points: from the meshes' points where
// the context has them (ExportContext::meshPoints), else from the
// quadrilaterals (SurfaceQuads::Shown), which place every point when every
// point is a quadrilateral's corner and no two meshes share a position. One
// per writer (a cursor).
class PointLattice {
public:
    explicit PointLattice(const ExportContext& context);
    // Placed by the quadrilaterals alone.
    explicit PointLattice(const SurfaceQuads& surface) : surface_(&surface) {}
    bool Place(std::int64_t number, std::int64_t& column, std::int64_t& row)
    {
        if (placer_) return placer_->Place(number, column, row);
        return surface_->Shown(number, column, row);
    }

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
