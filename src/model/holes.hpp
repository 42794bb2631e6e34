// Holes filled and lone points dropped: what a run with the settings
// `fill N REASON...` or `orphans drop` learns from a first reading of every
// mesh, before any point is numbered.
//
// A hole is a 4-connected set of kept-lattice cells without a value, across
// the seams of neighbouring meshes. It is filled when it has at most N cells,
// every cell's reason (HoleReason) is one the setting names, and it touches
// neither the edge of the arrangement nor a position without a mesh (cells
// past a file's end and third-order files a zip lacks have reason Outside,
// which no setting names). Each cell of a filled hole takes, along its kept
// row and column, the nearest cell with a value to the north, south, west
// and east (the scan stays in the hole, so it ends on its rim), at distances
// dN, dS, dW, dE in kept cells, and the value
//   (vN/dN + vS/dS + vW/dW + vE/dE) / (1/dN + 1/dS + 1/dW + 1/dE),
// summed in that order. Only the first mesh of a position has its holes
// filled; a later mesh there keeps its holes.
//
// A point is a lone point (an orphan) when no quadrilateral uses it; with
// `orphans drop` the kept cells that get a point are those that hold a value
// (or are filled) and are a corner of a quadrilateral, decided by the same
// code that makes the quadrilaterals (ForEachQuad).
//
// Memory: the first reading keeps 2 bits a kept cell, the values of cells
// with a value beside a hole cell of a named reason or on the edge of a
// mesh or of a band read (16 bytes each), and a hole's cells while it is
// searched (16 bytes each, up to N + 1 of them, and its frontier); numbering
// then takes a bit a point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "readers/mesh_source.hpp"
#include "model/surface.hpp"

// A zip of third-order files that keeps more cells than this (about a 10 m
// mesh's) is read twice: which kept cells hold a point first, then their
// values a band (a row of its third-order meshes) at a time.
constexpr std::int64_t BAND_CELLS = 1'000'000;
// Whether the mesh of source, of which keptCells are kept, is read a band at
// a time.
bool ReadInBands(const MeshSource& source, std::int64_t keptCells);

// Whether a job's settings fill holes or drop lone points: only then is
// every mesh read before the points are numbered.
inline bool PlansHoles(const JobSettings& settings) { return settings.fillCells > 0 || settings.dropOrphans; }

// A filled cell: its index among a mesh's kept cells (row * kept columns +
// column, rows from the north) and its value (0.1 m).
struct FilledCell {
    std::size_t cell;
    double value;
};

// What the first reading decided for one mesh.
struct MeshPlan {
    const MeshPoints& points;                // which kept cells get a point, numbered over the job
    const std::vector<FilledCell>& filled;   // ascending by cell
    const std::vector<std::string>& notes;   // the reading's notes on a mesh read in bands
};

struct HolePlan {
    std::vector<MeshPoints> points;               // table order
    std::vector<std::vector<FilledCell>> filled;  // table order
    // Of a mesh read in bands, the notes of its first reading (which reads
    // its files in the order, with the refusals, of a whole reading); the
    // run's reading in bands makes none.
    std::vector<std::vector<std::string>> notes;
    std::int64_t filledCells = 0;                 // cells filled
    std::int64_t dropped = 0;                     // lone points left out

    MeshPlan Mesh(std::size_t k) const { return {points[k], filled[k], notes[k]}; }
};

// Reads every mesh of job once and decides which kept cells get a point and
// the values of the filled ones. A mesh file that is not a regular file is
// refused (it cannot be read twice). Throws JobError as a run's reading
// would.
HolePlan PlanHoles(const Job& job, const JobMeshes& meshes, const SurfaceLayout& layout, const std::string& jobName);

// The kept rows of one mesh as read: rows [begin, end) of its kept rows,
// their kept cells' values row by row (NO_VALUE or NoValue(reason) where a
// cell has none).
using KeptRows = std::function<void(std::size_t begin, std::size_t end, const double* values)>;
// Gives the kept cells of mesh (table index) to rows, in pieces from the north.
using KeptReader = std::function<void(std::size_t mesh, const KeptRows& rows)>;
// Which kept cells of mesh (table index) hold a value, as a whole reading
// decides (ReadDemZipHolding), with the notes that reading makes; false for
// a mesh whose values are to be read (KeptReader) instead.
using HeldReader =
    std::function<bool(std::size_t mesh, std::vector<bool>& held, std::vector<std::string>& notes)>;
// The same decision over cells that read gives (held, when given, first:
// alone where no fill needs the values).
HolePlan PlanHoles(const Job& job, const SurfaceLayout& layout, const KeptReader& read,
                   const HeldReader& held = {});

// Puts the values of plan's filled cells among kept cells [begin, end) into
// values (values[0] being cell begin's), from filled cell from on (cells
// before begin skipped); returns the first filled cell at or past end.
std::size_t FillCells(const MeshPlan& plan, std::size_t begin, std::size_t end, std::size_t from, double* values);

// Which points (by number, from 1; entry 0 unused) are filled cells.
std::vector<bool> FilledPoints(const HolePlan& plan);
