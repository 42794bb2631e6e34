// GeoTIFF: the kept lattice of the surface as a raster in the datum's
// geographic CRS, one pixel a lattice point.
//
// The cells of every kind lie on a grid regular in latitude and longitude,
// and a region and a step keep every K-th of them, so the kept lattice is a
// regular raster: its pixel of column j (from the west) and row i (from the
// north) is lattice point (j, Y - i), and its centre is that cell's centre.
// Georeferencing: GeoKeys with the geographic EPSG code of the datum (4301
// Tokyo, 4612 JGD2000, 6668 JGD2011 and JGD2024), RasterPixelIsArea, the tie
// point at the north-west corner of the north-west pixel, the pixel scale K
// cells. Values: Float32 elevations in metres (the points file's 0.1 m units
// divided by ten) at every lattice point that holds a point, lone points
// (on no quadrilateral) included (PointLattice); the no-data value -9999
// (GDAL_NODATA) elsewhere (holes, missing meshes) and where a point's value
// is the no-data value.
//
// Tiles of 256 x 256, deflate with the floating-point predictor, and
// overviews (reduced-resolution subfiles) halving the size until it fits one
// tile, each pixel the mean of the values of the 2 x 2 pixels it covers, so
// that a GIS opens a large grid at once.
//
// Memory does not grow with the surface: the values go to a file without a
// name at their places as the points come (a row's run at a time); where
// the meshes' points place them (the run), each row of tiles of the image is
// encoded as soon as no point to come falls in it (the meshes come in the
// table's order, each mesh's rows from the north), side by side, into a
// further nameless file until the image's tiles are written in order; each
// overview is made from the level above two rows at a time into the same
// file, and the tiles are read back one at a time; libtiff writes the file
// into another nameless file, copied to the output in order at the end. The
// disk they take: 4 bytes a pixel of every level (a sparse file: nothing
// for a lattice's empty stretches) and the file itself. A lattice whose
// levels would take more than TIFF_MOST_BYTES is refused before the run
// (CheckRasterOutputs): a classic TIFF addresses at most 4 GiB.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <geotiff/geo_normalize.h>
#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include "base/job_error.hpp"
#include "model/point_places.hpp"
#include "base/progress.hpp"
#include "base/spill_file.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "writers/surface_writers.hpp"
#include "base/tasks.hpp"

namespace {

constexpr float TIFF_NODATA = -9999.0f;
constexpr std::uint32_t TILE = 256;

// Once in the process, before any TIFF is opened on any thread: libtiff
// reports to the console unless told otherwise (the core prints nothing, its
// failures are the calls' results), and libgeotiff's tag extender is put in
// place. XTIFFClientOpen would install the extender at its first call, which
// is not safe against a second first call on another thread (two writers
// finishing side by side): the extender can become its own parent and merge
// its tags for ever, and a plain TIFFClientOpen meanwhile reads the extender
// as it is written.
void PrepareTiff()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        XTIFFInitialize();
    });
}

// The geographic CRS of a datum, as an EPSG code.
int GeographicEpsg(Datum datum)
{
    switch (datum) {
    case Datum::Tokyo: return 4301;
    case Datum::JGD2000: return 4612;
    case Datum::JGD2011: return 6668;
    case Datum::JGD2024: return 6668;  // no geographic code of its own in the EPSG data yet: JGD2011's
    }
    return 6668;
}

