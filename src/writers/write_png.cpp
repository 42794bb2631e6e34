// .png: the picture of a job, RGBA with 8 bits a channel, through libpng.
//
// Only +, -, *, / and sqrt touch the pixels' values, so a picture is the same
// bit for bit wherever it is made.
#include "writers/write_png.hpp"

#include <algorithm>
#include <charconv>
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
#include <utility>
#include <vector>

#include <png.h>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/tasks.hpp"

namespace {

// Block sums are kept scaled by 2^-40: more points than 2^40 never share a
// block, so no sum of finite values overflows, and scaling by a power of two
// changes no digit of a mean.
constexpr double SUM_SCALE = 0x1p-40;

// The hypsometric ramp from the lowest mean of the picture (0) to the
// highest (1): greens, pale yellow, tan, brown, plum, violet. No stop is near
// white, the colour viewers show transparency as.
struct Stop {
    double t, r, g, b;
};
constexpr Stop RAMP[] = {
    {0.00, 38, 115, 77},   {0.18, 98, 160, 80},   {0.38, 206, 204, 128}, {0.58, 196, 150, 88},
    {0.78, 146, 100, 66},  {0.90, 140, 92, 112},  {1.00, 150, 118, 196},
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
// The most that a lattice column may be wider on the ground than a row is
// high, or the other way round: beyond it the points' coordinates are taken
// to say nothing of the cells.
constexpr double MAX_CELL_RATIO = 16;

unsigned char Channel(double v)
{
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<unsigned char>(v + 0.5);
}

// ---- The legend's font: 5 x 7 pixels a character ------------------------

constexpr int GLYPH_W = 5, GLYPH_H = 7, ADVANCE = GLYPH_W + 1;

struct Glyph {
    char c;
    unsigned char rows[GLYPH_H];  // the top row first; bit 4 the leftmost pixel
};
constexpr Glyph FONT[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x15, 0x15}}, {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const Glyph* GlyphOf(char c)
{
    for (const Glyph& g : FONT)
        if (g.c == c) return &g;
    return nullptr;
}

// Pixels a text takes across at magnification g.
std::int64_t TextWidth(const std::string& text, std::int64_t g)
{
    return text.empty() ? 0 : (static_cast<std::int64_t>(text.size()) * ADVANCE - 1) * g;
}

// Elevation in metres as the legend shows it: one decimal, or three
// significant digits with an exponent for the very large.
std::string MetresText(double metres)
{
    char text[64];
    const bool plain = std::fabs(metres) < 1e6;
    const auto result = plain ? std::to_chars(text, text + sizeof text, metres, std::chars_format::fixed, 1)
                              : std::to_chars(text, text + sizeof text, metres, std::chars_format::general, 3);
    std::string shown(text, result.ptr);
    if (shown == "-0.0") shown = "0.0";
    return shown + " m";
}

// The legend's colours.
constexpr unsigned char PAPER[4] = {255, 255, 255, 255};
constexpr unsigned char INK[4] = {40, 40, 40, 255};

}  // namespace

void Picture::RampColour(double t, unsigned char rgb[3])
{
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    std::size_t s = 1;
    while (s + 1 < std::size(RAMP) && RAMP[s].t < t) ++s;
    const Stop& a = RAMP[s - 1];
    const Stop& b = RAMP[s];
    const double u = std::min(std::max((t - a.t) / (b.t - a.t), 0.0), 1.0);
    rgb[0] = Channel(a.r + (b.r - a.r) * u);
    rgb[1] = Channel(a.g + (b.g - a.g) * u);
    rgb[2] = Channel(a.b + (b.b - a.b) * u);
}

Picture::Picture(const QuadGrid& grid, PointLattice lattice, int size, double nodata, bool enlarge, double xyMetres)
    : lattice_(std::move(lattice)), nodata_(nodata), size_(std::max(size, 1)), enlarge_(enlarge), xyMetres_(xyMetres)
{
    const std::int64_t columns = grid.columns + 1;
    latticeRows_ = grid.rows + 1;
    const std::int64_t longest = std::max<std::int64_t>({columns, latticeRows_, 1});
    const std::int64_t side = std::max(size, 1);
    scale_ = (longest + side - 1) / side;
    width_ = std::max<std::int64_t>((columns + scale_ - 1) / scale_, 1);
    height_ = std::max<std::int64_t>((latticeRows_ + scale_ - 1) / scale_, 1);
    // One point a block needs no counts: a block has a value or none (NaN).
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
    Fit& f = fit_;
    for (std::size_t i = 0; i < count; ++i) {
        const PointRow& row = rows[i];
        std::int64_t column, latticeRow;
        if (!lattice_.Place(row.number, column, latticeRow)) continue;

        // The fit of the coordinates to the lattice, from the first point on.
        const double c = static_cast<double>(column), r = static_cast<double>(latticeRow);
        const double x = row.x.Value(), y = row.y.Value();
        if (!f.started) {
            f.started = true;
            f.c0 = c;
            f.r0 = r;
            f.x0 = x;
            f.y0 = y;
        }
        const double u = c - f.c0, v = r - f.r0, dx = x - f.x0, dy = y - f.y0;
        f.n += 1;
        f.u += u;
        f.v += v;
        f.uu += u * u;
        f.vv += v * v;
        f.uv += u * v;
        f.x += dx;
        f.y += dy;
        f.ux += u * dx;
        f.vx += v * dx;
        f.uy += u * dy;
        f.vy += v * dy;

        const double value = row.value.Value();
        if (value == nodata_) continue;
        if (!anyValue_ || value < valueLow_) valueLow_ = value;
        if (!anyValue_ || value > valueHigh_) valueHigh_ = value;
        anyValue_ = true;
        const std::int64_t bx = column / scale_;
        const std::int64_t by = (latticeRows_ - 1 - latticeRow) / scale_;
        const std::size_t pixel = static_cast<std::size_t>(by * width_ + bx);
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

namespace {

// The ground length (metres) of one step along a lattice direction whose
// easting and northing change by a and b units of unit metres; 0 when that
// is no length.
double StepMetres(double a, double b, double unit)
{
    const double metres = std::sqrt(a * a + b * b) * unit;
    return std::isfinite(metres) && metres > 0 ? metres : 0;
}

}  // namespace

void Picture::Settle()
{
    // The ground size of a lattice column and row: easting and northing
    // fitted to column and row by least squares, x = x0 + a u + b v and
    // y = y0 + c u + d v.
    const Fit& f = fit_;
    if (f.n >= 2) {
        const double n = f.n;
        const double mu = f.u / n, mv = f.v / n, mx = f.x / n, my = f.y / n;
        const double cuu = f.uu / n - mu * mu, cvv = f.vv / n - mv * mv, cuv = f.uv / n - mu * mv;
        const double cux = f.ux / n - mu * mx, cvx = f.vx / n - mv * mx;
        const double cuy = f.uy / n - mu * my, cvy = f.vy / n - mv * my;
        const double det = cuu * cvv - cuv * cuv;
        if (cuu > 0 && cvv > 0 && det > 1e-9 * cuu * cvv) {
            columnMetres_ = StepMetres((cux * cvv - cvx * cuv) / det, (cuy * cvv - cvy * cuv) / det, xyMetres_);
            rowMetres_ = StepMetres((cvx * cuu - cux * cuv) / det, (cvy * cuu - cuy * cuv) / det, xyMetres_);
        } else if (cuu > 0) {
            // One row of points (or one line): its step stands for both.
            columnMetres_ = rowMetres_ = StepMetres(cux / cuu, cuy / cuu, xyMetres_);
        } else if (cvv > 0) {
            columnMetres_ = rowMetres_ = StepMetres(cvx / cvv, cvy / cvv, xyMetres_);
        }
        if (columnMetres_ == 0 || rowMetres_ == 0) columnMetres_ = rowMetres_ = 0;
    }
    Resample();

    // The ramp spans the values of the points drawn, not the means, whose
    // extremes are smoothed.
    low_ = valueLow_;
    high_ = valueHigh_;

    // The map as drawn: a map smaller than the size asked for is enlarged to
    // it, its longest side exactly size_ pixels.
    mapWidth_ = width_;
    mapHeight_ = height_;
    const std::int64_t longest = std::max(width_, height_);
    if (enlarge_ && scale_ == 1 && longest < size_) {
        mapWidth_ = std::max<std::int64_t>((width_ * size_ + longest / 2) / longest, 1);
        mapHeight_ = std::max<std::int64_t>((height_ * size_ + longest / 2) / longest, 1);
        pixelMetres_ = pixelMetres_ * static_cast<double>(longest) / static_cast<double>(size_);
    }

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
    MakeLegend();
}

void Picture::Resample()
{
    // A block's sum and count, scaled by SUM_SCALE.
    const auto source = [this](std::size_t i, double& sum, double& count) {
        if (count_) {
            sum = mean_[i];
            count = count_[i];
        } else if (std::isnan(mean_[i])) {
            sum = count = 0;
        } else {
            sum = mean_[i] * SUM_SCALE;
            count = 1;
        }
    };
    // How many blocks along the shorter direction on the ground make one
    // pixel; 1 where the points do not tell.
    double ratio = 1;
    if (columnMetres_ > 0) ratio = columnMetres_ / rowMetres_;
    ratio = std::min(std::max(ratio, 1 / MAX_CELL_RATIO), MAX_CELL_RATIO);
    const bool rows = ratio > 1;  // rows are the shorter: several make a pixel's height
    const double factor = rows ? ratio : 1 / ratio;
    const std::int64_t blocks = rows ? height_ : width_;
    std::int64_t pixels = static_cast<std::int64_t>(static_cast<double>(blocks) / factor);
    if (static_cast<double>(pixels) * factor < static_cast<double>(blocks)) ++pixels;
    pixels = std::max<std::int64_t>(pixels, 1);
    pixelMetres_ = static_cast<double>(scale_) * std::max(columnMetres_, rowMetres_);
    spacing_ = pixelMetres_ > 0 ? pixelMetres_ : 50.0 * static_cast<double>(scale_);

    if (factor == 1) {
        if (!count_) return;
        const std::size_t all = static_cast<std::size_t>(width_ * height_);
        for (std::size_t i = 0; i < all; ++i)
            mean_[i] = count_[i] == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : mean_[i] / count_[i] * (1 / SUM_SCALE);
    } else {
        // Pixel k's centre lies (k + 1/2) factor blocks along the direction:
        // its value is interpolated linearly between the two blocks nearest
        // to it, each weighted by its points, which is exact where the
        // ground rises evenly (a box over the blocks would shade slopes in
        // stripes). Its blocks lie no nearer the start than k, so a pixel is
        // written where no block that a later pixel needs lies (see the order
        // of the loops), and the means take the place of the sums.
        const std::int64_t newWidth = rows ? width_ : pixels;
        const auto merged = [&](std::int64_t k, const auto& index) {
            const double t = (static_cast<double>(k) + 0.5) * factor - 0.5;
            std::int64_t j = std::min(static_cast<std::int64_t>(t), blocks - 1);
            double w1 = t - static_cast<double>(j);
            if (j + 1 >= blocks) w1 = 0;
            double sum, count;
            source(index(j), sum, count);
            sum *= 1 - w1;
            count *= 1 - w1;
            if (w1 > 0) {
                double s1, c1;
                source(index(j + 1), s1, c1);
                sum += w1 * s1;
                count += w1 * c1;
            }
            return count > 0 ? sum / count * (1 / SUM_SCALE) : std::numeric_limits<double>::quiet_NaN();
        };
        if (rows) {
            for (std::int64_t k = 0; k < pixels; ++k)
                for (std::int64_t x = 0; x < width_; ++x)
                    mean_[static_cast<std::size_t>(k * width_ + x)] =
                        merged(k, [&](std::int64_t j) { return static_cast<std::size_t>(j * width_ + x); });
            height_ = pixels;
        } else {
            for (std::int64_t y = 0; y < height_; ++y)
                for (std::int64_t k = 0; k < pixels; ++k)
                    mean_[static_cast<std::size_t>(y * newWidth + k)] =
                        merged(k, [&](std::int64_t i) { return static_cast<std::size_t>(y * width_ + i); });
            width_ = newWidth;
        }
    }
    countPages_ = PageBuffer();
    count_ = nullptr;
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
    east = Rise(west, z, eastward) * (0.1 * exaggeration / spacing_);
    north = Rise(south, z, northward) * (0.1 * exaggeration / spacing_);
    return true;
}

void Picture::MakeLegend()
{
    // Digits twice the size on large pictures.
    const std::int64_t g = std::max(mapWidth_, mapHeight_) >= 1024 ? 2 : 1;
    const std::int64_t margin = 4 * g, gap = 4 * g, line = GLYPH_H * g, rampWidth = 100 * g;
    lowText_ = MetresText(low_ / 10);
    highText_ = MetresText(high_ / 10);

    // The scale bar: the longest round length (1, 2 or 5 times a power of
    // ten, km) that fits rampWidth pixels.
    scaleText_.clear();
    std::int64_t bar = 0;
    const double most = static_cast<double>(rampWidth) * pixelMetres_ / 1000;  // km
    if (pixelMetres_ > 0 && std::isfinite(most) && most > 0) {
        double decade = 1;
        for (int i = 0; i < 400 && decade > most; ++i) decade /= 10;
        for (int i = 0; i < 400 && decade * 10 <= most; ++i) decade *= 10;
        double km = decade;
        if (decade * 5 <= most) km = decade * 5;
        else if (decade * 2 <= most) km = decade * 2;
        bar = static_cast<std::int64_t>(km * 1000 / pixelMetres_ + 0.5);
        if (km <= most && bar >= 1) {
            char text[64];
            const auto result = std::to_chars(text, text + sizeof text, km, std::chars_format::general, 6);
            scaleText_ = std::string(text, result.ptr) + " km";
        } else {
            bar = 0;
        }
    }

    const std::int64_t row1 = margin + TextWidth(lowText_, g) + gap + rampWidth + gap + TextWidth(highText_, g) + margin;
    const std::int64_t row2 = bar > 0 ? margin + bar + gap + TextWidth(scaleText_, g) + margin : 0;
    pictureWidth_ = std::max({mapWidth_, row1, row2});
    legendHeight_ = margin + line + gap + line + margin;
    static_assert(4 + GLYPH_H + 4 + GLYPH_H + 4 == LEGEND_ROWS, "the legend's rows");
    const std::size_t stride = static_cast<std::size_t>(4 * pictureWidth_);
    legend_.assign(stride * static_cast<std::size_t>(legendHeight_), 0);
    for (std::size_t i = 0; i < legend_.size(); i += 4) std::memcpy(&legend_[i], PAPER, 4);

    const auto put = [&](std::int64_t x, std::int64_t y, const unsigned char* rgba) {
        std::memcpy(&legend_[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(4 * x)], rgba, 4);
    };
    const auto fill = [&](std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, const unsigned char* rgba) {
        for (std::int64_t y = y0; y < y0 + h; ++y)
            for (std::int64_t x = x0; x < x0 + w; ++x) put(x, y, rgba);
    };
    const auto text = [&](std::int64_t x, std::int64_t y, const std::string& s) {
        for (const char c : s) {
            const Glyph* glyph = GlyphOf(c);
            for (int r = 0; glyph && r < GLYPH_H; ++r)
                for (int k = 0; k < GLYPH_W; ++k)
                    if (glyph->rows[r] >> (GLYPH_W - 1 - k) & 1) fill(x + k * g, y + r * g, g, g, INK);
            x += ADVANCE * g;
        }
    };

    // The ramp between its ends' elevations.
    std::int64_t x = margin;
    const std::int64_t y1 = margin;
    text(x, y1, lowText_);
    x += TextWidth(lowText_, g) + gap;
    for (std::int64_t k = 0; k < rampWidth; ++k) {
        unsigned char rgba[4] = {0, 0, 0, 255};
        RampColour(static_cast<double>(k) / static_cast<double>(rampWidth - 1), rgba);
        fill(x + k, y1, 1, line, rgba);
    }
    x += rampWidth + gap;
    text(x, y1, highText_);

    // The scale bar: a line with a tick at each end.
    if (bar > 0) {
        const std::int64_t y2 = margin + line + gap;
        fill(margin, y2 + line - 2 * g, bar, 2 * g, INK);
        fill(margin, y2, g, line, INK);
        fill(margin + bar - g, y2, g, line, INK);
        text(margin + bar + gap, y2, scaleText_);
    }
}

void Picture::RenderRow(std::int64_t y, unsigned char* rgba, unsigned char* scratch) const noexcept
{
    if (y >= mapHeight_) {
        const std::size_t stride = static_cast<std::size_t>(4 * pictureWidth_);
        std::memcpy(rgba, &legend_[static_cast<std::size_t>(y - mapHeight_) * stride], stride);
        return;
    }
    // Beside a map narrower than the legend: nothing.
    std::memset(rgba + 4 * mapWidth_, 0, static_cast<std::size_t>(4 * (pictureWidth_ - mapWidth_)));
    if (mapWidth_ == width_ && mapHeight_ == height_) {
        RenderSourceRow(y, rgba);
        return;
    }
    unsigned char* const source = scratch;  // a row of settled pixels, coloured
    RenderSourceRow(SourceRow(y), source);
    for (std::int64_t x = 0; x < mapWidth_; ++x) std::memcpy(rgba + 4 * x, source + 4 * SourceColumn(x), 4);
}

void Picture::RenderSourceRow(std::int64_t y, unsigned char* rgba) const noexcept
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

// Rows of the picture rendered a band at a time, the rows of a band side by
// side on the workers, each with its own scratch, before they are encoded
// one after another.
struct RowSource {
    const Picture* picture;
    std::int64_t band;                 // rows a band
    std::vector<unsigned char>* rows;  // a band's rows
    std::vector<unsigned char>* scratch;  // a worker's scratch each
    unsigned workers;
};

// Rows y0 to y1 (exclusive) of the picture into source's rows.
void RenderBand(const RowSource& source, std::int64_t y0, std::int64_t y1)
{
    const Picture& picture = *source.picture;
    const std::size_t stride = static_cast<std::size_t>(4 * picture.pictureWidth());
    const std::size_t scratch = picture.ScratchBytes();
    const std::int64_t rows = y1 - y0;
    const unsigned workers = static_cast<unsigned>(std::min<std::int64_t>(source.workers, rows));
    RunTasks(workers, [&](std::size_t w) {
        for (std::int64_t y = y0 + static_cast<std::int64_t>(w); y < y1; y += workers)
            picture.RenderRow(y, source.rows->data() + static_cast<std::size_t>(y - y0) * stride,
                              source.scratch->data() + w * scratch);
    });
}

// The encoding proper. libpng leaves it by longjmp on any failure, so no
// object here has a destructor; false when that happened.
bool Encode(png_structp png, png_infop info, const RowSource& source)
{
    if (setjmp(png_jmpbuf(png))) return false;
    const Picture& picture = *source.picture;
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.pictureWidth()),
                 static_cast<png_uint_32>(picture.pictureHeight()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A small picture (README's, say) is compressed hard, which costs little
    // at its size; a large one as fast as zlib can, with the one filter that
    // suits smooth pictures best for its cost.
    if (picture.pictureWidth() * picture.pictureHeight() <= SMALL_PICTURE) {
        png_set_compression_level(png, 6);
    } else {
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(4 * picture.pictureWidth());
    for (std::int64_t y = 0; y < picture.pictureHeight(); ++y) {
        const std::int64_t k = y % source.band;
        if (k == 0) RenderBand(source, y, std::min(picture.pictureHeight(), y + source.band));
        png_write_row(png, source.rows->data() + static_cast<std::size_t>(k) * stride);
        ProgressAdvance(picture.pictureWidth());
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

    void Start() override
    {
        picture_.emplace(SurfaceQuadGrid(*context_.layout), PointLattice(context_), context_.size, context_.nodata,
                         context_.enlarge, context_.XyMetres());
    }
    void Points(const PointRow* rows, std::size_t count) override { picture_->Add(rows, count); }

    void Finish() override
    {
        Picture& picture = *picture_;
        picture.Settle();
        // A band of rows for each worker to render a few of at a time.
        const unsigned workers = WorkerCount();
        const std::int64_t band = std::min<std::int64_t>(picture.pictureHeight(), std::int64_t{16} * workers);
        std::vector<unsigned char> rows(static_cast<std::size_t>(band) * static_cast<std::size_t>(4 * picture.pictureWidth()));
        std::vector<unsigned char> scratch(std::size_t{workers} * picture.ScratchBytes());
        PngTarget target{&out_, nullptr, {}};
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, OnError, OnWarning);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        if (!info) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png, &target, WriteData, FlushData);
        ProgressExpect(picture.pictureWidth() * picture.pictureHeight());  // progress counts its pixels
        bool done = false;
        try {
            done = Encode(png, info, RowSource{&picture, band, &rows, &scratch, workers});
        } catch (...) {  // no memory for the workers' tasks
            png_destroy_write_struct(&png, &info);
            throw;
        }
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
