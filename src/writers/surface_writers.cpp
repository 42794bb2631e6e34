// The surface writers by format, the checks of their outputs, and the one
// pass over a job's text outputs that feeds them all.
#include "writers/surface_writers.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <charconv>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "readers/dem_file.hpp"
#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "geodesy/plane.hpp"
#include "model/point_places.hpp"
#include "writers/point_pipe.hpp"
#include "base/progress.hpp"
#include "base/run_stop.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_text.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "writers/write_tin.hpp"
#include "writers/write_volume.hpp"

std::string ShortestText(double v)
{
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string CoordinatesNote(const ExportContext& context)
{
    const JobPlane& plane = *context.plane;
    const std::optional<int> epsg = EpsgCode(plane.OnDatum(), plane.Which());
    return "easting and northing in m in the plane " + ProjString(plane.OnDatum(), plane.Which(), true) +
           (epsg ? " (EPSG:" + std::to_string(*epsg) + ")" : std::string()) + ", datum " +
           std::string(DatumName(plane.OnDatum())) + ", elevation in m";
}

std::string MshComments(const ExportContext& context)
{
    if (!context.PlaneMetres()) return {};
    return "$Comments\nCoordinates: " + CoordinatesNote(context) + ".\n$EndComments\n";
}

std::string CoordinatesField(const ExportContext& context)
{
    if (!context.PlaneMetres()) return {};
    const std::string text = "plane m";
    std::string codes;
    for (const char c : text) codes += (codes.empty() ? "" : " ") + std::to_string(static_cast<int>(c));
    return "      <DataArray type=\"UInt8\" Name=\"coordinates\" NumberOfTuples=\"" + std::to_string(text.size()) +
           "\" format=\"ascii\">" + codes + "</DataArray>\n";
}

// Refuses an output that is one of the job's own files, another output, or
// an existing file in a folder where its replacement cannot be made.
void CheckSurfaceOutputs(const std::vector<SurfaceOutput>& outputs, const Job& job, const std::string& jobName,
                         const std::string& who)
{
    struct Input {
        std::string name;
        std::string role;
        long line;
    };
    std::vector<Input> inputs = {{jobName, "the job file itself", 0}};
    const char* const roles[TOTALOFILES] = {"its points file", "its quadrilaterals file", "its counts file"};
    for (int i = 0; i < TOTALOFILES; ++i) inputs.push_back({job.filename[i], roles[i], job.fileLine[i]});
    for (const MapInfo& mesh : job.minfo) inputs.push_back({MeshFileOf(mesh.dname), "a mesh file of the job", mesh.line});

    std::vector<FileIdentity> inputIds;
    for (const Input& in : inputs) inputIds.emplace_back(in.name);
    std::vector<FileIdentity> seen;
    for (const SurfaceOutput& out : outputs) {
        const FileIdentity id(out.name);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!id.Same(inputIds[i])) continue;
            throw JobError::Refusal(jobName, out.line > 0 ? out.line : inputs[i].line,
                                    "expected an OUTPUT that is none of the job's files",
                                    QuoteFound(out.name) + ", " + inputs[i].role);
        }
        // Output settings are refused at their line, outputs on the command
        // line with the program's name.
        const auto refuse = [&](const std::string& what) {
            if (out.line > 0) throw JobError::Refusal(jobName, out.line, "expected an output FILE that " + what,
                                                      QuoteFound(out.name));
            throw JobError(who + ": " + QuoteFound(out.name) + " " + what);
        };
        // A device such as /dev/null may take any number of outputs.
        for (const FileIdentity& before : seen) {
            if (!id.Same(before) || id.IsCharDevice()) continue;
            refuse(out.line > 0 ? "is named once" : "names an OUTPUT given before; each output is written once");
        }
        // An existing file that could only be written in place would be
        // emptied by a run that then fails on its inputs.
        if (OutputFile::OnlyInPlace(out.name))
            refuse(out.line > 0 ? "can be replaced safely (a file may be made in its folder)"
                                : "cannot be replaced safely: no file may be made in its folder");
        seen.push_back(id);
    }
}

