// The quadrilaterals of a finished job as the writers use them: the
// quadrilaterals file read and checked once, kept in a spill file, where each
// point lies on the surface's lattice, and the boundary of the surface.
//
// meshjoin numbers the points over the cells that hold a value, so a point's
// place does not follow from its number; it follows from the quadrilaterals.
// The lattice of the surface has columns 0 to X and rows 0 to Y from the
// south-west, X and Y the grid of the whole surface (SurfaceQuadGrid);
// quadrilateral NUMBER GX GY NW SW SE NE has its corners at lattice points
// NW (GX-1, GY), SW (GX-1, GY-1), SE (GX, GY-1) and NE (GX, GY). What the
// files alone can tell is checked, line by line:
//   - the quadrilaterals are numbered 1, 2, 3 ... in order, each field an
//     integer;
//   - every corner is a point of the points file (1 to the point total);
//   - the grid coordinates lie within the grid (GX 1 to X, GY 1 to Y);
//   - no point lies at two lattice points: every quadrilateral has its
//     corners where the earlier ones put them.
// Two quadrilaterals at one grid position stay allowed (a later mesh at a
// position already taken brings its own points there): the first one there
// is the surface at that position. Its corners are the points drawn in a
// picture, and its sides bound the surface.
//
// A side of such a quadrilateral is a boundary edge where the grid position
// across it holds no quadrilateral. Edges on the sides of the grid are named
// by them: south (GY = 1), north (GY = Y), west (GX = 1), east (GX = X); every
// other boundary edge, around holes and missing meshes, is a hole edge. Edges
// run with the surface on their left (counter-clockwise around the surface,
// clockwise around a hole), so the boundary edges form closed loops, and so
// do the hole edges around every hole that no side of the grid cuts.
//
// Memory: one bit per grid position near a quadrilateral and per
// quadrilateral, and 4 bytes per point (8 where the lattice has 2^31 points
// or more, in chunks of 2^16 points), each grown as the quadrilaterals file
// proves them (up to the highest quadrilateral read and the chunks of the
// corners named), never sized by
// the totals the counts file claims. The spill file holds
// 16 bytes per quadrilateral (32 from 2^32 points on) and 40 per boundary
// edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/spill_file.hpp"
#include "writers/surface_text.hpp"
#include "model/surface.hpp"

// Codes of the parts of the surface, as the .vtu's cell data "boundary" and
// the .msh's physical groups of lines give them: the quadrilaterals, then the
// boundary edges by group.
enum BoundaryCode : int { SURFACE = 0, NORTH = 1, SOUTH = 2, EAST = 3, WEST = 4, HOLE = 5 };
constexpr int BOUNDARY_GROUPS = 5;  // NORTH to HOLE

// "surface", "north", "south", "east", "west", "hole".
const char* BoundaryName(int code);

// The most points and quadrilaterals that the surface of job on grid can
// have: one per lattice point and one per grid position, for every mesh at
// the position of the arrangement that the most meshes share.
void SurfaceLimits(const Job& job, const QuadGrid& grid, std::int64_t& points, std::int64_t& quads);

// A quadrilateral as the writers take it.
struct SurfaceQuad {
    std::int64_t number;
    std::int64_t gx, gy;       // grid coordinates
    std::int64_t corner[4];    // north-west, south-west, south-east, north-east
    bool first;                // the first at its grid position
};

// A boundary edge: from one point to the next with the surface on the left,
// and the quadrilateral whose side it is.
struct BoundaryEdge {
    std::int64_t from, to;
    std::int64_t quad, gx, gy;
};

// Which positions of a grid (columns 1 to X, rows 1 to Y) hold a
// quadrilateral. Positions are kept in tiles of TILE x TILE, a bit each, made
// when a quadrilateral first stands in one, and the tiles in groups of
// GROUP, whose table is made when a tile of the group is: an arrangement with
// a few meshes far apart, or declared far larger than its meshes, costs no
// more than its meshes.
class GridOccupancy {
public:
    explicit GridOccupancy(const QuadGrid& grid);

