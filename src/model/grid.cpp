// The kinds of grid, the datums' names and the corners of six- and
// eight-digit mesh codes.
#include "model/grid.hpp"

#include "base/text.hpp"

namespace {

// A second-order mesh: 5' of latitude by 7'30" of longitude; a third-order
// mesh: a tenth of that each way, 30" by 45".
constexpr Mas SECOND_LAT = 5 * 60 * MAS_PER_SECOND;
constexpr Mas SECOND_LON = 450 * MAS_PER_SECOND;
constexpr Mas THIRD_LAT = 30 * MAS_PER_SECOND;
constexpr Mas THIRD_LON = 45 * MAS_PER_SECOND;
// A first-order mesh ("AABB"): 40' of latitude by 1 deg of longitude, counted
// from the equator and from 100 deg E.
constexpr Mas FIRST_LAT = 40 * 60 * MAS_PER_SECOND;
constexpr Mas FIRST_LON = MAS_PER_DEGREE;
constexpr Mas LON_ORIGIN = 100 * MAS_PER_DEGREE;

int Digit(char c) { return c - '0'; }

}  // namespace

const GridKind KIND_LEGACY = {"legacy 50 m", 200, 200, 1500, 2250, 6};
const GridKind KIND_DEM10 = {"10 m", 750, 1125, 400, 400, 6};
const GridKind KIND_DEM5 = {"5 m", 150, 225, 200, 200, 8};
const GridKind KIND_DEM5_ZIP = {"5 m zip", 1500, 2250, 200, 200, 6};
const GridKind KIND_DEM1 = {"1 m", 750, 1125, 40, 40, 8};
const GridKind KIND_DEM1_ZIP = {"1 m zip", 7500, 11250, 40, 40, 6};

std::string_view DatumName(Datum d)
{
    switch (d) {
    case Datum::Tokyo: return "Tokyo";
    case Datum::JGD2000: return "JGD2000";
    case Datum::JGD2011: return "JGD2011";
    case Datum::JGD2024: return "JGD2024";
    }
    return "";
}

bool IsSecondOrderCode(std::string_view code)
{
    if (code.size() != 6) return false;
    for (char c : code)
        if (!IsDigit(c)) return false;
    return code[4] <= '7' && code[5] <= '7';
}

bool IsThirdOrderCode(std::string_view code)
{
    if (code.size() != 8) return false;
    return IsSecondOrderCode(code.substr(0, 6)) && IsDigit(code[6]) && IsDigit(code[7]);
}

void CodeSouthWest(std::string_view code, Mas& south, Mas& west)
{
    south = (Digit(code[0]) * 10 + Digit(code[1])) * FIRST_LAT + Digit(code[4]) * SECOND_LAT;
    west = LON_ORIGIN + (Digit(code[2]) * 10 + Digit(code[3])) * FIRST_LON + Digit(code[5]) * SECOND_LON;
    if (code.size() == 8) {
        south += Digit(code[6]) * THIRD_LAT;
        west += Digit(code[7]) * THIRD_LON;
    }
}

void KeepPicked(DemGrid& grid, const CellPick& pick)
{
    // Each picked cell lies at or after its place among the picked: moving
    // them forward in order overwrites only cells already moved or passed.
    const std::size_t cols = static_cast<std::size_t>(grid.kind->cols);
    double* const v = grid.value.data();
    std::size_t to = 0;
    std::int64_t valued = 0;
    for (const int r : pick.rows)
        for (const int c : pick.cols) {
            const double x = v[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)];
            valued += HasValue(x);
            v[to++] = x;
        }
    grid.value.resize(to);
    grid.valued = valued;
}
