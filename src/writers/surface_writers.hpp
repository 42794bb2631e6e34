// A job's surface outputs: their checks before anything is written, the pass
// that writes them from a job's three text outputs (meshjoin-export, and
// meshjoin for the formats it writes after its run), and the .vtu and .msh
// that meshjoin writes during its run (RunPlacedOutputs). The formats are
// registered in output_formats.def, the writers' interface is in
// surface_sink.hpp. Nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job/job.hpp"
#include "base/job_error.hpp"
#include "base/tasks.hpp"
#include "readers/mesh_source.hpp"
#include "writers/output_formats.hpp"
#include "geodesy/plane.hpp"
#include "base/spill_file.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "writers/write_tin.hpp"

// Triangles: the text file of the adaptive surface's triangles (.txt, with a
// tin setting only).
// An output to write, its format (output_formats.hpp) and where it was
// asked for (a line of the job file, 0 for a command line).
struct SurfaceOutput {
    std::string name;
    const OutputFormat* format;
    long line = 0;
};

// Refuses an output that is one of the job's own files (at the job's line of
// that file), one named before, or an existing file in a folder where its
// replacement cannot be made; who starts the messages that name no line
// ("meshjoin-export").
void CheckSurfaceOutputs(const std::vector<SurfaceOutput>& outputs, const Job& job, const std::string& jobName,
                         const std::string& who);

// Refuses a .tif of outputs whose lattice (the kept lattice of layout) is
// too large for one GeoTIFF (TIFF_MOST_BYTES), naming the size it would
// need: at the output's job line, or with who's name for a command line's.
void CheckRasterOutputs(const std::vector<SurfaceOutput>& outputs, const SurfaceLayout& layout,
                        const std::string& jobName, const std::string& who);

// What a writing pass reports as it goes; by default nothing.
class SurfaceProgress {
public:
    virtual ~SurfaceProgress() = default;
    // The lines to read (points and quadrilaterals), once known.
    virtual void Total(std::int64_t) {}
    // Lines read since the last call.
    virtual void Advance(std::int64_t) {}
    // Everything is read; the outputs are being completed.
    virtual void Writing() {}
};

// context gives the job, its name, plane, origin, size, enlarge, nodata and
// producer; the rest is filled in here. layout: the job's surface. Reads the counts, quadrilaterals and points files at the paths texts names
// (points, quadrilaterals, counts: the job's own, or meshjoin's temporaries
// of them) and writes every output under a temporary name; returns their
// writers, complete, for the caller to put in place together
// (OutputFile::InstallTogether) with anything else. A refusal or a failed
// write throws JobError and leaves nothing behind; failures count in the
// order a single pass over the files in the order points, quadrilaterals,
// outputs would meet them.
std::vector<std::unique_ptr<ExportWriter>> WriteSurfaceOutputs(ExportContext context, const SurfaceLayout& layout,
                                                               const std::string (&texts)[TOTALOFILES],
                                                               const std::vector<SurfaceOutput>& outputs,
                                                               SurfaceProgress& progress);
// The writers returned give only their outputs (ExportWriter::Output).

struct PointBatch;
// Fills batches of points in order: each batch from take(), handed on by
// give() once full and after the last point.
using PointSource = std::function<void(const std::function<PointBatch&()>& take, const std::function<void()>& give)>;
// Feeds writers (made, not started) the points that source gives, each
// writer on a thread of its own that starts it, hands it every batch and
// finishes it once the points are complete; any failure stops the others,
// and the first is thrown in the order a single pass would meet them:
// source's, then the writers' in their order.
void FeedWriters(const std::vector<std::unique_ptr<ExportWriter>>& writers, SurfaceProgress& progress,
                 const PointSource& source);

// Fills batches (take, give as a PointSource's) with points first to last
// as records holds them, each number read as ReadPoints reads its text.
void FeedRecords(const PointRecords& records, std::int64_t first, std::int64_t last,
                 const std::function<PointBatch&()>& take, const std::function<void()>& give);

// What the writers are told of job (ExportContext::resolved).
ResolvedSurface ResolveSurface(const Job& job);

// The context of the outputs of job's run: everything but the totals and
// the quadrilaterals; producer and filled as in ExportContext.
ExportContext RunContext(const Job& job, const std::string& jobName, const JobPlane& plane,
                         const SurfaceLayout& layout, const ArrangementOrigin& origin, const std::string& producer,
                         const std::vector<bool>* filled);

// A surface whose every cell has no value (open sea) has nothing to show:
// the refusal of its outputs, at the line that asks for the first.
JobError NoPointsForOutputs(const std::string& jobName, const std::vector<SurfaceOutput>& outputs);

// With a tin setting, the adaptive surface's format of out (.msh, .vtu,
// .stl, triangles); none without it or for another format.
std::optional<TinFormat> TinFormatOf(const Job& job, const SurfaceOutput& out);
// The refusal of a triangles file (.txt) in a job without tin, at the line
// that asks for it.
JobError NoTinForTriangles(const std::string& jobName, const SurfaceOutput& out);

// Whether meshjoin writes output out of job as the run makes the surface
// (RunPlacedOutputs): a .vtu or .msh of the surface (not the volume).
bool PlacedDuringRun(const Job& job, const SurfaceOutput& out);

