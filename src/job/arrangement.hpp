// The arrangement check: whether the positions a job gives its meshes agree
// with where the mesh files themselves say the meshes lie.
//
// The points of a mesh are placed from its own file's corners, but the
// quadrilaterals join meshes by their job positions: where the two disagree
// the surface is torn. Positions are relative, so the check asks only that
// every mesh share one offset between the corner its file states and its job
// position. It also names what is allowed but likely a slip (two entries at
// one position, a reference far away or in another zone, meshes far from the
// central meridian). It knows nothing of file formats: each reader states a
// mesh's corner (see StatedCorner), and the mesh size comes from the job's
// kind of grid.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/grid.hpp"

struct Job;

// Where a mesh file says its mesh lies.
struct StatedCorner {
    enum class State {
        Stated,   // south and west hold the corner
        Refused,  // the file states no usable corner: refusal says why
        Unread,   // not read before the run (a FIFO, a device): checked when read
    };
    State state = State::Unread;
    Mas south = 0;        // the south-west corner's latitude
    Mas west = 0;         // and longitude
    std::string code;     // the mesh code of the corner, for messages; empty when unknown
    std::string refusal;  // "FILE:LINE: expected ..., found ...", for Refused
};

// One thing the check found.
struct ArrangementFinding {
    long jobLine = 0;         // the line of the job file it concerns
    std::string message;      // the whole line: "FILE:LINE: ..."
    std::string text;         // the message without "FILE:LINE: " (all of it for inMeshFile)
    bool refusal = false;     // meshjoin stops on it; otherwise a note for a person
    bool inMeshFile = false;  // message names a mesh file's line rather than the job file's
};

// The south-west corner of the position at column 1, row 1 of a job, as the
// meshes' stated corners place it.
struct ArrangementOrigin {
    Mas south = 0;
    Mas west = 0;
    bool operator==(const ArrangementOrigin& o) const { return south == o.south && west == o.west; }
    bool operator<(const ArrangementOrigin& o) const { return south != o.south ? south < o.south : west < o.west; }
};

struct ArrangementCheck {
    std::vector<ArrangementFinding> findings;  // in the order of the job file's lines
    // Where the meshes place column 1, row 1; empty when no mesh states a corner.
    std::optional<ArrangementOrigin> origin;
    // How the job seems to count its positions, when not as it must: columns
    // from the east, rows from the north (a refusal says so).
    bool flipColumns = false;
    bool flipRows = false;

    // The first refusal in the order of the job file, or nullptr.
    const ArrangementFinding* FirstRefusal() const;
};

// Checks the meshes of job (read from the file jobName) against corners, one
// per mesh in table order, for meshes of kind. Refusals: a file that states
// no usable corner, and a mesh whose stated corner does not share the offset
// between corner and position that most meshes share (ties: the one of the
// earliest mesh); where the rows seem counted from the north or the columns
// from the east, one line at the job's header says so instead of a line for
// every mesh. Notes: a file listed again, a mesh in two files, two entries at
// one position, a reference in no zone, more than 3 meshes beyond the
// arrangement (second-order meshes for a job of third-order ones) or in
// another zone than most meshes, and meshes reaching more
// than 3 degrees from the central meridian (the zone notes only for a job in
// UTM, not in a plane zone). Reads no mesh file; names each mesh file once to
// tell whether two names are one file.
ArrangementCheck CheckArrangement(const Job& job, const std::string& jobName, const GridKind& kind,
                                  const std::vector<StatedCorner>& corners);

// For mesh index of job whose corner was Unread when the check was made and
// is now known: its refusal message, or nothing when it agrees with the other
// meshes. The first such mesh of a check without an origin sets it.
std::optional<std::string> CheckLateMesh(ArrangementCheck& check, const Job& job, const std::string& jobName,
                                         const GridKind& kind, std::size_t index, const StatedCorner& corner);

// ---- Words the check and the planner share -------------------------------

// Whole milliarcseconds as degrees, minutes and seconds: 35d40'00".
std::string DmsText(Mas angle);
// A place: 35d40'00"N 139d37'30"E.
std::string PlaceText(Mas south, Mas west);
// Decimal degrees as short as they are exact to a thousandth: "141", "139.625".
std::string DegreesText(double degrees);
// The UTM zone of a central meridian (degrees east): 54 for 141.
int ZoneOf(double clg);
// "zone 54 (central meridian 141 E)".
std::string ZoneText(double clg);
