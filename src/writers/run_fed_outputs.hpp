// meshjoin's .png, .tif and .stl written as its run goes: fed the points in
// number order as soon as the run has written them, and the .stl its
// quadrilaterals as the run makes them, so that after the run only their
// last parts (tiles, picture, header) are left to write. Nothing here prints
// or ends the process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/spill_file.hpp"
#include "base/tasks.hpp"
#include "geodesy/plane.hpp"
#include "job/job.hpp"
#include "model/point_places.hpp"
#include "model/surface.hpp"
#include "writers/surface_sink.hpp"
#include "writers/surface_writers.hpp"

// Whether meshjoin writes output out of job in number order as the run goes
// (RunFedOutputs): a .png or .tif, and a .stl of the surface (without tin).
bool FedDuringRun(const Job& job, const SurfaceOutput& out);

// The run's points reach these outputs through records (a file without a
// name that every point is written to at its place, from the threads that
// make them, in any order): a thread of this object's own reads them back in
// order as far as they are all written, a batch at a time, and feeds the
// writers (FeedWriters), each on a thread of its own. A raster writer places
// each point by its mesh's points, which the run makes known before the
// mesh's first point (known, or Numbered). Bytes are those of the writers
// fed after the run, the same points in the same order.
//
// Memory: the writers' own (a .png's map, a .tif's row run, the .stl's
// queue of quadrilateral runs) and a few batches; the records, the .tif's
// values and the .stl's vertices are on disk.
class RunFedOutputs : public PointSink {
public:
    // outputs: every one FedDuringRun; known: the meshes' points when the
    // run knows them before it starts (a plan of its holes, or meshes whose
    // every cell holds a value), else null and each mesh Numbered as the run
    // numbers it; records: where the points go (kept for as long as this);
    // producer as in ExportContext.
    RunFedOutputs(const Job& job, const std::string& jobName, const JobPlane& plane, const SurfaceLayout& layout,
                  const ArrangementOrigin& origin, const std::vector<SurfaceOutput>& outputs,
                  const std::string& producer, const std::vector<MeshPoints>* known, const PointRecords& records);
    ~RunFedOutputs() override;
    RunFedOutputs(const RunFedOutputs&) = delete;
    RunFedOutputs& operator=(const RunFedOutputs&) = delete;

    // From any thread: count points from first on, into the records.
    void Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const override;
    // Mesh t (table order) has points, its first numbered first: before any
    // of its points is written (without known).
    void Numbered(std::size_t t, const MeshPoints& points, std::int64_t first);
    // The run's quadrilaterals in order, from one thread; may wait while
    // the points they need are behind.
    void Quads(const QuadRun& run);
    // The run failed: the feeding stops, and a Quads waiting returns. From
    // any thread.
    void Cancel();
    // After the run, which made points points and every quadrilateral:
    // completes every output; a failure throws JobError. The outputs are
    // then to be put in place with the others (OutputFile::InstallTogether).
    void Finish(std::int64_t points);
    std::vector<OutputFile*> Outputs() const;

private:
    struct Cancelled {};
    // The thread's work: the points in order into the writers.
    void Feed();

    ExportContext context_;
    std::optional<RunMeshPoints> numbered_;
    const PointRecords& records_;
    std::vector<std::unique_ptr<ExportWriter>> writers_;
    std::vector<QuadFedWriter*> quadFed_;  // those of writers_ that take the quadrilaterals
    std::exception_ptr openFailure_;       // an output that could not be opened
    std::exception_ptr failure_;           // the feeding's

    // What the run has written: points 1 to written_, and the runs beyond
    // (first to end, exclusive) not yet joined to them.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable std::int64_t written_ = 0;
    mutable std::map<std::int64_t, std::int64_t> ahead_;
    std::int64_t total_ = -1;  // the point total, once the run is complete
    bool cancelled_ = false;
    TaskGroup feeder_{[this] { Cancel(); }};  // last: it starts once everything above is ready
};
