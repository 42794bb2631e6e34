// What the GML DEM fuzz targets ask of every grid the readers accept and of
// every refusal: a whole grid of one known kind, values that are elevations
// or no value, the count of cells with a value right; one line naming the
// input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "model/grid.hpp"
#include "base/job_error.hpp"

inline void CheckDemGrid(const DemGrid& grid)
{
    const GridKind* k = grid.kind;
    if (k != &KIND_DEM10 && k != &KIND_DEM5 && k != &KIND_DEM5_ZIP && k != &KIND_DEM1 && k != &KIND_DEM1_ZIP)
        std::abort();
    if (static_cast<int>(grid.code.size()) != k->codeDigits) std::abort();
    if (!(k->codeDigits == 6 ? IsSecondOrderCode(grid.code) : IsThirdOrderCode(grid.code))) std::abort();
    Mas south, west;
    CodeSouthWest(grid.code, south, west);
    if (south != grid.south || west != grid.west) std::abort();
    if (grid.value.size() != static_cast<std::size_t>(k->Cells())) std::abort();
    std::int64_t valued = 0;
    for (double v : grid.value) {
        if (!HasValue(v)) continue;
        // Whole units u of 1e-7 m, stored as u / 1e6 in units of 0.1 m.
        if (!(std::fabs(v) <= 9999999.999999) || std::nearbyint(v * 1e6) / 1e6 != v) std::abort();
        ++valued;
    }
    if (valued != grid.valued) std::abort();
}

// A note names the input and is one line.
inline void CheckDemNotes(const DemGrid& grid, const std::string& name)
{
    for (const std::string& note : grid.notes)
        if (note.rfind(name, 0) != 0 || note.find('\n') != std::string::npos) std::abort();
}

inline void CheckDemRefusal(const JobError& e, const std::string& name)
{
    const std::string message = e.what();
    if (message.rfind(name, 0) != 0 || message.find('\n') != std::string::npos) std::abort();
}
