// The adaptive surface by tiles (tin_tiles.hpp): each tile read with a
// border of one lattice point around it (the squares beyond its shared
// lines), its shared lines' fixed points found, triangulated by BuildTin,
// and handed over in tile order from a window of tiles built side by side.
#include "model/tin_tiles.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>

#include "base/run_stop.hpp"
#include "base/tasks.hpp"
#include "model/surface_quads.hpp"
#include "model/tin.hpp"

namespace {

std::int64_t TilesAlong(std::int64_t points, std::int64_t squares)
{
    return std::max<std::int64_t>(1, (points - 1 + squares - 1) / squares);
}

// A tile's lattice points and the ring of points around it, as read.
class TileArea {
public:
    TileArea(const TinTiling& tiling, std::int64_t tx, std::int64_t ty)
        : columns_(tiling.columns), rows_(tiling.rows)
    {
        const std::int64_t s = tiling.tileSquares;
        c0 = tx * s;
        r0 = ty * s;
        c1 = std::min(c0 + s, columns_ - 1);
        r1 = std::min(r0 + s, rows_ - 1);
        if (c1 < c0) c1 = c0;
        if (r1 < r0) r1 = r0;
        width_ = c1 - c0 + 3;
        const std::int64_t height = r1 - r0 + 3;
        z_.assign(static_cast<std::size_t>(width_ * height), std::numeric_limits<double>::quiet_NaN());
        id_.assign(z_.size(), -1);
        const std::int64_t first = std::max<std::int64_t>(c0 - 1, 0), last = std::min(c1 + 1, columns_ - 1);
        for (std::int64_t r = std::max<std::int64_t>(r0 - 1, 0); r <= std::min(r1 + 1, rows_ - 1); ++r) {
            const std::size_t at = Index(first, r);
            tiling.read(r, first, last - first + 1, z_.data() + at, id_.data() + at);
        }
    }

    std::int64_t c0, r0, c1, r1;  // the tile's lattice points, inclusive

    double Z(std::int64_t c, std::int64_t r) const { return z_[Index(c, r)]; }
    std::int64_t Id(std::int64_t c, std::int64_t r) const { return id_[Index(c, r)]; }
    bool Has(std::int64_t c, std::int64_t r) const
    {
        if (c < c0 - 1 || c > c1 + 1 || r < r0 - 1 || r > r1 + 1) return false;
        const double v = Z(c, r);
        return v == v;
    }
    // The square with south-west corner (c, r) is surface.
    bool Square(std::int64_t c, std::int64_t r) const
    {
        return Has(c, r) && Has(c + 1, r) && Has(c, r + 1) && Has(c + 1, r + 1);
    }

private:
    std::size_t Index(std::int64_t c, std::int64_t r) const
    {
        return static_cast<std::size_t>((r - r0 + 1) * width_ + (c - c0 + 1));
    }

    std::int64_t columns_, rows_, width_ = 0;
    std::vector<double> z_;
    std::vector<std::int64_t> id_;
};

// The fixed points of a shared line from k = first to last (lattice
// coordinates along it): z(k) its values, sides(k) the squares of surface
// on its two sides along the unit from k to k + 1 (a bit each). Adds the k
// of each to out.
template <typename Z, typename Sides>
void LinePoints(std::int64_t first, std::int64_t last, double threshold, Z z, Sides sides, std::vector<std::int64_t>& out)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (std::int64_t start = first; start < last;) {
        const int s = sides(start);
        std::int64_t end = start + 1;
        while (end < last && sides(end) == s) ++end;
        if (s != 0) {
            out.push_back(start);
            out.push_back(end);
            spans.emplace_back(start, end);
        }
        start = end;
    }
    // Within each stretch, the point farthest from the segment between the
    // points kept around it, until none is beyond the bound (of equal
    // errors the first).
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        const double za = z(a), zb = z(b), length = static_cast<double>(b - a);
        double worst = threshold;
        std::int64_t at = -1;
        for (std::int64_t k = a + 1; k < b; ++k) {
            const double line = (za * static_cast<double>(b - k) + zb * static_cast<double>(k - a)) / length;
            const double error = std::fabs(z(k) - line);
            if (error > worst) {
                worst = error;
                at = k;
            }
        }
        if (at < 0) continue;
        out.push_back(at);
        spans.emplace_back(a, at);
        spans.emplace_back(at, b);
    }
}

// The lattice points of tile (tx, ty).
std::size_t TilePoints(const TinTiling& tiling, std::int64_t tx, std::int64_t ty)
{
    const std::int64_t s = tiling.tileSquares;
    const std::int64_t w = std::min(tx * s + s, tiling.columns - 1) - tx * s + 1, h = std::min(ty * s + s, tiling.rows - 1) - ty * s + 1;
    return static_cast<std::size_t>(std::max<std::int64_t>(w, 1) * std::max<std::int64_t>(h, 1));
}
// The bytes a lattice point of a tile takes before its triangulation grows:
// its value and id as read (with their ring), and its value again as the
// builder reads it and in the builder's arena.
constexpr std::size_t AREA_BYTES_PER_POINT = 40;