namespace {

// The check of the header line of points file in against context's job.
PointsHeaderCheck HeaderCheck(const ExportContext& context, const LineReader& in)
{
    return [&context, &in](std::string_view line) {
        CheckPointsHeader(line, in.name(), context.job->settings, context.jobName);
    };
}

// Makes the writers of outputs (context complete, its quadrilaterals
// checked) and feeds them the points that source gives (FeedWriters).
std::vector<std::unique_ptr<ExportWriter>> WriteOutputs(const ExportContext& context,
                                                        const std::vector<SurfaceOutput>& outputs,
                                                        SurfaceProgress& progress, const PointSource& source)
{
    const Job& job = *context.job;
    // Every output under a temporary name until all are complete.
    std::vector<std::unique_ptr<ExportWriter>> writers;
    // With tin, the .msh, .vtu, .stl and triangles are the adaptive surface
    // (write_tin.hpp): one feeder among the writers for all of them, and a
    // holder of each output to return in its place.
    std::unique_ptr<TinOutputs> tin;
    std::vector<std::unique_ptr<ExportWriter>> holders(outputs.size());
    std::size_t feederAt = 0;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const SurfaceOutput& out = outputs[k];
        const std::optional<TinFormat> tinFormat = TinFormatOf(job, out);
        if (tinFormat) {
            if (!tin) {
                tin = std::make_unique<TinOutputs>(context);
                feederAt = writers.size();
                writers.push_back(tin->Feeder());
            }
            tin->Add(out.name, *tinFormat);
            holders[k] = tin->Holder(tin->Count() - 1);
            continue;
        }
        if (out.format->needsTin) throw NoTinForTriangles(context.jobName, out);
        writers.push_back(out.format->make(out.name, context));
    }
    FeedWriters(writers, progress, source);

    if (!tin) return writers;
    // Each output's writer in the order of the outputs.
    std::vector<std::unique_ptr<ExportWriter>> done;
    std::size_t next = 0;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (holders[k]) {
            done.push_back(std::move(holders[k]));
            continue;
        }
        if (next == feederAt) ++next;
        done.push_back(std::move(writers[next++]));
    }
    return done;
}

}  // namespace

