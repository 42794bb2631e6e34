// Zips of GML DEM XML files, as the survey authority hands them out, read
// with libzip straight from the archive (nothing is unpacked to disk).
//
// A zip holds one mesh or several. Of one mesh:
// - a 10 m zip, the one XML file of a second-order mesh: it reads as that
//   file, a KIND_DEM10 grid;
// - a 5 m (1 m) zip, up to 100 XML files, one per third-order mesh of one
//   second-order mesh, all of one datum: it reads as one KIND_DEM5_ZIP
//   (KIND_DEM1_ZIP) grid named by the six-digit code, in which the
//   third-order meshes without a file have no value;
// - a zip holding one such zip.
// Of several meshes, each member a mesh, as if the members stood in a folder:
// - the bulk download, a zip of such per-mesh zips;
// - a repacked zip of whole meshes of one kind: several 10 m files, or files
//   of third-order meshes of more than one second-order mesh (each a 5 m or
//   1 m mesh of its own).
// A zip of several meshes is not read as a mesh: its members are named
// ZIP(MEMBER) (see dem_file.hpp), and a zip member is read where it lies,
// as a zip of one mesh, under the same limits as a zip file.
// The third-order files of a zip of one mesh are read one at a time into
// their place: memory is the grid (with a CellPick, its picked cells) and one
// third-order file's grid.
//
// A member counts as an XML file by its first bytes ("<?xml" or "<Dataset"),
// as a zip by its first bytes or its name ending in .zip; folders and other
// members are passed over. Refused, with a JobError of one line:
//   ZIP: expected a zip archive, found a damaged one
//   ZIP: expected GML DEM XML files, found none
//   ZIP: expected GML DEM XML files or zips of them, not both, found the XML file 'A' and the zip 'B'
//   ZIP(INNER): expected GML DEM XML files in a zip inside a zip, found the zip 'MEMBER' in it (...): unpack ZIP first
//   ZIP: expected a zip of one mesh, found one of several meshes: name each as ZIP(MEMBER), e.g. ...
//   ZIP(INNER): expected a zip of one mesh inside a zip, found one of several meshes: unpack ZIP first
//   ZIP: expected members of different names, found 'MEMBER' twice (of a zip of several meshes)
//   ZIP(MEMBER): expected a member of the zip ZIP of that name, found none
//   ZIP(MEMBER): expected a readable zip member, found WHAT (a CRC error, ...)
//   ZIP: expected at most 1000 members in the zip, found N
//   ZIP(MEMBER): expected at most N bytes of XML (48 per cell), found a member of S bytes
//   ZIP(MEMBER): expected at most N bytes of a zip inside a zip, found a member of S bytes
//   ZIP(MEMBER):LINE: ... (the XML reader's refusals, see dem_gml.hpp)
// and those of members of one mesh that do not belong together (files of two
// kinds, another second-order mesh or datum, a third-order mesh twice),
// naming the member that differs and the first. Inside a zip, names read
// ZIP(INNER)(MEMBER).
// A member's size, as the archive claims it or as read, may not pass
// MaxDemBytes of the grid it fills: a zip bomb is refused after at most that
// many bytes. As no two files may fill one grid, a zip is read for at most
// 100 files' worth; a zip inside a zip may claim at most 100 files' worth.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/dem_gml.hpp"
#include "model/grid.hpp"

// Whether the first bytes of a file are those of a zip: "PK\3\4", or "PK\5\6"
// for an empty one.
bool IsZip(std::string_view firstBytes);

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
// counted); its notes are those of the files read, in archive order, once
// the last band is handed out. A zip of a 10 m file is one band.
void ReadDemZipBands(const std::string& path, DemGrid& grid, const CellPick& pick, const DemBand& band);
// The mesh code (6 digits), kind (KIND_DEM10, KIND_DEM5_ZIP or KIND_DEM1_ZIP) and datum of
// the zip file path, with the checks of ReadDemZip up to the tuples of each
// member; with countValued, all checks, and the cells holding a value counted.
DemHeader ReadDemZipHeader(const std::string& path, bool countValued);

// The same for a zip held in memory (bytes must outlive the call), named name
// in messages: for tests and fuzzing.
void ParseDemZip(std::string_view bytes, const std::string& name, DemGrid& grid, const CellPick* pick = nullptr);
DemHeader ParseDemZipHeader(std::string_view bytes, const std::string& name, bool countValued);

// The members of the zip file path that are meshes when it holds several
// (the bulk download, a repacked zip), in archive order; none when it is one
// mesh. With the refusals of ReadDemZip up to the members' headers.
std::vector<std::string> ZipMeshMembers(const std::string& path);
// The member named member of the zip file path, read as the file it holds
// would be (an XML file, or a zip of one mesh); messages name it
// PATH(MEMBER).
void ReadDemZipMember(const std::string& path, const std::string& member, DemGrid& grid);
DemHeader ReadDemZipMemberHeader(const std::string& path, const std::string& member, bool countValued);

// The same for a zip held in memory.
std::vector<std::string> ParseZipMeshMembers(std::string_view bytes, const std::string& name);
void ParseDemZipMember(std::string_view bytes, const std::string& name, const std::string& member, DemGrid& grid);
DemHeader ParseDemZipMemberHeader(std::string_view bytes, const std::string& name, const std::string& member,
                                  bool countValued);
