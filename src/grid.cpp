// The kinds of mesh grid and the names of the data.
#include "grid.hpp"

const GridKind KIND_LEGACY = {"legacy 50 m", 200, 200, 1500, 2250, 6};

std::string_view DatumName(Datum d)
{
    switch (d) {
    case Datum::Tokyo: return "Tokyo";
    case Datum::JGD2000: return "JGD2000";
    case Datum::JGD2011: return "JGD2011";
    case Datum::JGD2024: return "JGD2024";
    }
    return "unknown";
}