void FeedWriters(const std::vector<std::unique_ptr<ExportWriter>>& writers, SurfaceProgress& progress,
                 const PointSource& source)
{
    // One thread takes the points from source (the points file, or what
    // the run kept of them) and hands batches of points to every writer, each on a thread of its own that finishes its output when the
    // points are complete (taking the checked quadrilaterals from surface).
    // Any failure stops the others. Failures count in the order a single
    // pass would meet them: the points file, the quadrilaterals file (checked
    // above), then the outputs in the order given.
    BatchPipe pipe(writers.size());
    // The source is the group's first task (run on this thread in Wait), so
    // that its failure outranks the writers'; each writer needs a thread of
    // its own beside it. A failure stops the pipe (the group's stop).
    TaskGroup group([&pipe] { pipe.Stop(); });
    // Once the writers have stopped, the points are still taken to the end
    // (into a batch of their own) for a failure that outranks theirs.
    std::unique_ptr<PointBatch> unshared;
    PointBatch* filling = nullptr;
    group.Here([&] {
        source(
            [&]() -> PointBatch& {
                ThrowIfStopped();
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
        // The outputs are being completed, reported before a writer can
        // begin to.
        progress.Writing();
        pipe.Close();
    });
    for (std::size_t i = 0; i < writers.size(); ++i) {
        group.Start([&, i] {
            // Fed no more points: a writer fed the quadrilaterals beside
            // them waits for those points no more, so that the
            // quadrilaterals go on to the end of the run.
            const auto cancelQuads = [&] {
                if (auto* quads = dynamic_cast<QuadFedWriter*>(writers[i].get())) quads->Cancel();
            };
            try {
                writers[i]->Start();
                while (const PointBatch* batch = pipe.Next(i)) {
                    writers[i]->Points(batch->rows.data(), batch->count);
                    pipe.Release(i);
                }
                if (!pipe.stopped()) {
                    writers[i]->Finish();
                    return;
                }
            } catch (...) {
                cancelQuads();
                throw;
            }
            cancelQuads();
        });
    }
    group.Wait();
}

namespace {

// The boundary edges of a checked surface, by group.
EdgeCounts EdgesOf(const SurfaceQuads& surface)
{
    EdgeCounts edges;
    for (int code = NORTH; code <= HOLE; ++code) edges.group[code - 1] = surface.EdgeCount(code);
    return edges;
}

// rows as the .vtu and .msh hold them, in the calling thread's storage.
const PlacedPoint* PlacedPoints(const PointRow* rows, std::size_t count, const ExportContext& context)
{
    static thread_local std::vector<PlacedPoint> points;
    points.resize(count);
    for (std::size_t i = 0; i < count; ++i) points[i] = PlacedOf(rows[i], context);
    return points.data();
}

// A placed writer fed as an ExportWriter is: its quadrilaterals and edges
// from the checked quadrilaterals once it starts, then the points in order.
class PlacedExport : public ExportWriter {
public:
    PlacedExport(std::unique_ptr<PlacedWriter> writer, const ExportContext& context, const SurfaceQuads& surface)
        : writer_(std::move(writer)), context_(context), surface_(surface)
    {
    }
    void Start() override
    {
        writer_->Start();
        surface_.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) { writer_->Quads(quads, count); });
        for (int code = NORTH; code <= HOLE; ++code) {
            std::int64_t index = 0;
            surface_.ForEachEdge(code, [&](const BoundaryEdge* edges, std::size_t count) {
                writer_->Edges(code, index, edges, count);
                index += static_cast<std::int64_t>(count);
            });
        }
    }
    void Points(const PointRow* rows, std::size_t count) override
    {
        writer_->Points(PlacedPoints(rows, count, context_), count);
    }
    PlacedWriter& Placed() { return *writer_; }
    void Finish() override { writer_->Finish(); }
    OutputFile& Output() override { return writer_->Output(); }

private:
    std::unique_ptr<PlacedWriter> writer_;
    const ExportContext& context_;
    const SurfaceQuads& surface_;
};

constexpr std::size_t PLACED_BATCH = 4096;

}  // namespace