// A stored value: the bits of the Float32 exclusive-or those of the no-data
// value, so that places never written (zeros) read as no data.
std::uint32_t Bits(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}
const std::uint32_t NODATA_BITS = Bits(TIFF_NODATA);
std::uint32_t Stored(float v) { return Bits(v) ^ NODATA_BITS; }
float Value(std::uint32_t stored)
{
    const std::uint32_t bits = stored ^ NODATA_BITS;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// One level of the raster in the values' file: width x height stored values
// row by row from the north, from byte offset on.
struct Level {
    std::uint32_t width = 0, height = 0;
    std::uint64_t offset = 0;
    std::uint64_t End() const { return offset + std::uint64_t{4} * width * height; }
};

// The pixels of level to that the tile of level from at pixel column tx and
// row ty covers (values: its Float32 values, TILE x TILE, no-data beyond the
// level's edges), each the mean of the values among the 2 x 2 it covers
// (no-data where none has one), written at their places in file. A tile's
// edges are even, so its pixels of to need no other tile of from.
void HalveTile(const ScratchFile& file, const std::vector<float>& values, const Level& from, const Level& to,
               std::uint32_t tx, std::uint32_t ty)
{
    const std::uint32_t w = std::min(TILE, from.width - tx), h = std::min(TILE, from.height - ty);
    const std::uint32_t x0 = tx / 2, y0 = ty / 2, ow = (w + 1) / 2, oh = (h + 1) / 2;
    std::vector<std::uint32_t> out(ow);
    for (std::uint32_t y = 0; y < oh; ++y) {
        const std::uint32_t pair = std::min<std::uint32_t>(2, h - 2 * y);
        for (std::uint32_t x = 0; x < ow; ++x) {
            double sum = 0;
            int count = 0;
            for (std::uint32_t dy = 0; dy < pair; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint32_t sx = 2 * x + dx;
                    if (sx >= w) continue;
                    const float v = values[std::size_t{2 * y + dy} * TILE + sx];
                    if (v == TIFF_NODATA) continue;
                    sum += v;
                    ++count;
                }
            out[x] = Stored(count > 0 ? static_cast<float>(sum / count) : TIFF_NODATA);
        }
        file.Write(to.offset + std::uint64_t{4} * (std::uint64_t{y0 + y} * to.width + x0),
                   reinterpret_cast<const char*>(out.data()), std::size_t{4} * ow);
    }
}

// The file libtiff writes, in a nameless file, grown as it writes and seeks.
struct TiffTarget {
    const ScratchFile* file;
    std::uint64_t at = 0, size = 0;
};

tmsize_t TargetRead(thandle_t h, void* data, tmsize_t size)
{
    TiffTarget& t = *static_cast<TiffTarget*>(h);
    const std::uint64_t left = t.at < t.size ? t.size - t.at : 0;
    const std::uint64_t n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
    try {
        t.file->Read(t.at, static_cast<char*>(data), static_cast<std::size_t>(n));
    } catch (const JobError&) {
        return -1;
    }
    t.at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t TargetWrite(thandle_t h, void* data, tmsize_t size)
{
    TiffTarget& t = *static_cast<TiffTarget*>(h);
    try {
        t.file->Write(t.at, static_cast<const char*>(data), static_cast<std::size_t>(size));
    } catch (const JobError&) {
        return -1;
    }
    t.at += static_cast<std::uint64_t>(size);
    t.size = std::max(t.size, t.at);
    return size;
}

toff_t TargetSeek(thandle_t h, toff_t offset, int whence)
{
    TiffTarget& t = *static_cast<TiffTarget*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = t.at;
    else if (whence == SEEK_END) base = t.size;
    t.at = base + offset;
    return t.at;
}

int TargetClose(thandle_t) { return 0; }
toff_t TargetSize(thandle_t h) { return static_cast<TiffTarget*>(h)->size; }
int TargetMap(thandle_t, void**, toff_t*) { return 0; }
void TargetUnmap(thandle_t, void*, toff_t) {}

// The tags that fix a level's layout and encoding.
void SetLevelTags(TIFF* tif, const Level& r)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, TILE);
}

// Encodes tiles of a level exactly as libtiff writes them into the file: on
// a TIFF of its own with the level's tags, whose writes are no file's, the
// bytes it writes for a tile kept (each tile is a predictor and deflate
// stream of its own, so a tile's bytes do not depend on the tiles before).
// One per thread.
class TileEncoder {
public:
    explicit TileEncoder(const Level& r) : values_(std::size_t{TILE} * TILE), stored_(TILE)
    {
        PrepareTiff();
        tif_ = TIFFClientOpen("tile", "w", this, Read, Write, Seek, Close, Size, Map, Unmap);
        if (!tif_) throw std::bad_alloc();
        SetLevelTags(tif_, r);
    }
    ~TileEncoder() { TIFFClose(tif_); }
    TileEncoder(const TileEncoder&) = delete;
    TileEncoder& operator=(const TileEncoder&) = delete;

