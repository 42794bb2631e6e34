// The table of input formats and the one dispatch over it (see readers.hpp).
#include "readers/readers.hpp"

#include <algorithm>

#include "readers/dem_gml.hpp"
#include "base/file_io.hpp"

namespace {

// ---- Legacy mesh text (mesh_file) -----------------------------------------

MeshSource MeshTextHeader(const std::string&, const std::string& shown, const std::string& start, bool)
{
    // Kind and datum keep the defaults of MeshSource, and valued stays -1: the legacy header is
    // judged from start alone.
    MeshSource source;
    source.corner = StatedHeaderCorner(start, shown);
    std::string_view first = std::string_view(start).substr(0, start.find('\n'));
    // A file with CRLF line ends leaves the '\r' on the line; it is no part of the corner fields.
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    source.headerless = !HasCornerFields(first);
    // Only a stated corner has a code that the first record can contradict.
    if (source.corner.state == StatedCorner::State::Stated)
        source.recordRefusal = RecordCodeRefusal(start, shown, source.corner.code);
    return source;
}

void MeshTextRead(const std::string& path, DemGrid& grid, const CellPick* pick, ReadStorage& storage)
{
    ReadMeshGrid(path, grid, pick, storage.mesh, storage.bytes);
}

// Formats are told apart by address, here and in IdentifyInput, so a copy of this object would not
// count as the legacy text.
const InputFormat MESH_TEXT{"legacy mesh text", IsMeshText, MeshTextHeader, MeshTextRead};

// ---- GML DEM XML (dem_gml) and zips of them (dem_zip) ---------------------

// The source a GML header describes.
MeshSource DemSource(const DemHeader& header)
{
    MeshSource source;
    source.kind = header.kind;
    source.datum = header.datum;
    source.corner.state = StatedCorner::State::Stated;
    source.corner.code = header.code;
    // The code alone gives the position: south and west are filled in from it.
    CodeSouthWest(header.code, source.corner.south, source.corner.west);
    source.valued = header.valued;
    source.note = header.note;
    return source;
}

MeshSource GmlXmlHeader(const std::string& path, const std::string&, const std::string&, bool countValued)
{
    return DemSource(ReadDemXmlFileHeader(path, countValued));
}

void GmlXmlRead(const std::string& path, DemGrid& grid, const CellPick* pick, ReadStorage&)
{
    ReadDemXmlFile(path, grid, pick);
}

MeshSource ZipHeader(const std::string& path, const std::string&, const std::string&, bool countValued)
{
    MeshSource source = DemSource(ReadDemZipFileHeader(path, countValued));
    // Set only when the name picks out one member; a zip named by itself leaves it false.
    source.member = !SplitMeshName(path).member.empty();
    return source;
}

void ZipRead(const std::string& path, DemGrid& grid, const CellPick* pick, ReadStorage&)
{
    ReadDemZipFile(path, grid, pick);
}

const InputFormat GML_XML{"GML DEM XML", IsGmlXml, GmlXmlHeader, GmlXmlRead};
// Only this entry has members and readBands; they are null in the other two.
const InputFormat DEM_ZIP{"a zip of them", IsZip, ZipHeader, ZipRead, ZipMeshMembers, ReadDemZipBands};

// The table: one line a format.
std::vector<const InputFormat*>& Table()
{
    // Made on the first call, so that it exists for whoever asks first. The order is that of the
    // refusal's list; IdentifyInput still asks the legacy text last.
    static std::vector<const InputFormat*> table{&MESH_TEXT, &GML_XML, &DEM_ZIP};
    return table;
}

}  // namespace

// Defined here because MESH_TEXT is visible only in this file; format is thus never null.
MeshSource::MeshSource() : format(&MESH_TEXT) {}

const std::vector<const InputFormat*>& InputFormats() { return Table(); }

const InputFormat& MeshTextFormat() { return MESH_TEXT; }

// Only the address is kept, so the format must outlive its registration. It is asked after the
// formats already there, and the first match wins.
void RegisterInputFormat(const InputFormat& format) { Table().push_back(&format); }

void UnregisterInputFormat(const InputFormat& format)
{
    std::vector<const InputFormat*>& table = Table();
    // Removes every entry with this address; a format that was never registered changes nothing.
    table.erase(std::remove(table.begin(), table.end(), &format), table.end());
}

const InputFormat* IdentifyInput(std::string_view first)
{
    // Callers may pass more bytes; the cut holds each identify to its limit, and a shorter text
    // stays whole.
    first = first.substr(0, IDENTIFY_BYTES);
    // The legacy text takes any text, XML too: every other format first.
    for (const InputFormat* format : InputFormats())
        if (format != &MESH_TEXT && format->identify(first)) return format;
    return MESH_TEXT.identify(first) ? &MESH_TEXT : nullptr;
}

NotElevationFile UnknownInput(const std::string& shown, std::string_view first)
{
    const std::vector<const InputFormat*>& formats = InputFormats();
    std::string names;
    // With three formats the separators are none, ", " and " or ": "A, B or C". Testing i == 0
    // first keeps a single name free of " or ".
    for (std::size_t i = 0; i < formats.size(); ++i)
        names += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i]->name);
    constexpr std::size_t SHOWN = 16;  // enough bytes to recognise a file by
    // 20 bytes show as the first 16 and "...", while exactly 16 show without it.
    const std::string found = QuoteFound(std::string(first.substr(0, SHOWN))) + (first.size() > SHOWN ? "..." : "");
    return NotElevationFile(JobError::Refusal(shown, 0, "expected an elevation file (" + names + ")", found));
}

MeshSource ReadInputHeader(const std::string& name, const std::string& shown, bool countValued)
{
    // A name with a member part can only mean a zip, so nothing is identified and start is passed
    // empty, which ZipHeader ignores.
    if (!SplitMeshName(name).member.empty()) {
        MeshSource source = DEM_ZIP.readHeader(name, shown, {}, countValued);
        source.format = &DEM_ZIP;
        return source;
    }
    // Such a source counts as legacy kind on the Tokyo datum when ReadJobMeshes compares the
    // meshes.
    if (!IsRegularFile(name)) return MeshSource{};
    std::string start;
    try {
        start = ReadMeshStart(name);
    } catch (const JobError&) {
        // Replaces the reader's own message, so that the file appears under the name shown.
        throw JobError::CannotOpen(shown);
    }
    const InputFormat* format = IdentifyInput(start);
    if (!format) throw UnknownInput(shown, start);
    MeshSource source = format->readHeader(name, shown, start, countValued);
    // The header functions leave format at the constructor's legacy text; without this line
    // ReadInput would read a GML file or a zip with the wrong reader.
    source.format = format;
    return source;
}

void ReadInput(const MeshSource& source, const std::string& name, DemGrid& grid, const CellPick* pick,
               ReadStorage& storage)
{
    // The file is not identified again: source must be the one ReadInputHeader gave for this name.
    source.format->read(name, grid, pick, storage);
}
