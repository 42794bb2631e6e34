// Driver: the job description file, the run over the meshes, the counts file
// and the quadrilaterals that join the meshes into one surface.
//
// The job description file (comments removed, see dfstream) holds, a line each:
//   TOTALINPUT MAXM MAXN        number of meshes; columns and rows of the arrangement
//   NAME M N                    TOTALINPUT lines: mesh file, column (1 = west), row (1 = south)
//   REFMESH                     six-digit code of the reference mesh
//   POINTS                      name of the points file
//   QUADS                       name of the quadrilaterals file
//   COUNTS                      name of the counts file
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Size of a line buffer: lines hold at most BUFFLEN - 1 characters.
constexpr int BUFFLEN = 1011;
// Output names in the job description file.
constexpr int TOTALOFILES = 3;
// Most positions (MAXM x MAXN) an arrangement may have.
constexpr std::int64_t MAXCELLS = std::int64_t{1} << 24;

// One mesh of the job.
struct MapInfo {
    int m = 0;               // arrangement column, 1 at the west
    int n = 0;               // arrangement row, 1 at the south
    std::string dname;       // the elevation mesh file's name
    std::int64_t pnum = 0;   // number of the mesh's first point
};

// Everything the job description file says, as the run uses it.
struct Job {
    int totalinput = 0;
    int maxm = 0;
    int maxn = 0;
    std::vector<MapInfo> minfo;        // table order: the order of the mesh lines
    std::vector<unsigned char> grid;   // grid[(m-1)*maxn + (n-1)]: 1 where a mesh stands at (m, n)
    std::vector<std::int32_t> firstAt; // same layout: table index of the first mesh there, or -1
    double lg = 0;                     // reference point: longitude, decimal degrees
    double lt = 0;                     // reference point: latitude, decimal degrees
    std::string filename[TOTALOFILES]; // points, quadrilaterals, counts

    bool Occupied(int m, int n) const;
    // The first mesh of the table at (m, n), which must be occupied.
    const MapInfo& MeshAt(int m, int n) const;
};

// Reads a job description from input (already free of comments). jobname
// names the file in messages; sourceLine maps a line of input (1-based) to the
// line of the user's file. A job the tool cannot run is refused with a
// JobError naming the file and line.
Job ReadJob(std::istream& input, const std::string& jobname,
            const std::function<long(long)>& sourceLine = [](long line) { return line; });

// Writes the mesh echo and the occupancy listing.
void PrintJob(const Job& job, std::ostream& out);

class OutputFile;
// Writes the three header lines and every quadrilateral of the job, whose
// pnum are set, to quads; returns the number of quadrilaterals.
std::int64_t WriteQuadrilaterals(const Job& job, OutputFile& quads);

// The header lines of the quadrilaterals file (Shift_JIS).
extern const char QUADS_HEADER[];

// Runs the whole tool: argv[1] names the job description file. Returns the
// exit status, 0 for a complete run and 1 for any failure, whose message (if
// any) is one line on standard error.
int RunJob(int argc, char** argv);