namespace {

// Finishes every writer, side by side; the first failure in their order is
// thrown.
template <typename Writer>
void FinishSideBySide(const std::vector<std::unique_ptr<Writer>>& writers)
{
    RunTasks(writers.size(), [&writers](std::size_t i) { writers[i]->Finish(); });
}

// Whether every output is written at places: then the points may come in
// any order, from several threads.
bool AllPlaced(const Job& job, const std::vector<SurfaceOutput>& outputs)
{
    return std::all_of(outputs.begin(), outputs.end(),
                       [&job](const SurfaceOutput& out) { return PlacedDuringRun(job, out); });
}

// Where the first line that starts at or after byte at of the file of in
// (size bytes) starts, and the number at its start (0 for none); size at
// the end.
std::uint64_t LineAfter(const LineReader& in, std::uint64_t at, std::uint64_t size, std::int64_t& number)
{
    number = 0;
    char buffer[4096];
    while (at > 0 && at < size) {
        // A line starts after a line feed.
        const ssize_t got = ::pread(in.descriptor(), buffer, sizeof buffer, static_cast<off_t>(at - 1));
        if (got <= 0) return size;
        const void* lf = std::memchr(buffer, '\n', static_cast<std::size_t>(got));
        if (lf) {
            at += static_cast<std::uint64_t>(static_cast<const char*>(lf) - buffer);
            break;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (at >= size) return size;
    const ssize_t got = ::pread(in.descriptor(), buffer, 32, static_cast<off_t>(at));
    std::int64_t value = 0;
    for (ssize_t i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9' && value < INT64_MAX / 10 - 9; ++i)
        value = value * 10 + (buffer[i] - '0');
    number = value;
    return at;
}

// The .vtu and .msh of a finished job from its points file (a regular
// file), read in two parts side by side, each part's points handed to the
// writers as they are read. A part that finds the file other than as
// expected makes the file be read again in order, for the refusal a single
// pass gives.
std::vector<std::unique_ptr<ExportWriter>> WritePlacedOutputs(const ExportContext& context,
                                                              const std::vector<SurfaceOutput>& outputs,
                                                              LineReader& pointsIn, SurfaceProgress& progress)
{
    const SurfaceQuads& surface = *context.surface;
    const EdgeCounts edges = EdgesOf(surface);
    std::vector<std::unique_ptr<ExportWriter>> writers;
    std::vector<PlacedWriter*> placed;  // the same, fed the points directly
    for (const SurfaceOutput& out : outputs) {
        auto writer = std::make_unique<PlacedExport>(out.format->placed(out.name, context, edges), context, surface);
        placed.push_back(&writer->Placed());
        writers.push_back(std::move(writer));
    }
    const std::int64_t total = context.points;
    const PointsHeaderCheck header = HeaderCheck(context, pointsIn);
    const std::uint64_t size = static_cast<std::uint64_t>(pointsIn.RegularFileSize());
    std::int64_t second = 0;  // the first point of the second part
    std::uint64_t split = LineAfter(pointsIn, size / 2, size, second);
    if (second < 2 || second > total) {
        split = size;  // one part
        second = total + 1;
    }

    // A writer's first failure, from whichever thread meets it; a writer
    // that failed is fed no more.
    std::vector<std::exception_ptr> writerFailures(writers.size());
    const std::unique_ptr<std::atomic<bool>[]> failed(new std::atomic<bool>[writers.size()]());
    std::mutex failureLock;
    const auto fail = [&](std::size_t i) {
        const std::lock_guard<std::mutex> lock(failureLock);
        if (!writerFailures[i]) writerFailures[i] = std::current_exception();
        failed[i] = true;
    };
    // A part's reader meeting anything but the expected lines.
    std::exception_ptr partFailures[2];
    std::atomic<std::int64_t> readSecond{0};  // points of the second part not yet reported
    const auto part = [&](int k) {
        try {
            LineReader in(pointsIn.descriptor(), pointsIn.name(), k == 0 ? 0 : split, k == 0 ? split : size);
            std::string_view line;
            if (k == 0 && (!in.Next(line) || line.empty() || line[0] != '#')) throw PipeStopped{};
            if (k == 0) header(line);
            PointBatch batch;
            ReadPointLines(
                in, k == 0 ? 1 : second, k == 0 ? second - 1 : total, total,
                [&batch]() -> PointBatch& {
                    batch.count = 0;
                    batch.textUsed = 0;
                    return batch;
                },
                [&] {
                    // Converted once for every writer.
                    const PlacedPoint* points = PlacedPoints(batch.rows.data(), batch.count, context);
                    for (std::size_t i = 0; i < placed.size(); ++i) {
                        if (failed[i]) continue;
                        try {
                            placed[i]->Points(points, batch.count);
                        } catch (...) {
                            fail(i);
                        }
                    }
                    const std::int64_t count = static_cast<std::int64_t>(batch.count);
                    if (k == 1) readSecond += count;
                    else progress.Advance(count + readSecond.exchange(0));
                });
            if (in.Next(line)) throw PipeStopped{};  // more than the part's points
        } catch (...) {
            partFailures[k] = std::current_exception();
        }
    };
    // Each writer writes what follows from the totals, and the
    // quadrilaterals and edges, on a thread of its own; the second part is
    // read on another, the first on this one.
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < writers.size(); ++i)
        tasks.emplace_back([&, i] {
            try {
                writers[i]->Start();
            } catch (...) {
                fail(i);
            }
        });
    if (second <= total) tasks.emplace_back([&] { part(1); });
    tasks.emplace_back([&] { part(0); });
    RunTasks(tasks.size(), [&tasks](std::size_t i) { tasks[i](); });
    progress.Advance(readSecond.exchange(0));
    if (partFailures[0] || partFailures[1]) {
        // The refusal of a reading in order; a file that reads well so (its
        // lines laid out otherwise than the parts assumed) is written from
        // such a reading.
        ReadPoints(pointsIn, total, [](const PointRow*, std::size_t) {}, header);
        writers.clear();
        LineReader whole(pointsIn.descriptor(), pointsIn.name(), 0, size);
        return WriteOutputs(context, outputs, progress, [&](const std::function<PointBatch&()>& take,
                                                            const std::function<void()>& give) {
            ReadPoints(whole, total, take, give, header);
        });
    }
    for (const std::exception_ptr& failure : writerFailures)
        if (failure) std::rethrow_exception(failure);

    // The writers complete their files side by side.
    progress.Writing();
    FinishSideBySide(writers);
    return writers;
}

}  // namespace

std::vector<std::unique_ptr<ExportWriter>> WriteSurfaceOutputs(ExportContext context, const SurfaceLayout& layout,
                                                               const std::string (&texts)[TOTALOFILES],
                                                               const std::vector<SurfaceOutput>& outputs,
                                                               SurfaceProgress& progress)
{
    const Job& job = *context.job;
    context.resolved = ResolveSurface(job);
    // The totals of the counts file, then the quadrilaterals, checked and
    // kept for the writers; a fault in the points file counts first (see
    // below), so it is looked for before a fault in the quadrilaterals is
    // reported.
    context.layout = &layout;
    const QuadGrid grid = SurfaceQuadGrid(layout);
    std::int64_t mostPoints = 0, mostQuads = 0;
    SurfaceLimits(job, grid, mostPoints, mostQuads);
    {
        const std::unique_ptr<LineReader> counts =
            OpenJobInput(texts[2], job.filename[2], "counts file", context.jobName, job.fileLine[2]);
        ReadCounts(*counts, mostPoints, mostQuads, job.minfo.size(), context.points, context.quads);
    }
    // A surface whose every cell has no value (open sea) has nothing to show.
    if (context.points == 0)
        throw JobError::Refusal(job.filename[2], 1, "expected a surface with points to export", "'0'");
    const std::unique_ptr<LineReader> pointsIn =
        OpenJobInput(texts[0], job.filename[0], "points file", context.jobName, job.fileLine[0]);
    const std::unique_ptr<LineReader> quadsIn =
        OpenJobInput(texts[1], job.filename[1], "quadrilaterals file", context.jobName, job.fileLine[1]);
    // Points of other units or another plane than the job's (a job changed
    // after its run) are refused before the quadrilaterals are read: the
    // header is the first line a reading in order meets (a FIFO's is
    // checked when it is read).
    const PointsHeaderCheck header = HeaderCheck(context, *pointsIn);
    if (pointsIn->RegularFileSize() >= 0) {
        LineReader first(pointsIn->descriptor(), pointsIn->name(), 0,
                         static_cast<std::uint64_t>(pointsIn->RegularFileSize()));
        std::string_view line;
        if (first.Next(line)) header(line);
    }
    // A points file too small to hold the claimed points (8 bytes a line at
    // the least) is cut short: its own refusal, before anything is sized by
    // the claim.
    if (pointsIn->RegularFileSize() >= 0 &&
        static_cast<std::uint64_t>(context.points) > static_cast<std::uint64_t>(pointsIn->RegularFileSize()) / 8)
        ReadPoints(*pointsIn, context.points, [](const PointRow*, std::size_t) {}, header);
    progress.Total(context.points + context.quads);
    SurfaceQuads surface(grid, context.points, context.quads, outputs.front().name);
    try {
        surface.Read(*quadsIn, [&](std::size_t count) { progress.Advance(static_cast<std::int64_t>(count)); });
    } catch (const JobError&) {
        ReadPoints(*pointsIn, context.points, [](const PointRow*, std::size_t) {}, header);
        throw;
    }
    context.surface = &surface;
    // The raster outputs hold every point: where the quadrilaterals do not
    // place them all, the meshes' points do.
    std::vector<MeshPoints> meshPoints;
    const bool rasters = std::any_of(outputs.begin(), outputs.end(), FromPointsAlone);
    if (rasters && !context.meshPoints && context.readMeshPoints &&
        (surface.ShownPoints() < context.points || SharesPositions(job))) {
        meshPoints = context.readMeshPoints();
        // A mesh file changed since the run would move the points unseen.
        if (const std::optional<std::size_t> changed =
                ChangedMesh(job, layout, meshPoints, surface, context.points))
            throw JobError::Refusal(job.minfo[*changed].dname, 0, "expected the file unchanged since the run",
                                    "another");
        context.meshPoints = &meshPoints;
    }
    if (AllPlaced(job, outputs) && pointsIn->RegularFileSize() > 0)
        return WritePlacedOutputs(context, outputs, *pointsIn, progress);
    return WriteOutputs(context, outputs, progress, [&](const std::function<PointBatch&()>& take,
                                                        const std::function<void()>& give) {
        ReadPoints(*pointsIn, context.points, take, give, header);
    });
}

std::unique_ptr<ExportWriter> MakeVtuWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<PlacedExport>(MakePlacedVtuWriter(name, context, EdgesOf(*context.surface)), context,
                                          *context.surface);
}

std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<PlacedExport>(MakePlacedMshWriter(name, context, EdgesOf(*context.surface)), context,
                                          *context.surface);
}

