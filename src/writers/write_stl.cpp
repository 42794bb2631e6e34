// Binary STL: the surface as triangles for CFD meshers, in metres.
//
// An 80-byte header, the triangle count (UInt32), then per triangle its
// normal and three vertices (Float32 x, y, z each) and an attribute of 0
// (UInt16), all little-endian. Each quadrilateral that is the surface at its
// grid position (the first there) becomes two triangles split along its
// north-west to south-east diagonal, north-west, south-west, south-east and
// north-west, south-east, north-east: counter-clockwise seen from above, so
// the normals point up. x and y are the points file's easting and northing
// times 1000 (metres relative to the reference point), or with coordinates
// plane as they are (metres in the plane, absolute: Float32 keeps them to
// 0.25-0.5 m, as the header says), z the elevation in metres (the value in
// 0.1 m divided by ten).
//
// From the text outputs, the points' coordinates wait in memory (12 bytes a
// point) until the quadrilaterals are written. During the run they wait in
// a file without a name at their places, and each run of quadrilaterals is
// written as two triangles a quadrilateral at their places in the file once
// the points it needs are there: memory does not grow with the surface.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/job_error.hpp"
#include "geodesy/plane.hpp"
#include "base/progress.hpp"
#include "base/spill_file.hpp"
#include "base/tasks.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "writers/write_tin.hpp"

namespace {

// Bytes of the header and of a triangle.
constexpr std::size_t STL_HEADER = 80, STL_TRIANGLE = 50;

char* PutFloat(char* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return PutLE32(p, bits);
}

// The 80 bytes of the header at p: what the file holds, and its producer.
void PutStlHeader(char* p, const ExportContext& context)
{
    std::memset(p, 0, STL_HEADER);
    const std::optional<int> epsg = EpsgCode(context.plane->OnDatum(), context.plane->Which());
    const std::string text =
        (context.PlaneMetres() ? "meshjoin surface in m, x y in " +
                                     (epsg ? "EPSG:" + std::to_string(*epsg) : std::string("the plane")) +
                                     " (Float32: 0.5 m); "
                               : std::string("meshjoin surface, metres: x, y from the reference point, z elevation; ")) +
        context.producer;
    std::memcpy(p, text.data(), std::min(text.size(), STL_HEADER));
}

// The triangle of vertices v at p, its normal first; returns the end.
char* PutStlTriangle(char* p, const float* const (&v)[3])
{
    // The normal of the vertices as written.
    const double u[3] = {double{v[1][0]} - v[0][0], double{v[1][1]} - v[0][1], double{v[1][2]} - v[0][2]};
    const double w[3] = {double{v[2][0]} - v[0][0], double{v[2][1]} - v[0][1], double{v[2][2]} - v[0][2]};
    double normal[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (double& n : normal) n = length > 0 ? n / length : 0;
    for (const double n : normal) p = PutFloat(p, static_cast<float>(n));
    for (const float* vertex : v)
        for (int k = 0; k < 3; ++k) p = PutFloat(p, vertex[k]);
    *p++ = 0;
    *p++ = 0;
    return p;
}

// A point's vertex as the file holds it: x and y in metres, z the elevation
// in metres.
void PutVertex(const PointRow& row, double unit, float* xyz)
{
    xyz[0] = static_cast<float>(row.x.Value() * unit);
    xyz[1] = static_cast<float>(row.y.Value() * unit);
    xyz[2] = static_cast<float>(row.value.Value() / 10);
}

class StlWriter : public ExportWriter {
public:
    StlWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    // The points come in order, 1 first: kept as they come.
    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            xyz_.resize(xyz_.size() + 3);
            PutVertex(rows[i], unit_, &xyz_[xyz_.size() - 3]);
        }
    }

