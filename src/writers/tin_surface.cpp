// The adaptive surface gathered, built by tiles and spilled (tin_surface.hpp).
// The lattice is kept on disk by blocks of a tile's lattice squares (their
// south-west corners), each made when a point first falls in it, so a
// lattice of meshes far apart costs disk only where they are, and a tile
// whose block is missing holds no square. Spilled records are the
// process's own bytes (it alone reads them back).
#include "writers/tin_surface.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/run_stop.hpp"
#include "model/surface_quads.hpp"
#include "base/job_error.hpp"
#include "model/tin.hpp"
#include "model/tin_refine.hpp"
#include "model/tin_tiles.hpp"

namespace {

// A lattice point's record on disk: its elevation value as written (0.1 m)
// and its number (0 where none).
struct LatticeRecord {
    double value;
    std::int64_t number;
};
// A point's record: x, y and the value, as the points file reads them.
struct PointRecord {
    double x, y, value;
};

// Records of a sealed spill file in order, a few thousand at a time.
template <typename Record, typename F>
void ReadRecords(const SpillFile& spill, std::int64_t count, F f)
{
    // A stop is noticed between chunks, so at most 8192 records are handled after one is asked
    // for. A count of 20000 arrives as 8192, 8192 and 3616 records, and a count of 0 never calls
    // f.
    constexpr std::int64_t CHUNK = 8192;
    std::vector<Record> records(static_cast<std::size_t>(std::min(count, CHUNK)));
    for (std::int64_t first = 0; first < count; first += CHUNK) {
        ThrowIfStopped();
        const std::size_t n = static_cast<std::size_t>(std::min(CHUNK, count - first));
        spill.Read(static_cast<std::uint64_t>(first) * sizeof(Record), reinterpret_cast<char*>(records.data()),
                   n * sizeof(Record));
        f(records.data(), n);
    }
}

// Copies the records' raw bytes, so Record must be a type that memcpy may copy and that holds no
// pointers to owned data. Each piece of at most 4096 records is reserved, filled and committed
// before the next; a count of 0 leaves the spill as it was.
template <typename Record>
void Append(SpillFile& spill, const Record* records, std::size_t count)
{
    constexpr std::size_t CHUNK = 4096;
    for (std::size_t i = 0; i < count; i += CHUNK) {
        const std::size_t n = std::min(CHUNK, count - i) * sizeof(Record);
        char* p = spill.Reserve(n);
        std::memcpy(p, records + i, n);
        spill.Commit(p + n);
    }
}

}  // namespace

// The lattice on disk, written in runs of consecutive lattice points of a
// row as the points arrive, read by rows as the tiles ask.
class TinSurface::Lattice {
public:
    // Both block counts round up, so a last, partly used block still has its place: 1001 columns
    // with squares of 256 need (1001 + 255) / 256 = 4 blocks across. Nothing is written here, as
    // every block starts as -1.
    Lattice(std::int64_t columns, std::int64_t rows, std::int64_t squares, const std::string& spillBeside)
        : squares_(squares), blocksAcross_((columns + squares - 1) / squares),
          blockOf_(static_cast<std::size_t>(blocksAcross_ * ((rows + squares - 1) / squares)), -1),
          scratch_(spillBeside)
    {
    }

    // Gathers neighbouring points into one write. A point that does not directly follow the
    // waiting run on disk, as at a gap or on entering another block, first flushes that run. The
    // last run stays in memory until Flush, so Read must not be used before it.
    void Put(std::int64_t column, std::int64_t row, double value, std::int64_t number)
    {
        const std::size_t block = Block(column, row, true);
        const std::uint64_t place = Place(block, column, row);
        if (!run_.empty() && place != runStart_ + run_.size()) Flush();
        if (run_.empty()) runStart_ = place;
        run_.push_back({value, number});
    }
    // Read looks only at the scratch file, so this has to follow the last Put; Build calls it
    // before anything else. With nothing waiting it does nothing.
    void Flush()
    {
        if (run_.empty()) return;
        scratch_.Write(runStart_ * sizeof(LatticeRecord), reinterpret_cast<const char*>(run_.data()),
                       run_.size() * sizeof(LatticeRecord));
        run_.clear();
    }