ExportContext RunContext(const Job& job, const std::string& jobName, const JobPlane& plane,
                         const SurfaceLayout& layout, const ArrangementOrigin& origin, const std::string& producer,
                         const std::vector<bool>* filled)
{
    ExportContext context;
    context.filled = filled;
    context.job = &job;
    context.resolved = ResolveSurface(job);
    context.jobName = jobName;
    context.plane = &plane;
    context.producer = producer;
    context.originSouth = origin.south;
    context.originWest = origin.west;
    context.layout = &layout;
    return context;
}

std::vector<MeshSlot> MeshSlots(const Job& job)
{
    std::vector<MeshSlot> slots;
    for (const MapInfo& mesh : job.minfo) slots.push_back({mesh.m, mesh.n, &job.MeshAt(mesh.m, mesh.n) == &mesh});
    return slots;
}

ResolvedSurface ResolveSurface(const Job& job)
{
    ResolvedSurface resolved;
    resolved.planeMetres = job.settings.planeCoordinates;
    resolved.volume = job.settings.volumeLine != 0;
    resolved.referenceMesh = job.refmesh;
    resolved.step = job.settings.step;
    resolved.maxm = job.maxm;
    resolved.maxn = job.maxn;
    resolved.meshes = MeshSlots(job);
    const JobSettings& settings = job.settings;
    resolved.layers = {settings.volumeLine, settings.volumeBottom, settings.volumeLayers, settings.volumeRatio,
                       settings.volumeText};
    resolved.tin = {settings.tinLine, settings.tinError, settings.tinAngle};
    return resolved;
}