    void Finish() override
    {
        const SurfaceQuads& surface = *context_.surface;
        std::uint64_t quads = 0;
        surface.ForEachQuad([&](const SurfaceQuad* q, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) quads += q[i].first ? 1 : 0;
        });
        if (2 * quads > UINT32_MAX) throw JobError(out_.name() + ": more triangles than a binary STL can count");
        StlHeader(out_, context_);
        char count[4];
        PutLE32(count, static_cast<std::uint32_t>(2 * quads));
        out_.Write(std::string_view(count, sizeof count));
        ProgressExpect(static_cast<std::int64_t>(quads));  // progress counts the quadrilaterals
        surface.ForEachQuad([&](const SurfaceQuad* q, std::size_t n) {
            std::int64_t written = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!q[i].first) continue;
                const std::int64_t nw = q[i].corner[0], sw = q[i].corner[1], se = q[i].corner[2], ne = q[i].corner[3];
                Triangle(nw, sw, se);
                Triangle(nw, se, ne);
                ++written;
            }
            ProgressAdvance(written);
        });
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    const float* Vertex(std::int64_t point) const { return &xyz_[static_cast<std::size_t>(point - 1) * 3]; }

    void Triangle(std::int64_t a, std::int64_t b, std::int64_t c)
    {
        const float* v[3] = {Vertex(a), Vertex(b), Vertex(c)};
        StlTriangle(out_, v);
    }

    const ExportContext& context_;
    const double unit_ = context_.XyMetres();  // metres in one unit of x and y
    OutputFile out_;
    std::vector<float> xyz_;
};


// The .stl during the run. The points come in number order (Points), each
// point's vertex kept at its place in a file without a name; the runs of
// quadrilaterals come as the run makes them (Quads) into a queue of a few
// thousand, which a thread of the writer's own empties in order as the
// points each run needs arrive: it marks which quadrilaterals are the first
// at their grid positions, and so where each one's two triangles go in the
// file, and hands pieces of a few thousand quadrilaterals to formatters
// (threads of the writer's own), which write their triangles at those
// places side by side (the header, with their count, is written last).
class RunStlWriter : public QuadFedWriter {
public:
    RunStlWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace), file_(out_),
          grid_(SurfaceQuadGrid(*context.layout)), seen_(grid_), vertices_(name)
    {
        // The formatters first: the queue's thread reads how many there are.
        const std::size_t formatters = std::min<std::size_t>(FORMATTERS, std::max(WorkerCount(), 2u) - 1);
        for (std::size_t f = 0; f < formatters; ++f) {
            try {
                worker_.Start([this] { Format(); });
            } catch (const std::system_error&) {
                break;  // fewer formatters; with none, the pieces are formatted where they are made
            }
            ++formatters_;
        }
        try {
            worker_.Start([this] {
                std::unique_lock<std::mutex> lock(lock_);
                Drain(lock, true);
                piecesDone_ = true;  // no piece is to come
                changed_.notify_all();
            });
        } catch (const std::system_error&) {
            // No thread to be had: the queue is emptied by whoever fills it
            // or feeds the points, and in Finish.
            threaded_ = false;
        }
    }
    ~RunStlWriter() override = default;  // worker_ cancels and waits for its threads

    void Points(const PointRow* rows, std::size_t count) override
    {
        if (count == 0) return;
        std::vector<float>& xyz = batch_;
        xyz.resize(3 * count);
        for (std::size_t i = 0; i < count; ++i) PutVertex(rows[i], unit_, &xyz[3 * i]);
        vertices_.Write(VertexAt(rows[0].number), reinterpret_cast<const char*>(xyz.data()), xyz.size() * sizeof(float));
        std::unique_lock<std::mutex> lock(lock_);
        fed_ = rows[count - 1].number;
        changed_.notify_all();
        if (!threaded_) Drain(lock, false);
    }

    void Quads(const QuadRun& run) override
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return cancelled_ || failure_ || queue_.size() < QUEUE_RUNS || !threaded_; });
        if (cancelled_ || failure_) return;
        queue_.push_back(run);
        changed_.notify_all();
        if (!threaded_) Drain(lock, false);
    }

    void Cancel() override
    {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            cancelled_ = true;
            queue_.clear();
            pieces_.clear();
        }
        changed_.notify_all();
    }

    void Finish() override
    {
        {
            std::unique_lock<std::mutex> lock(lock_);
            ending_ = true;
            changed_.notify_all();
            if (!threaded_) {
                Drain(lock, false);
                piecesDone_ = true;
                changed_.notify_all();
            }
        }
        worker_.Wait();
        if (failure_) std::rethrow_exception(failure_);
        if (!queue_.empty() || draining_ || !piece_.runs.empty())
            throw std::logic_error("the .stl writer was not fed the points of its quadrilaterals");
        if (2 * quads_ > UINT32_MAX) throw JobError(out_.name() + ": more triangles than a binary STL can count");
        char head[STL_HEADER + 4];
        PutStlHeader(head, context_);
        PutLE32(head + STL_HEADER, static_cast<std::uint32_t>(2 * quads_));
        file_.Write(0, head, sizeof head);
        file_.Close(STL_HEADER + 4 + 2 * quads_ * STL_TRIANGLE);
    }

    OutputFile& Output() override { return out_; }

