// Synthetic GML DEM files of the survey authority's layout, for the tests,
// the fuzz seeds and the benchmarks: 10 m XML files of second-order meshes,
// 5 m and 1 m XML files of third-order meshes, zips of them (5 m and 1 m
// zips with third-order meshes missing), tuple lists that start late and end early,
// cells without a value, and block jobs of them.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/grid.hpp"
#include "synthetic_mesh.hpp"

// A value of SyntheticDemValue: no value ("データなし,-9999.").
constexpr std::int64_t DEM_NO_DATA = -999900;

struct DemOptions {
    // Constant: value everywhere; Ramp: row * 10000 + column hundredths, so
    // that every cell of a file tells where it is; Hills: smooth hills,
    // continuous across neighbouring meshes; Noise: hundredths from -1000 m
    // to 3000 m hashed from seed and the cell's position.
    Pattern pattern = Pattern::Hills;
    std::int64_t value = 12345;           // hundredths of a metre, for Constant
    std::uint32_t seed = 1;               // for Noise
    std::int64_t seaLevel = INT64_MIN;    // hundredths: cells below it have no value
    Datum datum = Datum::JGD2011;         // JGD2000, JGD2011 or JGD2024
    std::int64_t start = 0;               // first cell listed, row by row from the north-west
    std::int64_t count = -1;              // tuples listed; -1 for all cells from start
    bool crlf = true;                     // CR LF line ends, as the service's files have
    std::vector<int> missing;             // third-order meshes r * 10 + c left out of a 5 m or 1 m zip
    bool oneMetre = false;                // 8-digit codes make 1 m files (1125 x 750 cells), not 5 m
    // With Hills: metres of rough ground added, octaves of hashed values
    // smoothly interpolated over 256 m down to 2 m, each half as high as
    // the one before (continuous across meshes, like the hills).
    double detail = 0;
};

// The value of the cell at row (from the north) and col (from the west) of
// the mesh code's file (6 digits: 10 m, 8 digits: 5 m or 1 m), in hundredths of a
// metre, or DEM_NO_DATA. Cells outside [start, start + count) are not listed
// at all; this is the value the file lists where it lists one.
std::int64_t SyntheticDemValue(const std::string& code, int row, int col, const DemOptions& options);

// The text of a GML DEM XML file of the mesh code: 6 digits for a 10 m file,
// 8 digits for a 5 m file (1 m with options.oneMetre).
std::string SyntheticDem(const std::string& code, const DemOptions& options);

// The service's names: FG-GML-AABB-RC-DEM10B-20240101.xml for a 10 m file,
// FG-GML-AABB-RC-rc-DEM5A-20240101.xml for a 5 m file,
// FG-GML-AABB-RC-rc-DEM1A-20260522.xml for a 1 m file; the zips of a
// second-order mesh FG-GML-AABB-RC-DEM10B.zip, FG-GML-AABB-RC-DEM5A.zip and
// FG-GML-AABB-RC-DEM1A.zip.
std::string DemFileName(const std::string& code, bool oneMetre = false);
std::string DemZipName(const std::string& code6, bool fiveMetre);
std::string DemZipName(const std::string& code6, const GridKind& zipKind);

// Writes a zip at path holding the members (name, bytes), deflated (stored
// with store), with libzip; a name ending in '/' is a folder. Throws
// std::runtime_error when it cannot.
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
              bool store = false);
// The same with each member's bytes made by its function when the member is
// written, and let go after it: a zip of members too large to hold at once.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::function<std::string()>>>& members);
// Writes the 5 m zip of second-order mesh code6 at path: a file for every
// third-order mesh but options.missing.
void WriteDem5Zip(const std::string& path, const std::string& code6, const DemOptions& options);
// Writes the 1 m zip of second-order mesh code6 at path: a file for every
// third-order mesh but options.missing, made one at a time.
void WriteDem1Zip(const std::string& path, const std::string& code6, const DemOptions& options);
// Writes the 10 m zip of second-order mesh code6 at path: its one file.
void WriteDem10Zip(const std::string& path, const std::string& code6, const DemOptions& options);

// The files of a block job: 10 m XML files, 10 m zips, bare 5 m XML files
// (third-order meshes), 5 m zips, bare 1 m XML files, 1 m zips.
enum class DemJobKind { Xml10, Zip10, Xml5, Zip5, Xml1, Zip1 };
// Parses "xml10", "zip10", "xml5", "zip5", "xml1" or "zip1"; false for anything else.
bool ParseDemJobKind(const std::string& word, DemJobKind& kind);

// The code of the third-order mesh east columns and north rows of
// third-order meshes away from code8; empty where there is none.
std::string ThirdOrderNeighbour(const std::string& code8, long east, long north);

// Writes a job of cols x rows meshes of the kind whose south-west mesh is
// swcode (6 digits; 8 for Xml5 and Xml1) into dir: the files and job.txt, with outputs
// points.txt, quads.txt and counts.txt in dir. Returns the job file's path.
std::string WriteDemBlockJob(const std::string& dir, int cols, int rows, const std::string& swcode, DemJobKind kind,
                             const DemOptions& options);
// Writes the files of that block as one zip at path, named as in a folder:
// for zips of meshes, a zip of per-mesh zips as the service's bulk download
// gives; for XML files, a repacked zip of them.
void WriteDemBlockZip(const std::string& path, int cols, int rows, const std::string& swcode, DemJobKind kind,
                      const DemOptions& options, bool store = false);
