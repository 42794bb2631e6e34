// meshjoin-export: arguments, the checks before anything is written, and one
// pass over each input that feeds every output.
#include "export_lib.hpp"

#include <atomic>
#include <charconv>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli.hpp"
#include "export_boundary.hpp"
#include "export_input.hpp"
#include "export_pipe.hpp"
#include "export_progress.hpp"
#include "export_sink.hpp"
#include "file_io.hpp"
#include "job_error.hpp"
#include "mesh_source.hpp"
#include "text.hpp"

namespace {

const ProgramInfo PROGRAM = {
    "meshjoin-export",
    "[options] JOBFILE OUTPUT...",
    "Writes the surface of a finished meshjoin job for other tools: reads the job\n"
    "description file JOBFILE, then the points, quadrilaterals and counts files it\n"
    "names as meshjoin wrote them, and writes each OUTPUT in the format that its\n"
    "extension names:\n"
    "\n"
    "  .vtu   VTK XML unstructured grid (ParaView): a quadrilateral cell each,\n"
    "         then the surface's boundary edges as line cells; point data\n"
    "         elevation (m) and point, cell data quadrilateral, grid_x, grid_y\n"
    "         and boundary (0 surface, 1 north, 2 south, 3 east, 4 west,\n"
    "         5 hole), field data placing the surface in its plane\n"
    "  .msh   Gmsh MSH 4.1 ASCII: nodes tagged with the point numbers, 4-node\n"
    "         quadrangles tagged with the quadrilateral numbers, boundary\n"
    "         lines in the physical groups north, south, east, west and hole,\n"
    "         and the elevation (m) as the view \"elevation\"\n"
    "  .png   the surface seen from above, north up, true to scale, coloured\n"
    "         by elevation and shaded as lit from the north-west, with a\n"
    "         legend of the elevations and a scale bar; no data is transparent\n"
    "\n"
    "Coordinates are km: x and y as in the points file, z the elevation (0.1 m\n"
    "units) divided by 10000, true to scale. The quadrilaterals place the points\n"
    "and bound the surface, so every output reads all three files.\n"
    "\n"
    "  --size PIXELS   longest side of a picture's map, 1 to 16384 (default\n"
    "                  2048); a larger surface is scaled down, each pixel the\n"
    "                  mean of the points it covers; given, it also enlarges\n"
    "                  a smaller one to it\n"
    "  --nodata VALUE  elevation value that marks no data in a picture\n"
    "                  (default -9999)\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n",
};

constexpr int SIZE_MAX_PIXELS = 16384;

enum class Format { Vtu, Msh, Png };

struct Output {
    std::string name;
    Format format;
};

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<Format> FormatOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    const std::string ext = Lower(name.substr(dot + 1));
    if (ext == "vtu") return Format::Vtu;
    if (ext == "msh") return Format::Msh;
    if (ext == "png") return Format::Png;
    return std::nullopt;
}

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
    std::string_view digits = text;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    if (!ParseFinite(digits, value))
        OptionError("--nodata expects a finite number, found " + QuoteFound(text));
    return value;
}

// Refuses an output that is one of the job's own files, another output, or
// an existing file in a folder where its replacement cannot be made.
void CheckOutputs(const std::vector<Output>& outputs, const Job& job, const std::string& jobName)
{
    struct Input {
        std::string name;
        std::string role;
        long line;
    };
    std::vector<Input> inputs = {{jobName, "the job file itself", 0}};
    const char* const roles[TOTALOFILES] = {"its points file", "its quadrilaterals file", "its counts file"};
    for (int i = 0; i < TOTALOFILES; ++i) inputs.push_back({job.filename[i], roles[i], job.fileLine[i]});
    for (const MapInfo& mesh : job.minfo) inputs.push_back({mesh.dname, "a mesh file of the job", mesh.line});

    std::vector<FileIdentity> inputIds;
    for (const Input& in : inputs) inputIds.emplace_back(in.name);
    std::vector<FileIdentity> seen;
    for (const Output& out : outputs) {
        const FileIdentity id(out.name);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!id.Same(inputIds[i])) continue;
            throw JobError::Refusal(jobName, inputs[i].line, "expected an OUTPUT that is none of the job's files",
                                    QuoteFound(out.name) + ", " + inputs[i].role);
        }
        // A device such as /dev/null may take any number of outputs.
        for (const FileIdentity& before : seen) {
            if (!id.Same(before) || id.IsCharDevice()) continue;
            throw JobError(std::string(PROGRAM.name) + ": " + QuoteFound(out.name) +
                           " names an OUTPUT given before; each output is written once");
        }
        // An existing file that could only be written in place would be
        // emptied by a run that then fails on its inputs.
        if (OutputFile::OnlyInPlace(out.name))
            throw JobError(std::string(PROGRAM.name) + ": " + QuoteFound(out.name) +
                           " cannot be replaced safely: no file may be made in its folder");
        seen.push_back(id);
    }
}