    // The tile at column tx and row ty (pixels) of level r in file, encoded
    // into out.
    void Encode(const ScratchFile& file, const Level& r, std::uint32_t tx, std::uint32_t ty, std::string& out)
    {
        std::fill(values_.begin(), values_.end(), TIFF_NODATA);
        const std::uint32_t w = std::min(TILE, r.width - tx), h = std::min(TILE, r.height - ty);
        for (std::uint32_t y = 0; y < h; ++y) {
            file.Read(r.offset + std::uint64_t{4} * (std::uint64_t{ty + y} * r.width + tx),
                      reinterpret_cast<char*>(stored_.data()), std::size_t{4} * w);
            for (std::uint32_t x = 0; x < w; ++x) values_[std::size_t{y} * TILE + x] = Value(stored_[x]);
        }
        out.clear();
        capture_ = &out;
        const tmsize_t done = TIFFWriteEncodedTile(tif_, TIFFComputeTile(tif_, tx, ty, 0, 0), values_.data(),
                                                   static_cast<tmsize_t>(values_.size() * sizeof(float)));
        capture_ = nullptr;
        if (done < 0) throw std::bad_alloc();
    }
    // The values of the tile last encoded, TILE x TILE, no-data beyond the
    // level's edges.
    const std::vector<float>& Values() const { return values_; }

private:
    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t h, void* data, tmsize_t size)
    {
        TileEncoder& e = *static_cast<TileEncoder*>(h);
        if (e.capture_) e.capture_->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        e.at_ += static_cast<std::uint64_t>(size);
        e.size_ = std::max(e.size_, e.at_);
        return size;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence)
    {
        TileEncoder& e = *static_cast<TileEncoder*>(h);
        std::uint64_t base = 0;
        if (whence == SEEK_CUR) base = e.at_;
        else if (whence == SEEK_END) base = e.size_;
        e.at_ = base + offset;
        return e.at_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<TileEncoder*>(h)->size_; }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    TIFF* tif_ = nullptr;
    std::string* capture_ = nullptr;  // where a tile's bytes go
    std::uint64_t at_ = 0, size_ = 0;
    std::vector<float> values_;
    std::vector<std::uint32_t> stored_;
};

// Threads that encode tiles, at most.
constexpr std::size_t ENCODERS = 8;

// The most values that one row's run gathers before it is written.
constexpr std::uint32_t RUN = 16384;