JobError NoPointsForOutputs(const std::string& jobName, const std::vector<SurfaceOutput>& outputs)
{
    return JobError::Refusal(jobName, outputs.front().line,
                             "expected a surface with points for output " + outputs.front().name, "none");
}

bool PlacedDuringRun(const Job& job, const SurfaceOutput& out)
{
    return job.settings.volumeLine == 0 && job.settings.tinLine == 0 && out.format->placed;
}

std::optional<TinFormat> TinFormatOf(const Job& job, const SurfaceOutput& out)
{
    if (job.settings.tinLine == 0) return std::nullopt;
    return out.format->tin;
}

JobError NoTinForTriangles(const std::string& jobName, const SurfaceOutput& out)
{
    const std::string expected = "expected a job with a tin setting for the triangles file";
    if (out.line > 0) return JobError::Refusal(jobName, out.line, expected, QuoteFound(out.name));
    return JobError(jobName + ": " + expected + " " + QuoteFound(out.name));
}

RunPlacedOutputs::RunPlacedOutputs(const Job& job, const std::string& jobName, const JobPlane& plane,
                                   const SurfaceLayout& layout, const ArrangementOrigin& origin,
                                   const std::vector<SurfaceOutput>& outputs, const std::string& producer,
                                   const std::vector<bool>* filled, std::int64_t points, const QuadSource& quads,
                                   const PointSink* also)
    : context_(RunContext(job, jobName, plane, layout, origin, producer, filled)), grid_(SurfaceQuadGrid(layout)),
      occupied_(grid_), seen_(grid_), also_(also)
{
    context_.points = points;
    // The first making: where the quadrilaterals stand, and so the edges.
    context_.quads = quads([this](const QuadRun& run) {
        for (std::int64_t k = 0; k < run.count; ++k) occupied_.Mark(run.x + k, run.y);
    });
    occupied_.CountBoundary(edges_.group);
    // An output that cannot be opened fails the run where outputs written
    // after it do: once the text outputs are complete (Finish).
    try {
        for (const SurfaceOutput& out : outputs)
            writers_.push_back(out.format->placed(out.name, context_, edges_));
    } catch (...) {
        openFailure_ = std::current_exception();
        writers_.clear();
        return;
    }
    quads_.reserve(PLACED_BATCH);
    for (std::size_t i = 0; i < writers_.size(); ++i) starting_.SpawnOrRun([this, i] { writers_[i]->Start(); });
}

