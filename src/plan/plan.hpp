// The planner: a job for meshjoin made from the mesh files' headers, and the
// check of a job file against them. What meshjoin-plan prints, it takes from
// here; nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/job.hpp"
#include "model/grid.hpp"
#include "readers/mesh_source.hpp"

// What a word of a job line must be: "a job line can carry: no white space,
// '#' or quotes, at most " and a count of characters follows.
extern const std::string JOB_WORD_EXPECTED;

// Where a mesh file puts its mesh: the code and its place on the grid of
// meshes of its kind; and what the mesh is.
struct MeshPlace {
    std::string code;  // six digits, eight for a third-order mesh
    long row = 0;      // north from the equator, in meshes of the kind
    long column = 0;   // east from 100 deg E, in meshes of the kind
    const GridKind* kind = &KIND_LEGACY;
    Datum datum = Datum::Tokyo;
    std::int64_t valued = -1;  // cells holding a value; -1 for a legacy mesh, all of whose cells do
    std::string note;          // the GML reader's note on the file, if any
};

// A mesh file found for the plan, and its position once planned.
struct PlannedMesh {
    std::string name;  // as reached from the current folder
    MeshPlace place;
    int m = 0, n = 0;  // position in the arrangement
};

// Why name cannot stand as a word on a line of a job file, or nothing when
// it can: white space would split it, '#' would start a comment, a quote
// would run on to the next one, and a line holds at most MAXLINE characters.
std::optional<std::string> Uncarriable(const std::string& name, std::size_t longest);

// A file name as a message shows it: quoted when it holds control bytes
// (a line feed would break the message's line).
std::string Shown(const std::string& name);

// The settings the options give, as the job's own setting lines in the
// order of the settings' table; each with its help line as a comment.
struct PlanSettings {
    std::vector<std::pair<std::string, std::string>> lines;  // setting, comment
    bool jprcs = false;
    int zone = 0;
};

// The settings of the options named in the settings' table: each option's
// value, its separators read as spaces, makes the words of a setting line
// that meshjoin's own reader of settings takes or refuses ("meshjoin-plan:
// option --step: expected step K with K a whole number of at least 1, found
// '0'"). Of an option given twice the last counts, but for a repeatable one.
PlanSettings ReadSettingOptions(const std::vector<std::pair<std::string, std::string>>& options,
                                const std::string& program);

// The bytes of the GML files and zips among paths and their folders'
// entries: what reading them whole counts in progress (the others are read
// only to their first lines).
std::int64_t PathBytes(const std::vector<std::string>& paths);

// The mesh files of paths, in the order given, each folder's in name order.
// notes receives a line for every entry of a folder that was passed over,
// and for every file that holds no elevation data when the paths name more
// than one file (a README, a PDF, a zip of buildings among the downloads);
// the only file named is refused as such.
std::vector<PlannedMesh> CollectMeshes(const std::vector<std::string>& paths, std::vector<std::string>& notes);

// What a plan asks beside its meshes.
struct PlanRequest {
    std::string program;                  // names the program in refusals
    std::string jobName;                  // the job file to write; "-" for standard output
    std::string outputs[TOTALOFILES];     // the names of the job's three outputs
    std::string reference;                // the reference mesh code; empty for the mesh at column 1, row 1
    PlanSettings settings;
};

// A job planned: its text, what a person should know of it, and the summary
// line ("4 meshes planned, arrangement 2 x 2, reference 533945, UTM zone 54").
struct JobPlan {
    std::string text;
    std::vector<std::string> warnings;
    std::string summary;
};

// The job of meshes (as CollectMeshes found them; at least one) in the
// smallest arrangement of meshes of their kind that holds them all, rows
// from the south, each row west to east, with comments for a person, its
// warnings among them. Throws JobError for an arrangement too large, a
// reference in no zone and a job meshjoin would refuse.
JobPlan PlanJob(std::vector<PlannedMesh> meshes, const PlanRequest& request);

// A problem the check finds, at its line of the job file.
struct CheckProblem {
    long line;
    std::string text;  // the whole line
};

// What the headers of a job's mesh files say: each mesh's corner, the job's
// kind and datum (the first mesh read's), and the problems of reading them.
struct JobHeaders {
    std::vector<StatedCorner> corners;   // table order; unread where a header was not read
    std::optional<MeshSource> kind;
    std::vector<CheckProblem> problems;
};

// Checks the job file: its meshes against their headers, as meshjoin does
// before it writes anything, and what meshjoin allows but a person should
// look at (see CheckArrangement); and what only a reading of the headers
// shows: mesh files that cannot be read, and a first data record of another
// mesh than its header's. In two steps: ReadJobHeaders reads the headers of
// job's mesh files (job read from jobfile), CheckJobHeaders reads no file.
JobHeaders ReadJobHeaders(const Job& job, const std::string& jobfile);

// The check's findings, in the order of the job file's lines, or none and
// the summary line ("4 meshes checked, arrangement 2 x 2, UTM zone 54").
struct JobCheck {
    std::vector<CheckProblem> problems;
    std::string summary;
};
JobCheck CheckJobHeaders(const Job& job, const std::string& jobfile, JobHeaders headers);
