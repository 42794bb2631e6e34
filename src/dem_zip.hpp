// Zips of GML DEM XML files, as the survey authority hands them out, read
// with libzip straight from the archive (nothing is unpacked to disk).
//
// A 10 m zip holds the one XML file of a second-order mesh: it reads as that
// file, a KIND_DEM10 grid. A 5 m zip holds up to 100 XML files, one per
// third-order mesh of one second-order mesh, all of one datum: it reads as
// one KIND_DEM5_ZIP grid of 1500 x 2250 cells named by the six-digit code, in
// which the third-order meshes without a file have no value. A 1 m zip reads
// the same way as one KIND_DEM1_ZIP grid of 7500 x 11250 cells. The files
// are read one at a time into their place: memory is the grid (with a
// CellPick, its picked cells) and one third-order file's grid.
//
// A member counts as an XML file by its first bytes ("<?xml" or "<Dataset");
// folders and other members are passed over. Refused, with a JobError of one
// line:
//   ZIP: expected a zip archive, found a damaged one
//   ZIP: expected GML DEM XML files, found none
//   ZIP: expected GML DEM XML files, found the zip 'MEMBER' in it: unpack ZIP first
//   ZIP(MEMBER): expected a readable zip member, found WHAT (a CRC error, ...)
//   ZIP: expected at most 1000 members in the zip, found N
//   ZIP(MEMBER): expected at most N bytes of XML (48 per cell), found a member of S bytes
//   ZIP(MEMBER):LINE: ... (the XML reader's refusals, see dem_gml.hpp)
// and those of members that do not belong together (a second file beside a
// 10 m one, a 10 m file among 5 m ones, another second-order mesh or datum, a
// third-order mesh twice), naming the member that differs and the first.
// A member's size, as the archive claims it or as read, may not pass
// MaxDemBytes of the grid it fills: a zip bomb is refused after at most that
// many bytes. As no two files may fill one grid, a zip is read for at most
// 100 files' worth.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dem_gml.hpp"
#include "grid.hpp"

// Reads the zip file path into grid, reusing grid's storage; with pick, only
// the picked cells, and the files of third-order meshes without one only to
// the end of their header. Throws JobError "Cannot open PATH" when it cannot
// be opened.
void ReadDemZip(const std::string& path, DemGrid& grid, const CellPick* pick = nullptr);
// Which picked cells of a zip hold a point: holds(value) of each, in
// held[i * pick.cols.size() + j] (false where a cell has no file); and the
// notes of the files read (see DemGrid).
struct DemHolding {
    const std::function<bool(double)>& holds;
    std::vector<bool>& held;
    std::vector<std::string>& notes;
};
// Reads the zip file path as ReadDemZip with pick does, file by file in the
// same order with the same checks and refusals, keeping no values: only
// which picked cells hold a point.
void ReadDemZipHolding(const std::string& path, const CellPick& pick, const DemHolding& holding);
// A band of a zip's picked cells in hand: picked rows [begin, end) of the
// pick's rows.
using DemBand = std::function<void(std::size_t begin, std::size_t end)>;
// Reads the picked cells of the zip file path a band at a time, whatever the
// zip's size: the headers of all its files first (with the checks of
// ReadDemZip), then for each row of third-order meshes that holds picked
// rows, from the north, grid.value holds the picked cells of the band's
// picked rows (row by row, as DemGrid's) and band is called. grid's kind,
// datum, code and corners are set before the first band (valued is not
// counted). A zip of a 10 m file is one band.
void ReadDemZipBands(const std::string& path, DemGrid& grid, const CellPick& pick, const DemBand& band);
// The mesh code (6 digits), kind (KIND_DEM10, KIND_DEM5_ZIP or KIND_DEM1_ZIP) and datum of
// the zip file path, with the checks of ReadDemZip up to the tuples of each
// member; with countValued, all checks, and the cells holding a value counted.
DemHeader ReadDemZipHeader(const std::string& path, bool countValued);

// The same for a zip held in memory (bytes must outlive the call), named name
// in messages: for tests and fuzzing.
void ParseDemZip(std::string_view bytes, const std::string& name, DemGrid& grid, const CellPick* pick = nullptr);
DemHeader ParseDemZipHeader(std::string_view bytes, const std::string& name, bool countValued);
