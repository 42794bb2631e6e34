// Surface: the joined surface of a job as data. The points of one mesh,
// projected row by row, and the quadrilaterals that join every mesh and the
// seams and corners between neighbours.
//
// Point numbering: the point in row r, column c (0-based, rows from the north,
// columns from the west) of a mesh is pnum + DATAVAL * r + c.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <vector>

#include "geodesy/geodesy.hpp"
#include "model/grid.hpp"
#include "job/job.hpp"

// The plane of a job: the central meridian of the zone of the reference
// point and the reference point projected, which every point is relative to.
struct Projection {
    double clg = 0;      // central meridian, degrees east
    Coordinate origin;   // the reference point projected, km
};

// The projection of the reference point (lg, lt) (decimal degrees); empty when
// lg lies in no zone.
std::optional<Projection> MakeProjection(double lg, double lt);

// Projects the cell centres of mesh: calls row(recNum, xy) for every data
// record recNum from 1 (north) to DATAVAL, xy holding DATAVAL positions west
// to east, easting and northing in km relative to the reference point.
void ProjectMesh(const MeshGrid& mesh, const Projection& projection,
                 const std::function<void(int recNum, const Coordinate* xy)>& row);

// count quadrilaterals in a row: the k-th (from 0) has number first + k, grid
// coordinates (x + k, y) and corners nw + k, sw + k, se + k, ne + k (north-west,
// south-west, south-east, north-east point numbers).
struct QuadRun {
    std::int64_t count;
    std::int64_t first, x, y, nw, sw, se, ne;
};

// Quadrilaterals in runs on demand: calls its argument for every run, in
// order, and returns their total (ForEachQuad of a job or of a surface).
using QuadSource = std::function<std::int64_t(const std::function<void(const QuadRun&)>&)>;

// Calls f for every quadrilateral of job, in runs, numbered from 1: mesh by
// mesh in table order the seam to the west neighbour (north to south), the
// interior (rows north to south, each west to east), the seam to the south
// neighbour (west to east) and the corner where four meshes meet. Grid
// coordinates count quadrilateral columns and rows of the whole arrangement
// from 1 at its south-west corner. Returns the number of quadrilaterals.
std::int64_t ForEachQuad(const Job& job, const std::function<void(const QuadRun&)>& f);

// ---- Surfaces of any kind: kept cells and holes ---------------------------
//
// The cells of a job's meshes lie on one lattice: global cell column g counts
// cells east from the arrangement's western edge, global row h cells north
// from its southern edge. A region keeps the cells whose centres lie inside
// it, a step K every K-th of them both ways, counted from the south-west-most
// cell kept. The kept cells form the surface's lattice; its columns and rows
// count from 0 at the south-west. A position whose mesh keeps no cell is a
// hole.

// Which rows and columns of every mesh a job keeps. The kept cells along
// each axis are one progression, so every answer is a formula: building and
// asking cost nothing per declared column or row.
class SurfaceLayout {
public:
    // kind: the job's kind; south, west: the south-west corner of
    // arrangement position (1, 1) in Mas.
    SurfaceLayout(const Job& job, const GridKind& kind, Mas south, Mas west);

    const GridKind& Kind() const { return *kind_; }
    // Kept columns of a mesh in arrangement column m (1 = west), as columns of
    // the mesh from 0 at its west, ascending.
    const std::vector<int>& Cols(int m) const { return cols_.Kept(m); }
    // Kept rows of a mesh in arrangement row n (1 = south), as rows of the
    // mesh from 0 at its north, ascending.
    const std::vector<int>& Rows(int n) const { return rows_.Kept(n); }
    // Lattice columns west of arrangement column m; lattice rows south of
    // arrangement row n.
    std::int64_t ColOffset(int m) const { return cols_.Before(m); }
    std::int64_t RowOffset(int n) const { return rows_.Before(n); }
    // The arrangement column that keeps the lattice column next west of
    // column m's first, or 0 where none does; it is m - 1 unless a step
    // larger than a mesh leaves the columns between without a kept column.
    // Likewise the row south of row n.
    int WestOf(int m) const { return cols_.Previous(m); }
    int SouthOf(int n) const { return rows_.Previous(n); }
    // Lattice row (from 0 at the south) of kept row i (from 0 at the north) of
    // arrangement row n.
    std::int64_t LatticeRow(int n, std::size_t i) const
    {
        return RowOffset(n) + static_cast<std::int64_t>(Rows(n).size() - 1 - i);
    }
    std::int64_t LatticeCols() const { return cols_.Before(cols_.Meshes() + 1); }
    std::int64_t LatticeRows() const { return rows_.Before(rows_.Meshes() + 1); }
    // Cells kept at a position (0 where its mesh drops out).
    std::int64_t KeptCells(int m, int n) const
    {
        return static_cast<std::int64_t>(Cols(m).size()) * static_cast<std::int64_t>(Rows(n).size());
    }
    // Every cell of every mesh kept: no region or step in effect.
    bool Whole() const { return cols_.Whole() && rows_.Whole(); }

private:
    // One axis: meshes of size cells each, cells counted from 0 at the
    // arrangement's edge; the kept ones are lo, lo + step ... up to hi.
    class Axis {
    public:
        Axis() = default;
        // reversed: mesh cells count from the far end (rows from the north).
        Axis(int meshes, int size, std::int64_t lo, std::int64_t hi, std::int64_t step, bool reversed);
        int Meshes() const { return meshes_; }
        const std::vector<int>& Kept(int k) const;   // of mesh k (from 1)
        std::int64_t Before(int k) const;            // kept cells before mesh k
        int Previous(int k) const;                   // the mesh of the last kept cell before mesh k, or 0
        bool Whole() const { return meshes_ == 0 || (step_ == 1 && lo_ == 0 && hi_ == std::int64_t{meshes_} * size_ - 1); }