RunPlacedOutputs::~RunPlacedOutputs() = default;  // starting_ cancels the writers and waits for their starts

void RunPlacedOutputs::Write(std::int64_t first, const std::uint64_t* codes, std::size_t count) const
{
    if (also_) also_->Write(first, codes, count);
    if (writers_.empty()) return;
    // Each number as the points file's text reads.
    static thread_local std::vector<PlacedPoint> points;
    points.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        points[i] = PlacedOf(RowOfCodes(first + static_cast<std::int64_t>(i), codes + 3 * i), context_);
    for (const auto& writer : writers_) writer->Points(points.data(), count);
}

void RunPlacedOutputs::Quads(const QuadRun& run)
{
    if (writers_.empty()) return;
    // A run's quadrilaterals stand side by side: across a side between two
    // of them stands a quadrilateral.
    const std::int64_t runWest = run.x, runEast = run.x + run.count - 1;
    const auto occupied = [&](std::int64_t gx, std::int64_t gy) {
        return (gy == run.y && gx >= runWest && gx <= runEast) || occupied_.Has(gx, gy);
    };
    for (std::int64_t k = 0; k < run.count; ++k) {
        SurfaceQuad& quad = quads_.emplace_back();
        quad.number = run.first + k;
        quad.gx = run.x + k;
        quad.gy = run.y;
        quad.corner[0] = run.nw + k;
        quad.corner[1] = run.sw + k;
        quad.corner[2] = run.se + k;
        quad.corner[3] = run.ne + k;
        // The first quadrilateral at a position is the surface there; its
        // sides bound it where the first making put none across them.
        quad.first = seen_.Mark(quad.gx, quad.gy);
        if (quad.first)
            BoundarySides(grid_, occupied, quad, [this](int code, const BoundaryEdge& edge) {
                edgeBatch_[code - 1].push_back(edge);
                if (edgeBatch_[code - 1].size() == PLACED_BATCH) FlushEdges(code);
            });
        if (quads_.size() == PLACED_BATCH) FlushQuads();
    }
}

void RunPlacedOutputs::FlushQuads()
{
    for (const auto& writer : writers_) writer->Quads(quads_.data(), quads_.size());
    quads_.clear();
}

void RunPlacedOutputs::FlushEdges(int code)
{
    std::vector<BoundaryEdge>& batch = edgeBatch_[code - 1];
    for (const auto& writer : writers_) writer->Edges(code, edgeIndex_[code - 1], batch.data(), batch.size());
    edgeIndex_[code - 1] += static_cast<std::int64_t>(batch.size());
    batch.clear();
}

void RunPlacedOutputs::Finish(std::int64_t points)
{
    if (openFailure_) std::rethrow_exception(openFailure_);
    FlushQuads();
    for (int code = NORTH; code <= HOLE; ++code) FlushEdges(code);
    starting_.Wait();
    if (points != context_.points) throw std::logic_error("the run made other points than planned");
    // The writers close their files side by side.
    FinishSideBySide(writers_);
}

std::vector<OutputFile*> RunPlacedOutputs::Outputs() const
{
    std::vector<OutputFile*> outputs;
    for (const auto& writer : writers_) outputs.push_back(&writer->Output());
    return outputs;
}

