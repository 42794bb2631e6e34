/*
 * Turns a layer count and a thickness ratio into cumulative boundary fractions: relative
 * thicknesses are summed from the surface down and divided by their total; refused input gives an
 * empty vector.
 */
#include "model/volume_layers.hpp"

#include <cmath>

std::vector<double> LayerFractions(int layers, double ratio)
{
    // Written as a negation so that NaN is refused too.
    if (layers < 1 || !(ratio > 0) || !std::isfinite(ratio)) return {};
    // Thicknesses relative to the thickest layer, so that none overflows:
    // ratio^i downwards when layers thin out, (1/ratio)^(layers-1-i) when
    // they thicken.
    const double spread = std::fabs(std::log10(ratio)) * (layers - 1);
    if (!(spread <= 9)) return {};
    std::vector<double> thickness(static_cast<std::size_t>(layers));
    // Three layers at ratio 2 get 0.25, 0.5 and 1, hence fractions 0, 1/7, 3/7 and 1.
    for (int i = 0; i < layers; ++i)
        thickness[static_cast<std::size_t>(i)] =
            ratio <= 1 ? std::pow(ratio, i) : std::pow(1 / ratio, layers - 1 - i);
    double total = 0;
    for (const double t : thickness) total += t;
    std::vector<double> fractions(static_cast<std::size_t>(layers) + 1, 0.0);
    double sum = 0;
    for (int i = 1; i < layers; ++i) {
        sum += thickness[static_cast<std::size_t>(i) - 1];
        fractions[static_cast<std::size_t>(i)] = sum / total;
    }
    // Set outright, because a rounded quotient could miss 1.
    fractions.back() = 1;
    for (std::size_t k = 1; k < fractions.size(); ++k)
        if (!(fractions[k] > fractions[k - 1])) return {};
    return fractions;
}