    // Takes a block's column and row, not a lattice point's. Build passes tile positions straight
    // in, which holds only because the blocks and the tiles are both made with tileSquares_.
    bool Made(std::int64_t blockColumn, std::int64_t blockRow) const
    {
        return blockOf_[static_cast<std::size_t>(blockRow * blocksAcross_ + blockColumn)] >= 0;
    }

    // count points of row from column on: values in metres (NaN for none)
    // and numbers (-1 for none). From any thread.
    void Read(std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id) const
    {
        std::vector<LatticeRecord> records;
        while (count > 0) {
            // A row is contiguous on disk only within a block, so each read stops at the block's
            // east edge. With blocks of 256, 20 points from column 250 on are read as 6 and then
            // 14.
            const std::int64_t n = std::min(count, squares_ - column % squares_);
            const std::int64_t block = blockOf_[BlockIndex(column, row)];
            // Zeroed records stand for "no point", so a block that was never made needs no read
            // and comes out as NaN and -1.
            records.assign(static_cast<std::size_t>(n), LatticeRecord{0, 0});
            if (block >= 0)
                scratch_.Read(Place(static_cast<std::size_t>(block), column, row) * sizeof(LatticeRecord),
                              reinterpret_cast<char*>(records.data()), static_cast<std::size_t>(n) * sizeof(LatticeRecord));
            for (std::int64_t k = 0; k < n; ++k) {
                const LatticeRecord& r = records[static_cast<std::size_t>(k)];
                // The number decides whether there is a point, not the value, since 0 is a valid
                // elevation. Values are tenths of a metre: 123 becomes 12.3.
                z[k] = r.number > 0 ? r.value / 10.0 : std::numeric_limits<double>::quiet_NaN();
                id[k] = r.number > 0 ? r.number : -1;
            }
            z += n;
            id += n;
            column += n;
            count -= n;
        }
    }

private:
    std::size_t BlockIndex(std::int64_t column, std::int64_t row) const
    {
        return static_cast<std::size_t>((row / squares_) * blocksAcross_ + column / squares_);
    }
    // Blocks are numbered in the order they are first touched, not by where they lie, so the file
    // grows by one block's worth of places only for blocks that hold a point.
    std::size_t Block(std::int64_t column, std::int64_t row, bool make)
    {
        std::int64_t& block = blockOf_[BlockIndex(column, row)];
        if (block < 0 && make) block = blocks_++;
        return static_cast<std::size_t>(block);
    }
    // Counted in records, not bytes; callers multiply by the record size. With squares of 256,
    // column 300 and row 5 in block 2 give 2 * 65536 + 5 * 256 + 44 = 132396.
    std::uint64_t Place(std::size_t block, std::int64_t column, std::int64_t row) const
    {
        return static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(squares_ * squares_) +
               static_cast<std::uint64_t>((row % squares_) * squares_ + column % squares_);
    }

    // blocksAcross_ has to stay declared before blockOf_, whose size is computed from it in the
    // constructor's initializers.
    std::int64_t squares_, blocksAcross_;
    std::vector<std::int64_t> blockOf_;  // by block place: its number on disk, -1 for none
    std::int64_t blocks_ = 0;
    ScratchFile scratch_;
    std::vector<LatticeRecord> run_;
    // The place, in records, of run_'s first entry; it means something only while run_ is not
    // empty.
    std::uint64_t runStart_ = 0;
};

// The lattice holds the corners of the grid's cells, hence one more column and one more row than
// the grid has.
TinSurface::TinSurface(const ExportContext& context, const std::string& spillBeside, std::int64_t tileSquares)
    : context_(context), spillBeside_(spillBeside), tileSquares_(tileSquares), points_(spillBeside)
{
    const QuadGrid& grid = context.surface->grid();
    lattice_ = std::make_unique<Lattice>(grid.columns + 1, grid.rows + 1, tileSquares_, spillBeside);
}

// Defined here, where Lattice is a complete type, because destroying lattice_ needs its
// definition.
TinSurface::~TinSurface() = default;

