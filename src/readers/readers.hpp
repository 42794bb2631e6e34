// The input formats behind one table: each elevation format (the legacy mesh
// text of mesh_file, the GML DEM XML of dem_gml, zips of them of dem_zip) is
// told by its first bytes, never by its name, says what its header holds and
// reads into the one grid model (grid.hpp). Every program asks this table;
// none tells the formats apart itself. Adding a format is a module and one
// line in the table (readers.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/arrangement.hpp"
#include "readers/dem_file.hpp"
#include "readers/dem_zip.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"

struct InputFormat;

// What a mesh file says of itself before it is read whole: its format, kind,
// datum and where its mesh lies.
struct MeshSource {
    const InputFormat* format;  // the format that reads it; the legacy text's by default
    const GridKind* kind = &KIND_LEGACY;
    Datum datum = Datum::Tokyo;
    StatedCorner corner;   // where the file says its mesh lies
    bool member = false;   // a member of a zip of several meshes
    // Read with countValued: the cells holding a value (-1 when not counted,
    // or where every cell holds one), and the reader's note on them.
    std::int64_t valued = -1;
    std::string note;
    // A file whose first line is no header of its format at all (text that is
    // no mesh file): corner holds the refusal, and the file holds no
    // elevation data.
    bool headerless = false;
    // The refusal of a first data record whose mesh code contradicts the
    // header's, if any.
    std::optional<std::string> recordRefusal;

    MeshSource();
};

// The storage a reading reuses from mesh to mesh (fresh memory for every
// mesh costs more in page faults than its parsing); after a reading of the
// legacy text it holds the file's bytes and the mesh as parsed.
struct ReadStorage {
    MeshGrid mesh;
    std::string bytes;
};

// One input format.
struct InputFormat {
    // How the refusal of an unknown file lists the format, e.g. "GML DEM XML".
    const char* name;
    // Whether the first bytes of a file (at most IDENTIFY_BYTES, fewer for a
    // shorter file) are of this format.
    bool (*identify)(std::string_view firstBytes);
    // What the file path says of itself (kind, datum, corner; with
    // countValued the cells holding a value); start holds the file's first
    // bytes (ReadMeshStart), shown names it in the format's refusals.
    MeshSource (*readHeader)(const std::string& path, const std::string& shown, const std::string& start,
                             bool countValued);
    // The file's cells into grid (kind, datum, corners where the format knows
    // them, values; with pick only the picked cells, as DemGrid says).
    void (*read)(const std::string& path, DemGrid& grid, const CellPick* pick, ReadStorage& storage);
    // Of a container of several meshes (a zip of them), its members that are
    // meshes, named as SplitMeshName takes them; none when it is one mesh.
    // Empty for formats that hold one mesh.
    std::vector<std::string> (*members)(const std::string& path) = nullptr;
    // Of a format that can read a large mesh a band at a time (a zip of
    // third-order files, see ReadDemZipBands), that reading; empty for the
    // others.
    void (*readBands)(const std::string& path, DemGrid& grid, const CellPick& pick, const DemBand& band) = nullptr;
};

// The formats, in the order the refusal of an unknown file lists them. The
// legacy text, which takes any text, is asked last.
const std::vector<const InputFormat*>& InputFormats();
// The legacy mesh text's format: what a FIFO or a device is taken as, its
// start not being read before its turn comes.
const InputFormat& MeshTextFormat();

// Adds a format to the table (asked before the legacy text), and takes it out
// again: for tests. Not to be called while files are identified.
void RegisterInputFormat(const InputFormat& format);
void UnregisterInputFormat(const InputFormat& format);

// The format whose identification takes the first bytes; none for a file of
// no known format.
const InputFormat* IdentifyInput(std::string_view firstBytes);

// The refusal of a file of no known format, naming it shown:
// "SHOWN: expected an elevation file (legacy mesh text, GML DEM XML or a zip
// of them), found 'FIRST BYTES'".
NotElevationFile UnknownInput(const std::string& shown, std::string_view firstBytes);

// What the mesh file name (a file, or a member of a zip, see SplitMeshName)
// says of itself, by its format; shown names it in messages. A FIFO or a
// device is not read here (its data would be gone when its turn comes): it is
// taken as legacy mesh text whose corner is Unread. Throws JobError "Cannot
// open SHOWN" when the file cannot be read, UnknownInput for a file of no
// known format, and the formats' refusals.
MeshSource ReadInputHeader(const std::string& name, const std::string& shown, bool countValued);

// Reads the cells of the mesh file name, of source's format, into grid.
void ReadInput(const MeshSource& source, const std::string& name, DemGrid& grid, const CellPick* pick,
               ReadStorage& storage);