    private:
        std::vector<int> Progression(std::int64_t first, std::int64_t last) const;

        int meshes_ = 0, size_ = 0;
        std::int64_t lo_ = 0, hi_ = -1, step_ = 1;
        bool reversed_ = false;
        // A mesh wholly inside lo..hi keeps one of step (at most size)
        // progressions, told by its first kept cell; the meshes of lo and hi
        // keep theirs.
        std::vector<std::vector<int>> inner_;
        std::vector<int> atLo_, atHi_, none_;
    };

    const GridKind* kind_;
    Axis cols_, rows_;
};

// The points of one mesh: which kept cells hold a value and the number of its
// first point. Points are numbered over the kept cells with a value, rows
// from the north, each from the west.
class MeshPoints {
public:
    MeshPoints() = default;
    // A mesh of rows x cols kept cells, all holding a value.
    MeshPoints(std::int64_t pnum, int rows, int cols);
    // A mesh of rows x cols kept cells; has(i, j) tells which hold a value.
    template <class Has>
    MeshPoints(int rows, int cols, Has has) : rows_(rows), cols_(cols), full_(false)
    {
        words_ = (static_cast<std::size_t>(cols) + 63) / 64;
        bits_.assign(words_ * static_cast<std::size_t>(rows), 0);
        rowStart_.assign(static_cast<std::size_t>(rows) + 1, 0);
        for (int i = 0; i < rows; ++i) {
            std::uint64_t* w = bits_.data() + words_ * static_cast<std::size_t>(i);
            std::int64_t n = 0;
            for (int j = 0; j < cols; ++j)
                if (has(i, j)) {
                    w[static_cast<std::size_t>(j) / 64] |= std::uint64_t{1} << (j % 64);
                    ++n;
                }
            rowStart_[static_cast<std::size_t>(i) + 1] = rowStart_[static_cast<std::size_t>(i)] + n;
        }
        full_ = rowStart_.back() == std::int64_t{rows} * cols;
        if (full_) {
            bits_ = {};
            rowStart_ = {};
        }
    }

    // The rows of parts one below the other (parts of as many columns, in
    // order from the north), as the constructor above makes them from the
    // rows' cells; numbered from 1 (see SetFirst).
    static MeshPoints Stacked(const std::vector<MeshPoints>& parts);

    void SetFirst(std::int64_t pnum) { pnum_ = pnum; }
    std::int64_t First() const { return pnum_; }
    std::int64_t Count() const { return full_ ? std::int64_t{rows_} * cols_ : (rowStart_.empty() ? 0 : rowStart_.back()); }
    int Rows() const { return rows_; }
    int Cols() const { return cols_; }
    bool Full() const { return full_; }
    bool Has(int i, int j) const
    {
        return full_ || ((bits_[words_ * static_cast<std::size_t>(i) + static_cast<std::size_t>(j) / 64] >> (j % 64)) & 1) != 0;
    }
    // The points before kept row i (0 to Rows()), counted from the mesh's first.
    std::int64_t Before(int i) const { return full_ ? std::int64_t{i} * cols_ : rowStart_[static_cast<std::size_t>(i)]; }
    // The number of the point of kept cell (i, j), or -1 where it has none.
    std::int64_t Number(int i, int j) const;
    // The numbers of row i's points, -1 where a cell has none (cols entries).
    void RowNumbers(int i, std::int64_t* out) const;

private:
    std::int64_t pnum_ = 1;
    int rows_ = 0, cols_ = 0;
    bool full_ = true;
    std::size_t words_ = 0;
    std::vector<std::uint64_t> bits_;      // a row's bits start on a whole word
    std::vector<std::int64_t> rowStart_;   // points before each row
};

// Calls f for every quadrilateral of the surface whose points are points
// (table order, one per mesh of job; a mesh that keeps no cell has an empty
// one), in runs, numbered from 1. The order and the grid coordinates are
// those of ForEachQuad above, over kept cells: mesh by mesh in table order the
// seam to the west neighbour, the interior, the seam to the south neighbour
// and the corner; a quadrilateral is written only where its four corners
// hold points. The west neighbour is the mesh of the lattice column next
// west (SurfaceLayout::WestOf), the south one that of the row next south:
// with a step larger than a mesh, seams and corners bridge positions that
// keep no cell. Grid coordinates are the lattice column and row of the
// north-east corner. Returns the number of quadrilaterals.
// beforeMesh, when given, is called with the table index of each mesh before
// its points are used, and of each neighbour before its points are (it may
// wait for them).
std::int64_t ForEachQuad(const Job& job, const SurfaceLayout& layout, const std::vector<MeshPoints>& points,
                         const std::function<void(const QuadRun&)>& f,
                         const std::function<void(std::size_t)>& beforeMesh = {});

// The grid of the whole surface: quadrilateral grid coordinates run from 1
// to columns (x) and 1 to rows (y).
struct QuadGrid {
    std::int64_t columns = 0, rows = 0;
};
QuadGrid SurfaceQuadGrid(const SurfaceLayout& layout);