// Points must arrive numbered 1, 2, 3 and so on without a gap, across calls as well as within one.
// The records in points_ carry no number, so their order is the only thing that later tells which
// point each one is.
void TinSurface::Gather(const PointRow* rows, std::size_t count)
{
    const SurfaceQuads& surface = *context_.surface;
    std::vector<PointRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PointRow& row = rows[i];
        if (row.number != ++gathered_) throw std::logic_error("the adaptive surface was fed points out of order");
        const double value = row.value.Value();
        records[i] = {row.x.Value(), row.y.Value(), value};
        std::int64_t column = 0, line = 0;
        // A point that is not shown stays out of the lattice and so cannot become a corner, but
        // its record is still kept in points_, or the numbers of all later points would shift.
        if (surface.Shown(row.number, column, line)) lattice_->Put(column, line, value, row.number);
    }
    Append(points_, records.data(), count);
}

// To be called once, after the last Gather: the totals only grow, and points_ is sealed here. A
// positive angle takes the whole lattice into memory and ignores workers; otherwise it is built
// tile by tile. Both ways fill the chosen bits and the spills and end in KeepChosen, which the
// reading methods depend on.
void TinSurface::Build(double maxError, unsigned workers, bool stlCorners)
{
    lattice_->Flush();
    points_.Seal();
    if (context_.resolved.tin.angle > 0) {
        BuildRefined(maxError, context_.resolved.tin.angle, stlCorners);
        return;
    }
    const QuadGrid& grid = context_.surface->grid();
    // One bit for each number from 0 to gathered_, with bit 0 unused. The extra word is needed
    // when gathered_ is a multiple of 64: point 64 is bit 0 of word 1.
    chosenBits_.assign(static_cast<std::size_t>(gathered_ / 64 + 1), 0);
    triangleSpill_ = std::make_unique<SpillFile>(spillBeside_);
    for (auto& spill : edgeSpill_) spill = std::make_unique<SpillFile>(spillBeside_);

    TinTiling tiling;
    tiling.columns = grid.columns + 1;
    tiling.rows = grid.rows + 1;
    tiling.maxError = maxError;
    tiling.tileSquares = tileSquares_;
    tiling.workers = workers;
    tiling.read = [this](std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id) {
        lattice_->Read(row, column, count, z, id);
    };
    tiling.mayHold = [this](std::int64_t tx, std::int64_t ty) { return lattice_->Made(tx, ty); };
    // Changes the bits, spills and totals without a lock, so it counts on tiles being handed over
    // one at a time. A corner shared by several triangles or tiles just sets the same bit again,
    // so it is kept once.
    BuildTinTiles(tiling, [this](TinTile& tile) {
        for (const auto& t : tile.triangles)
            for (std::int64_t number : t) chosenBits_[static_cast<std::size_t>(number / 64)] |= std::uint64_t{1} << (number % 64);
        Append(*triangleSpill_, tile.triangles.data(), tile.triangles.size());
        triangles_ += static_cast<std::int64_t>(tile.triangles.size());
        for (int g = 0; g < 5; ++g) {
            Append(*edgeSpill_[g], tile.edges[g].data(), tile.edges[g].size());
            edges_[g] += static_cast<std::int64_t>(tile.edges[g].size());
        }
        worst_ = std::max(worst_, tile.worst);
    });
    triangleSpill_->Seal();
    for (auto& spill : edgeSpill_) spill->Seal();
    KeepChosen(stlCorners, {});
}

