// Elevation mesh files and mesh codes.
//
// An elevation mesh file is text with fields at fixed character positions.
// The header record (line 1) holds the mesh's corners; every later line is a
// data record: the mesh code, the record number (the grid row, 1 = north) and
// 200 elevations of five characters each, west to east.
//
// A second-order mesh code "AABBRC" names the mesh whose south-west corner is
// at latitude AA * 40' + R * 5' and longitude 100 deg + BB * 1 deg + C * 7'30";
// R and C run from 0 to 7. Its north-east corner is 5' north and 7'30" east.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/arrangement.hpp"
#include "geodesy/geodesy.hpp"

// Values per data record and data records per mesh.
constexpr int DATAVAL = 200;

// Characters of a line, its line feed excluded, that any input line may hold.
constexpr std::size_t MAXLINE = 1010;

// An elevation mesh file as read: the corners of its header record and the
// DATAVAL x DATAVAL elevations (units of 0.1 m), row by row from the north,
// each row from the west.
struct MeshGrid {
    GeoCoord swlati, swlongti, nelati, nelongti;
    std::vector<double> altivalue;
};

// Parses the text of an elevation mesh file named name. A file that does not
// hold a header record and data records 1 to 200 in that order, each with 200
// numbers, is refused with a JobError naming the file, the line and the fault.
// Lines of nine characters or fewer among the data records carry no record.
MeshGrid ParseMesh(std::string_view text, const std::string& name);
// The same into mesh, reusing its storage.
void ParseMesh(std::string_view text, const std::string& name, MeshGrid& mesh);

// Reads and parses the elevation mesh file name into mesh, with text as the
// buffer for the file's bytes: a run over many meshes that passes the same
// two reuses their storage instead of taking fresh memory (and its page
// faults) for every mesh. Reading stops as soon as the text can no longer be
// a mesh file (a line too long, more records than a mesh has), so that a
// device or an endless stream is refused instead of read for ever. Throws
// JobError "Cannot open NAME" when it cannot be read.
void ReadMesh(const std::string& name, MeshGrid& mesh, std::string& text);

// What the first lines of a mesh file say: the corners of the header record,
// and the mesh code (characters 1-6) of the first data record, if any.
struct MeshHeader {
    GeoCoord swlati, swlongti, nelati, nelongti;
    std::string recordCode;   // empty when there is no data record
    long recordLine = 0;      // its line
};

// Parses the header record and the first data record in text (the start of a
// mesh file; more is ignored). Refuses an empty text or a line over MAXLINE.
MeshHeader ParseMeshHeader(std::string_view text, const std::string& name);
// The start of the file name: as much as ParseMeshHeader needs (the header
// record and the first data record, or a line too long for a mesh file).
// Throws JobError "Cannot open NAME" when it cannot be read.
std::string ReadMeshStart(const std::string& name);

// ---- Mesh codes ----------------------------------------------------------

// A position on the grid of second-order meshes, in seconds of arc: latitude
// north, longitude east.
struct ArcSeconds {
    long lat = 0;
    long lon = 0;
    bool operator==(const ArcSeconds& o) const { return lat == o.lat && lon == o.lon; }
};

constexpr long MESH_LAT_SECONDS = 300;  // 5' of latitude per second-order mesh
constexpr long MESH_LON_SECONDS = 450;  // 7'30" of longitude per second-order mesh

// Six digits whose fifth and sixth are 0 to 7.
bool IsMeshCode(std::string_view code);
// The south-west corner of the mesh code, which must be a mesh code.
ArcSeconds CodeCorner(std::string_view code);
// The code of the mesh whose south-west corner is corner; empty when corner
// is not a corner of the grid or lies outside what six digits can name.
std::optional<std::string> CornerCode(ArcSeconds corner);
// Mesh position on the grid: column east from 100 deg E, row north from the
// equator, in meshes. The inverse is CodeCorner of a code made from it.
long MeshColumn(std::string_view code);
long MeshRow(std::string_view code);
// The code of the mesh east columns and north rows away; empty where there is
// no such code.
std::optional<std::string> NeighbourCode(std::string_view code, long east, long north);

// The reference point of the mesh code: the south-west corner in decimal
// degrees, as the points are made relative to (lg longitude, lt latitude).
void ReferencePoint(std::string_view code, double& lg, double& lt);

// The mesh whose corners a header names: the south-west corner, when the
// header describes a whole second-order mesh (corner on the grid, north-east
// corner one mesh away); empty otherwise.
std::optional<ArcSeconds> HeaderMesh(const MeshHeader& header);

// True when characters 30-57 of the header record line (without its line
// end) hold the twelve fields of four corners, each digits after optional
// blanks: what tells a mesh file from any other text file.
bool HasCornerFields(std::string_view line);

// What the start of the mesh file name (text: as much as ReadMeshStart gives,
// or more) states for the arrangement check: the south-west corner and code
// of the whole second-order mesh its header record describes, or the refusal
// "NAME:1: expected a header record of a second-order mesh ..., found ..."
// for corner fields that hold no digits, a box of another size or a corner
// off the mesh grid (and for an empty file or a line too long).
StatedCorner StatedHeaderCorner(std::string_view text, const std::string& name);
// The same, read from the file name; Unread for a file that is no regular
// file (a FIFO or a device, whose reading would take what the run needs).
// Throws JobError "Cannot open NAME" when it cannot be read.
StatedCorner ReadStatedCorner(const std::string& name);

// Whether the first bytes of a file (at most IDENTIFY_BYTES, see dem_file.hpp)
// may be the start of mesh text: text (any bytes but control bytes other than
// tab, line feed, vertical tab, form feed and carriage return, so that
// CRLF files and headers in any 8-bit encoding pass), an empty file
// included; not a PDF ("%PDF-"), whose first bytes may be text too. The
// other formats' files are told before this, as their starts are text too.
bool IsMeshText(std::string_view firstBytes);

// The refusal of a first data record (in text, the start of the mesh file
// name) whose mesh code contradicts code, the header's; nothing for a record
// without six digits there, or without a record.
std::optional<std::string> RecordCodeRefusal(std::string_view text, const std::string& name, const std::string& code);

// Reads the mesh file name into grid (the one copy of a legacy mesh into the
// grid model): KIND_LEGACY, the Tokyo datum, the code and corners of the
// whole second-order mesh its header describes (else none), and its values,
// with pick only the picked cells. mesh and text are the storage of ReadMesh,
// which keeps the mesh as parsed (its header's corners place its cells).
void ReadMeshGrid(const std::string& name, DemGrid& grid, const CellPick* pick, MeshGrid& mesh, std::string& text);

// Seconds of arc of an angle in whole degrees, minutes and seconds.
long ArcSecondsOf(const GeoCoord& g);
