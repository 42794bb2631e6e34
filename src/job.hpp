// Job: the job description file as the programs use it.
//
// The job description file (comments removed, see dfstream) holds, a line each:
//   TOTALINPUT MAXM MAXN        number of meshes; columns and rows of the arrangement
//   NAME M N                    TOTALINPUT lines: mesh file, column (1 = west), row (1 = south)
//   REFMESH                     six-digit code of the reference mesh
//   POINTS                      name of the points file
//   QUADS                       name of the quadrilaterals file
//   COUNTS                      name of the counts file
//   SETTING ...                 any number of settings, one per line (see JobSettings)
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "mesh_file.hpp"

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

// What a job may say after its output names, a line each:
//   region SOUTH WEST NORTH EAST   keep the cells whose centres lie inside (decimal degrees)
//   step K                         keep every K-th cell both ways, from the south-west-most kept
//   nodata V                       legacy meshes: cells holding V have no value
//   plane utm | plane jprcs N      the plane of the points
//   coordinates plane | reference  points in metres in the plane, or km from the reference point (the default)
//   output FILE                    also write the surface as FILE (any number of them)
//   volume BOTTOM LAYERS [RATIO]   .msh and .vtu outputs are the volume down to BOTTOM m
//   fill N REASON...               fill inland holes of at most N cells whose reasons are named (holes.hpp)
//   orphans drop | orphans keep    leave out points that no quadrilateral uses (holes.hpp)
// A job without settings is run exactly as the format has it.

// The most cells a fill setting may name.
constexpr int FILL_MOST_CELLS = 1'000'000'000;
struct JobSettings {
    bool hasRegion = false;
    double south = 0, west = 0, north = 0, east = 0;   // decimal degrees, rounded to the nearest double
    // The region's edges exactly as written, in half milliarcseconds (the
    // unit in which every cell centre is a whole number) rounded inwards: a
    // centre at latitude c lies inside where southHalfMas <= c <= northHalfMas,
    // and likewise across. SOUTH may equal NORTH and WEST EAST: a region of
    // one line of centres, empty where no centre lies on it.
    std::int64_t southHalfMas = 0, westHalfMas = 0, northHalfMas = 0, eastHalfMas = 0;
    long regionLine = 0;
    int step = 1;
    long stepLine = 0;
    bool hasNodata = false;
    double nodata = 0;
    long nodataLine = 0;
    // The plane of the points: the UTM zone of the reference longitude, or
    // zone planeZone (1-19) of the Japan Plane Rectangular Coordinate System.
    bool jprcs = false;
    int planeZone = 0;
    long planeLine = 0;
    // coordinates plane: x and y in metres in the plane, absolute, in every
    // output (elevations in metres beside the points file's 0.1 m); without
    // it, or with coordinates reference, km from the reference point.
    bool planeCoordinates = false;
    long coordinatesLine = 0;
    // The settings as the job states them, normalised ("step 5"), in job
    // order; output settings aside, which change nothing in the text outputs.
    std::vector<std::string> text;
    // Further outputs of the surface, by name, and the job line of each.
    struct Output {
        std::string name;
        long line = 0;
    };
    std::vector<Output> outputs;
    // The volume under the surface (write_volume.hpp): a flat bottom at
    // volumeBottom metres, volumeLayers layers, each volumeRatio times as
    // thick as the one above; volumeLine 0 without one. Like the output
    // settings it changes nothing in the text outputs.
    long volumeLine = 0;
    double volumeBottom = 0;
    int volumeLayers = 0;
    double volumeRatio = 1;
    std::string volumeText;  // the setting's line, for messages
    // Holes of at most fillCells cells (0: no fill) whose cells have no value
    // for one of fillReasons (a bit per HoleReason) are filled (holes.hpp).
    int fillCells = 0;
    unsigned fillReasons = 0;
    long fillLine = 0;
    // Points that no quadrilateral uses are left out.
    bool dropOrphans = false;
    long orphansLine = 0;

    bool Any() const { return !text.empty(); }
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
// throws JobError "Cannot open PATH" when it cannot be read or copied.
Job ReadJobFile(const std::string& path);
