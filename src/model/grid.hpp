// Elevation grids of every kind behind one model: the cells of one mesh, their
// size, the mesh's corners (from its mesh code), the datum, and which cells
// hold a value. The legacy 50 m mesh text, the GML DEM XML files and zips of
// them each yield this model; the surface, the quadrilaterals and the writers
// know only the grid.
//
// Angles are whole milliarcseconds (Mas): every corner and cell size of every
// kind is a whole number of them, so positions are exact integers until the
// cell centre is turned into decimal degrees.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

using Mas = std::int64_t;
constexpr Mas MAS_PER_SECOND = 1000;
constexpr Mas MAS_PER_DEGREE = 3600 * MAS_PER_SECOND;

// The geodetic datum of a mesh's positions. Tokyo is on the Bessel 1841
// ellipsoid, the others on GRS80.
enum class Datum { Tokyo, JGD2000, JGD2011, JGD2024 };

// "Tokyo", "JGD2000", "JGD2011", "JGD2024".
std::string_view DatumName(Datum d);
inline bool OnGrs80(Datum d) { return d != Datum::Tokyo; }

// The kind of a mesh: cells per mesh and their size. The meshes of one job are
// all of one kind; the job's positions count meshes of that kind.
struct GridKind {
    const char* name;   // as messages and job comments show it, e.g. "10 m"
    int rows;           // cells from north to south
    int cols;           // cells from west to east
    Mas cellLat;        // cell height
    Mas cellLon;        // cell width
    int codeDigits;     // digits of the mesh code naming one mesh: 6 or 8

    Mas MeshLat() const { return rows * cellLat; }
    Mas MeshLon() const { return cols * cellLon; }
    std::int64_t Cells() const { return std::int64_t{rows} * cols; }
};

// The legacy 50 m mesh text: 200 x 200 cells of 1.5" x 2.25", second-order mesh.
extern const GridKind KIND_LEGACY;
// GML DEM 10 m: 750 x 1125 cells of 0.4" x 0.4", second-order mesh.
extern const GridKind KIND_DEM10;
// GML DEM 5 m, one bare XML file: 150 x 225 cells of 0.2" x 0.2", third-order mesh.
extern const GridKind KIND_DEM5;
// GML DEM 5 m, a zip of the third-order files of one second-order mesh:
// 1500 x 2250 cells of 0.2" x 0.2".
extern const GridKind KIND_DEM5_ZIP;
// GML DEM 1 m, one bare XML file: 750 x 1125 cells of 0.04" x 0.04",
// third-order mesh.
extern const GridKind KIND_DEM1;
// GML DEM 1 m, a zip of the third-order files of one second-order mesh:
// 7500 x 11250 cells of 0.04" x 0.04".
extern const GridKind KIND_DEM1_ZIP;

// The marker of a cell without a value.
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
inline bool HasValue(double v) { return !std::isnan(v); }

// Why a cell has no value, kept in the payload of its NaN so that every
// reader and copy keeps it at no cost. Outside: the cell lies past the end
// of its file's tuples or in a third-order file a zip lacks (plain
// NO_VALUE); the others as a GML tuple's first word says: データなし (no
// data, also any other word with the no-data value and a legacy cell holding
// the job's nodata value), 内水面 (inland water), 海水面 (sea).
enum class HoleReason : unsigned { Outside = 0, NoData = 1, Inland = 2, Sea = 3 };
inline double NoValue(HoleReason reason)
{
    std::uint64_t bits;
    const double nan = NO_VALUE;
    std::memcpy(&bits, &nan, sizeof bits);
    bits |= static_cast<std::uint64_t>(reason);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// The reason of a value without one (HasValue(v) false).
inline HoleReason ReasonOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return static_cast<HoleReason>(bits & 3);
}
inline unsigned ReasonBit(HoleReason reason) { return 1u << static_cast<unsigned>(reason); }

// The cells of a mesh that a run keeps: rows counted from the north and
// columns from the west of the mesh's grid, each ascending and inside it.
struct CellPick {
    const std::vector<int>& rows;
    const std::vector<int>& cols;
};

// One mesh's grid as read from its file.
struct DemGrid {
    const GridKind* kind = nullptr;
    Datum datum = Datum::JGD2011;
    std::string code;     // the mesh code: 6 digits (second order) or 8 (third order)
    Mas south = 0;        // south-west corner, from the mesh code
    Mas west = 0;
    // kind->rows * kind->cols elevations in units of 0.1 m, row by row from
    // the north, each row from the west; NO_VALUE where a cell has none.
    // Read with a CellPick: only the picked cells, rows.size() * cols.size()
    // of them in the same order.
    std::vector<double> value;
    std::int64_t valued = 0;   // cells (of those held) holding a value
    // Lines "NAME:LINE: note: ..." on what the files held that was read other
    // than as written (no-data values past a grid's end); the caller shows them.
    std::vector<std::string> notes;
};

// Keeps only the picked cells of grid, read whole, in place.
void KeepPicked(DemGrid& grid, const CellPick& pick);

// ---- Mesh codes of six and eight digits ----------------------------------

// "AABBRC": second-order mesh (R, C 0-7); "AABBRCrc": third-order mesh, r and
// c 0-9 from the south and the west of the 30" x 45" third-order meshes of
// second-order mesh AABBRC.
bool IsSecondOrderCode(std::string_view code);
bool IsThirdOrderCode(std::string_view code);
// South-west corner of a six- or eight-digit code (which must be one), Mas.
void CodeSouthWest(std::string_view code, Mas& south, Mas& west);
