// The layers of the volume under a surface (the job's volume setting): where
// each layer's nodes lie on the vertical line through a surface point.
#pragma once

#include <cstddef>
#include <vector>

// The most layers, and the largest BOTTOM in metres either way.
constexpr int VOLUME_MOST_LAYERS = 1000;
constexpr int VOLUME_MOST_DEPTH_M = 1000000;

// Where the layer boundaries 0 (the surface) to layers (the bottom) lie
// between the surface and the bottom, each layer ratio times as thick as the
// one above: 0, then rising to exactly 1. Empty when the thinnest layer
// would be less than 1e-9 of the thickest (RATIO^(LAYERS-1) beyond 1e-9 to
// 1e9), or the fractions would not rise strictly.
std::vector<double> LayerFractions(int layers, double ratio);

// The elevation of boundary k (0 to layers) on the line from top down to
// bottom (same unit); the top and the bottom themselves at the ends.
inline double LayerElevation(double top, double bottom, const std::vector<double>& fractions, std::size_t k)
{
    if (k == 0) return top;
    if (k + 1 == fractions.size()) return bottom;
    return top + (bottom - top) * fractions[k];
}