std::string SurfaceNameExpected() { return "expected output FILE with FILE ending in " + OutputExtensions(); }

std::vector<SurfaceOutput> JobSurfaceOutputs(const Job& job, const std::string& jobName)
{
    std::vector<SurfaceOutput> outputs;
    for (const JobSettings::Output& setting : job.settings.outputs) {
        const OutputFormat* const format = OutputFormatOf(setting.name);
        if (!format)
            throw JobError::Refusal(jobName, setting.line, SurfaceNameExpected(), QuoteFound(setting.name));
        outputs.push_back({setting.name, format, setting.line});
        if (format->needsTin && job.settings.tinLine == 0)
            throw NoTinForTriangles(jobName, outputs.back());
    }
    if (outputs.empty()) return outputs;
    if (job.minfo.empty())
        throw JobError::Refusal(jobName, outputs.front().line, "expected a job with meshes for an output setting",
                                QuoteFound(outputs.front().name));
    CheckSurfaceOutputs(outputs, job, jobName, "meshjoin");
    return outputs;
}

std::unique_ptr<SurfaceQuads> RunSurfaceQuads(const Job& job, const SurfaceLayout& layout,
                                              const std::vector<SurfaceOutput>& outputs)
{
    const QuadGrid grid = SurfaceQuadGrid(layout);
    std::int64_t mostPoints = 0, mostQuads = 0;
    SurfaceLimits(job, grid, mostPoints, mostQuads);
    return std::make_unique<SurfaceQuads>(grid, mostPoints, mostQuads, outputs.front().name);
}

bool FromPointsAlone(const SurfaceOutput& out)
{
    return out.format->fromPointsAlone;
}

bool SharesPositions(const Job& job)
{
    return std::any_of(job.minfo.begin(), job.minfo.end(),
                       [&job](const MapInfo& mesh) { return &job.MeshAt(mesh.m, mesh.n) != &mesh; });
}

std::vector<std::unique_ptr<ExportWriter>> WriteJobSurfaceOutputs(const Job& job, const std::string& jobName,
                                                                  const JobPlane& plane, const SurfaceLayout& layout,
                                                                  const ArrangementOrigin& origin,
                                                                  const RunSurface& surface,
                                                                  const PointRecords& records,
                                                                  const std::vector<SurfaceOutput>& outputs,
                                                                  const std::string& producer,
                                                                  const std::vector<bool>* filled)
{
    if (outputs.empty()) return {};
    if (surface.points == 0) throw NoPointsForOutputs(jobName, outputs);
    ExportContext context = RunContext(job, jobName, plane, layout, origin, producer, filled);
    context.points = surface.points;
    context.quads = surface.quads;
    context.surface = surface.quadrilaterals;
    context.meshPoints = surface.meshPoints;
    // The points fed to the writers count in the stage of progress in hand.
    struct Reported : SurfaceProgress {
        void Advance(std::int64_t count) override { ProgressAdvance(count); }
    } reported;
    // The points as the run wrote them, a batch at a time: each number read
    // as ReadPoints reads its text.
    const std::int64_t total = context.points;
    ProgressExpect(total);
    return WriteOutputs(context, outputs, reported, [&](const std::function<PointBatch&()>& take,
                                                      const std::function<void()>& give) {
        FeedRecords(records, 1, total, take, give);
    });
}

void FeedRecords(const PointRecords& records, std::int64_t first, std::int64_t last,
                 const std::function<PointBatch&()>& take, const std::function<void()>& give)
{
    std::vector<std::uint64_t> codes(3 * PointBatch::ROWS);
    while (first <= last) {
        PointBatch& batch = take();
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::int64_t>(last - first + 1, static_cast<std::int64_t>(PointBatch::ROWS)));
        records.Read(first, reinterpret_cast<char*>(codes.data()), count);
        for (std::size_t i = 0; i < count; ++i)
            batch.rows[i] = RowOfCodes(first + static_cast<std::int64_t>(i), codes.data() + 3 * i);
        batch.count = count;
        batch.textUsed = 0;
        give();
        first += static_cast<std::int64_t>(count);
    }
}