// Threads that are all waited for before the group goes: on the way out
// after a failure, the stop function is called first to end their work.
class ThreadGroup {
public:
    explicit ThreadGroup(std::function<void()> stop) : stop_(std::move(stop)) {}
    ~ThreadGroup()
    {
        if (threads_.empty()) return;
        stop_();
        JoinAll();
    }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    void Start(std::function<void()> work) { threads_.emplace_back(std::move(work)); }
    void JoinAll()
    {
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    std::function<void()> stop_;
    std::vector<std::thread> threads_;
};

int Run(int argc, char** argv)
{
    const std::string invokedAs = argc > 0 && argv[0] ? argv[0] : PROGRAM.name;
    const Arguments args =
        ParseArguments(argc, argv, {{"size", nullptr, true}, {"nodata", nullptr, true}}, PROGRAM);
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
    context.nodata = ParseNodata(args.Value("nodata", "-9999"));
    std::vector<Output> outputs;
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        const std::string& name = args.positional[i];
        const std::optional<Format> format = FormatOf(name);
        if (!format)
            OptionError("cannot tell the format of OUTPUT " + QuoteFound(name) + ": expected .vtu, .msh or .png");
        outputs.push_back({name, *format});
    }

    // The job as meshjoin reads it, then everything that can be checked
    // before any output is touched.
    context.jobName = args.positional[0];
    const Job job = ReadJobFile(context.jobName);
    context.job = &job;
    if (job.minfo.empty())
        throw JobError::Refusal(context.jobName, 0, "expected a job with meshes to export", "none");
    // The surface's kind, datum and kept cells, as meshjoin lays them out.
    const JobSurface surfaceOf = ReadJobSurface(job, context.jobName);
    const std::optional<JobPlane> plane = JobPlane::Make(job, surfaceOf.meshes.datum);
    if (!plane)
        throw JobError::Refusal(context.jobName, job.refLine,
                                "expected a reference mesh from 120 to 156 degrees east, as meshjoin needs",
                                QuoteFound(job.refmesh));
    context.plane = &*plane;
    CheckOutputs(outputs, job, context.jobName);

    // The totals of the counts file, then the quadrilaterals, checked and
    // kept for the writers; a fault in the points file counts first (see
    // below), so it is looked for before a fault in the quadrilaterals is
    // reported.
    const QuadGrid grid = SurfaceQuadGrid(surfaceOf.layout);
    std::int64_t mostPoints = 0, mostQuads = 0;
    SurfaceLimits(job, grid, mostPoints, mostQuads);
    {
        const std::unique_ptr<LineReader> counts =
            OpenJobInput(job.filename[2], "counts file", context.jobName, job.fileLine[2]);
        ReadCounts(*counts, mostPoints, mostQuads, job.minfo.size(), context.points, context.quads);
    }
    // A surface whose every cell has no value (open sea) has nothing to show.
    if (context.points == 0)
        throw JobError::Refusal(job.filename[2], 1, "expected a surface with points to export", "'0'");
    const std::unique_ptr<LineReader> pointsIn =
        OpenJobInput(job.filename[0], "points file", context.jobName, job.fileLine[0]);
    const std::unique_ptr<LineReader> quadsIn =
        OpenJobInput(job.filename[1], "quadrilaterals file", context.jobName, job.fileLine[1]);
    // A points file too small to hold the claimed points (8 bytes a line at
    // the least) is cut short: its own refusal, before anything is sized by
    // the claim.
    if (pointsIn->RegularFileSize() >= 0 &&
        static_cast<std::uint64_t>(context.points) > static_cast<std::uint64_t>(pointsIn->RegularFileSize()) / 8)
        ReadPoints(*pointsIn, context.points, [](const PointRow*, std::size_t) {});
    Progress progress(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1, context.points + context.quads);
    SurfaceQuads surface(grid, context.points, context.quads, outputs.front().name);
    try {
        surface.Read(*quadsIn, [&](std::size_t count) { progress.Advance(static_cast<std::int64_t>(count)); });
    } catch (const JobError&) {
        ReadPoints(*pointsIn, context.points, [](const PointRow*, std::size_t) {});
        throw;
    }
    context.surface = &surface;

