// Grid kinds, datums and mesh codes of six and eight digits.
#include "grid.hpp"

#include "text.hpp"

const GridKind KIND_LEGACY = {"legacy 50 m", 200, 200, 1500, 2250, 6};
const GridKind KIND_DEM10 = {"10 m", 750, 1125, 400, 400, 6};
const GridKind KIND_DEM5 = {"5 m", 150, 225, 200, 200, 8};
const GridKind KIND_DEM5_ZIP = {"5 m (zip)", 1500, 2250, 200, 200, 6};

std::string_view DatumName(Datum d)
{
    switch (d) {
    case Datum::Tokyo: return "Tokyo";
    case Datum::JGD2000: return "JGD2000";
    case Datum::JGD2011: return "JGD2011";
    case Datum::JGD2024: return "JGD2024";
    }
    return "?";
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
    return code.size() == 8 && IsSecondOrderCode(code.substr(0, 6)) && IsDigit(code[6]) && IsDigit(code[7]);
}

void CodeSouthWest(std::string_view code, Mas& south, Mas& west)
{
    const auto digit = [&](std::size_t i) { return Mas{code[i] - '0'}; };
    // Latitude: AA * 40', R * 5', r * 30"; longitude: 100 deg + BB deg, C * 7'30", c * 45".
    south = (digit(0) * 10 + digit(1)) * 40 * 60 * MAS_PER_SECOND + digit(4) * 300 * MAS_PER_SECOND;
    west = (100 + digit(2) * 10 + digit(3)) * MAS_PER_DEGREE + digit(5) * 450 * MAS_PER_SECOND;
    if (code.size() == 8) {
        south += digit(6) * 30 * MAS_PER_SECOND;
        west += digit(7) * 45 * MAS_PER_SECOND;
    }
}