// Turns the chosen bits into a numbering without gaps and copies the chosen points' records in
// that order, then puts the added points behind them. The bits must be final by now, since
// chosenBefore_ is not updated afterwards.
void TinSurface::KeepChosen(bool stlCorners, const std::vector<PlacedPoint>& added)
{
    chosenBefore_.resize(chosenBits_.size());
    for (std::size_t w = 0; w < chosenBits_.size(); ++w) {
        // The chosen points in all words before w, so that Node need count within one word only.
        // Words with 3, 0 and 5 bits set give 0, 3 and 3, and chosen_ ends at 8.
        chosenBefore_[w] = chosen_;
        chosen_ += __builtin_popcountll(chosenBits_[w]);
    }
    // The chosen points' records, in the order of their numbers.
    chosenPoints_ = std::make_unique<SpillFile>(spillBeside_);
    // Three floats a point, in the same order as chosenPoints_, so a point's place from Node, less
    // one, times three finds its coordinates.
    if (stlCorners) stl_.reserve(static_cast<std::size_t>(3 * chosen_));
    const double unit = context_.XyMetres();
    std::int64_t number = 0;
    std::vector<PlacedPoint> kept;
    ReadRecords<PointRecord>(points_, gathered_, [&](const PointRecord* records, std::size_t count) {
        kept.clear();
        for (std::size_t i = 0; i < count; ++i) {
            // Counted for every record, chosen or not, because the number is known only from the
            // record's position.
            ++number;
            if ((chosenBits_[static_cast<std::size_t>(number / 64)] >> (number % 64) & 1) == 0) continue;
            const PointRecord& r = records[i];
            kept.push_back({number, r.x, r.y, context_.Z(r.value), r.value / 10.0});
            if (stlCorners) {
                stl_.push_back(static_cast<float>(records[i].x * unit));
                stl_.push_back(static_cast<float>(records[i].y * unit));
                stl_.push_back(static_cast<float>(records[i].value / 10.0));
            }
        }
        Append(*chosenPoints_, kept.data(), kept.size());
    });
    // Taken before the added points are counted in: Node needs to know where the lattice's own
    // points end.
    latticeChosen_ = chosen_;
    Append(*chosenPoints_, added.data(), added.size());
    if (stlCorners)
        for (const PlacedPoint& p : added) {
            stl_.push_back(static_cast<float>(p.x * unit));
            stl_.push_back(static_cast<float>(p.y * unit));
            stl_.push_back(static_cast<float>(p.metres));
        }
    chosen_ += static_cast<std::int64_t>(added.size());
    chosenPoints_->Seal();
}

std::int64_t TinSurface::EdgeTotal() const
{
    std::int64_t total = 0;
    for (std::int64_t n : edges_) total += n;
    return total;
}

// The place, from 1, of a point in the order ForEachPoint gives. With points 3, 64 and 70 chosen,
// point 70 is in word 1: one chosen before that word, one below it within the word (64), so 1 + 1
// + 1 = 3. The number must be a chosen or an added point's; for another it gives no usable place.
std::int64_t TinSurface::Node(std::int64_t number) const
{
    // Added points have no bits; they follow the chosen ones in order. With 100 points gathered
    // and 3 of them chosen, number 102 is at 3 + 2 = 5.
    if (number > gathered_) return latticeChosen_ + (number - gathered_);
    const std::size_t w = static_cast<std::size_t>(number / 64);
    const std::uint64_t below = chosenBits_[w] & ((std::uint64_t{1} << (number % 64)) - 1);
    return chosenBefore_[w] + __builtin_popcountll(below) + 1;
}

void TinSurface::ForEachPoint(const std::function<void(const PlacedPoint* points, std::size_t count)>& f) const
{
    ReadRecords<PlacedPoint>(*chosenPoints_, chosen_, f);
}

// Corners are point numbers, not places among the kept points; Node converts them.
void TinSurface::ForEachTriangle(const std::function<void(const Triangle* triangles, std::size_t count)>& f) const
{
    ReadRecords<Triangle>(*triangleSpill_, triangles_, f);
}

// Codes count from 1, while the spills and totals are indexed from 0.
void TinSurface::ForEachEdge(int code, const std::function<void(const Edge* edges, std::size_t count)>& f) const
{
    ReadRecords<Edge>(*edgeSpill_[code - 1], edges_[code - 1], f);
}

// ---- With a smallest angle: the whole lattice, refined --------------------