// Builds tile (tx, ty), telling held about the bytes its build holds as
// it grows.
TinTile BuildTile(const TinTiling& tiling, std::int64_t tx, std::int64_t ty, const std::function<void(std::size_t)>& held)
{
    const TileArea area(tiling, tx, ty);
    TinTile tile;
    tile.column = tx;
    tile.row = ty;
    const std::int64_t w = area.c1 - area.c0 + 1, h = area.r1 - area.r0 + 1;
    TinFixed fixed;
    fixed.west = tx > 0;
    fixed.south = ty > 0;
    fixed.east = tx + 1 < TinTileColumns(tiling);
    fixed.north = ty + 1 < TinTileRows(tiling);
    const double threshold = TinThreshold(tiling.maxError);
    const auto local = [&](std::int64_t c, std::int64_t r) { return (r - area.r0) * w + (c - area.c0); };
    std::vector<std::int64_t> along;
    for (const std::int64_t c : {area.c0, area.c1}) {
        if (!(c == area.c0 ? fixed.west : fixed.east)) continue;
        along.clear();
        LinePoints(area.r0, area.r1, threshold, [&](std::int64_t k) { return area.Z(c, k); },
                   [&](std::int64_t k) { return int{area.Square(c - 1, k)} | int{area.Square(c, k)} << 1; }, along);
        for (std::int64_t k : along) fixed.points.push_back(local(c, k));
    }
    for (const std::int64_t r : {area.r0, area.r1}) {
        if (!(r == area.r0 ? fixed.south : fixed.north)) continue;
        along.clear();
        LinePoints(area.c0, area.c1, threshold, [&](std::int64_t k) { return area.Z(k, r); },
                   [&](std::int64_t k) { return int{area.Square(k, r - 1)} | int{area.Square(k, r)} << 1; }, along);
        for (std::int64_t k : along) fixed.points.push_back(local(k, r));
    }
    std::sort(fixed.points.begin(), fixed.points.end());
    fixed.points.erase(std::unique(fixed.points.begin(), fixed.points.end()), fixed.points.end());

    std::vector<double> z(static_cast<std::size_t>(w * h));
    for (std::int64_t r = area.r0; r <= area.r1; ++r)
        for (std::int64_t c = area.c0; c <= area.c1; ++c) z[static_cast<std::size_t>(local(c, r))] = area.Z(c, r);
    const std::size_t before = AREA_BYTES_PER_POINT * TilePoints(tiling, tx, ty);
    const Tin tin = BuildTin(TinLattice{w, h, z.data()}, tiling.maxError, fixed, [&](std::size_t bytes) { held(before + bytes); });
    tile.worst = tin.worst;

    // Local indices follow the lattice's order, so the builder's order and
    // rotation of the triangles are the lattice's.
    const auto column = [&](std::int64_t v) { return area.c0 + v % w; };
    const auto row = [&](std::int64_t v) { return area.r0 + v / w; };
    const auto id = [&](std::int64_t v) { return area.Id(column(v), row(v)); };
    tile.triangles.reserve(tin.triangles.size());
    for (const auto& t : tin.triangles) tile.triangles.push_back({id(t[0]), id(t[1]), id(t[2])});

    // The edges no other triangle of the tile shares; of those along a
    // shared line, the ones with surface across are the neighbour's.
    using Edge = std::pair<std::int64_t, std::int64_t>;
    std::vector<Edge> edges;
    edges.reserve(tin.triangles.size() * 3);
    for (const auto& t : tin.triangles)
        for (int i = 0; i < 3; ++i) edges.emplace_back(t[i], t[(i + 1) % 3]);
    std::sort(edges.begin(), edges.end());
    for (const Edge& e : edges) {
        if (std::binary_search(edges.begin(), edges.end(), Edge{e.second, e.first})) continue;
        const std::int64_t ca = column(e.first), ra = row(e.first), cb = column(e.second), rb = row(e.second);
        const std::int64_t cmin = std::min(ca, cb), rmin = std::min(ra, rb);
        if (ca == cb && ((ca == area.c0 && fixed.west && area.Square(ca - 1, rmin)) ||
                         (ca == area.c1 && fixed.east && area.Square(ca, rmin))))
            continue;
        if (ra == rb && ((ra == area.r0 && fixed.south && area.Square(cmin, ra - 1)) ||
                         (ra == area.r1 && fixed.north && area.Square(cmin, ra))))
            continue;
        const std::int64_t lastColumn = tiling.columns - 1, lastRow = tiling.rows - 1;
        const int code = ra == lastRow && rb == lastRow         ? NORTH
                         : ra == 0 && rb == 0                   ? SOUTH
                         : ca == lastColumn && cb == lastColumn ? EAST
                         : ca == 0 && cb == 0                   ? WEST
                                                                : HOLE;
        tile.edges[code - 1].emplace_back(id(e.first), id(e.second));
    }
    return tile;
}

