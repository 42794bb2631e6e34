// The picture of a job: its surface seen from above, north up, coloured by
// elevation and shaded by slope as lit from the north-west.
//
// Each point has its pixel by the numbering rule and the job table: point
// pnum + 200 r + c of a mesh at column m, row n lies in column
// 200 (m - 1) + c from the west and row 200 (MAXN - n) + r from the north of
// the arrangement's 200 MAXM x 200 MAXN points. When that is larger than the
// picture's size, blocks of scale x scale points (scale the least whole number
// that makes it fit) become one pixel, their mean. Positions without a mesh,
// later meshes at a position already taken (as their seams are never
// joined), and values equal to the no-data value have no colour: fully
// transparent pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "export_sink.hpp"
#include "file_io.hpp"

class Picture {
public:
    // size: the longest side in pixels, at least 1.
    Picture(const Job& job, int size, double nodata);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // Points along each side of a pixel.
    std::int64_t scale() const { return scale_; }

    // Takes points of the points file (any order).
    void Add(const PointRow* rows, std::size_t count);
    // After the last point: turns the sums into means.
    void Settle();

    // After Settle: the mean elevation value (units of 0.1 m) of the pixel x
    // from the west, y from the north; NaN where the pixel has none.
    double Mean(std::int64_t x, std::int64_t y) const { return mean_[static_cast<std::size_t>(y * width_ + x)]; }
    // After Settle: row y (from the north) as RGBA, 4 * width() bytes.
    void RenderRow(std::int64_t y, unsigned char* rgba) const noexcept;

private:
    // After Settle: the slopes east and north (metres per metre, times
    // exaggeration) at a pixel with a value; false for one without.
    bool Slopes(std::int64_t x, std::int64_t y, double exaggeration, double& east, double& north) const;

    // Steps of the colour ramp.
    static constexpr std::size_t RAMP_STEPS = 1024;

    const Job& job_;
    double nodata_;
    std::int64_t scale_ = 1, width_ = 1, height_ = 1;
    // Pixel arrays with their pages mapped at once (see PageBuffer).
    PageBuffer meanPages_, countPages_;
    double* mean_ = nullptr;             // sums until Settle, then means
    std::uint32_t* count_ = nullptr;     // points in each pixel (none at one point a pixel)
    // The mesh of the points last added, and where its points go.
    std::size_t mesh_ = static_cast<std::size_t>(-1);
    bool shown_ = false;
    std::int64_t west_ = 0, north_ = 0;  // the mesh's first point column and row in the arrangement
    // Points 1, 2 and 201 (row 1 of the first mesh: two neighbours west to
    // east, and the one south of the first), for the spacing of the shading.
    double first_[3][2] = {};
    double low_ = 0, high_ = 0;          // the least and greatest mean
    double dx_ = 1, dy_ = 1;             // pixel spacing, metres
    double exaggeration_ = 1;            // of the slopes in the shading
    double ramp_[RAMP_STEPS][3] = {};    // red, green, blue of each step
};
