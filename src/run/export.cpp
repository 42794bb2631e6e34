// The export of a finished job's surface: the checks before anything is
// written, and one pass over the run's text outputs that feeds every output.
#include "run/export.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "model/holes.hpp"
#include "readers/mesh_source.hpp"
#include "run/job_run.hpp"
#include "writers/surface_sink.hpp"

namespace {

// The writing pass's reports as stages of progress: the text outputs read,
// then the outputs completed.
class WritingProgress : public SurfaceProgress {
public:
    explicit WritingProgress(std::string writing) : writing_(std::move(writing)) {}
    void Total(std::int64_t total) override { ProgressStage("reading quadrilaterals and points", ProgressUnit::Count, total); }
    void Advance(std::int64_t count) override { ProgressAdvance(count); }
    void Writing() override { ProgressStage(writing_); }

private:
    std::string writing_;
};

}  // namespace

void ExportJob(const ExportRequest& request)
{
    const std::vector<SurfaceOutput>& outputs = request.outputs;
    ExportContext context;
    context.size = request.size;
    context.enlarge = request.enlarge;
    context.producer = request.producer;
    context.nodata = request.nodata;
    // The job as meshjoin reads it, then everything that can be checked
    // before any output is touched.
    context.jobName = request.jobName;
    const Job job = ReadJobFile(context.jobName);
    context.job = &job;
    if (job.minfo.empty())
        throw JobError::Refusal(context.jobName, 0, "expected a job with meshes to export", "none");
    // The surface's kind, datum and kept cells, as meshjoin lays them out.
    ProgressStage("checking meshes", ProgressUnit::Bytes);
    const JobSurface surfaceOf = ReadJobSurface(job, context.jobName);
    const std::optional<JobPlane> plane = JobPlane::Make(job, surfaceOf.meshes.datum);
    if (!plane)
        throw JobError::Refusal(context.jobName, job.refLine,
                                "expected a reference mesh from 120 to 156 degrees east, as meshjoin needs",
                                QuoteFound(job.refmesh));
    context.plane = &*plane;
    CheckSurfaceOutputs(outputs, job, context.jobName, request.program);
    for (const SurfaceOutput& out : outputs)
        if (out.format->needsTin && job.settings.tinLine == 0)
            throw NoTinForTriangles(context.jobName, out);
    CheckRasterOutputs(outputs, surfaceOf.layout, context.jobName, request.program);

    context.originSouth = surfaceOf.origin.south;
    context.originWest = surfaceOf.origin.west;
    // The filled cells, found again from the meshes as the run found them,
    // for the formats that mark them.
    std::vector<bool> filled;
    const bool marksFilled = std::any_of(outputs.begin(), outputs.end(), [](const SurfaceOutput& o) {
        return o.format->marksFilled;
    });
    if (job.settings.fillCells > 0 && marksFilled) {
        ProgressStage("planning holes", ProgressUnit::Bytes, MeshFileBytes(job));
        filled = FilledPoints(PlanHoles(job, surfaceOf.meshes, surfaceOf.layout, context.jobName));
        context.filled = &filled;
    }
    // The points of every mesh, found again from the meshes as the run
    // found them, for .tif and .png outputs of a surface whose
    // quadrilaterals do not place every point (lone points).
    context.readMeshPoints = [&] {
        // Between the quadrilaterals and the points: stages of their own.
        ProgressStage("reading meshes for lone points", ProgressUnit::Bytes, MeshFileBytes(job));
        std::vector<MeshPoints> points = PlanHoles(job, surfaceOf.meshes, surfaceOf.layout, context.jobName).points;
        ProgressStage("reading points", ProgressUnit::Count, context.points);
        return points;
    };
    WritingProgress writing(WritingStage(outputs));
    const std::vector<std::unique_ptr<ExportWriter>> writers =
        WriteSurfaceOutputs(context, surfaceOf.layout, job.filename, outputs, writing);
    std::vector<OutputFile*> files;
    for (const auto& writer : writers) files.push_back(&writer->Output());
    ProgressStage("installing outputs");
    OutputFile::InstallTogether(files);
}