    // Whether (gx, gy) is marked (any values).
    bool Has(std::int64_t gx, std::int64_t gy) const
    {
        if (gx < 1 || gx > columns_ || gy < 1 || gy > rows_) return false;
        const std::size_t t = TileOf(gx, gy);
        const std::unique_ptr<Tile[]>& group = groups_[t / GROUP];
        if (!group) return false;
        const std::uint64_t* tile = group[t % GROUP].get();
        if (!tile) return false;
        const std::size_t bit = BitOf(gx, gy);
        return (tile[bit / 64] >> (bit % 64) & 1) != 0;
    }
    // Marks (gx, gy), within the grid; false when it was marked before.
    bool Mark(std::int64_t gx, std::int64_t gy)
    {
        const std::size_t t = TileOf(gx, gy);
        std::unique_ptr<Tile[]>& group = groups_[t / GROUP];
        if (!group) group = std::make_unique<Tile[]>(GROUP);
        Tile& tile = group[t % GROUP];
        if (!tile) tile = std::make_unique<std::uint64_t[]>(TILE * TILE / 64);  // zeros
        const std::size_t bit = BitOf(gx, gy);
        std::uint64_t& word = tile[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        const bool before = (word & mask) != 0;
        word |= mask;
        return !before;
    }
    // Calls f(gx, gy) for every marked position.
    template <typename F>
    void ForEach(F f) const
    {
        for (std::size_t g = 0; g < groups_.size(); ++g) {
            if (!groups_[g]) continue;
            for (std::size_t k = 0; k < GROUP; ++k) {
                const std::uint64_t* tile = groups_[g][k].get();
                if (!tile) continue;
                const std::int64_t t = static_cast<std::int64_t>(g * GROUP + k);
                const std::int64_t x0 = t % tileColumns_ * TILE + 1, y0 = t / tileColumns_ * TILE + 1;
                for (std::size_t w = 0; w < TILE * TILE / 64; ++w)
                    for (std::uint64_t bits = tile[w]; bits != 0; bits &= bits - 1) {
                        const std::size_t bit = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
                        f(x0 + static_cast<std::int64_t>(bit % TILE), y0 + static_cast<std::int64_t>(bit / TILE));
                    }
            }
        }
    }

    // The boundary edges of the marked positions, as BoundarySides finds
    // them at every marked position, counted by group (NORTH to HOLE, at
    // [code - 1]): a row of a tile at a time.
    void CountBoundary(std::int64_t (&groups)[BOUNDARY_GROUPS]) const;

private:
    using Tile = std::unique_ptr<std::uint64_t[]>;
    static constexpr std::int64_t TILE = 128;
    // The tile at tile column tx and tile row ty (from 0), or none.
    const std::uint64_t* TileAt(std::int64_t tx, std::int64_t ty) const
    {
        if (tx < 0 || ty < 0 || tx >= tileColumns_) return nullptr;
        const std::size_t t = static_cast<std::size_t>(ty * tileColumns_ + tx);
        if (t / GROUP >= groups_.size() || !groups_[t / GROUP]) return nullptr;
        return groups_[t / GROUP][t % GROUP].get();
    }
    static constexpr std::size_t GROUP = 4096;
    std::size_t TileOf(std::int64_t gx, std::int64_t gy) const
    {
        return static_cast<std::size_t>((gy - 1) / TILE * tileColumns_ + (gx - 1) / TILE);
    }
    static std::size_t BitOf(std::int64_t gx, std::int64_t gy)
    {
        return static_cast<std::size_t>((gy - 1) % TILE * TILE + (gx - 1) % TILE);
    }

    std::int64_t columns_, rows_;
    std::int64_t tileColumns_;
    std::vector<std::unique_ptr<Tile[]>> groups_;  // tiles in rows from the south, GROUP at a time
};

// The sides of q, the first quadrilateral at its position, that bound the
// surface of grid (where occupied(gx, gy) says no quadrilateral stands
// across them): emit(code, edge) for each, west, south, east and north side
// in turn, the edge running with the surface on its left and the code its
// group.
template <typename Occupied, typename Emit>
void BoundarySides(const QuadGrid& grid, const Occupied& occupied, const SurfaceQuad& q, Emit emit)
{
    const std::int64_t X = grid.columns, Y = grid.rows;
    const std::int64_t nw = q.corner[0], sw = q.corner[1], se = q.corner[2], ne = q.corner[3];
    if (q.gx == 1 || !occupied(q.gx - 1, q.gy)) emit(q.gx == 1 ? WEST : HOLE, BoundaryEdge{nw, sw, q.number, q.gx, q.gy});
    if (q.gy == 1 || !occupied(q.gx, q.gy - 1)) emit(q.gy == 1 ? SOUTH : HOLE, BoundaryEdge{sw, se, q.number, q.gx, q.gy});
    if (q.gx == X || !occupied(q.gx + 1, q.gy)) emit(q.gx == X ? EAST : HOLE, BoundaryEdge{se, ne, q.number, q.gx, q.gy});
    if (q.gy == Y || !occupied(q.gx, q.gy + 1)) emit(q.gy == Y ? NORTH : HOLE, BoundaryEdge{ne, nw, q.number, q.gx, q.gy});
}

class SurfaceQuads {
public:
    // grid: the grid of the whole surface; points, quads: the totals of the
    // counts file. The spill file is made beside spillBeside (an output) or
    // in the temporary folder, and failures to write it are "Cannot write
    // SPILLBESIDE".
    SurfaceQuads(const QuadGrid& grid, std::int64_t points, std::int64_t quads, const std::string& spillBeside);
    ~SurfaceQuads();
    SurfaceQuads(const SurfaceQuads&) = delete;
    SurfaceQuads& operator=(const SurfaceQuads&) = delete;