private:
    static constexpr std::size_t QUEUE_RUNS = 4096;
    static constexpr std::size_t FORMATTERS = 4;      // threads that format triangles, at most
    static constexpr std::int64_t PIECE = 8192;       // quadrilaterals in a piece, about
    static constexpr std::size_t PIECES_AHEAD = 2;    // pieces waiting, per formatter

    // Runs of quadrilaterals in order, which quadrilaterals of them are the
    // surface (first at their positions), and the triangle the first of
    // those becomes.
    struct Piece {
        std::vector<QuadRun> runs;
        std::vector<bool> first;  // a flag a quadrilateral, run after run
        std::int64_t quads = 0;
        std::uint64_t triangle = 0;
    };
    // A formatter's storage.
    struct Buffers {
        std::vector<float> corners[4];
        std::vector<char> triangles;
    };

    static std::uint64_t VertexAt(std::int64_t point) { return static_cast<std::uint64_t>(point - 1) * 12; }

    // Takes the queue's runs in order as their points arrive into pieces
    // (lock held, but while a piece is formatted here), one drainer at a
    // time. The writer's own thread (wait) waits for them until the end
    // (Finish), a cancel or the first failure; any other drainer takes what
    // can be taken now.
    void Drain(std::unique_lock<std::mutex>& lock, bool wait)
    {
        if (draining_) return;
        for (;;) {
            if (wait)
                changed_.wait(lock, [this] {
                    return cancelled_ || failure_ || ending_ || (!queue_.empty() && Ready(queue_.front()));
                });
            if (cancelled_ || failure_) return;
            if (queue_.empty() || !Ready(queue_.front())) {
                HandOn(lock);  // what is taken goes on while the points are awaited
                if (!wait || ending_ || cancelled_ || failure_) return;
                continue;
            }
            const QuadRun run = queue_.front();
            queue_.pop_front();
            changed_.notify_all();  // room in the queue
            Take(run);
            if (piece_.quads >= PIECE) HandOn(lock);
        }
    }

    // Whether every corner of run has been fed.
    bool Ready(const QuadRun& run) const
    {
        return std::max({run.nw, run.sw, run.se, run.ne}) + run.count - 1 <= fed_;
    }

    // Marks run's quadrilaterals into the piece being gathered.
    void Take(const QuadRun& run)
    {
        if (piece_.runs.empty()) piece_.triangle = 2 * quads_;
        piece_.runs.push_back(run);
        for (std::int64_t k = 0; k < run.count; ++k) {
            const bool first = seen_.Mark(run.x + k, run.y);
            piece_.first.push_back(first);
            quads_ += first ? 1 : 0;
        }
        piece_.quads += run.count;
    }

    // The piece gathered to a formatter (lock held; it waits for room), or
    // with none formatted here with the lock released.
    void HandOn(std::unique_lock<std::mutex>& lock)
    {
        if (piece_.runs.empty()) return;
        if (formatters_ == 0) {
            Piece piece = std::move(piece_);
            piece_ = Piece{};
            draining_ = true;
            WriteUnlocked(piece, own_, lock);
            draining_ = false;
            return;
        }
        changed_.wait(lock, [this] { return cancelled_ || failure_ || pieces_.size() < PIECES_AHEAD * formatters_; });
        if (cancelled_ || failure_) return;
        pieces_.push_back(std::move(piece_));
        piece_ = Piece{};
        changed_.notify_all();
    }

    // A formatter's work: the pieces handed on, in any order, until none is
    // to come, a cancel or the first failure.
    void Format()
    {
        Buffers buffers;
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            changed_.wait(lock, [this] { return cancelled_ || failure_ || !pieces_.empty() || piecesDone_; });
            if (cancelled_ || failure_ || pieces_.empty()) return;
            Piece piece = std::move(pieces_.front());
            pieces_.pop_front();
            changed_.notify_all();  // room for another piece
            if (!WriteUnlocked(piece, buffers, lock)) return;
        }
    }

    // Write with the lock released; a failure is kept (lock held again).
    // Returns whether it wrote.
    bool WriteUnlocked(const Piece& piece, Buffers& buffers, std::unique_lock<std::mutex>& lock)
    {
        lock.unlock();
        std::exception_ptr failure;
        try {
            Write(piece, buffers);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) Fail(failure);
        return !failure;
    }

    void Fail(std::exception_ptr failure)
    {
        if (!failure_) failure_ = failure;
        changed_.notify_all();
    }

    // The triangles of piece's quadrilaterals that are the surface at their
    // grid positions, at their places in the file.
    void Write(const Piece& piece, Buffers& own) const
    {
        std::size_t flag = 0;
        std::uint64_t triangle = piece.triangle, written = piece.triangle;  // the next, and the first not written
        own.triangles.resize(static_cast<std::size_t>(2 * std::min<std::int64_t>(piece.quads, PIECE)) * STL_TRIANGLE);
        const std::size_t room = own.triangles.size() / STL_TRIANGLE;
        for (const QuadRun& run : piece.runs) {
            const std::size_t n = static_cast<std::size_t>(run.count);
            if (std::find(piece.first.begin() + static_cast<std::ptrdiff_t>(flag),
                          piece.first.begin() + static_cast<std::ptrdiff_t>(flag + n), true) ==
                piece.first.begin() + static_cast<std::ptrdiff_t>(flag + n)) {
                flag += n;  // none of it is the surface
                continue;
            }
            const std::int64_t starts[4] = {run.nw, run.sw, run.se, run.ne};
            for (int c = 0; c < 4; ++c) {
                own.corners[c].resize(3 * n);
                vertices_.Read(VertexAt(starts[c]), reinterpret_cast<char*>(own.corners[c].data()),
                               3 * n * sizeof(float));
            }
            for (std::size_t k = 0; k < n; ++k) {
                if (!piece.first[flag++]) continue;
                if (triangle + 2 - written > room) {
                    file_.Write(STL_HEADER + 4 + written * STL_TRIANGLE, own.triangles.data(),
                                (triangle - written) * STL_TRIANGLE);
                    written = triangle;
                }
                const float* nw = &own.corners[0][3 * k];
                const float* sw = &own.corners[1][3 * k];
                const float* se = &own.corners[2][3 * k];
                const float* ne = &own.corners[3][3 * k];
                char* p = own.triangles.data() + (triangle - written) * STL_TRIANGLE;
                p = PutStlTriangle(p, {nw, sw, se});
                PutStlTriangle(p, {nw, se, ne});
                triangle += 2;
            }
        }
        if (triangle > written)
            file_.Write(STL_HEADER + 4 + written * STL_TRIANGLE, own.triangles.data(), (triangle - written) * STL_TRIANGLE);
    }

    const ExportContext& context_;
    const double unit_ = context_.XyMetres();  // metres in one unit of x and y
    OutputFile out_;
    PlacedFile file_;
    QuadGrid grid_;
    GridOccupancy seen_;    // positions whose surface is taken
    ScratchFile vertices_;  // 12 bytes a point, at (number - 1) * 12
    std::vector<float> batch_;
    Piece piece_;           // being gathered
    Buffers own_;           // for pieces formatted by the drainer
    std::uint64_t quads_ = 0;  // quadrilaterals taken that are the surface

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<QuadRun> queue_;
    std::deque<Piece> pieces_;  // handed on, for the formatters
    std::size_t formatters_ = 0;
    std::int64_t fed_ = 0;  // the points fed, 1 to fed_
    bool ending_ = false, cancelled_ = false;
    bool draining_ = false;    // a piece is being formatted by the drainer
    bool piecesDone_ = false;  // the drainer has handed on its last piece
    bool threaded_ = true;     // the queue is emptied by a thread of worker_
    std::exception_ptr failure_;
    TaskGroup worker_{[this] { Cancel(); }};  // last: it starts once everything above is ready
};
}  // namespace

void StlHeader(OutputFile& out, const ExportContext& context)
{
    char header[STL_HEADER];
    PutStlHeader(header, context);
    out.Write(std::string_view(header, sizeof header));
}

void StlTriangle(OutputFile& out, const float* const (&v)[3])
{
    out.Commit(PutStlTriangle(out.Reserve(STL_TRIANGLE), v));
}

std::unique_ptr<ExportWriter> MakeStlWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<StlWriter>(name, context);
}

std::unique_ptr<ExportWriter> MakeRunStlWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<RunStlWriter>(name, context);
}