class TiffWriter : public ExportWriter {
public:
    TiffWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    void Start() override
    {
        const QuadGrid grid = SurfaceQuadGrid(*context_.layout);
        if (TiffValueBytes(grid.columns + 1, grid.rows + 1) > TIFF_MOST_BYTES)
            throw JobError(out_.name() + ": the surface's lattice is too large for one GeoTIFF");
        Level level;
        level.width = static_cast<std::uint32_t>(grid.columns + 1);
        level.height = static_cast<std::uint32_t>(grid.rows + 1);
        // The image and its overviews, each half the size of the one before,
        // until one tile holds the whole.
        for (;;) {
            LevelTiles& l = levels_.emplace_back();
            l.level = level;
            l.across = (level.width + TILE - 1) / TILE;
            l.down = (level.height + TILE - 1) / TILE;
            l.encoded.assign(std::size_t{l.across} * l.down, EncodedTile{});
            if (levels_.size() > 1) {
                const LevelTiles& from = levels_[levels_.size() - 2];
                l.pending.assign(l.encoded.size(), 0);
                for (std::uint32_t y = 0; y < from.down; ++y)
                    for (std::uint32_t x = 0; x < from.across; ++x) ++l.pending[std::size_t{y / 2} * l.across + x / 2];
            }
            if (level.width <= TILE && level.height <= TILE) break;
            const std::uint64_t end = level.End();
            level.width = (level.width + 1) / 2;
            level.height = (level.height + 1) / 2;
            level.offset = end;
        }
        level_ = levels_.front().level;
        for (const LevelTiles& l : levels_) left_ += l.encoded.size();
        values_ = std::make_unique<ScratchFile>(out_.name());
        encoded_ = std::make_unique<ScratchFile>(out_.name());
        lattice_.emplace(context_);
        run_.assign(RUN, 0);
        tiles_.assign(levels_.front().encoded.size(), TileState{});
        if (lattice_->ByMeshes()) PlanTiles();
        const std::size_t workers = std::min<std::size_t>({std::size_t{WorkerCount()}, ENCODERS, tiles_.size()});
        encoders_.resize(workers);
        for (std::size_t w = 0; w < workers; ++w) encoding_.Spawn([this, w] { Encode(w); });
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t column, row;
            std::size_t table = SIZE_MAX;
            const bool placed = lattice_->Place(rows[i].number, column, row, &table);
            if (table != SIZE_MAX && table != mesh_) {
                mesh_ = table;
                meshRow_ = INT64_MAX;
            }
            if (!placed) continue;
            meshRow_ = std::min(meshRow_, row);
            const double value = rows[i].value.Value();
            if (value == context_.nodata) continue;
            const float metres = static_cast<float>(value / 10);
            if (!std::isfinite(metres) || metres == TIFF_NODATA) continue;
            Put(level_.height - 1 - static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column),
                Stored(metres));
        }
        if (lattice_->ByMeshes()) HandOutComplete(false);
    }

    void Finish() override
    {
        FlushRun();
        HandOutComplete(true);
        {
            const std::lock_guard<std::mutex> lock(lock_);
            closed_ = true;
        }
        changed_.notify_all();
        encoding_.Wait();
        if (left_ != 0) throw std::logic_error("the .tif's tiles were not all encoded");
        PrepareTiff();
        const ScratchFile file(out_.name());
        TiffTarget target{&file};
        TIFF* tif = XTIFFClientOpen(out_.name().c_str(), "w", &target, TargetRead, TargetWrite, TargetSeek,
                                    TargetClose, TargetSize, TargetMap, TargetUnmap);
        if (!tif) throw JobError("Cannot write " + out_.name(), out_.name());
        // GDAL's no-data tag, which libtiff does not know of itself.
        static const TIFFFieldInfo nodataTag[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tif, nodataTag, 1);
        // Progress counts the cells of the image and of its overviews, as
        // many as the points fed.
        for (std::uint32_t height = level_.height, width = level_.width;; height = (height + 1) / 2, width = (width + 1) / 2) {
            ProgressExpect(std::int64_t{height} * width);
            if (width <= TILE && height <= TILE) break;
        }
        bool ok = false;
        try {
            ok = WriteLevel(tif, 0) && WriteGeoKeys(tif) && TIFFWriteDirectory(tif);
            for (std::size_t l = 1; ok && l < levels_.size(); ++l) ok = WriteLevel(tif, l) && TIFFWriteDirectory(tif);
        } catch (...) {
            XTIFFClose(tif);
            throw;
        }
        XTIFFClose(tif);
        if (!ok) throw JobError("Cannot write " + out_.name(), out_.name());
        values_.reset();
        encoded_.reset();
        file.CopyTo(target.size, out_);
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    // A tile for the encoders: of level (0 the image), its index row by row.
    struct TileJob {
        std::size_t level, tile;
    };

    // Stored value v at raster row y (from the north), column x: gathered
    // into the run of row y, which is written when a point falls outside it.
    void Put(std::uint32_t y, std::uint32_t x, std::uint32_t v)
    {
        if (runUsed_ == 0 || y != runRow_ || x < runStart_ || x - runStart_ >= RUN) {
            FlushRun();
            runRow_ = y;
            runStart_ = x;
        }
        run_[x - runStart_] = v;
        runUsed_ = std::max(runUsed_, x - runStart_ + 1);
    }
    void FlushRun()
    {
        if (runUsed_ == 0) return;
        values_->Write(level_.offset + std::uint64_t{4} * (std::uint64_t{runRow_} * level_.width + runStart_),
                       reinterpret_cast<const char*>(run_.data()), std::size_t{4} * runUsed_);
        std::fill(run_.begin(), run_.begin() + runUsed_, 0);
        runUsed_ = 0;
    }

    // Each tile of the image: the last mesh of the table whose points fall
    // in it and that mesh's lowest lattice row there, from the meshes that
    // place their points (the first at each position).
    void PlanTiles()
    {
        const std::vector<MeshSlot>& meshes = context_.resolved.meshes;
        const SurfaceLayout& layout = *context_.layout;
        const LevelTiles& image = levels_.front();
        for (std::size_t t = 0; t < meshes.size(); ++t) {
            const MeshSlot& mesh = meshes[t];
            if (layout.KeptCells(mesh.m, mesh.n) == 0 || !mesh.first) continue;
            const std::int64_t top = layout.LatticeRow(mesh.n, 0);
            const std::int64_t bottom = top - static_cast<std::int64_t>(layout.Rows(mesh.n).size()) + 1;
            const std::int64_t west = layout.ColOffset(mesh.m);
            const std::int64_t east = west + static_cast<std::int64_t>(layout.Cols(mesh.m).size()) - 1;
            const std::int64_t first = (level_.height - 1 - top) / TILE, last = (level_.height - 1 - bottom) / TILE;
            for (std::int64_t b = first; b <= last; ++b) {
                // The block's lowest lattice row, and of this mesh's rows in it.
                const std::int64_t blockBottom =
                    std::max<std::int64_t>(0, std::int64_t{level_.height} - 1 - (b * TILE + TILE - 1));
                for (std::int64_t a = west / TILE; a <= east / TILE; ++a) {
                    TileState& tile = tiles_[static_cast<std::size_t>(b) * image.across + static_cast<std::size_t>(a)];
                    tile.last = t;
                    tile.lowest = std::max(bottom, blockBottom);
                }
            }
        }
    }

    // Hands the tiles of the image that no point to come falls in (all, at
    // the end) to the encoders.
    void HandOutComplete(bool end)
    {
        std::vector<std::size_t> complete;
        for (std::size_t k = handedTo_; k < tiles_.size(); ++k) {
            TileState& tile = tiles_[k];
            if (tile.handed) continue;
            if (!(end || tile.last == SIZE_MAX || (mesh_ != SIZE_MAX && mesh_ > tile.last) ||
                  (mesh_ == tile.last && meshRow_ < tile.lowest)))
                continue;
            tile.handed = true;
            complete.push_back(k);
        }
        while (handedTo_ < tiles_.size() && tiles_[handedTo_].handed) ++handedTo_;
        if (complete.empty()) return;
        FlushRun();  // the values of those tiles still in the row's run
        {
            const std::lock_guard<std::mutex> lock(lock_);
            for (const std::size_t k : complete) jobs_.push_back({0, k});
        }
        changed_.notify_all();
    }

    // An encoder's work (w of them): tiles as they are handed out, each
    // encoded into encoded_ and halved into the next level, whose tile is
    // handed out once every tile it covers is halved; until every tile of
    // every level is encoded (or the writer is stopped).
    void Encode(std::size_t w)
    {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return stopped_ || !jobs_.empty() || (closed_ && running_ == 0); });
            if (stopped_ || jobs_.empty()) {
                changed_.notify_all();
                return;
            }
            const TileJob job = jobs_.front();
            jobs_.pop_front();
            ++running_;
            lock.unlock();
            std::optional<TileJob> next;
            try {
                next = EncodeTile(w, job);
            } catch (...) {
                lock.lock();
                --running_;
                throw;
            }
            lock.lock();
            --running_;
            --left_;
            if (next) jobs_.push_back(*next);
            if (next || (closed_ && running_ == 0 && jobs_.empty())) changed_.notify_all();
        }
    }

    // Encodes tile job (encoder w's), halves it into the next level; returns
    // that level's tile when this was the last it waited for.
    std::optional<TileJob> EncodeTile(std::size_t w, const TileJob& job)
    {
        LevelTiles& l = levels_[job.level];
        std::vector<std::unique_ptr<TileEncoder>>& own = encoders_[w];
        if (own.size() <= job.level) own.resize(job.level + 1);
        if (!own[job.level]) own[job.level] = std::make_unique<TileEncoder>(l.level);
        TileEncoder& encoder = *own[job.level];
        const std::uint32_t tx = static_cast<std::uint32_t>(job.tile % l.across) * TILE;
        const std::uint32_t ty = static_cast<std::uint32_t>(job.tile / l.across) * TILE;
        std::string& bytes = scratch_[w];
        encoder.Encode(*values_, l.level, tx, ty, bytes);
        std::uint64_t at;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            at = encodedSize_;
            encodedSize_ += bytes.size();
            l.encoded[job.tile] = {at, bytes.size()};
        }
        encoded_->Write(at, bytes.data(), bytes.size());
        if (job.level + 1 == levels_.size()) return std::nullopt;
        LevelTiles& to = levels_[job.level + 1];
        HalveTile(*values_, encoder.Values(), l.level, to.level, tx, ty);
        const std::size_t parent = std::size_t{ty / TILE / 2} * to.across + tx / TILE / 2;
        const std::lock_guard<std::mutex> lock(lock_);
        if (--to.pending[parent] != 0) return std::nullopt;
        return TileJob{job.level + 1, parent};
    }

    void StopEncoding()
    {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    // The tags and tiles of level l (0 the image, then the overviews), its
    // tiles read back in order as they were encoded.
    bool WriteLevel(TIFF* tif, std::size_t l)
    {
        const Level& r = levels_[l].level;
        if (l > 0) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        SetLevelTags(tif, r);
        TIFFSetField(tif, TIFFTAG_GDAL_NODATA, "-9999");
        if (l == 0) {
            const std::string software = context_.producer;
            TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
        }
        const std::uint32_t across = levels_[l].across;
        std::string bytes;
        for (std::size_t t = 0; t < levels_[l].encoded.size(); ++t) {
            const EncodedTile& e = levels_[l].encoded[t];
            bytes.resize(e.size);
            encoded_->Read(e.offset, bytes.data(), e.size);
            const std::uint32_t tx = static_cast<std::uint32_t>(t % across) * TILE;
            const std::uint32_t ty = static_cast<std::uint32_t>(t / across) * TILE;
            if (TIFFWriteRawTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), bytes.data(),
                                 static_cast<tmsize_t>(bytes.size())) < 0)
                return false;
            // A row of tiles is written.
            if (tx + TILE >= r.width) ProgressAdvance(std::int64_t{std::min(TILE, r.height - ty)} * r.width);
        }
        return true;
    }

    // Where the raster lies: the north-west corner of its north-west pixel
    // and the pixel's size, in degrees of the datum's geographic CRS.
    bool WriteGeoKeys(TIFF* tif)
    {
        const SurfaceLayout& layout = *context_.layout;
        const GridKind& kind = layout.Kind();
        const ResolvedSurface& surface = context_.resolved;
        const std::int64_t K = surface.step;
        // The first kept global column (from the west of position (1, 1)) and
        // row (from its south).
        std::int64_t g0 = 0, h0 = 0;
        for (int m = 1; m <= surface.maxm; ++m)
            if (!layout.Cols(m).empty()) {
                g0 = std::int64_t{m - 1} * kind.cols + layout.Cols(m).front();
                break;
            }
        for (int n = 1; n <= surface.maxn; ++n)
            if (!layout.Rows(n).empty()) {
                h0 = std::int64_t{n - 1} * kind.rows + (kind.rows - 1 - layout.Rows(n).back());
                break;
            }
        const double perDegree = static_cast<double>(MAS_PER_DEGREE);
        const double cellLon = static_cast<double>(kind.cellLon), cellLat = static_cast<double>(kind.cellLat);
        // Milliarcseconds of the centres, exact in doubles.
        const double westCentre = static_cast<double>(context_.originWest) + (static_cast<double>(g0) + 0.5) * cellLon;
        const double northCentre =
            static_cast<double>(context_.originSouth) +
            (static_cast<double>(h0 + std::int64_t{level_.height - 1} * K) + 0.5) * cellLat;
        const double half = 0.5 * static_cast<double>(K);
        const double tie[6] = {0, 0, 0, (westCentre - half * cellLon) / perDegree,
                               (northCentre + half * cellLat) / perDegree, 0};
        const double scale[3] = {static_cast<double>(K) * cellLon / perDegree,
                                 static_cast<double>(K) * cellLat / perDegree, 0};
        TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
        TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);
        GTIF* gtif = GTIFNew(tif);
        if (!gtif) return false;
        GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeGeographic);
        GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsArea);
        GTIFKeySet(gtif, GeographicTypeGeoKey, TYPE_SHORT, 1, GeographicEpsg(context_.plane->OnDatum()));
        GTIFKeySet(gtif, GeogAngularUnitsGeoKey, TYPE_SHORT, 1, Angular_Degree);
        const bool ok = GTIFWriteKeys(gtif) != 0;
        GTIFFree(gtif);
        return ok;
    }

    const ExportContext& context_;
    OutputFile out_;
    Level level_;                          // the full image
    std::unique_ptr<ScratchFile> values_;  // every level's stored values
    std::optional<PointLattice> lattice_;
    std::vector<std::uint32_t> run_;       // of row runRow_ from column runStart_; zeros past runUsed_
    std::uint32_t runRow_ = 0, runStart_ = 0, runUsed_ = 0;

    // Each level's tiles: where each is in encoded_ once encoded, and (but
    // for the image) how many tiles of the level before it covers are not
    // yet halved into it.
    struct EncodedTile {
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    struct LevelTiles {
        Level level;
        std::uint32_t across = 0, down = 0;
        std::vector<EncodedTile> encoded;
        std::vector<std::uint8_t> pending;
    };
    std::vector<LevelTiles> levels_;
    // Each tile of the image (row by row from the north): the last mesh in
    // it (none for SIZE_MAX) and that mesh's lowest lattice row in it, and
    // whether it is handed to the encoders; the mesh (table index) of the
    // latest point and the lowest lattice row of its points placed so far.
    struct TileState {
        std::size_t last = SIZE_MAX;
        std::int64_t lowest = 0;
        bool handed = false;
    };
    std::vector<TileState> tiles_;
    std::size_t handedTo_ = 0;  // every tile before it is handed out
    std::size_t mesh_ = SIZE_MAX;
    std::int64_t meshRow_ = INT64_MAX;
    std::unique_ptr<ScratchFile> encoded_;  // the tiles of every level as encoded, in the order they were

    // The encoders' work: the tiles handed out and not yet taken, the tiles
    // being encoded, and those of every level not yet encoded.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TileJob> jobs_;
    std::size_t running_ = 0;
    std::size_t left_ = 0;
    std::uint64_t encodedSize_ = 0;
    bool closed_ = false, stopped_ = false;  // no tile of the image is left to hand out; a stop
    std::vector<std::vector<std::unique_ptr<TileEncoder>>> encoders_;  // each encoder's, by level
    std::string scratch_[ENCODERS];                                    // each encoder's tile bytes
    TaskGroup encoding_{[this] { StopEncoding(); }};  // last: it starts once everything above is ready
};

}  // namespace

