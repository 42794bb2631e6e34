// The run of a job: its mesh files joined into one surface of numbered
// points and quadrilaterals, in named stages (RunStage) that a program drives
// and watches (RunObserver). Nothing here prints or ends the process: the
// report and the notes go to the observer, failures are thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "model/surface.hpp"
#include "readers/mesh_source.hpp"
#include "writers/surface_writers.hpp"

// The stages of a run, in the order RunJobFile goes through them.
enum class RunStage {
    Plan,            // the job read, its meshes' headers checked, the surface laid
                     // out, the outputs sorted: what each reader will yield
    Number,          // points numbered before the reading where they can be
    Read,            // the meshes read, their points written (and numbered)
    Quadrilaterals,  // the quadrilaterals complete (made meanwhile), the counts
    Sinks,           // the surface in the output settings' further formats
    Install,         // every output put in place together
};
// The stage's name in a word: "plan", "number", ...
const char* RunStageName(RunStage stage);

// What a run tells as it goes, on the thread that called RunJobFile: a
// program shows the report on standard output and the notes on standard
// error. Progress goes to the ProgressObserver installed (base/progress.hpp).
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // A stage begins.
    virtual void Stage(RunStage) {}
    // Lines of the report, each ended by a newline: the settings, the job's
    // meshes and occupancy, each mesh's corners, the totals.
    virtual void Report(const std::string& lines) = 0;
    // The reader's notes on a mesh (one a line, without the newline), before
    // its corner lines.
    virtual void Notes(const std::vector<std::string>& notes) = 0;
    // Called after each mesh's report: throws (a JobError) when the report is
    // known lost, so that the run need not go on.
    virtual void CheckReport() {}
    // The report is complete, before anything is put in place: throws (a
    // JobError) when it did not all reach its reader, so that the outputs
    // stay as they were.
    virtual void EndReport() {}
};

// What a program asks of a run beside its job.
struct RunOptions {
    const char* program = "meshjoin";  // names the program in refusals
    std::string producer;              // the further formats' producer
};

// How a run goes, decided once from the job and its meshes' headers before
// any mesh is read.
struct PlannedRun {
    std::vector<SurfaceOutput> outputs;  // the output settings', in the job's order
    std::vector<SurfaceOutput> placed;   // of them, written as the run makes the surface
    std::vector<SurfaceOutput> fed;      // of them, fed the points in number order as the run writes them
    std::vector<SurfaceOutput> later;    // the others, written from what the run kept
    bool keepsQuads = false;    // a later output needs the quadrilaterals kept
    bool legacy = false;        // the meshes are legacy mesh text
    bool knownCells = false;    // every cell holds a point, known unread (legacy, no nodata)
    bool plansHoles = false;    // every mesh read first for a plan of its holes and points
    bool numberedAhead = false; // every point numbered before the reading: known cells, no plan
    bool legacyWhole = false;   // whole legacy meshes, numbered ahead, converted as their
                                // files state them (ConvertMesh): no region, step or plane
};
// The plan of job's run, of its meshes laid out on layout, with its output
// settings' outputs. Looks only at what the mesh files are (regular files
// or not), not into them.
PlannedRun PlanRun(const Job& job, const JobMeshes& meshes, const SurfaceLayout& layout,
                   std::vector<SurfaceOutput> outputs);

// The bytes of the files of job's meshes, mesh i's counted readings(i)
// times (once without readings): what reading them counts in progress. A
// FIFO or a device counts nothing.
std::int64_t MeshFileBytes(const Job& job, const std::function<int(std::size_t)>& readings = {});

// Runs the job that the file jobName describes, stage by stage, telling
// observer. The outputs are written under temporary names and put in place
// together at the end of a complete run; a failure throws (a JobError with
// the message to show, or what the system threw), leaving them as they were
// and no temporary behind.
void RunJobFile(const std::string& jobName, const RunOptions& options, RunObserver& observer);
