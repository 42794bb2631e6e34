// GML DEM XML files and zips of them as files: names of zip members, the
// reading of a file from its descriptor, and ReadDem, which takes either
// (told apart by their first bytes, never by their names). Which format a
// file is, among every input format, readers.hpp decides.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "readers/dem_gml.hpp"
#include "model/grid.hpp"

// The first bytes an identification of a file's format looks at, at most.
constexpr std::size_t IDENTIFY_BYTES = 64;

// A mesh name of a job line: a file, or a member of a zip written
// ZIP(MEMBER), as messages name members. A name that exists as a file is
// that file; else, when it ends in ')' and the part before one of its '(' is
// a zip file (the first such part), it names the member between: for
// "bulk.zip(FG-GML-5339-45-DEM5A.zip)" the member FG-GML-5339-45-DEM5A.zip of
// bulk.zip.
struct MeshName {
    std::string file;    // the file to open: the name itself, or the zip
    std::string member;  // the member of the zip; empty when the name is a file
};
MeshName SplitMeshName(const std::string& name);
// The file of the mesh name: the zip of a member, else the name itself.
inline std::string MeshFileOf(const std::string& name) { return SplitMeshName(name).file; }

// Reads the GML DEM XML file or zip path into grid, reusing grid's storage.
// Throws JobError "Cannot open PATH" when it cannot be read, a refusal
// "PATH:1: expected a GML DEM XML file or a zip of them, found '...'" for a
// file of the legacy format, and the refusals of dem_gml.hpp and dem_zip.hpp.
// path may name a member of a zip (see SplitMeshName).
// With pick, grid holds only the picked cells (see DemGrid), and the
// third-order files of a zip without a picked cell are not read past their
// header.
void ReadDem(const std::string& path, DemGrid& grid, const CellPick* pick = nullptr);

// The mesh code, kind and datum of the GML DEM XML file or zip path, read up
// to the tuples; with countValued, read whole and the cells holding a value
// counted (DemHeader::valued). The kind of a zip of 5 m files is KIND_DEM5_ZIP.
DemHeader ReadDemHeader(const std::string& path, bool countValued);

// The GML DEM XML file path (no zip member) read from its descriptor in
// pieces: as ReadDem and ReadDemHeader read such a file.
void ReadDemXmlFile(const std::string& path, DemGrid& grid, const CellPick* pick);
DemHeader ReadDemXmlFileHeader(const std::string& path, bool countValued);
// The zip file path, or the member of a zip it names: as ReadDem and
// ReadDemHeader read it.
void ReadDemZipFile(const std::string& path, DemGrid& grid, const CellPick* pick);
DemHeader ReadDemZipFileHeader(const std::string& path, bool countValued);