std::uint64_t TiffValueBytes(std::int64_t width, std::int64_t height)
{
    const auto tiles = [](std::int64_t n) { return static_cast<std::uint64_t>((n + TILE - 1) / TILE); };
    std::uint64_t bytes = tiles(width) * tiles(height) * TILE * TILE * 4;
    while (width > TILE || height > TILE) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        bytes += tiles(width) * tiles(height) * TILE * TILE * 4;
    }
    return bytes;
}

void CheckRasterOutputs(const std::vector<SurfaceOutput>& outputs, const SurfaceLayout& layout,
                        const std::string& jobName, const std::string& who)
{
    const QuadGrid grid = SurfaceQuadGrid(layout);
    const std::int64_t width = grid.columns + 1, height = grid.rows + 1;
    const std::uint64_t bytes = TiffValueBytes(width, height);
    if (bytes <= TIFF_MOST_BYTES) return;
    char gib[32];
    std::snprintf(gib, sizeof gib, "%.1f", static_cast<double>(bytes) / static_cast<double>(std::uint64_t{1} << 30));
    for (const SurfaceOutput& out : outputs) {
        if (!out.format->oneTiff) continue;
        const std::string size = std::to_string(width) + " x " + std::to_string(height) +
                                 " pixels, whose values would need " + gib + " GiB (" + std::to_string(bytes) +
                                 " bytes)";
        const std::string expected = "a .tif whose lattice fits one GeoTIFF (values of at most " +
                                     std::to_string(TIFF_MOST_BYTES) + " bytes)";
        if (out.line > 0) throw JobError::Refusal(jobName, out.line, "expected " + expected, QuoteFound(out.name) + ", " + size);
        throw JobError(who + ": " + QuoteFound(out.name) + " cannot be written: expected " + expected + ", found " +
                       size);
    }
}

std::unique_ptr<ExportWriter> MakeTiffWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<TiffWriter>(name, context);
}
