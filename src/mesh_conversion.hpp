// Mesh conversion: reads one elevation mesh file and appends its points,
// projected and numbered, to the points file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geodesy.hpp"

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

// Converts the elevation mesh file ifname. Its points get the numbers
// totalcount, totalcount + 1, ... and are written to the points file fname,
// relative to the reference point (lg, lt) (decimal degrees) and projected
// with the central meridian of the zone of lg. The points file is created
// afresh, with its header line, when totalcount is 1, and appended to
// otherwise; it is complete and closed on return. Writes eight report lines
// on standard output. Returns the number for the next mesh's first point.
// Throws JobError for a file that cannot be opened, read or written, for a
// refused mesh file, and (silently) for an lg in no zone.
std::int64_t OutputCoord(const char* ifname, std::int64_t totalcount, const char* fname,
                         double lg, double lt);

// The header line of the points file (Shift_JIS, 70 bytes and a line feed).
extern const char POINTS_HEADER[];
