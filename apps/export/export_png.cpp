// .png: the picture of a job, RGBA with 8 bits a channel, through libpng.
//
// Only +, -, *, / and sqrt touch the pixels' values, so a picture is the same
// bit for bit wherever it is made.
#include "export_png.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <png.h>

#include "file_io.hpp"
#include "job_error.hpp"

namespace {

// Pixel sums are kept scaled by 2^-40: more points than 2^40 never share a
// pixel, so no sum of finite values overflows, and scaling by a power of two
// changes no digit of a mean.
constexpr double SUM_SCALE = 0x1p-40;

}  // namespace

namespace {

constexpr std::int64_t SIDE = DATAVAL;  // points along a mesh's side

// The hypsometric ramp from the lowest mean of the picture (0) to the
// highest (1): greens, pale yellow, tan, brown, grey, white.
struct Stop {
    double t, r, g, b;
};
constexpr Stop RAMP[] = {
    {0.00, 38, 115, 77},   {0.18, 98, 160, 80},   {0.38, 206, 204, 128}, {0.58, 196, 150, 88},
    {0.78, 146, 100, 66},  {0.90, 170, 160, 152}, {1.00, 248, 248, 244},
};

// The light: from the north-west, 45 degrees above the horizon; a unit
// vector east, north, up.
constexpr double LIGHT_EAST = -0.5, LIGHT_NORTH = 0.5, LIGHT_UP = 0.70710678118654752;
// How much of a pixel's colour is left where the light does not fall; a flat
// pixel keeps its colour.
constexpr double AMBIENT = 0.3;
// The mean slope that the shading shows at least, and how much steeper
// than they are slopes may be shaded for it.
constexpr double SHOWN_SLOPE = 0.5;
constexpr double MAX_EXAGGERATION = 50;

unsigned char Channel(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<unsigned char>(v + 0.5);
}

}  // namespace

Picture::Picture(const Job& job, int size, double nodata) : job_(job), nodata_(nodata)
{
    const std::int64_t points_w = SIDE * job.maxm, points_h = SIDE * job.maxn;
    const std::int64_t longest = std::max<std::int64_t>({points_w, points_h, 1});
    const std::int64_t side = std::max(size, 1);
    scale_ = (longest + side - 1) / side;
    width_ = std::max<std::int64_t>((points_w + scale_ - 1) / scale_, 1);
    height_ = std::max<std::int64_t>((points_h + scale_ - 1) / scale_, 1);
    // One point a pixel needs no counts: a pixel has a value or none (NaN).
    const std::size_t pixels = static_cast<std::size_t>(width_ * height_);
    meanPages_ = PageBuffer(pixels * sizeof(double));
    mean_ = reinterpret_cast<double*>(meanPages_.data());  // zeros
    if (scale_ == 1) {
        std::fill(mean_, mean_ + pixels, std::numeric_limits<double>::quiet_NaN());
    } else {
        countPages_ = PageBuffer(pixels * sizeof(std::uint32_t));
        count_ = reinterpret_cast<std::uint32_t*>(countPages_.data());  // zeros
    }
}

void Picture::Add(const PointRow* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const PointRow& row = rows[i];
        const std::int64_t index = row.number - 1;
        if (index < 0 || index >= job_.TotalPoints()) throw std::logic_error("a point beyond the job's numbers");
        const std::size_t mesh = static_cast<std::size_t>(index / MESH_POINTS);
        const std::int64_t local = index % MESH_POINTS;
        if (mesh != mesh_) {
            mesh_ = mesh;
            const MapInfo& info = job_.minfo[mesh];
            shown_ = &job_.MeshAt(info.m, info.n) == &info;
            west_ = SIDE * (info.m - 1);
            north_ = SIDE * (job_.maxn - info.n);
        }
        if (index == 0 || index == 1 || index == SIDE) {
            double* at = first_[index == 0 ? 0 : index == 1 ? 1 : 2];
            at[0] = row.x.Value();
            at[1] = row.y.Value();
        }
        if (!shown_) continue;
        const double value = row.value.Value();
        if (value == nodata_) continue;
        const std::int64_t x = (west_ + local % SIDE) / scale_;
        const std::int64_t y = (north_ + local / SIDE) / scale_;
        const std::size_t pixel = static_cast<std::size_t>(y * width_ + x);
        if (scale_ == 1) {
            mean_[pixel] = value;
        } else {
            // Summed scaled down by a power of two, which is exact: a sum of
            // values near the largest double would overflow otherwise.
            mean_[pixel] += value * SUM_SCALE;
            ++count_[pixel];
        }
    }
}

