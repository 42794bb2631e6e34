// Job: the job description file as the programs use it.
//
// The job description file (comments removed, see dfstream) holds, a line each:
//   TOTALINPUT MAXM MAXN        number of meshes; columns and rows of the arrangement
//   NAME M N                    TOTALINPUT lines: mesh file, column (1 = west), row (1 = south)
//   REFMESH                     six-digit code of the reference mesh
//   POINTS                      name of the points file
//   QUADS                       name of the quadrilaterals file
//   COUNTS                      name of the counts file
//   SETTING ...                 any number of settings, one per line (see settings.hpp)
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "readers/mesh_file.hpp"
#include "job/settings.hpp"

// Size of a line buffer: lines hold at most BUFFLEN - 1 characters.
constexpr int BUFFLEN = 1011;
// Output names in the job description file.
constexpr int TOTALOFILES = 3;
// Most positions (MAXM x MAXN) an arrangement may have.
constexpr std::int64_t MAXCELLS = std::int64_t{1} << 24;
// Points of every mesh: each accepted mesh file yields exactly this many.
constexpr std::int64_t MESH_POINTS = std::int64_t{DATAVAL} * DATAVAL;

// One mesh of the job.
struct MapInfo {
    int m = 0;               // arrangement column, 1 at the west
    int n = 0;               // arrangement row, 1 at the south
    std::string dname;       // the elevation mesh file's name
    std::int64_t pnum = 0;   // number of the mesh's first point
    long line = 0;           // its line in the user's job file
};

// Everything the job description file says, as the programs use it.
struct Job {
    int totalinput = 0;
    int maxm = 0;
    int maxn = 0;
    std::vector<MapInfo> minfo;        // table order: the order of the mesh lines
    std::vector<unsigned char> grid;   // grid[(m-1)*maxn + (n-1)]: 1 where a mesh stands at (m, n)
    std::vector<std::int32_t> firstAt; // same layout: table index of the first mesh there, or -1
    long headerLine = 0;               // the line of the header TOTALINPUT MAXM MAXN in the user's job file
    std::string refmesh;               // the reference mesh code (six or eight digits)
    long refLine = 0;                  // its line in the user's job file
    double lg = 0;                     // reference point: longitude, decimal degrees
    double lt = 0;                     // reference point: latitude, decimal degrees
    std::string filename[TOTALOFILES]; // points, quadrilaterals, counts
    long fileLine[TOTALOFILES] = {};   // their lines in the user's job file
    JobSettings settings;

    // Points of the whole job: MESH_POINTS per mesh.
    std::int64_t TotalPoints() const { return MESH_POINTS * static_cast<std::int64_t>(minfo.size()); }
    bool Occupied(int m, int n) const;
    // The first mesh of the table at (m, n); throws std::logic_error where
    // there is none.
    const MapInfo& MeshAt(int m, int n) const;
};

// Reads a job description from input (already free of comments). jobname
// names the file in messages and is the job file itself; sourceLine maps a
// line of input (1-based) to the line of the user's file. Numbers the meshes'
// points (pnum) in table order from 1. A job the programs cannot run is
// refused with a JobError naming the file and line: among others one whose
// output names name one file twice, the job file or a mesh file of the job.
Job ReadJob(std::istream& input, const std::string& jobname,
            const std::function<long(long)>& sourceLine = [](long line) { return line; });

// Reads the job file path through a comment-stripping copy (see dfstream);
// throws JobError "Cannot open PATH" when it cannot be read, and
// TemporaryFolderFailure when it cannot be copied.
Job ReadJobFile(const std::string& path);

// Refuses, at the line that names it, an output of the run (the points file
// of a job with meshes, the quadrilaterals and counts files, every output
// setting) whose folder is missing or where no file may be made: checked
// before any mesh is read, so that such a run fails at once.
void CheckOutputFolders(const Job& job, const std::string& jobname);