namespace {

// The most lattice points refined in one piece: 16 bytes each, whether they
// hold a point or not, and the triangulation over them, about 575 bytes a
// lattice point in all where every cell is a point (noise), so that a full
// 5 m zip refines in under 2 GB.
constexpr std::int64_t MOST_REFINED_LATTICE_POINTS = std::int64_t{1} << 22;

// The edges of the triangles that no other triangle shares, by group, each
// running with the surface on its left; corners as the triangles name them,
// placed on the lattice (column, row) by at.
using CornerEdge = std::pair<std::int64_t, std::int64_t>;
// Two triangles wound the same way run along a shared edge in opposite directions, so an edge is
// on the boundary when its reverse is absent. Triangles 1 2 3 and 3 2 4 share 2-3 and 3-2, which
// leaves 1-2, 3-1, 2-4 and 4-3. This relies on all triangles having the same winding.
template <typename At>
void BoundaryOf(const std::vector<std::array<std::int64_t, 3>>& triangles, std::int64_t columns, std::int64_t rows,
                const At& at, std::vector<CornerEdge> (&groups)[BOUNDARY_GROUPS])
{
    std::vector<CornerEdge> edges;
    edges.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (int i = 0; i < 3; ++i) edges.emplace_back(t[i], t[(i + 1) % 3]);
    // Needed by the binary search below; it also fixes the order of the edges within each group.
    std::sort(edges.begin(), edges.end());
    const double north = static_cast<double>(rows - 1), east = static_cast<double>(columns - 1);
    for (const CornerEdge& e : edges) {
        if (std::binary_search(edges.begin(), edges.end(), CornerEdge{e.second, e.first})) continue;
        const auto [c0, r0] = at(e.first);
        const auto [c1, r1] = at(e.second);
        // Both ends must lie on the same outer side, compared exactly, with row 0 in the south. An
        // edge from the north side to the east side, or one around cells without a value,
        // therefore counts as HOLE.
        const int code = r0 == north && r1 == north ? NORTH
                         : r0 == 0 && r1 == 0       ? SOUTH
                         : c0 == east && c1 == east ? EAST
                         : c0 == 0 && c1 == 0       ? WEST
                                                    : HOLE;
        groups[code - 1].push_back(e);
    }
}

// How many times a column step is as long as a row step in the plane, over
// the whole lattice (the shape the smallest angle is measured on).
double CellAspect(std::int64_t columns, std::int64_t rows, const std::vector<std::int64_t>& numberAt,
                  const std::vector<PointRecord>& points)
{
    double across = 0, up = 0;
    std::int64_t acrossCount = 0, upCount = 0;
    const auto step = [&](std::int64_t a, std::int64_t b) {
        const PointRecord &p = points[static_cast<std::size_t>(a)], &q = points[static_cast<std::size_t>(b)];
        return std::hypot(q.x - p.x, q.y - p.y);
    };
    // Looking only east and north measures each pair of neighbours once. Pairs with a missing
    // point are left out of both the sum and the count, so gaps do not distort the means.
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const std::int64_t here = numberAt[static_cast<std::size_t>(r * columns + c)];
            if (here <= 0) continue;
            if (c + 1 < columns) {
                const std::int64_t east = numberAt[static_cast<std::size_t>(r * columns + c + 1)];
                if (east > 0) across += step(here, east), ++acrossCount;
            }
            if (r + 1 < rows) {
                const std::int64_t north = numberAt[static_cast<std::size_t>((r + 1) * columns + c)];
                if (north > 0) up += step(here, north), ++upCount;
            }
        }
    // Without a usable step in both directions there is no ratio, so cells count as square; the
    // negated comparisons also catch NaN. Otherwise a mean step of 60 across and 100 up gives 0.6.
    if (acrossCount == 0 || upCount == 0 || !(across > 0) || !(up > 0)) return 1;
    return (across / static_cast<double>(acrossCount)) / (up / static_cast<double>(upCount));
}

}  // namespace