void Picture::Settle()
{
    bool any = false;
    const std::size_t pixels = static_cast<std::size_t>(width_ * height_);
    for (std::size_t i = 0; i < pixels; ++i) {
        if (scale_ > 1) {
            if (count_[i] == 0) {
                mean_[i] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            mean_[i] = mean_[i] / count_[i] * (1 / SUM_SCALE);
        } else if (std::isnan(mean_[i])) {
            continue;
        }
        const double m = mean_[i];
        if (!any || m < low_) low_ = m;
        if (!any || m > high_) high_ = m;
        any = true;
    }
    countPages_ = PageBuffer();
    count_ = nullptr;

    // The spacing of the points, from the first mesh's own, in metres.
    const auto distance = [](const double* a, const double* b) {
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        return std::sqrt(ex * ex + ey * ey) * 1000.0;
    };
    const double sx = distance(first_[0], first_[1]), sy = distance(first_[0], first_[2]);
    // A foreign file may put the points anywhere: then cells of 50 m.
    dx_ = static_cast<double>(scale_) * (sx > 0 && sx < 1e6 ? sx : 50.0);
    dy_ = static_cast<double>(scale_) * (sy > 0 && sy < 1e6 ? sy : 50.0);

    // Gentle relief is shaded as if steeper, so that it shows: the mean
    // slope (over a grid of some 65,000 pixels) as one in SHOWN_SLOPE at
    // least, up to MAX_EXAGGERATION times.
    const std::int64_t stride =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(static_cast<double>(width_ * height_) / 65536)));
    double sum = 0;
    std::int64_t slopes = 0;
    for (std::int64_t y = 0; y < height_; y += stride) {
        for (std::int64_t x = 0; x < width_; x += stride) {
            double east, north;
            if (!Slopes(x, y, 1.0, east, north)) continue;
            sum += std::sqrt(east * east + north * north);
            ++slopes;
        }
    }
    const double mean = slopes > 0 ? sum / static_cast<double>(slopes) : 0;
    exaggeration_ = 1;
    if (mean > 0 && mean * MAX_EXAGGERATION < SHOWN_SLOPE) exaggeration_ = MAX_EXAGGERATION;
    else if (mean > 0 && mean < SHOWN_SLOPE) exaggeration_ = SHOWN_SLOPE / mean;

    // The ramp in steps, from the lowest mean to the highest.
    for (std::size_t i = 0; i < RAMP_STEPS; ++i) {
        const double t = static_cast<double>(i) / (RAMP_STEPS - 1);
        std::size_t s = 1;
        while (s + 1 < std::size(RAMP) && RAMP[s].t < t) ++s;
        const Stop& a = RAMP[s - 1];
        const Stop& b = RAMP[s];
        const double u = std::min(std::max((t - a.t) / (b.t - a.t), 0.0), 1.0);
        ramp_[i][0] = a.r + (b.r - a.r) * u;
        ramp_[i][1] = a.g + (b.g - a.g) * u;
        ramp_[i][2] = a.b + (b.b - a.b) * u;
    }
}

namespace {

// The rise per point from the neighbours there are, in value units: across
// both when both have values, else to the one there is, else none.
double Rise(double before, double here, double after)
{
    const bool b = !std::isnan(before), a = !std::isnan(after);
    if (a && b) return (after - before) * 0.5;
    if (a) return after - here;
    if (b) return here - before;
    return 0;
}

}  // namespace

bool Picture::Slopes(std::int64_t x, std::int64_t y, double exaggeration, double& east, double& north) const
{
    const double* row = &mean_[static_cast<std::size_t>(y * width_)];
    const double z = row[x];
    if (std::isnan(z)) return false;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double west = x > 0 ? row[x - 1] : nan, eastward = x + 1 < width_ ? row[x + 1] : nan;
    const double northward = y > 0 ? row[x - width_] : nan, south = y + 1 < height_ ? row[x + width_] : nan;
    // Values are in units of 0.1 m, spacings in metres.
    east = Rise(west, z, eastward) * (0.1 * exaggeration / dx_);
    north = Rise(south, z, northward) * (0.1 * exaggeration / dy_);
    return true;
}

