// meshjoin: joins elevation mesh files into one surface of numbered points
// and quadrilaterals. The run, its report on standard output and the text
// formats of its three output files.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "job.hpp"
#include "surface.hpp"

class OutputFile;

// The header line of the points file (Shift_JIS, 70 bytes and a line feed).
extern const char POINTS_HEADER[];
// The header lines of the quadrilaterals file (Shift_JIS).
extern const char QUADS_HEADER[];

// Writes the mesh echo and the occupancy listing.
void PrintJob(const Job& job, std::ostream& out);

// Converts the elevation mesh file ifname. Its points get the numbers
// totalcount, totalcount + 1, ... and are written to points, relative to the
// reference point (lg, lt) (decimal degrees) and projected with the central
// meridian of the zone of lg; the points file's header line goes first when
// totalcount is 1. Writes eight report lines on standard output. Returns the
// number for the next mesh's first point. Throws JobError for a file that
// cannot be opened, read or written, for a refused mesh file, and (silently)
// for an lg in no zone.
std::int64_t OutputCoord(const char* ifname, std::int64_t totalcount, OutputFile& points, double lg, double lt);

// Writes the lines of run to quads: number, grid coordinates x and y, corner
// point numbers north-west, south-west, south-east, north-east.
void WriteQuadRun(OutputFile& quads, const QuadRun& run);

// Writes the three header lines and every quadrilateral of the job to quads;
// returns the number of quadrilaterals.
std::int64_t WriteQuadrilaterals(const Job& job, OutputFile& quads);

// Runs the whole program: argv[1] names the job description file. Returns the
// exit status, 0 for a complete run and 1 for any failure, whose message (if
// any) is one line on standard error. The three outputs are put in place
// together at the end of a complete run; a failed run leaves them as they were.
int RunJob(int argc, char** argv);