// Corners have two namings here. The triangulation names a lattice point by its place, row *
// columns + column, and added point k by size + k; the spills hold point numbers, with the added
// ones following gathered_. numberOf leads from the first to the second.
void TinSurface::BuildRefined(double maxError, double angle, bool stlCorners)
{
    const QuadGrid& grid = context_.surface->grid();
    const std::int64_t columns = grid.columns + 1, rows = grid.rows + 1;
    // Divides rather than multiplies, so the test itself cannot overflow. With 2000 rows, 4194304
    // / 2000 allows at most 2097 columns. It comes before the arrays below are allocated.
    if (columns > MOST_REFINED_LATTICE_POINTS / rows)
        throw JobError::Refusal(context_.jobName, context_.resolved.tin.line,
                                "expected a surface of at most " + std::to_string(MOST_REFINED_LATTICE_POINTS) +
                                    " lattice points for tin with an angle",
                                std::to_string(columns) + " x " + std::to_string(rows));
    const std::int64_t size = columns * rows;
    std::vector<double> z(static_cast<std::size_t>(size));
    std::vector<std::int64_t> numberAt(static_cast<std::size_t>(size));
    for (std::int64_t r = 0; r < rows; ++r) lattice_->Read(r, 0, columns, &z[static_cast<std::size_t>(r * columns)], &numberAt[static_cast<std::size_t>(r * columns)]);
    std::vector<PointRecord> points(static_cast<std::size_t>(gathered_ + 1));  // by number
    std::size_t number = 0;
    ReadRecords<PointRecord>(points_, gathered_, [&](const PointRecord* records, std::size_t count) {
        // Numbers start at 1, so entry 0 stays unused and a point's number indexes its record
        // directly.
        for (std::size_t i = 0; i < count; ++i) points[++number] = records[i];
    });

    const TinLattice lattice{columns, rows, z.data()};
    const RefinedTin tin =
        RefineTin(lattice, BuildTin(lattice, maxError), maxError, angle, CellAspect(columns, rows, numberAt, points));
    worst_ = tin.worst;
    // An added point: numbered on from the last point, placed by the
    // bilinear interpolation of its square's corners as the outputs hold
    // them.
    std::vector<PlacedPoint> added;
    for (std::size_t k = 0; k < tin.added.size(); ++k) {
        const TinAddedPoint& a = tin.added[k];
        // South-west, south-east, north-west and north-east, in step with the weights, which add
        // up to 1: u = 0.25 and v = 0.5 give 0.375, 0.125, 0.375 and 0.125. All four corners must
        // hold a point, as a missing one has number -1 and no record.
        const std::int64_t corners[4] = {a.square, a.square + 1, a.square + columns, a.square + columns + 1};
        const double weights[4] = {(1 - a.u) * (1 - a.v), a.u * (1 - a.v), (1 - a.u) * a.v, a.u * a.v};
        // The height in metres is the refinement's own, while x, y and the output's z start at 0
        // and are summed up from the corners.
        PlacedPoint p{gathered_ + static_cast<std::int64_t>(k) + 1, 0, 0, 0, a.z};
        for (int i = 0; i < 4; ++i) {
            const PointRecord& q = points[static_cast<std::size_t>(numberAt[static_cast<std::size_t>(corners[i])])];
            p.x += weights[i] * q.x;
            p.y += weights[i] * q.y;
            p.z += weights[i] * context_.Z(q.value);
        }
        added.push_back(p);
    }
    // With a lattice of 12 places and 10 points gathered, corner 13 is the second added point and
    // gets number 10 + 1 + 1 = 12.
    const auto numberOf = [&](std::int64_t corner) {
        return corner >= size ? gathered_ + (corner - size) + 1 : numberAt[static_cast<std::size_t>(corner)];
    };

    chosenBits_.assign(static_cast<std::size_t>(gathered_ / 64 + 1), 0);
    // These index numberAt, so they are lattice places only; added points get no bit and reach
    // KeepChosen through its second argument.
    for (std::int64_t v : tin.vertices) {
        const std::int64_t n = numberAt[static_cast<std::size_t>(v)];
        chosenBits_[static_cast<std::size_t>(n / 64)] |= std::uint64_t{1} << (n % 64);
    }
    triangleSpill_ = std::make_unique<SpillFile>(spillBeside_);
    std::vector<Triangle> triangles;
    for (const auto& t : tin.triangles) triangles.push_back({numberOf(t[0]), numberOf(t[1]), numberOf(t[2])});
    Append(*triangleSpill_, triangles.data(), triangles.size());
    triangles_ = static_cast<std::int64_t>(triangles.size());
    triangleSpill_->Seal();
    std::vector<CornerEdge> groups[BOUNDARY_GROUPS];
    // Works on the triangulation's own corners, since a position on the lattice follows from them
    // and not from point numbers. With 5 columns, place 13 is column 3, row 2. The edges are
    // renamed to point numbers only when spilled.
    BoundaryOf(
        tin.triangles, columns, rows,
        [&](std::int64_t v) {
            if (v >= size) {
                const TinAddedPoint& a = tin.added[static_cast<std::size_t>(v - size)];
                return std::pair<double, double>{a.column, a.row};
            }
            return std::pair<double, double>{static_cast<double>(v % columns), static_cast<double>(v / columns)};
        },
        groups);
    for (int g = 0; g < BOUNDARY_GROUPS; ++g) {
        edgeSpill_[g] = std::make_unique<SpillFile>(spillBeside_);
        std::vector<Edge> edges;
        for (const CornerEdge& e : groups[g]) edges.emplace_back(numberOf(e.first), numberOf(e.second));
        Append(*edgeSpill_[g], edges.data(), edges.size());
        edges_[g] = static_cast<std::int64_t>(edges.size());
        edgeSpill_[g]->Seal();
    }
    KeepChosen(stlCorners, added);
}
