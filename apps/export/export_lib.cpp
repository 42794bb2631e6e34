// meshjoin-export: arguments, the checks before anything is written, and one
// pass over each input that feeds every output.
#include "export_lib.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "base/file_io.hpp"
#include "model/holes.hpp"
#include "writers/surface_sink.hpp"
#include "writers/surface_text.hpp"
#include "writers/output_formats.hpp"
#include "writers/surface_writers.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_source.hpp"
#include "run/job_run.hpp"
#include "terminal_progress.hpp"
#include "base/text.hpp"

namespace {

// The help text: the formats' lines come from their registry.
const std::string HELP = std::string(
    "Writes the surface of a finished meshjoin job for other tools: reads the job\n"
    "description file JOBFILE, then the points, quadrilaterals and counts files it\n"
    "names as meshjoin wrote them, and writes each OUTPUT in the format that its\n"
    "extension names:\n"
    "\n") + OutputFormatsHelp() +
    "\n"
    "Coordinates are km: x and y as in the points file, z the elevation (0.1 m\n"
    "units) divided by 10000, true to scale; with the job's setting coordinates\n"
    "plane all are metres in the plane (.stl too). The quadrilaterals place the\n"
    "points and bound the surface, so every output reads all three files.\n"
    "\n"
    "  --size PIXELS   longest side of a picture's map, 1 to 16384 (default\n"
    "                  2048); a larger surface is scaled down, each pixel the\n"
    "                  mean of the points it covers; given, it also enlarges\n"
    "                  a smaller one to it\n"
    "  --nodata VALUE  elevation value that marks no data in a picture\n"
    "                  (default -9999)\n"
    "  -q, --quiet     show no progress line on standard error (shown on a\n"
    "                  terminal: the stage, how far it is, the time left)\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n";

const ProgramInfo PROGRAM = {"meshjoin-export", "[options] JOBFILE OUTPUT...", HELP.c_str()};

constexpr int SIZE_MAX_PIXELS = 16384;

[[noreturn]] void OptionError(const std::string& what)
{
    throw JobError(std::string(PROGRAM.name) + ": " + what + ", see --help");
}

int ParseSize(const std::string& text)
{
    int size = 0;
    if (!ParseInt(text, size) || size < 1 || size > SIZE_MAX_PIXELS)
        OptionError("--size expects a whole number of pixels from 1 to " + std::to_string(SIZE_MAX_PIXELS) +
                    ", found " + QuoteFound(text));
    return size;
}

double ParseNodata(const std::string& text)
{
    double value = 0;
    if (!ParseDecimal(text, value))
        OptionError("--nodata expects a finite number, found " + QuoteFound(text));
    return value;
}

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

int Run(int argc, char** argv)
{
    const std::string invokedAs = argc > 0 && argv[0] ? argv[0] : PROGRAM.name;
    const Arguments args = ParseArguments(
        argc, argv, {{"size", nullptr, true}, {"nodata", nullptr, true}, {"quiet", "q", false}}, PROGRAM);
    // Before anything that reports to it, so that it outlives every thread
    // that does, and its line is cleared before a failure is printed.
    ProgramProgress progress(PROGRAM.name, args.Has("quiet"));
    if (args.help) {
        PrintHelp(PROGRAM, invokedAs.c_str());
        return 0;
    }
    if (args.version) {
        PrintVersion(PROGRAM);
        return 0;
    }
    if (args.positional.size() < 2) throw JobError("usage: " + invokedAs + " " + PROGRAM.usage);

    ExportContext context;
    context.size = ParseSize(args.Value("size", "2048"));
    context.enlarge = args.Has("size");
    context.producer = std::string(PROGRAM.name) + " " + MESHJOIN_VERSION_TEXT;
    context.nodata = ParseNodata(args.Value("nodata", "-9999"));
    std::vector<SurfaceOutput> outputs;
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& name = args.positional[i];
        const OutputFormat* const format = OutputFormatOf(name);
        if (!format)
            OptionError("cannot tell the format of OUTPUT " + QuoteFound(name) + ": expected " + OutputExtensions());
        // A folder that cannot take it is refused before any mesh is read.
        const OutputFile::Folder folder = OutputFile::FolderFor(name);
        if (folder == OutputFile::Folder::Missing)
            throw JobError(std::string(PROGRAM.name) + ": OUTPUT " + QuoteFound(name) + " is in a folder that does not exist");
        if (folder == OutputFile::Folder::Closed)
            throw JobError(std::string(PROGRAM.name) + ": OUTPUT " + QuoteFound(name) +
                           " is in a folder where no file may be made");
        outputs.push_back({name, format, 0});
    }

    // The job as meshjoin reads it, then everything that can be checked
    // before any output is touched.
    context.jobName = args.positional[0];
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
    CheckSurfaceOutputs(outputs, job, context.jobName, PROGRAM.name);
    for (const SurfaceOutput& out : outputs)
        if (out.format->needsTin && job.settings.tinLine == 0)
            throw NoTinForTriangles(context.jobName, out);
    CheckRasterOutputs(outputs, surfaceOf.layout, context.jobName, PROGRAM.name);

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
    progress.Done();
    return 0;
}

}  // namespace

int RunExport(int argc, char** argv)
{
    return RunGuarded(PROGRAM.name, [&] { return Run(argc, argv); });
}