// meshjoin's .vtu and .msh written as the run makes the surface, with no
// second pass: every part's place in the files follows from the totals,
// which are known before the run (the points from the meshes as planned,
// the quadrilaterals and boundary edges from a first making of the
// quadrilaterals, which needs only their corners' numbers and positions).
// The run hands over its points (as a PointSink, from its threads) and its
// quadrilaterals (Quads, in order, from one thread), byte for byte what
// meshjoin-export writes from the run's text outputs.
//
// Memory: two bits a grid position near a quadrilateral.
class RunPlacedOutputs : public PointSink {
public:
    // points: the run's point total; quads: makes the run's quadrilaterals
    // as the run will (returning their total); also: where the points go
    // besides (nullptr for nowhere). Starts the writers of outputs (every
    // one PlacedDuringRun), which write what follows from the totals on
    // threads of their own meanwhile. producer and filled as in ExportContext.
    RunPlacedOutputs(const Job& job, const std::string& jobName, const JobPlane& plane, const SurfaceLayout& layout,
                     const ArrangementOrigin& origin, const std::vector<SurfaceOutput>& outputs,
                     const std::string& producer, const std::vector<bool>* filled, std::int64_t points,
                     const QuadSource& quads, const PointSink* also);
    ~RunPlacedOutputs() override;
    RunPlacedOutputs(const RunPlacedOutputs&) = delete;
    RunPlacedOutputs& operator=(const RunPlacedOutputs&) = delete;

    // From any thread: count points from first on (their codes, as the
    // points file's text reads).
    void Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const override;
    // The run's quadrilaterals in order, from one thread.
    void Quads(const QuadRun& run);
    // After the run, which made points points: completes every output; a
    // failure throws JobError. The outputs are then to be put in place with
    // the others (OutputFile::InstallTogether).
    void Finish(std::int64_t points);
    std::vector<OutputFile*> Outputs() const;

private:
    void FlushQuads();
    void FlushEdges(int code);

    ExportContext context_;
    QuadGrid grid_;
    GridOccupancy occupied_;  // where the first making put quadrilaterals
    GridOccupancy seen_;      // where the run has put them so far
    EdgeCounts edges_;
    std::vector<std::unique_ptr<PlacedWriter>> writers_;
    // The writers' starts; a failure, or a run that failed (need not wait
    // for the numbering arrays), cancels the others.
    TaskGroup starting_{[this] {
        for (const auto& writer : writers_) writer->Cancel();
    }};
    std::exception_ptr openFailure_;  // an output that could not be opened
    const PointSink* also_;
    std::vector<SurfaceQuad> quads_;  // waiting to be handed over
    std::vector<BoundaryEdge> edgeBatch_[BOUNDARY_GROUPS];
    std::int64_t edgeIndex_[BOUNDARY_GROUPS] = {};  // of each group's first waiting edge
};

// meshjoin's side: the outputs that job's output settings name, checked
// before anything is written: a known extension, none of the job's files or
// named twice, each refused at its job line.
std::vector<SurfaceOutput> JobSurfaceOutputs(const Job& job, const std::string& jobName);
// What JobSurfaceOutputs expects of an output setting's name it cannot tell
// the format of: "expected output FILE with FILE ending in .vtu, ...".
std::string SurfaceNameExpected();
// The quadrilaterals of job's run on layout, to be fed as the run makes
// them (SurfaceQuads::Add) and completed with its point total; spilled
// beside the first of outputs.
std::unique_ptr<SurfaceQuads> RunSurfaceQuads(const Job& job, const SurfaceLayout& layout,
                                              const std::vector<SurfaceOutput>& outputs);
// Whether out is written from the points alone (.png, .tif), placed by the
// meshes' points: no quadrilaterals need be kept for it.
bool FromPointsAlone(const SurfaceOutput& out);
// Whether two meshes of job share an arrangement position.
bool SharesPositions(const Job& job);
// What the run of a job made, for the outputs written after it.
struct RunSurface {
    std::int64_t points = 0, quads = 0;  // the totals
    // Its quadrilaterals, completed; none where every output is
    // FromPointsAlone.
    const SurfaceQuads* quadrilaterals = nullptr;
    const std::vector<MeshPoints>* meshPoints = nullptr;  // table order, numbered over the job
};
// Writes outputs from what the run of job made: its quadrilaterals and
// meshes' points (surface) and its points as written (records, points 1 to
// surface.points), with the picture's defaults, byte for byte what
// WriteSurfaceOutputs writes from the run's text outputs; producer as in
// ExportContext; filled as in ExportContext (with a fill setting). The writers are returned as by WriteSurfaceOutputs.
std::vector<std::unique_ptr<ExportWriter>> WriteJobSurfaceOutputs(const Job& job, const std::string& jobName,
                                                                  const JobPlane& plane, const SurfaceLayout& layout,
                                                                  const ArrangementOrigin& origin,
                                                                  const RunSurface& surface,
                                                                  const PointRecords& records,
                                                                  const std::vector<SurfaceOutput>& outputs,
                                                                  const std::string& producer,
                                                                  const std::vector<bool>* filled = nullptr);