    // Every output under a temporary name until all are complete.
    std::vector<std::unique_ptr<ExportWriter>> writers;
    for (const Output& out : outputs) {
        switch (out.format) {
        case Format::Vtu: writers.push_back(MakeVtuWriter(out.name, context)); break;
        case Format::Msh: writers.push_back(MakeMshWriter(out.name, context)); break;
        case Format::Png: writers.push_back(MakePngWriter(out.name, context)); break;
        }
    }

    // One thread reads the points file and hands batches of points to every
    // writer, each on a thread of its own that finishes its output when the
    // points are complete (taking the checked quadrilaterals from surface).
    // Any failure stops the others. Failures count in the order a single
    // pass would meet them: the points file, the quadrilaterals file (checked
    // above), then the outputs in the order given.
    BatchPipe pipe(writers.size());
    std::exception_ptr pointsFailure;
    std::vector<std::exception_ptr> writerFailures(writers.size());
    {
        ThreadGroup threads([&pipe] { pipe.Stop(); });
        for (std::size_t i = 0; i < writers.size(); ++i) {
            threads.Start([&, i] {
                try {
                    writers[i]->Start();
                    while (const PointBatch* batch = pipe.Next(i)) {
                        writers[i]->Points(batch->rows.data(), batch->count);
                        pipe.Release(i);
                    }
                    if (!pipe.stopped()) writers[i]->Finish();
                } catch (...) {
                    writerFailures[i] = std::current_exception();
                    pipe.Stop();
                }
            });
        }
        // Once the writers have stopped, the points are still read to the end
        // (into a batch of their own) for a failure that outranks theirs.
        std::unique_ptr<PointBatch> unshared;
        PointBatch* filling = nullptr;
        try {
            ReadPoints(
                *pointsIn, context.points,
                [&]() -> PointBatch& {
                    try {
                        if (!pipe.stopped()) return *(filling = &pipe.Take());
                    } catch (const PipeStopped&) {
                    }
                    if (!unshared) unshared = std::make_unique<PointBatch>();
                    unshared->count = 0;
                    unshared->textUsed = 0;
                    return *(filling = unshared.get());
                },
                [&] {
                    progress.Advance(static_cast<std::int64_t>(filling->count));
                    if (filling != unshared.get()) pipe.Give();
                });
            pipe.Close();
            progress.Stage("writing");  // the outputs are being completed
        } catch (...) {
            pointsFailure = std::current_exception();
            pipe.Stop();
        }
        threads.JoinAll();
    }
    if (pointsFailure) std::rethrow_exception(pointsFailure);
    for (const std::exception_ptr& failure : writerFailures)
        if (failure) std::rethrow_exception(failure);

    std::vector<OutputFile*> files;
    for (const auto& writer : writers) files.push_back(&writer->Output());
    OutputFile::InstallTogether(files);
    progress.Done();
    return 0;
}

}  // namespace

std::string ShortestText(double v)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

int RunExport(int argc, char** argv)
{
    return RunGuarded(PROGRAM.name, [&] { return Run(argc, argv); });
}