    // Reads and checks the quadrilaterals file: its three header lines,
    // quadrilaterals 1 to quads, then its end; then finds the boundary. done
    // receives the number of lines checked now and then. A refusal throws
    // JobError "FILE:LINE: expected ..., found ...".
    void Read(LineReader& in, const std::function<void(std::size_t count)>& done);
    // Instead of Read, for quadrilaterals made by the run itself: each line
    // NUMBER GX GY NW SW SE NE as it is written, numbered from 1 in order, is
    // checked as Read checks it (a refusal names quadsFile and the line it
    // has there), points and quads of the constructor being limits only;
    // then Complete(points) gives the point total and finds the boundary.
    void Add(const std::int64_t (&v)[7], const std::string& quadsFile);
    void Complete(std::int64_t points);

    const QuadGrid& grid() const { return grid_; }
    std::int64_t points() const { return points_; }
    std::int64_t quads() const { return quads_; }

    // After Read. The lattice point (column, row from the south-west) of
    // point (1 to points()) where the first quadrilateral at a position has
    // it as a corner; false for a point that is no such corner.
    bool Shown(std::int64_t point, std::int64_t& column, std::int64_t& row) const
    {
        const std::uint64_t place = places_.Get(point - 1);
        if ((place & places_.ShownBit()) == 0) return false;
        const std::uint64_t index = (place & ~places_.ShownBit()) - 1;
        column = static_cast<std::int64_t>(index % static_cast<std::uint64_t>(grid_.columns + 1));
        row = static_cast<std::int64_t>(index / static_cast<std::uint64_t>(grid_.columns + 1));
        return true;
    }
    // The points that Shown places.
    std::int64_t ShownPoints() const { return shownPoints_; }
    // Whether a quadrilateral stands at grid position (gx, gy) (any values).
    bool Occupied(std::int64_t gx, std::int64_t gy) const { return occupied_.Has(gx, gy); }
    // Boundary edges of a group (NORTH to HOLE), and of all groups.
    std::int64_t EdgeCount(int code) const { return edgeCount_[code - 1]; }
    std::int64_t EdgeTotal() const;