// The tiles in hand: built by any worker, handed over in order by the
// calling thread, which builds too while the next tile is not done. At
// most a window of tiles is built ahead of the one handed over next, and a
// tile is begun only while the tiles in hand leave room for it within
// TIN_TILES_BYTES: each tile being built counts as what it holds or as
// much as it was expected to hold when begun, whichever is more (the most a
// tile built before it held; before the first is done, as much as a tile
// where every cell is a point), each built tile as its triangles. Where every cell is a point (noise) a tile
// holds a few hundred MB, so that few are built at once whatever the
// number of workers; on terrain a tile holds tens of MB and every worker
// builds. A tile is always begun where none is being built.
class TileQueue {
public:
    TileQueue(const TinTiling& tiling, std::vector<std::pair<std::int64_t, std::int64_t>> order)
        : tiling_(tiling), order_(std::move(order)), slots_(2 * std::size_t{std::max(1u, tiling.workers)})
    {
    }

    // A worker's loop: builds tiles until none is left or a stop.
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!stopped_ && next_ < order_.size() && !MayBegin()) changed_.wait(lock);
            if (stopped_ || next_ >= order_.size()) return;
            Build(lock);
        }
    }

    void HandOver(const std::function<void(TinTile& tile)>& emit)
    {
        for (std::size_t k = 0; k < order_.size(); ++k) {
            Slot taken;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                Slot& slot = slots_[k % slots_.size()];
                while (!slot.done) {
                    if (next_ < order_.size() && MayBegin()) Build(lock);
                    else changed_.wait(lock);
                }
                taken = std::move(slot);
                slot = Slot{};
                ++handed_;
            }
            changed_.notify_all();
            if (taken.failure) std::rethrow_exception(taken.failure);
            emit(taken.tile);
        }
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        bool done = false, building = false;
        std::size_t bytes = 0;     // held while built, its triangles once built
        std::size_t expected = 0;  // while built: what it was expected to hold when begun
        TinTile tile;
        std::exception_ptr failure;
    };

    // Whether the next tile may be begun (under the lock).
    bool MayBegin() const
    {
        if (next_ >= handed_ + slots_.size()) return false;
        std::size_t inHand = 0;
        bool building = false;
        for (const Slot& slot : slots_) {
            inHand += slot.building ? std::max(slot.bytes, slot.expected) : slot.bytes;
            building = building || slot.building;
        }
        return !building || inHand + Expected(next_) <= TIN_TILES_BYTES;
    }

    // What tile k is expected to hold while built.
    std::size_t Expected(std::size_t k) const
    {
        if (largest_ != 0) return largest_;
        return WORST_BYTES_PER_POINT * TilePoints(tiling_, order_[k].first, order_[k].second);
    }

    // Takes the next tile and builds it, the lock released meanwhile.
    void Build(std::unique_lock<std::mutex>& lock)
    {
        const std::size_t k = next_++;
        Slot& slot = slots_[k % slots_.size()];
        slot.building = true;
        slot.expected = Expected(k);
        std::size_t peak = 0;
        const auto held = [&](std::size_t bytes) {
            peak = std::max(peak, bytes);
            std::lock_guard<std::mutex> inner(mutex_);
            slot.bytes = bytes;
        };
        lock.unlock();
        Slot built;
        try {
            ThrowIfStopped();
            built.tile = BuildTile(tiling_, order_[k].first, order_[k].second, held);
        } catch (...) {
            built.failure = std::current_exception();
        }
        built.done = true;
        built.bytes = built.tile.triangles.capacity() * sizeof(built.tile.triangles[0]);
        for (const auto& edges : built.tile.edges) built.bytes += edges.capacity() * sizeof(edges[0]);
        lock.lock();
        slot = std::move(built);
        largest_ = std::max(largest_, peak);
        changed_.notify_all();
    }

    // A tile where every cell is a point holds about this much a point
    // (noise: its values and ids, and a triangulation of two faces a point:
    // 270 bytes a point measured).
    static constexpr std::size_t WORST_BYTES_PER_POINT = 300;

    const TinTiling& tiling_;
    const std::vector<std::pair<std::int64_t, std::int64_t>> order_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    std::size_t next_ = 0, handed_ = 0;
    std::size_t largest_ = 0;  // the most a tile built so far held
    bool stopped_ = false;
};

}  // namespace

std::int64_t TinTileColumns(const TinTiling& tiling) { return TilesAlong(tiling.columns, tiling.tileSquares); }
std::int64_t TinTileRows(const TinTiling& tiling) { return TilesAlong(tiling.rows, tiling.tileSquares); }

void BuildTinTiles(const TinTiling& tiling, const std::function<void(TinTile& tile)>& emit)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> order;
    for (std::int64_t ty = 0; ty < TinTileRows(tiling); ++ty)
        for (std::int64_t tx = 0; tx < TinTileColumns(tiling); ++tx)
            if (!tiling.mayHold || tiling.mayHold(tx, ty)) order.emplace_back(tx, ty);
    TileQueue queue(tiling, std::move(order));
    TaskGroup workers([&queue] { queue.Stop(); });
    for (unsigned i = 1; i < tiling.workers; ++i) workers.Spawn([&queue] { queue.Work(); });
    try {
        queue.HandOver(emit);
    } catch (...) {
        queue.Stop();
        throw;
    }
    workers.Wait();
}
