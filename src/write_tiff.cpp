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
// divided by ten), the no-data value -9999 (GDAL_NODATA) wherever the lattice
// point is no corner of a quadrilateral of the surface (holes, missing
// meshes, points on no quadrilateral) or its value is the no-data value.
//
// Tiles of 256 x 256, deflate with the floating-point predictor, and
// overviews (reduced-resolution subfiles) halving the size until it fits one
// tile, each pixel the mean of the values of the 2 x 2 pixels it covers, so
// that a GIS opens a large grid at once. The file is made in memory
// (libtiff seeks) and then written out in one piece.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <geotiff/geo_normalize.h>
#include <geotiff/geotiff.h>
#include <geotiff/geotiffio.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include "job_error.hpp"
#include "surface_quads.hpp"
#include "surface_sink.hpp"

namespace {

constexpr float TIFF_NODATA = -9999.0f;
constexpr std::uint32_t TILE = 256;

// The file in memory, grown as libtiff writes and seeks.
struct MemoryFile {
    std::vector<char> bytes;
    std::uint64_t at = 0;
};

tmsize_t MemoryRead(thandle_t h, void* data, tmsize_t size)
{
    MemoryFile& f = *static_cast<MemoryFile*>(h);
    const std::uint64_t left = f.at < f.bytes.size() ? f.bytes.size() - f.at : 0;
    const std::uint64_t n = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(size));
    if (n > 0) std::memcpy(data, f.bytes.data() + f.at, static_cast<std::size_t>(n));
    f.at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t h, void* data, tmsize_t size)
{
    MemoryFile& f = *static_cast<MemoryFile*>(h);
    const std::uint64_t end = f.at + static_cast<std::uint64_t>(size);
    try {
        if (end > f.bytes.size()) f.bytes.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(f.bytes.data() + f.at, data, static_cast<std::size_t>(size));
    f.at = end;
    return size;
}

toff_t MemorySeek(thandle_t h, toff_t offset, int whence)
{
    MemoryFile& f = *static_cast<MemoryFile*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.at;
    else if (whence == SEEK_END) base = f.bytes.size();
    f.at = base + offset;
    return f.at;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// libtiff reports to the console unless told otherwise: the core prints
// nothing, its failures are the calls' results.
void Silence()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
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

// A raster of Float32, row by row from the north.
struct Raster {
    std::uint32_t width = 0, height = 0;
    std::vector<float> values;
    float At(std::uint32_t x, std::uint32_t y) const { return values[std::size_t{y} * width + x]; }
};

// Half the size, each pixel the mean of the values among the 2 x 2 it
// covers (no-data where none has one).
Raster Halve(const Raster& r)
{
    Raster h;
    h.width = (r.width + 1) / 2;
    h.height = (r.height + 1) / 2;
    h.values.assign(std::size_t{h.width} * h.height, TIFF_NODATA);
    for (std::uint32_t y = 0; y < h.height; ++y)
        for (std::uint32_t x = 0; x < h.width; ++x) {
            double sum = 0;
            int count = 0;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint32_t sx = 2 * x + dx, sy = 2 * y + dy;
                    if (sx >= r.width || sy >= r.height) continue;
                    const float v = r.At(sx, sy);
                    if (v == TIFF_NODATA) continue;
                    sum += v;
                    ++count;
                }
            if (count > 0) h.values[std::size_t{y} * h.width + x] = static_cast<float>(sum / count);
        }
    return h;
}

class TiffWriter : public ExportWriter {
public:
    TiffWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    void Start() override
    {
        const QuadGrid& grid = context_.surface->grid();
        if (grid.columns + 1 > INT32_MAX || grid.rows + 1 > INT32_MAX ||
            static_cast<std::uint64_t>(grid.columns + 1) * static_cast<std::uint64_t>(grid.rows + 1) >
                (std::uint64_t{1} << 34))
            throw JobError(out_.name() + ": the surface's lattice is too large for one GeoTIFF");
        raster_.width = static_cast<std::uint32_t>(grid.columns + 1);
        raster_.height = static_cast<std::uint32_t>(grid.rows + 1);
        raster_.values.assign(std::size_t{raster_.width} * raster_.height, TIFF_NODATA);
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::int64_t column, row;
            if (!context_.surface->Shown(rows[i].number, column, row)) continue;
            const double value = rows[i].value.Value();
            if (value == context_.nodata) continue;
            const float metres = static_cast<float>(value / 10);
            const std::size_t at = static_cast<std::size_t>(raster_.height - 1 - static_cast<std::uint32_t>(row)) *
                                       raster_.width +
                                   static_cast<std::size_t>(column);
            raster_.values[at] = std::isfinite(metres) && metres != TIFF_NODATA ? metres : TIFF_NODATA;
        }
    }

    void Finish() override
    {
        Silence();
        MemoryFile file;
        TIFF* tif = XTIFFClientOpen(out_.name().c_str(), "w", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                    MemorySize, MemoryMap, MemoryUnmap);
        if (!tif) throw JobError("Cannot write " + out_.name(), out_.name());
        // GDAL's no-data tag, which libtiff does not know of itself.
        static const TIFFFieldInfo nodataTag[] = {
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        TIFFMergeFieldInfo(tif, nodataTag, 1);
        bool ok = WriteLevel(tif, raster_, false) && WriteGeoKeys(tif) && TIFFWriteDirectory(tif);
        // Overviews until one tile holds the whole.
        Raster level;
        const Raster* from = &raster_;
        while (ok && (from->width > TILE || from->height > TILE)) {
            level = Halve(*from);
            from = &level;
            ok = WriteLevel(tif, level, true) && TIFFWriteDirectory(tif);
        }
        XTIFFClose(tif);
        if (!ok) throw JobError("Cannot write " + out_.name(), out_.name());
        out_.Write(std::string_view(file.bytes.data(), file.bytes.size()));
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    // The tags and tiles of one image: the full one or an overview.
    bool WriteLevel(TIFF* tif, const Raster& r, bool overview)
    {
        if (overview) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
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
        TIFFSetField(tif, TIFFTAG_GDAL_NODATA, "-9999");
        if (!overview) {
            const std::string software = context_.producer;
            TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
        }
        std::vector<float> tile(std::size_t{TILE} * TILE);
        for (std::uint32_t ty = 0; ty < r.height; ty += TILE)
            for (std::uint32_t tx = 0; tx < r.width; tx += TILE) {
                std::fill(tile.begin(), tile.end(), TIFF_NODATA);
                const std::uint32_t w = std::min(TILE, r.width - tx), h = std::min(TILE, r.height - ty);
                for (std::uint32_t y = 0; y < h; ++y)
                    std::memcpy(&tile[std::size_t{y} * TILE], &r.values[std::size_t{ty + y} * r.width + tx],
                                std::size_t{w} * sizeof(float));
                if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0), tile.data(),
                                         static_cast<tmsize_t>(tile.size() * sizeof(float))) < 0)
                    return false;
            }
        return true;
    }

    // Where the raster lies: the north-west corner of its north-west pixel
    // and the pixel's size, in degrees of the datum's geographic CRS.
    bool WriteGeoKeys(TIFF* tif)
    {
        const SurfaceLayout& layout = *context_.layout;
        const GridKind& kind = layout.Kind();
        const Job& job = *context_.job;
        const std::int64_t K = job.settings.step;
        // The first kept global column (from the west of position (1, 1)) and
        // row (from its south).
        std::int64_t g0 = 0, h0 = 0;
        for (int m = 1; m <= job.maxm; ++m)
            if (!layout.Cols(m).empty()) {
                g0 = std::int64_t{m - 1} * kind.cols + layout.Cols(m).front();
                break;
            }
        for (int n = 1; n <= job.maxn; ++n)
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
            (static_cast<double>(h0 + std::int64_t{raster_.height - 1} * K) + 0.5) * cellLat;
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
    Raster raster_;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeTiffWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<TiffWriter>(name, context);
}
