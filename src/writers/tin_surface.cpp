// The adaptive surface gathered, built by tiles and spilled (tin_surface.hpp).
// The lattice is kept on disk by blocks of a tile's lattice squares (their
// south-west corners), each made when a point first falls in it, so a
// lattice of meshes far apart costs disk only where they are, and a tile
// whose block is missing holds no square. Spilled records are the
// process's own bytes (it alone reads them back).
#include "writers/tin_surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/run_stop.hpp"
#include "model/surface_quads.hpp"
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
    Lattice(std::int64_t columns, std::int64_t rows, std::int64_t squares, const std::string& spillBeside)
        : squares_(squares), blocksAcross_((columns + squares - 1) / squares),
          blockOf_(static_cast<std::size_t>(blocksAcross_ * ((rows + squares - 1) / squares)), -1),
          scratch_(spillBeside)
    {
    }

    void Put(std::int64_t column, std::int64_t row, double value, std::int64_t number)
    {
        const std::size_t block = Block(column, row, true);
        const std::uint64_t place = Place(block, column, row);
        if (!run_.empty() && place != runStart_ + run_.size()) Flush();
        if (run_.empty()) runStart_ = place;
        run_.push_back({value, number});
    }
    void Flush()
    {
        if (run_.empty()) return;
        scratch_.Write(runStart_ * sizeof(LatticeRecord), reinterpret_cast<const char*>(run_.data()),
                       run_.size() * sizeof(LatticeRecord));
        run_.clear();
    }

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
            const std::int64_t n = std::min(count, squares_ - column % squares_);
            const std::int64_t block = blockOf_[BlockIndex(column, row)];
            records.assign(static_cast<std::size_t>(n), LatticeRecord{0, 0});
            if (block >= 0)
                scratch_.Read(Place(static_cast<std::size_t>(block), column, row) * sizeof(LatticeRecord),
                              reinterpret_cast<char*>(records.data()), static_cast<std::size_t>(n) * sizeof(LatticeRecord));
            for (std::int64_t k = 0; k < n; ++k) {
                const LatticeRecord& r = records[static_cast<std::size_t>(k)];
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
    std::size_t Block(std::int64_t column, std::int64_t row, bool make)
    {
        std::int64_t& block = blockOf_[BlockIndex(column, row)];
        if (block < 0 && make) block = blocks_++;
        return static_cast<std::size_t>(block);
    }
    std::uint64_t Place(std::size_t block, std::int64_t column, std::int64_t row) const
    {
        return static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(squares_ * squares_) +
               static_cast<std::uint64_t>((row % squares_) * squares_ + column % squares_);
    }

    std::int64_t squares_, blocksAcross_;
    std::vector<std::int64_t> blockOf_;  // by block place: its number on disk, -1 for none
    std::int64_t blocks_ = 0;
    ScratchFile scratch_;
    std::vector<LatticeRecord> run_;
    std::uint64_t runStart_ = 0;
};

TinSurface::TinSurface(const ExportContext& context, const std::string& spillBeside, std::int64_t tileSquares)
    : context_(context), spillBeside_(spillBeside), tileSquares_(tileSquares), points_(spillBeside)
{
    const QuadGrid& grid = context.surface->grid();
    lattice_ = std::make_unique<Lattice>(grid.columns + 1, grid.rows + 1, tileSquares_, spillBeside);
}

TinSurface::~TinSurface() = default;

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
        if (surface.Shown(row.number, column, line)) lattice_->Put(column, line, value, row.number);
    }
    Append(points_, records.data(), count);
}

void TinSurface::Build(double maxError, unsigned workers, bool stlCorners)
{
    lattice_->Flush();
    points_.Seal();
    const QuadGrid& grid = context_.surface->grid();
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

    chosenBefore_.resize(chosenBits_.size());
    for (std::size_t w = 0; w < chosenBits_.size(); ++w) {
        chosenBefore_[w] = chosen_;
        chosen_ += __builtin_popcountll(chosenBits_[w]);
    }
    // The chosen points' records, in the order of their numbers.
    chosenPoints_ = std::make_unique<SpillFile>(spillBeside_);
    if (stlCorners) stl_.reserve(static_cast<std::size_t>(3 * chosen_));
    const double unit = context_.XyMetres();
    std::int64_t number = 0;
    std::vector<PlacedPoint> kept;
    ReadRecords<PointRecord>(points_, gathered_, [&](const PointRecord* records, std::size_t count) {
        kept.clear();
        for (std::size_t i = 0; i < count; ++i) {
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
    chosenPoints_->Seal();
}

std::int64_t TinSurface::EdgeTotal() const
{
    std::int64_t total = 0;
    for (std::int64_t n : edges_) total += n;
    return total;
}

std::int64_t TinSurface::Node(std::int64_t number) const
{
    const std::size_t w = static_cast<std::size_t>(number / 64);
    const std::uint64_t below = chosenBits_[w] & ((std::uint64_t{1} << (number % 64)) - 1);
    return chosenBefore_[w] + __builtin_popcountll(below) + 1;
}

void TinSurface::ForEachPoint(const std::function<void(const PlacedPoint* points, std::size_t count)>& f) const
{
    ReadRecords<PlacedPoint>(*chosenPoints_, chosen_, f);
}

void TinSurface::ForEachTriangle(const std::function<void(const Triangle* triangles, std::size_t count)>& f) const
{
    ReadRecords<Triangle>(*triangleSpill_, triangles_, f);
}

void TinSurface::ForEachEdge(int code, const std::function<void(const Edge* edges, std::size_t count)>& f) const
{
    ReadRecords<Edge>(*edgeSpill_[code - 1], edges_[code - 1], f);
}
