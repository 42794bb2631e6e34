// The picture of a job: its surface seen from above, north up, true to scale
// on the ground, coloured by elevation and shaded by slope as lit from the
// north-west, with a legend beneath.
//
// Every point is drawn where the lattice has it (PointLattice), lone points
// (on no quadrilateral) included: a point at lattice column c, row r (from the south-west) lies in column c and row
// Y - r from the north of the (X + 1) x (Y + 1) lattice points of the
// surface. When that is larger than the picture's size, blocks of scale x
// scale points (scale the least whole number that makes it fit) become one
// pixel, their mean. Cells are not square on the ground (1.5" x 2.25" is
// about 46 m x 57 m at 35 degrees north), so the blocks are then resampled
// along the direction in which they are shorter on the ground, so that every
// pixel is square on the ground: a pixel's value is interpolated linearly
// between the two blocks nearest to its centre, each weighted by its points.
// The ground size of a lattice step comes from the points' own coordinates
// (a least-squares fit of easting and northing to lattice column and row).
//
// Lattice points without a point (holes, missing meshes), points of later
// meshes at a position already taken and values equal to the no-data value
// have no colour: fully transparent pixels. The colours run from the lowest mean of the map
// (green) through tan and brown to the highest (violet), never white, so
// that a hole shown as white by a viewer cannot pass for the highest ground.
//
// Beneath the map lies the legend, opaque: the colour ramp between the
// lowest and the highest elevation in metres, and a scale bar of a round
// number of km, its digits drawn from a small font of the program's own. The
// picture is at least as wide as the legend needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/point_places.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "base/file_io.hpp"

class Picture {
public:
    // size: the longest side of the map in pixels, at least 1. A surface with
    // more points than that along its longest side is scaled down; with
    // enlarge, one with fewer is scaled up to it (each pixel the colour of
    // the map pixel under its centre). xyMetres: the metres in one unit of
    // the points' x and y (1000 for km, 1 for m).
    // grid: the surface's; lattice places the points.
    Picture(const QuadGrid& grid, PointLattice lattice, int size, double nodata, bool enlarge = false,
            double xyMetres = 1000);

    // Lattice points along each side of a block.
    std::int64_t scale() const { return scale_; }

    // Takes points of the points file (any order).
    void Add(const PointRow* rows, std::size_t count);
    // After the last point: makes the map and the legend.
    void Settle();

    // After Settle: the map's size in pixels, square on the ground.
    std::int64_t width() const { return mapWidth_; }
    std::int64_t height() const { return mapHeight_; }
    // After Settle: the mean elevation value (units of 0.1 m) of the map's
    // pixel x from the west, y from the north; NaN where the pixel has none.
    double Mean(std::int64_t x, std::int64_t y) const
    {
        return mean_[static_cast<std::size_t>(SourceRow(y) * width_ + SourceColumn(x))];
    }
    // After Settle: the ground distance between neighbouring lattice columns
    // and rows (metres), and the side of a pixel; 0 where the points do not
    // tell (fewer than two of them, all in one place).
    double ColumnMetres() const { return columnMetres_; }
    double RowMetres() const { return rowMetres_; }
    double PixelMetres() const { return pixelMetres_; }
    // After Settle: the lowest and highest elevation value (0.1 m) of the
    // points drawn, the ends of the colour ramp (the means of the pixels lie
    // between them).
    double Low() const { return low_; }
    double High() const { return high_; }
    // After Settle: the legend's texts: the lowest and highest elevation
    // ("25.7 m") and the scale bar's length ("2 km"; empty without a bar).
    const std::string& LowText() const { return lowText_; }
    const std::string& HighText() const { return highText_; }
    const std::string& ScaleText() const { return scaleText_; }

    // After Settle: the whole picture, the map at the top left and the legend
    // beneath it.
    std::int64_t pictureWidth() const { return pictureWidth_; }
    std::int64_t pictureHeight() const { return mapHeight_ + legendHeight_; }
    // Rows of the legend: LEGEND_ROWS times its magnification, 2 where the
    // map's longest side is 1024 pixels or more, else 1.
    static constexpr std::int64_t LEGEND_ROWS = 26;
    std::int64_t legendHeight() const { return legendHeight_; }
    // After Settle: row y (from the top) of the picture as RGBA,
    // 4 * pictureWidth() bytes, with scratch (ScratchBytes() of them) the
    // caller's own: rows render side by side, each with its own scratch.
    void RenderRow(std::int64_t y, unsigned char* rgba, unsigned char* scratch) const noexcept;
    std::size_t ScratchBytes() const { return static_cast<std::size_t>(4 * width_); }

    // The colour of the ramp at t (0 lowest, 1 highest) in full light.
    static void RampColour(double t, unsigned char rgb[3]);

private:
    // The blocks summed so far into pixels square on the ground.
    void Resample();
    // After Settle: the slopes east and north (metres per metre, times
    // exaggeration) at a pixel with a value; false for one without.
    bool Slopes(std::int64_t x, std::int64_t y, double exaggeration, double& east, double& north) const;
    void MakeLegend();
    // Row y of the settled pixels as RGBA, 4 * width_ bytes.
    void RenderSourceRow(std::int64_t y, unsigned char* rgba) const noexcept;
    // The pixel of the settled means under the centre of map pixel x or y.
    std::int64_t SourceColumn(std::int64_t x) const { return (2 * x + 1) * width_ / (2 * mapWidth_); }
    std::int64_t SourceRow(std::int64_t y) const { return (2 * y + 1) * height_ / (2 * mapHeight_); }

    // Steps of the colour ramp.
    static constexpr std::size_t RAMP_STEPS = 1024;

    PointLattice lattice_;
    double nodata_;
    std::int64_t size_ = 1;
    bool enlarge_ = false;
    double xyMetres_ = 1000;  // metres in one unit of the points' x and y
    std::int64_t mapWidth_ = 1, mapHeight_ = 1;  // the map as drawn
    bool anyValue_ = false;
    double valueLow_ = 0, valueHigh_ = 0;        // of the points drawn
    std::int64_t latticeRows_ = 1;       // rows of lattice points
    std::int64_t scale_ = 1, width_ = 1, height_ = 1;
    // Pixel arrays with their pages mapped at once (see PageBuffer).
    PageBuffer meanPages_, countPages_;
    double* mean_ = nullptr;             // sums until Settle, then means
    std::uint32_t* count_ = nullptr;     // points in each block (none at one point a block)
    // Sums of the fit of easting and northing (km) to lattice column and row,
    // all relative to the first point shown.
    struct Fit {
        bool started = false;
        double c0 = 0, r0 = 0, x0 = 0, y0 = 0;
        double n = 0, u = 0, v = 0, uu = 0, vv = 0, uv = 0;
        double x = 0, y = 0, ux = 0, vx = 0, uy = 0, vy = 0;
    } fit_;
    double columnMetres_ = 0, rowMetres_ = 0, pixelMetres_ = 0;
    double low_ = 0, high_ = 0;          // the ends of the ramp
    double spacing_ = 50;                // pixel spacing for the shading, metres
    double exaggeration_ = 1;            // of the slopes in the shading
    double ramp_[RAMP_STEPS][3] = {};    // red, green, blue of each step
    // The legend.
    std::string lowText_, highText_, scaleText_;
    std::int64_t pictureWidth_ = 1, legendHeight_ = 0;
    std::vector<unsigned char> legend_;  // legendHeight_ rows of pictureWidth_ RGBA pixels
};