void Picture::RenderRow(std::int64_t y, unsigned char* rgba) const noexcept
{
    const double* row = &mean_[static_cast<std::size_t>(y * width_)];
    for (std::int64_t x = 0; x < width_; ++x, rgba += 4) {
        double east, north;
        if (!Slopes(x, y, exaggeration_, east, north)) {
            std::memset(rgba, 0, 4);
            continue;
        }
        // The surface's normal is (-east, -north, 1), unnormalised.
        const double lit = (-east * LIGHT_EAST - north * LIGHT_NORTH + LIGHT_UP) /
                           std::sqrt(1 + east * east + north * north);
        const double shade = AMBIENT + (1 - AMBIENT) * std::max(lit, 0.0) / LIGHT_UP;
        // The position on the ramp, from the value's place between the lowest
        // and highest (halved, so that no difference overflows): always in
        // [0, 1], so the index is always defined.
        const double range = high_ * 0.5 - low_ * 0.5;
        double t = range > 0 ? (row[x] * 0.5 - low_ * 0.5) / range : 0;
        if (!(t >= 0)) t = 0;  // NaN too
        if (t > 1) t = 1;
        const std::size_t i = std::min(static_cast<std::size_t>(t * (RAMP_STEPS - 1) + 0.5), RAMP_STEPS - 1);
        rgba[0] = Channel(ramp_[i][0] * shade);
        rgba[1] = Channel(ramp_[i][1] * shade);
        rgba[2] = Channel(ramp_[i][2] * shade);
        rgba[3] = 255;
    }
}

namespace {

// Pixels of a picture compressed hard.
constexpr std::int64_t SMALL_PICTURE = 512 * 512;

// What libpng's callbacks share with the writer.
struct PngTarget {
    OutputFile* out;
    std::exception_ptr failure;  // a failed write to out
    char message[160];           // libpng's own complaint
};

void WriteData(png_structp png, png_bytep data, png_size_t length)
{
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        target->out->Write(std::string_view(reinterpret_cast<const char*>(data), length));
    } catch (...) {
        target->failure = std::current_exception();
        failed = true;
    }
    // Outside the handler: png_error leaves by longjmp.
    if (failed) png_error(png, "write failed");
}

void FlushData(png_structp) {}

void OnError(png_structp png, png_const_charp message)
{
    auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
    std::snprintf(target->message, sizeof target->message, "%s", message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct RowSource {
    const Picture* picture;
    unsigned char* row;
};

// The encoding proper. libpng leaves it by longjmp on any failure, so no
// object here has a destructor; false when that happened.
bool Encode(png_structp png, png_infop info, const RowSource& source)
{
    if (setjmp(png_jmpbuf(png))) return false;
    const Picture& picture = *source.picture;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width()), static_cast<png_uint_32>(picture.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A small picture (README's, say) is compressed hard, which costs little
    // at its size; a large one as fast as zlib can, with the one filter that
    // suits smooth pictures best for its cost.
    if (picture.width() * picture.height() <= SMALL_PICTURE) {
        png_set_compression_level(png, 6);
    } else {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    for (std::int64_t y = 0; y < picture.height(); ++y) {
        picture.RenderRow(y, source.row);
        png_write_row(png, source.row);
    }
    png_write_end(png, info);
    return true;
}

class PngWriter : public ExportWriter {
public:
    PngWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    bool NeedsQuads() const override { return false; }
    void Start() override { picture_.emplace(*context_.job, context_.size, context_.nodata); }
    void Points(const PointRow* rows, std::size_t count) override { picture_->Add(rows, count); }

    void Finish() override
    {
        Picture& picture = *picture_;
        picture.Settle();
        std::vector<unsigned char> row(static_cast<std::size_t>(4 * picture.width()));
        PngTarget target{&out_, nullptr, {}};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnError, OnWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!info) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png, &target, WriteData, FlushData);
        const bool done = Encode(png, info, RowSource{&picture, row.data()});
        png_destroy_write_struct(&png, &info);
        if (target.failure) std::rethrow_exception(target.failure);
        if (!done) throw JobError(out_.name() + ": " + target.message);
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    const ExportContext& context_;
    OutputFile out_;
    std::optional<Picture> picture_;
};

}  // namespace

std::unique_ptr<ExportWriter> MakePngWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<PngWriter>(name, context);
}