    // After Read, from any thread: the quadrilaterals in file order, in
    // batches; the boundary edges of one group, in the order of their
    // quadrilaterals (and west, south, east, north sides within one).
    void ForEachQuad(const std::function<void(const SurfaceQuad* quads, std::size_t count)>& f) const;
    void ForEachEdge(int code, const std::function<void(const BoundaryEdge* edges, std::size_t count)>& f) const;

private:
    // Lattice places of the points: 0 for none, else the lattice index
    // (row * (X + 1) + column) + 1, with ShownBit set where the first
    // quadrilateral at a position has the point as a corner.
    class Places {
    public:
        void Reset(std::uint64_t latticePoints);
        // 0 for a point never set.
        std::uint64_t Get(std::int64_t i) const
        {
            const std::size_t k = static_cast<std::size_t>(i), c = k >> CHUNK_BITS;
            if (wide_) return c < wide64_.size() && wide64_[c] ? wide64_[c][k & CHUNK_MASK] : 0;
            return c < narrow_.size() && narrow_[c] ? narrow_[c][k & CHUNK_MASK] : 0;
        }
        void Set(std::int64_t i, std::uint64_t v)
        {
            const std::size_t k = static_cast<std::size_t>(i);
            if (wide_) {
                Chunk(wide64_, k >> CHUNK_BITS)[k & CHUNK_MASK] = v;
            } else {
                Chunk(narrow_, k >> CHUNK_BITS)[k & CHUNK_MASK] = static_cast<std::uint32_t>(v);
            }
        }
        std::uint64_t ShownBit() const { return wide_ ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31; }

    private:
        // Chunks of 2^16 points, made (zeros) when a point in them is first
        // set: memory grows with the points, never by more than a chunk, and
        // nothing is copied as it grows.
        static constexpr unsigned CHUNK_BITS = 16;
        static constexpr std::size_t CHUNK_MASK = (std::size_t{1} << CHUNK_BITS) - 1;
        template <typename T>
        static T* Chunk(std::vector<std::unique_ptr<T[]>>& chunks, std::size_t c)
        {
            if (c >= chunks.size()) chunks.resize(c + 1);
            if (!chunks[c]) chunks[c] = std::make_unique<T[]>(CHUNK_MASK + 1);  // zeros
            return chunks[c].get();
        }

        bool wide_ = false;
        std::vector<std::unique_ptr<std::uint32_t[]>> narrow_;
        std::vector<std::unique_ptr<std::uint64_t[]>> wide64_;
    };

    // Checks quadrilateral v, the number-th, of line line of file (whose
    // text, when given, the refusals quote) and keeps it.
    void Check(const std::int64_t (&v)[7], std::int64_t number, const std::string& file, long line,
               std::string_view text);

    // Corner records in the spill file.
    std::size_t RecordBytes() const { return wideCorners_ ? 32 : 16; }
    void FindEdges();

    QuadGrid grid_;
    std::int64_t points_, quads_;
    std::string spillBeside_;
    Places places_;
    GridOccupancy occupied_;
    std::vector<std::uint64_t> first_;     // a bit per quadrilateral: the first at its position
    bool wideCorners_ = false;             // corners stored as 8 bytes
    std::unique_ptr<SpillFile> corners_;
    std::unique_ptr<SpillFile> edges_[BOUNDARY_GROUPS];
    std::int64_t edgeCount_[BOUNDARY_GROUPS] = {};
    std::int64_t added_ = 0;  // quadrilaterals given to Add
    std::int64_t shownPoints_ = 0;
};
