// meshjoin: the run over a job, its report lines and its text outputs.
#include "run/run.hpp"
#include "run/job_run.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <cstring>
#include <deque>
#include <ostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "job/arrangement.hpp"
#include "readers/dem_zip.hpp"
#include "readers/dem_file.hpp"
#include "base/file_io.hpp"
#include "base/spill_file.hpp"
#include "base/progress.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"
#include "readers/mesh_source.hpp"
#include "writers/output_formats.hpp"
#include "base/run_stop.hpp"
#include "job/settings.hpp"
#include "model/surface_quads.hpp"
#include "writers/run_fed_outputs.hpp"
#include "writers/surface_writers.hpp"
#include "base/tasks.hpp"

const char QUADS_HEADER[] =
    "# \x82S\x95\xD3\x8C`\x82\xCC\x94\xD4\x8D\x86 \x82S\x95\xD3\x8C`\x82\xCC\x8Ai\x8Eq\x8D\xC0\x95W(\x82Q\x82\xC2) "
    "\x82S\x95\xD3\x8C`\x82\xF0\x8D\x5C\x90\xAC\x82\xB7\x82\xE9\x93_\x94\xD4\x8D\x86(\x82S\x82\xC2)\n"
    "# (\x92\x8D\x82P) \x82S\x95\xD3\x8C`\x82\xCC\x94\xD4\x8D\x86\x82\xCD\x88\xEA\x98"
    "A\x82\xC6\x82\xCD\x8C\xC0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\n"
    "# (\x92\x8D\x82Q) \x82S\x95\xD3\x8C`\x82\xF0\x8D\x5C\x90\xAC\x82\xB7\x82\xE9\x93_\x94\xD4\x8D\x86\x82\xCD"
    "\x96k\x90\xBC\x8B\xF7\x82\xCC\x92\xB8\x93_\x82\xF0\x90\xE6\x93\xAA\x82\xC9\x94\xBD\x8E\x9E\x8Cv\x8E\xFC\x82\xE8"
    "\x82\xCC\x8F\x87\x82\xC5\x82\xB7\n";

namespace {

void AngleLine(std::ostream& out, const char* label, const GeoCoord& g)
{
    out << label << g.Degree() << "\tM " << g.Minute() << "\tS " << static_cast<int>(g.Second()) << '\n';
}

void CoordLine(std::ostream& out, const char* label, const Coordinate& c)
{
    out << label << FormatFixed(c.x(), 3) << "\ty = " << FormatFixed(c.y(), 3) << '\n';
}

// The four report lines of a mesh's corners as its file states them.
std::string CornerLines(const GeoCoord& swlati, const GeoCoord& swlongti, const GeoCoord& nelati,
                        const GeoCoord& nelongti)
{
    std::ostringstream corners;
    AngleLine(corners, "southwest latitude   : D ", swlati);
    AngleLine(corners, "southwest longtitude : D ", swlongti);
    AngleLine(corners, "northeast latitude   : D ", nelati);
    AngleLine(corners, "northeast longtitude : D ", nelongti);
    return corners.str();
}

// The four report lines of the corners in decimal degrees and projected.
std::string CoordLines(const Coordinate& sw_geo, const Coordinate& sw_utm, const Coordinate& ne_geo,
                       const Coordinate& ne_utm)
{
    std::ostringstream coords;
    CoordLine(coords, "geocoord SW: x = ", sw_geo);
    CoordLine(coords, "utmcoord SW: x = ", sw_utm);
    CoordLine(coords, "geocoord NE: x = ", ne_geo);
    CoordLine(coords, "utncoord NE: x = ", ne_utm);
    return coords.str();
}

// Quadrilateral lines: number, grid coordinates x and y, corner point numbers
// north-west, south-west, south-east, north-east.
constexpr int FIELDS = 7;
constexpr std::size_t LINE_MAX = FIELDS * (INT_MAX_CHARS + 1);

// Writes one line of v at p; ends, when given, receives the end of each
// field's digits.
char* FormatQuad(char* p, const std::int64_t* v, std::size_t* ends)
{
    char* const start = p;
    for (int f = 0; f < FIELDS; ++f) {
        p = PutInt(p, v[f]);
        if (ends) ends[f] = static_cast<std::size_t>(p - start);
        *p++ = f + 1 < FIELDS ? ' ' : '\n';
    }
    return p;
}

// A point line: number, x, y and the value, at most POINT_LINE_MAX bytes,
// usually about USUAL_POINT_LINE.
constexpr std::size_t POINT_LINE_MAX = INT_MAX_CHARS + 3 * FIXED6_MAX + 4;
constexpr std::size_t USUAL_POINT_LINE = 48;

// Writes the line of point number at xy with value at p, and records it.
char* PutPointLine(char* p, std::int64_t number, const Coordinate& xy, double value, PointRecorder& record)
{
    std::uint64_t code[3];
    p = PutInt(p, number);
    *p++ = ' ';
    p = ToFixed6(p, xy.x(), code[0]);
    *p++ = ' ';
    p = ToFixed6(p, xy.y(), code[1]);
    *p++ = ' ';
    p = ToFixed6(p, value, code[2]);
    *p++ = '\n';
    record.Add(number, code[0], code[1], code[2]);
    return p;
}

// A mesh's point lines are made in chunks of rows of about this many cells
// (about 0.8 MB of text).
constexpr std::size_t LINE_CHUNK_CELLS = std::size_t{1} << 14;

// Storage for point lines, kept for reuse from chunk to chunk and mesh to
// mesh: a buffer's pages are all mapped when it is made (see PageBuffer),
// which costs more than filling them.
class SpareTexts {
public:
    // Buffers kept, at most: about what the pieces of a run in hand take.
    static constexpr std::size_t KEPT = 32;
    // An empty buffer, with storage when one is kept.
    static TextBuffer Take()
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        std::vector<TextBuffer>& kept = Kept();
        if (kept.empty()) return {};
        TextBuffer text = std::move(kept.back());
        kept.pop_back();
        return text;
    }
    static void Give(TextBuffer&& text)
    {
        if (text.Capacity() == 0) return;
        text.Clear();
        const std::lock_guard<std::mutex> lock(Mutex());
        if (Kept().size() < KEPT) Kept().push_back(std::move(text));
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<TextBuffer>& Kept()
    {
        static std::vector<TextBuffer> kept;
        return kept;
    }
};

// Pieces of text made side by side on the workers and handed on in the
// order they were given: the thread that gives them hands them on, and
// makes pieces itself while it waits for the next to hand on; at most two a
// worker are given and not yet handed on. A piece's text is the one a
// making one piece after another gives, so the text handed on is too. A
// failure is that of the first piece in order that failed, rethrown where
// it would be handed on (by Give or Finish), once those before it are; the
// later ones are dropped.
class TextsInOrder {
public:
    using Make = std::function<void(TextBuffer& out)>;  // appends a piece's text to out
    using Hand = std::function<void(TextBuffer& text)>;  // may take text's storage

    // workers: the threads that make pieces, the giving one among them.
    TextsInOrder(std::size_t workers, Hand hand)
        : hand_(std::move(hand)), slots_(2 * std::max<std::size_t>(workers, 1)), helpers_([this] { Stop(); })
    {
        for (std::size_t h = 1; h < workers; ++h) helpers_.Spawn([this] { Help(); });
    }
    ~TextsInOrder()
    {
        Stop();
        helpers_.Wait();  // no helper fails: it only makes pieces
        for (Slot& slot : slots_) SpareTexts::Give(std::move(slot.text));
    }
    TextsInOrder(const TextsInOrder&) = delete;
    TextsInOrder& operator=(const TextsInOrder&) = delete;

    void Give(Make make)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (given_ == handed_ + slots_.size()) HandOldest(lock);
        Slot& slot = slots_[given_ % slots_.size()];
        slot.make = std::move(make);
        slot.done = false;
        slot.failure = nullptr;
        ++given_;
        changed_.notify_all();
        while (handed_ < given_ && slots_[handed_ % slots_.size()].done) HandOne(lock);
    }
    // Hands on every piece given.
    void Finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (handed_ < given_) HandOldest(lock);
    }

private:
    struct Slot {
        Make make;
        TextBuffer text = SpareTexts::Take();
        bool done = false;
        std::exception_ptr failure;
    };

    // Waits for the oldest piece not handed on, making others meanwhile, and
    // hands it on (the lock held on entry and return).
    void HandOldest(std::unique_lock<std::mutex>& lock)
    {
        const Slot& slot = slots_[handed_ % slots_.size()];
        while (!slot.done) {
            if (made_ < given_) MakeNext(lock);
            else changed_.wait(lock);
        }
        HandOne(lock);
    }
    void HandOne(std::unique_lock<std::mutex>& lock)
    {
        Slot& slot = slots_[handed_ % slots_.size()];
        if (slot.failure) std::rethrow_exception(slot.failure);
        lock.unlock();  // no one else touches a piece made and not handed on
        hand_(slot.text);
        slot.text.Clear();
        lock.lock();
        ++handed_;
        changed_.notify_all();
    }
    void MakeNext(std::unique_lock<std::mutex>& lock)
    {
        Slot& slot = slots_[made_++ % slots_.size()];
        const Make make = std::move(slot.make);
        lock.unlock();
        std::exception_ptr failure;
        try {
            make(slot.text);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.failure = failure;
        slot.done = true;
        changed_.notify_all();
    }
    void Help()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopped_ || made_ < given_; });
            if (stopped_) return;
            MakeNext(lock);
        }
    }
    void Stop()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    const Hand hand_;
    std::vector<Slot> slots_;  // piece k in slot k % size
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t given_ = 0, made_ = 0, handed_ = 0;  // pieces given, taken to be made, handed on
    bool stopped_ = false;
    TaskGroup helpers_;  // last: it starts once everything above is ready
};

// Makes chunks 0 ... count - 1 of a mesh's point lines (make(chunk, out)
// appends the chunk's lines to out) on the workers side by side and hands
// each to hand in order, as TextsInOrder does.
void MakePointLines(std::size_t count, const std::function<void(std::size_t chunk, TextBuffer& out)>& make,
                    const TextsInOrder::Hand& hand)
{
    TextsInOrder texts(std::min<std::size_t>(WorkerCount(), count), hand);
    for (std::size_t c = 0; c < count; ++c) texts.Give([&make, c](TextBuffer& out) { make(c, out); });
    texts.Finish();
}

}  // namespace

void PrintJob(const Job& job, std::ostream& out)
{
    for (const MapInfo& info : job.minfo) out << info.dname << ' ' << info.m << ' ' << info.n << '\n';
    for (int im = 0; im < job.maxm; ++im)
        for (int in = 0; in < job.maxn; ++in)
            out << "grid[" << im << "][" << in << "] = " << (job.Occupied(im + 1, in + 1) ? 1 : 0) << '\n';
}

char* TextBuffer::Reserve(std::size_t n)
{
    if (pages_.size() - size_ < n) {
        PageBuffer pages(std::max(2 * pages_.size(), size_ + n));
        if (size_ > 0) std::memcpy(pages.data(), pages_.data(), size_);
        pages_ = std::move(pages);
    }
    return pages_.data() + size_;
}

void ConvertMesh(const char* ifname, std::int64_t totalcount, const Projection* projection, MeshText& text)
{
    ReadMesh(ifname, text.read.mesh, text.read.bytes);
    const MeshGrid& mesh = text.read.mesh;

    text.corners = CornerLines(mesh.swlati, mesh.swlongti, mesh.nelati, mesh.nelongti);
    text.points.Clear();
    text.coords.clear();
    text.next = totalcount;
    if (!projection) return;

    // The text grows a row at a time, from room for lines of a usual
    // length, so that it is seldom moved.
    text.points.Reserve(MESH_POINTS * USUAL_POINT_LINE + DATAVAL * POINT_LINE_MAX);
    const double* altivalue = mesh.altivalue.data();
    ProjectMesh(mesh, *projection, [&](int, const Coordinate* xy) {
        char* p = text.points.Reserve(DATAVAL * POINT_LINE_MAX);
        for (int c = 0; c < DATAVAL; ++c) p = PutPointLine(p, totalcount++, xy[c], *altivalue++, text.record);
        text.points.Commit(p);
    });
    text.record.Flush();
    text.next = totalcount;

    const double clg = projection->clg;
    Coordinate sw_geo(mesh.swlongti.ChangeDeg(), mesh.swlati.ChangeDeg());
    Coordinate ne_geo(mesh.nelongti.ChangeDeg(), mesh.nelati.ChangeDeg());
    Coordinate sw_utm, ne_utm;
    GctUtm(sw_geo, sw_utm, clg);
    GctUtm(ne_geo, ne_utm, clg);
    text.coords = CoordLines(sw_geo, sw_utm, ne_geo, ne_utm);
}

namespace {

// An angle of whole milliarcseconds as degrees, minutes and seconds.
GeoCoord AngleOf(Mas mas)
{
    return GeoCoord(static_cast<int>(mas / MAS_PER_DEGREE), static_cast<int>(mas / (60 * MAS_PER_SECOND) % 60),
                    static_cast<double>(mas % (60 * MAS_PER_SECOND)) / MAS_PER_SECOND);
}

// The report lines of a mesh: its corners as the file states them, and
// projected.
void ReportCorners(const GeoCoord& swlati, const GeoCoord& swlongti, const GeoCoord& nelati,
                   const GeoCoord& nelongti, const JobPlane& plane, MeshText& text)
{
    text.corners = CornerLines(swlati, swlongti, nelati, nelongti);
    const Coordinate sw_geo(swlongti.ChangeDeg(), swlati.ChangeDeg());
    const Coordinate ne_geo(nelongti.ChangeDeg(), nelati.ChangeDeg());
    text.coords = CoordLines(sw_geo, plane.Project(sw_geo), ne_geo, plane.Project(ne_geo));
}

}  // namespace

void ConvertKept(const MapInfo& mesh, const MeshSource& source, const KeptJob& job,
                 const std::function<std::int64_t(std::int64_t count)>& first, MeshText& text, const MeshPlan* plan)
{
    const std::vector<int>& rows = job.layout.Rows(mesh.n);
    const std::vector<int>& cols = job.layout.Cols(mesh.m);
    const GridKind& kind = job.layout.Kind();
    const CellPick pick{rows, cols};
    const bool bands = ReadInBands(source, job.layout.KeptCells(mesh.m, mesh.n));
    text.notes.clear();
    std::vector<double> latitude(rows.size()), longitude(cols.size());
    if ((rows.empty() || cols.empty()) && source.corner.state == StatedCorner::State::Stated) {
        // Outside the region: nothing of the mesh is kept, and its file
        // need not be read beyond what the check read of it.
        const StatedCorner& c = source.corner;
        ReportCorners(AngleOf(c.south), AngleOf(c.west), AngleOf(c.south + kind.MeshLat()),
                      AngleOf(c.west + kind.MeshLon()), job.plane, text);
        text.kept = MeshPoints(static_cast<int>(rows.size()), static_cast<int>(cols.size()), [](int, int) { return false; });
        text.kept.SetFirst(first(0));
        if (text.numbered) text.numbered(text.kept);
        text.points.Clear();
        text.next = text.kept.First();
        return;
    }
    // Cell centres of a GML grid whose south-west corner is (south, west):
    // in half milliarcseconds they are whole numbers.
    const auto gmlCentres = [&](Mas south, Mas west) {
        const Mas north2 = 2 * (south + kind.MeshLat()), west2 = 2 * west;
        constexpr double HALF_MAS_PER_DEGREE = 2.0 * MAS_PER_DEGREE;
        for (std::size_t i = 0; i < rows.size(); ++i)
            latitude[i] = static_cast<double>(north2 - (2 * Mas{rows[i]} + 1) * kind.cellLat) / HALF_MAS_PER_DEGREE;
        for (std::size_t j = 0; j < cols.size(); ++j)
            longitude[j] = static_cast<double>(west2 + (2 * Mas{cols[j]} + 1) * kind.cellLon) / HALF_MAS_PER_DEGREE;
        ReportCorners(AngleOf(south), AngleOf(west), AngleOf(south + kind.MeshLat()), AngleOf(west + kind.MeshLon()),
                      job.plane, text);
    };
    if (bands) {
        // The zip's corner is known from its header; its cells are read later.
        gmlCentres(source.corner.south, source.corner.west);
    } else if (ReadInput(source, mesh.dname, text.dem, &pick, text.read); text.dem.kind == &KIND_LEGACY) {
        // Cell centres exactly as the legacy text places them, from its
        // header's corners.
        MeshGrid& g = text.read.mesh;
        GeoCoord p_longti, p_lati;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            CalcCoord(rows[i] + 1, 1, g.swlongti, g.nelati, p_longti, p_lati);
            latitude[i] = p_lati.ChangeDeg();
        }
        for (std::size_t j = 0; j < cols.size(); ++j) {
            CalcCoord(1, cols[j] + 1, g.swlongti, g.nelati, p_longti, p_lati);
            longitude[j] = p_longti.ChangeDeg();
        }
        ReportCorners(g.swlati, g.swlongti, g.nelati, g.nelongti, job.plane, text);
    } else {
        text.notes = text.dem.notes;
        gmlCentres(text.dem.south, text.dem.west);
    }

    const JobSettings& settings = job.settings;
    const auto holds = [&](double v) { return HasValue(v) && !(settings.hasNodata && v == settings.nodata); };
    RowProjector projector(job.plane, settings.planeCoordinates);
    projector.SetColumns(longitude);
    std::int64_t totalcount = 0;
    text.points.Clear();
    // A file read twice (in bands, or first for a plan of its holes) that
    // differs the second time.
    const auto changed = [&] {
        return JobError::Refusal(mesh.dname, 0, "expected the file unchanged while it is read", "another");
    };
    // Whether the plan fills kept cell (i, j): its value is the fill's,
    // which may be anything, the no-data value too.
    const auto planFills = [&](std::size_t i, std::size_t j) {
        const std::size_t cell = i * cols.size() + j;
        const auto at = std::lower_bound(plan->filled.begin(), plan->filled.end(), cell,
                                         [](const FilledCell& f, std::size_t c) { return f.cell < c; });
        return at != plan->filled.end() && at->cell == cell;
    };
    // The lines of kept rows [begin, end), whose kept cells' values start at
    // values (row begin's), those cells of which points has a point (its row
    // 0 the kept row base, its first point numbered number0): made in chunks
    // of rows side by side, handed on in order. check(i, j, v) throws where
    // a point does not agree with the value read.
    const auto putRowsFrom = [&](const MeshPoints& points, std::size_t base, std::int64_t number0, std::size_t begin,
                                 std::size_t end, const double* values, const auto& check) {
        const PointSink* const sink = text.record.Sink();
        const std::size_t chunkRows = std::max<std::size_t>(1, LINE_CHUNK_CELLS / std::max<std::size_t>(cols.size(), 1));
        const std::size_t chunks = (end - begin + chunkRows - 1) / chunkRows;
        MakePointLines(chunks, [&](std::size_t chunk, TextBuffer& out) {
            const std::size_t from = begin + chunk * chunkRows, to = std::min(end, from + chunkRows);
            std::vector<Coordinate> xy(cols.size());
            PointRecorder record;
            record.Target(sink);
            std::int64_t number = number0 + points.Before(static_cast<int>(from - base));
            // Room for lines of a usual length, so that the text is seldom
            // moved as it grows.
            out.Reserve((to - from) * cols.size() * USUAL_POINT_LINE + POINT_LINE_MAX);
            for (std::size_t i = from; i < to; ++i) {
                ThrowIfStopped();
                const int row = static_cast<int>(i - base);
                const double* const value = values + (i - begin) * cols.size();
                projector.Row(latitude[i], xy.data());
                char* p = out.Reserve(POINT_LINE_MAX);
                for (std::size_t j = 0; j < cols.size(); ++j) {
                    const bool point = points.Has(row, static_cast<int>(j));
                    check(i, j, point, value[j]);
                    if (!point) continue;
                    if (static_cast<std::size_t>(out.Limit() - p) < POINT_LINE_MAX) {
                        out.Commit(p);
                        p = out.Reserve(POINT_LINE_MAX);
                    }
                    p = PutPointLine(p, number++, xy[j], value[j], record);
                }
                out.Commit(p);
            }
            record.Flush();
        }, [&](TextBuffer& piece) {
            if (text.hand) {
                text.hand(piece);
                return;
            }
            char* const p = text.points.Reserve(piece.Size());
            std::memcpy(p, piece.View().data(), piece.Size());
            text.points.Commit(p + piece.Size());
        });
    };
    const auto putRows = [&](const MeshPoints& points, std::size_t begin, std::size_t end, const double* values,
                             const auto& check) { putRowsFrom(points, 0, totalcount, begin, end, values, check); };

    if (bands && !plan && text.readOnce) {
        // Read once: each band's points numbered after the bands before it.
        std::vector<MeshPoints> parts;
        std::int64_t before = 0;  // points of the bands before
        try {
            source.format->readBands(mesh.dname, text.dem, pick, [&](std::size_t begin, std::size_t end) {
                const double* const values = text.dem.value.data();
                const MeshPoints& band = parts.emplace_back(static_cast<int>(end - begin), static_cast<int>(cols.size()),
                                                            [&](int i, int j) {
                    return holds(values[static_cast<std::size_t>(i) * cols.size() + static_cast<std::size_t>(j)]);
                });
                if (parts.size() == 1) totalcount = first(0);
                putRowsFrom(band, begin, totalcount + before, begin, end, values, [](std::size_t, std::size_t, bool, double) {});
                before += band.Count();
            });
        } catch (const RunStopped&) {
            throw;
        } catch (const JobError&) {
            // A band reading meets the refusals of a whole reading in
            // another order (all headers first, then from the north): a
            // reading file by file in archive order says which comes first.
            std::vector<bool> held;
            std::vector<std::string> notes;
            const std::function<bool(double)> holding = holds;
            ReadDemZipHolding(mesh.dname, pick, {holding, held, notes});
            throw;
        }
        if (parts.empty()) totalcount = first(0);
        text.notes = text.dem.notes;
        text.kept = MeshPoints::Stacked(parts);
        text.kept.SetFirst(totalcount);
        if (text.numbered) text.numbered(text.kept);
        text.next = totalcount + text.kept.Count();
        return;
    }
    if (bands) {
        // Which kept cells hold a point, from a first reading of the files in
        // the order and with the refusals of a whole reading; then their
        // values a band at a time.
        if (!plan) {
            std::vector<bool> held;
            const std::function<bool(double)> holding = holds;
            ReadDemZipHolding(mesh.dname, pick, {holding, held, text.notes});
            text.kept = MeshPoints(static_cast<int>(rows.size()), static_cast<int>(cols.size()), [&](int i, int j) {
                return held[static_cast<std::size_t>(i) * cols.size() + static_cast<std::size_t>(j)];
            });
        }
        // The plan's points are numbered already, and its reading made the
        // notes.
        if (plan) text.notes = plan->notes;
        const MeshPoints& points = plan ? plan->points : text.kept;
        totalcount = first(points.Count());
        if (!plan) {
            text.kept.SetFirst(totalcount);
            if (text.numbered) text.numbered(text.kept);
        }
        std::size_t filled = 0;
        source.format->readBands(mesh.dname, text.dem, pick, [&](std::size_t begin, std::size_t end) {
            if (plan) filled = FillCells(*plan, begin * cols.size(), end * cols.size(), filled, text.dem.value.data());
            putRows(points, begin, end, text.dem.value.data(), [&](std::size_t i, std::size_t j, bool point, double v) {
                // With a plan a point that is not filled was read with a
                // value before; a lone point left out may hold one.
                if (plan ? point && !holds(v) && !planFills(i, j) : point != holds(v)) throw changed();
            });
        });
        text.next = totalcount + points.Count();
        return;
    }

    if (plan) FillCells(*plan, 0, text.dem.value.size(), 0, text.dem.value.data());
    const double* const value = text.dem.value.data();
    if (!plan)
        text.kept = MeshPoints(static_cast<int>(rows.size()), static_cast<int>(cols.size()), [&](int i, int j) {
            return holds(value[static_cast<std::size_t>(i) * cols.size() + static_cast<std::size_t>(j)]);
        });
    // The plan's points are numbered already.
    const MeshPoints& points = plan ? plan->points : text.kept;
    totalcount = first(points.Count());
    if (!plan) {
        text.kept.SetFirst(totalcount);
        if (text.numbered) text.numbered(text.kept);
    }
    // Without a hand the text is held whole: room for lines of a usual
    // length at once, so that it is seldom moved as it grows.
    if (!text.hand) text.points.Reserve(static_cast<std::size_t>(points.Count()) * USUAL_POINT_LINE);
    putRows(points, 0, rows.size(), value, [&](std::size_t i, std::size_t j, bool point, double v) {
        if (plan && point && !holds(v) && !planFills(i, j)) throw changed();
    });
    text.next = totalcount + points.Count();
}

std::int64_t OutputCoord(const char* ifname, std::int64_t totalcount, OutputFile& points, double lg, double lt,
                         std::ostream& report)
{
    // Storage reused from mesh to mesh of a run: fresh memory for every mesh
    // costs more in page faults than its parsing.
    static thread_local MeshText text;
    const std::optional<Projection> projection = MakeProjection(lg, lt);
    ConvertMesh(ifname, totalcount, projection ? &*projection : nullptr, text);
    report << text.corners;
    // The zone comes from the reference longitude alone; a run checks it
    // before any output is opened.
    if (!projection) throw JobError("");
    if (totalcount == 1) points.Write(POINTS_HEADER);
    points.Write(text.points.View());
    report << text.coords;
    return text.next;
}

namespace {

// The lines of run at the end of out (an OutputFile or a TextBuffer).
template <class Text>
void PutQuadRun(Text& quads, const QuadRun& run)
{
    std::int64_t v[FIELDS] = {run.first, run.x, run.y, run.nw, run.sw, run.se, run.ne};
    if (*std::min_element(v, v + FIELDS) < 0) {  // only positive numbers are stepped
        for (std::int64_t k = 0; k < run.count; ++k) {
            const std::int64_t line[FIELDS] = {v[0] + k, v[1] + k, v[2], v[3] + k, v[4] + k, v[5] + k, v[6] + k};
            quads.Commit(FormatQuad(quads.Reserve(LINE_MAX), line, nullptr));
        }
        return;
    }
    // Every field but y grows by one from line to line: the line's text is
    // stepped in place, digit by digit, and formatted anew only when a number
    // gains a digit.
    char text[LINE_MAX];
    std::size_t ends[FIELDS];
    std::size_t length = static_cast<std::size_t>(FormatQuad(text, v, ends) - text);
    for (std::int64_t k = 0; k < run.count; ++k) {
        if (k > 0) {
            bool grown = false;
            for (int f = 0; f < FIELDS; ++f) {
                if (f == 2) continue;  // y stays
                ++v[f];
                std::size_t i = ends[f];
                const std::size_t first = f == 0 ? 0 : ends[f - 1] + 1;
                while (i > first && text[i - 1] == '9') text[--i] = '0';
                if (i == first) grown = true;
                else ++text[i - 1];
            }
            if (grown) length = static_cast<std::size_t>(FormatQuad(text, v, ends) - text);
        }
        // A fixed-size copy is a few vector moves; only length counts.
        char* p = quads.Reserve(LINE_MAX);
        if (length <= 64) std::memcpy(p, text, 64);
        else std::memcpy(p, text, LINE_MAX);
        quads.Commit(p + length);
    }
}

// Quadrilaterals are formatted in batches of runs of about this many.
constexpr std::int64_t QUAD_BATCH = 16384;

// The characters of v as PutInt writes it.
std::uint64_t IntChars(std::int64_t v)
{
    std::uint64_t chars = v < 0 ? 2 : 1;
    for (std::uint64_t rest = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); rest >= 10;
         rest /= 10)
        ++chars;
    return chars;
}

// The characters of the n numbers from a on.
std::uint64_t CharsFrom(std::int64_t a, std::int64_t n)
{
    std::uint64_t chars = 0;
    while (n > 0) {
        const std::uint64_t length = IntChars(a);
        // Up to the first number of one more digit (numbers of 18 digits
        // and more, and negative ones, one at a time).
        std::int64_t take = 1;
        if (a >= 0 && length < 18) {
            std::int64_t next = 1;
            for (std::uint64_t d = 0; d < length; ++d) next *= 10;
            take = std::min(n, next - a);
        }
        chars += static_cast<std::uint64_t>(take) * length;
        a += take;
        n -= take;
    }
    return chars;
}

// The bytes of the lines of run, as PutQuadRun writes them.
std::uint64_t QuadRunBytes(const QuadRun& run)
{
    const std::int64_t v[FIELDS] = {run.first, run.x, run.y, run.nw, run.sw, run.se, run.ne};
    std::uint64_t bytes = static_cast<std::uint64_t>(run.count) * FIELDS;  // the blanks and the newline
    for (int f = 0; f < FIELDS; ++f)
        bytes += f == 2 ? static_cast<std::uint64_t>(run.count) * IntChars(v[f]) : CharsFrom(v[f], run.count);
    return bytes;
}

}  // namespace

void WriteQuadRun(OutputFile& quads, const QuadRun& run) { PutQuadRun(quads, run); }

std::int64_t WriteQuadrilaterals(const QuadSource& each, OutputFile& quads, const std::function<void()>& beforeRun)
{
    quads.Write(QUADS_HEADER);
    // The lines of a batch of runs need only its runs: batches are formatted
    // on the workers side by side. A batch's bytes are known from its runs
    // before it is formatted, so that in a regular file each worker writes
    // the batch it made at its place, with no copy and no wait for the
    // batches before it; else (a FIFO, a device) they are written in order.
    // One worker writes at a time: the file system takes one write of a file
    // at a time anyway (ext4 holds the file's lock through a write), and
    // writers waiting in the kernel spin on that lock, burning the time of
    // the workers that format.
    quads.Flush();
    std::optional<PlacedFile> placed;
    if (quads.PlaceDescriptor() >= 0) placed.emplace(quads);
    PlacedFile* const file = placed ? &*placed : nullptr;
    std::mutex writing;
    std::uint64_t offset = sizeof QUADS_HEADER - 1;
    TextsInOrder texts(WorkerCount(), [&quads, file](TextBuffer& text) {
        if (!file) quads.Write(text.View());
    });
    std::vector<QuadRun> batch;
    std::int64_t inBatch = 0;
    const auto give = [&] {
        std::uint64_t bytes = 0;
        if (file)
            for (const QuadRun& run : batch) bytes += QuadRunBytes(run);
        texts.Give([runs = std::move(batch), inBatch, file, &writing, at = offset, bytes](TextBuffer& out) {
            out.Reserve(static_cast<std::size_t>(inBatch) * 64 + LINE_MAX);
            for (const QuadRun& run : runs) PutQuadRun(out, run);
            if (!file) return;
            if (out.Size() != bytes) throw std::logic_error("quadrilateral lines of another length than counted");
            const std::lock_guard<std::mutex> lock(writing);
            file->Write(at, out.View());
            out.Clear();
        });
        offset += bytes;
        batch.clear();
        inBatch = 0;
    };
    const std::int64_t total = each([&](const QuadRun& run) {
        if (beforeRun) beforeRun();
        batch.push_back(run);
        inBatch += run.count;
        if (inBatch >= QUAD_BATCH) give();
    });
    if (!batch.empty()) give();
    texts.Finish();
    return total;
}

namespace {

// The quadrilaterals depend on the job table alone, so they are formatted
// and written on a thread of their own while the points are converted. What
// the thread meets is reported in the run's order: its failure is rethrown
// by Finish(), after the points and the counts file's first line.
class QuadsTask {
public:
    // An output written in place (a FIFO, which may wait for ever for its
    // reader, or a file that no temporary can stand in for) is written when
    // its turn comes, on the caller's thread, as a failure before it must
    // leave it untouched.
    // wake, when given, is called when the run no longer needs the
    // quadrilaterals, so that a source that waits for the meshes stops.
    QuadsTask(const Job& job, QuadSource each, std::function<void()> wake = {})
        : job_(job), each_(std::move(each)), wake_(std::move(wake))
    {
        if (OutputFile::WritesInPlace(job.filename[1])) work_.Here([this] { Work(); });
        else work_.Spawn([this] { Work(); });  // or, with no thread to be had, in Finish()
    }
    ~QuadsTask()
    {
        cancel_ = true;  // a run that failed elsewhere need not wait for all of it
        if (wake_) wake_();
    }
    QuadsTask(const QuadsTask&) = delete;
    QuadsTask& operator=(const QuadsTask&) = delete;

    // Waits for the thread; returns the complete, flushed quadrilaterals
    // file and sets total, or throws what the thread met.
    OutputFile& Finish(std::int64_t& total)
    {
        work_.Wait();
        if (failure_) std::rethrow_exception(failure_);
        total = total_;
        return *quads_;
    }

private:
    struct Cancelled {};

    void Work()
    {
        try {
            quads_.emplace(job_.filename[1], OutputFile::Mode::Replace);
            // A stop asked of the run is heard here too: the run may be
            // waiting in Finish for nothing but the quadrilaterals.
            total_ = WriteQuadrilaterals(each_, *quads_, [this] {
                if (cancel_) throw Cancelled{};
                ThrowIfStopped();
            });
            quads_->Flush();
        } catch (const Cancelled&) {
            quads_.reset();
        } catch (...) {
            failure_ = std::current_exception();
            quads_.reset();
        }
    }

    const Job& job_;
    const QuadSource each_;
    const std::function<void()> wake_;
    std::optional<OutputFile> quads_;
    std::int64_t total_ = 0;
    std::exception_ptr failure_;
    std::atomic<bool> cancel_{false};
    TaskGroup work_;  // last: it starts once everything above is ready
};

// Converts the meshes of a job in memory on worker threads, a few meshes
// ahead of the one the run hands out, so that the points of later meshes are
// formatted on other workers while earlier ones are written. Meshes are
// handed out in table order, each as a conversion one at a time would have
// made it; a refused mesh is rethrown when its turn comes, so the run reports
// exactly what a conversion one mesh at a time reports.
//
// A mesh's first point number is known once the meshes before it have
// counted their points: a conversion asks for it (First) when it knows its
// own count, which waits only for the meshes before it, each already in the
// hands of a worker.
//
// Memory is bounded whatever the size of a mesh: a mesh's points text is
// handed out in pieces as it is made (at most PIECES_WRITING waiting of the
// mesh being written, PIECES_AHEAD of all later ones together), and a worker
// takes a further mesh only while the kept cells of the meshes in hand stay
// within CELLS_AHEAD (a mesh that alone is larger is taken when it is the
// only one).
class MeshPipeline {
public:
    using Convert = std::function<void(std::size_t i, const std::function<std::int64_t(std::int64_t)>& first,
                                       MeshText& text)>;
    // Kept cells of the meshes in hand, at most (unless one mesh has more):
    // 3 M cells of 8 bytes, three complete 10 m meshes, one 5 m zip.
    static constexpr std::int64_t CELLS_AHEAD = 3'000'000;
    // Pieces of points text made and not yet handed out, at most: of the
    // mesh being written, and of the meshes after it together (enough for
    // the next mesh to be formatted on other workers meanwhile).
    static constexpr std::size_t PIECES_WRITING = 4;
    static constexpr std::size_t PIECES_AHEAD = 16;

    // cells: the kept cells of each mesh of the job.
    MeshPipeline(const Job& job, Convert convert, unsigned workers, std::vector<std::int64_t> cells)
        : job_(job), convert_(std::move(convert)), cells_(std::move(cells)), slots_(workers + 1),
          firsts_(job.minfo.size() + 1, -1)
    {
        firsts_[0] = 1;
        for (Slot& slot : slots_) slot.text.hand = [this, &slot](TextBuffer& points) { Hand(slot, points); };
        try {
            for (unsigned w = 0; w < workers; ++w) threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            if (threads_.empty()) throw;  // with one worker at least, the run goes on
        }
    }
    ~MeshPipeline()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancel_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    MeshPipeline(const MeshPipeline&) = delete;
    MeshPipeline& operator=(const MeshPipeline&) = delete;

    // Waits for the next piece of mesh i's points text (mesh i being the
    // next in table order) and puts it in piece, whose former content goes
    // back to the mesh's storage; false once the mesh is converted and all
    // its pieces are handed out. Rethrows what its conversion met.
    bool NextPiece(std::size_t i, TextBuffer& piece)
    {
        Slot& slot = slots_[i % slots_.size()];
        std::unique_lock<std::mutex> lock(mutex_);
        if (piece.Size() > 0) {
            SpareTexts::Give(std::move(piece));
            piece = TextBuffer();
        }
        changed_.wait(lock, [&] { return slot.index == i && (slot.ready || !slot.pieces.empty()); });
        if (slot.pieces.empty()) {
            if (slot.failure) std::rethrow_exception(slot.failure);
            return false;
        }
        piece = std::move(slot.pieces.front());
        slot.pieces.pop_front();
        changed_.notify_all();
        return true;
    }
    // Mesh i, the next in table order, once converted (after NextPiece gave
    // false): its report lines and kept cells; while it is converted, only
    // what its reading left (the file's bytes). Valid until Release(i).
    MeshText& Text(std::size_t i) { return slots_[i % slots_.size()].text; }
    // Mesh i is handed out; its slot takes a later mesh.
    void Release(std::size_t i)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = i + 1;
            inHand_ -= cells_[i];
            // Grid storage beyond a 10 m mesh's is not kept from mesh to
            // mesh: only the meshes in hand hold theirs.
            std::vector<double>& value = slots_[i % slots_.size()].text.dem.value;
            if (value.capacity() > static_cast<std::size_t>(KIND_DEM10.Cells())) std::vector<double>().swap(value);
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        std::size_t index = static_cast<std::size_t>(-1);
        bool ready = false;
        std::exception_ptr failure;
        MeshText text;
        std::deque<TextBuffer> pieces;  // made, not yet handed out
    };
    // A mesh before this one failed: its number is never known, and the run
    // stops at that mesh before it reaches this one; or the run is over.
    struct Abandoned {};

    // The number of mesh i's first point, once mesh i - 1 has counted its
    // points; mesh i has count points.
    std::int64_t First(std::size_t i, std::int64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return cancel_ || firsts_[i] >= 0 || broken_ <= i; });
        if (cancel_ || firsts_[i] < 0) throw Abandoned{};
        firsts_[i + 1] = firsts_[i] + count;
        changed_.notify_all();
        return firsts_[i];
    }

    // Queues points (a worker's, of the mesh in slot) as the mesh's next
    // piece, waiting while the pieces allowed wait; points gets spare
    // storage.
    void Hand(Slot& slot, TextBuffer& points)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            if (cancel_) return true;
            if (slot.index == released_) return slot.pieces.size() < PIECES_WRITING;
            std::size_t ahead = 0;
            for (const Slot& s : slots_)
                if (s.index != released_) ahead += s.pieces.size();
            return ahead < PIECES_AHEAD;
        });
        if (cancel_) throw Abandoned{};
        Queue(slot, points);
    }
    void Queue(Slot& slot, TextBuffer& points)
    {
        slot.pieces.push_back(std::move(points));
        points = SpareTexts::Take();
        changed_.notify_all();
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const std::size_t i = next_;
            // A slot is free once the mesh it held has been handed out; a
            // mesh is taken while the cells in hand allow it.
            changed_.wait(lock, [&] {
                return cancel_ || next_ != i || i >= job_.minfo.size() ||
                       (i < released_ + slots_.size() && (i == released_ || inHand_ + cells_[i] <= CELLS_AHEAD));
            });
            if (cancel_) return;
            if (next_ != i) continue;  // another worker took mesh i
            if (i >= job_.minfo.size()) return;
            ++next_;
            inHand_ += cells_[i];
            Slot& slot = slots_[i % slots_.size()];
            slot.index = i;
            slot.ready = false;
            slot.failure = nullptr;
            // A FIFO or a device may wait for ever for its writer: it is read
            // only when its turn has come, as a run one mesh at a time would,
            // so that a run that fails before it never waits on it.
            if (!IsRegularFile(MeshFileOf(job_.minfo[i].dname))) {
                changed_.wait(lock, [&] { return cancel_ || released_ == i; });
                if (cancel_) return;
            }
            lock.unlock();
            std::exception_ptr failure;
            try {
                convert_(i, [this, i](std::int64_t count) { return First(i, count); }, slot.text);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && firsts_[i + 1] < 0) broken_ = std::min(broken_, i + 1);
            if (!failure && slot.text.points.Size() > 0) Queue(slot, slot.text.points);
            slot.failure = failure;
            slot.ready = true;
            changed_.notify_all();
        }
    }

    const Job& job_;
    const Convert convert_;
    const std::vector<std::int64_t> cells_;
    std::vector<Slot> slots_;
    std::vector<std::int64_t> firsts_;  // first point number of each mesh, -1 until known
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;      // the next mesh a worker takes
    std::size_t released_ = 0;  // meshes handed out
    std::int64_t inHand_ = 0;   // kept cells of the meshes taken and not handed out
    std::size_t broken_ = static_cast<std::size_t>(-1);  // first mesh whose number is never known
    bool cancel_ = false;
    std::vector<std::thread> threads_;  // last: they start once everything above is ready
};

// Which meshes' points are known to the quadrilaterals: a mesh's holes are
// known once it is read, and the quadrilaterals of a mesh wait for it and
// for its west, south and south-west neighbours.
class PointsBoard {
public:
    explicit PointsBoard(std::size_t meshes) : known_(meshes, false) {}
    struct Stopped {};

    // Mesh i's points are in place.
    void Publish(std::size_t i)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            known_[i] = true;
        }
        changed_.notify_all();
    }
    // Waits until mesh i's points are in place; throws Stopped once the run
    // no longer needs them.
    void WaitFor(std::size_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || known_[i]; });
        if (!known_[i]) throw Stopped{};
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> known_;
    bool stopped_ = false;
};

// The report's line on a job of JGD2024 meshes, or of JGD2011 and JGD2024
// mixed: how its coordinates are named (the others' stay as they were).
std::string DatumLine(const JobMeshes& meshes, const JobPlane& plane)
{
    const std::optional<int> epsg = EpsgCode(plane.OnDatum(), plane.Which());
    std::string line = meshes.mixedDatums ? "datum JGD2011 and JGD2024 (one horizontal datum, heights on two vertical data)"
                                          : "datum JGD2024 (horizontal coordinates as JGD2011)";
    if (epsg) line += ", EPSG:" + std::to_string(*epsg);
    return line + '\n';
}

// One run of a job, stage by stage (RunJobFile calls them in order); what
// a stage makes the later ones use. Members are declared in the order they
// are made, so that a failed run undoes them in reverse: the quadrilaterals'
// thread ends before what it reads goes, the temporaries before the run ends.
class JobRun {
public:
    JobRun(const std::string& jobName, const RunOptions& options, RunObserver& observer)
        : jobName_(jobName), options_(options), observer_(observer)
    {
    }

    // What each reader will yield: the job read, every mesh file's header
    // checked against it, the surface laid out and the outputs sorted. A run
    // that cannot finish is refused here, before any output file is touched.
    void Plan();
    // The points numbered before the reading where they can be: every mesh
    // read first for a plan of its holes, or every cell known to hold one.
    void Number();
    // The meshes read and their points written, numbered as they come when
    // not before; the quadrilaterals are made meanwhile on a thread of their
    // own, each mesh's once its points and its neighbours' are known.
    void Read();
    // The quadrilaterals complete, and the counts file with them.
    void Quadrilaterals();
    // The surface in the output settings' further formats completed.
    void Sinks();
    // Every output put in place together.
    void Install();

private:
    void Stage(RunStage stage) { observer_.Stage(stage); }
    // The quadrilaterals in table order, made from the points as the plan
    // has them.
    std::int64_t MadeQuads(const std::function<void(const QuadRun&)>& f);
    // The lines the run writes, fed as well to the outputs that take them.
    std::int64_t WrittenQuads(const std::function<void(const QuadRun&)>& write);

    const std::string& jobName_;
    const RunOptions& options_;
    RunObserver& observer_;

    // Plan
    Job job_;
    std::optional<JobSurface> jobSurface_;  // the meshes' headers, the arrangement, the layout
    std::optional<JobPlane> plane_;
    PlannedRun plan_;
    std::unique_ptr<SurfaceQuads> surface_;
    std::optional<PointRecords> records_;
    // Number
    std::optional<HolePlan> holes_;
    std::vector<MeshPoints> kept_;
    std::optional<PointsBoard> board_;
    std::optional<std::vector<bool>> filled_;
    std::unique_ptr<RunFedOutputs> fed_;
    const PointSink* recorded_ = nullptr;  // where the points go besides the points file
    std::unique_ptr<RunPlacedOutputs> placed_;
    bool nothingToPlace_ = false;
    // Read
    std::atomic<std::int64_t> quadsMade_{0};  // for the progress of their stage
    std::optional<QuadsTask> quadsTask_;
    std::optional<OutputFile> points_;  // none for a job without meshes
    std::int64_t totalcount_ = 1;       // the number for the next point
    // Quadrilaterals
    std::optional<OutputFile> counts_;
    OutputFile* quads_ = nullptr;
    std::int64_t total_ = 0;
    // Sinks
    std::vector<OutputFile*> outputs_;
    std::vector<std::unique_ptr<ExportWriter>> surfaceWriters_;
};

void JobRun::Plan()
{
    Stage(RunStage::Plan);
    // The whole job is read (and its temporary copy gone) before anything is
    // reported.
    try {
        job_ = ReadJobFile(jobName_);
    } catch (const JobError&) {
        // A mesh file given where the job belongs: say how a job is made.
        std::string start;
        const char* name = jobName_.c_str();
        if (IsRegularFile(name) &&
            ReadWholeFile(name, start, [](const std::string& read) { return read.size() >= IDENTIFY_BYTES; })) {
            const std::string plan = "make a job with meshjoin-plan " + jobName_ + " -o job.txt";
            if (IsGmlXml(start)) throw JobError(jobName_ + (" is a GML DEM file, not a job: " + plan));
            if (IsZip(start))
                throw JobError(jobName_ + (" is a zip file, not a job: for a zip of GML DEM files, " + plan));
        }
        throw;
    }
    const Job& job = job_;
    std::ostringstream echo;
    for (const std::string& setting : job.settings.text) echo << "setting " << setting << '\n';
    PrintJob(job, echo);
    observer_.Report(echo.str());

    // Every output's folder must take it (before any mesh is read), the zone
    // comes from the reference point, every mesh file must open, and
    // the meshes must be of one kind and datum.
    CheckOutputFolders(job, jobName_);
    if (job.totalinput > 0 && !job.settings.jprcs && !CentralMeridian(job.lg)) throw JobError("");
    for (const MapInfo& mesh : job.minfo)
        if (!Readable(MeshFileOf(mesh.dname).c_str())) throw JobError::CannotOpen(mesh.dname);
    ProgressStage("checking meshes", ProgressUnit::Bytes);
    jobSurface_.emplace(ReadJobSurface(job, jobName_));
    const JobMeshes& meshes = jobSurface_->meshes;
    // A mesh's points go where its file puts it, its seams where the job
    // puts it: the two must agree, or the surface is torn. A mesh file that
    // is a FIFO or a device is checked when its turn comes.
    if (const ArrangementFinding* refusal = jobSurface_->arrangement.FirstRefusal()) throw JobError(refusal->message);
    const SurfaceLayout& layout = jobSurface_->layout;
    if (job.settings.hasRegion && !job.minfo.empty() &&
        std::none_of(job.minfo.begin(), job.minfo.end(), [&](const MapInfo& m) { return layout.KeptCells(m.m, m.n) > 0; }))
        throw JobError::Refusal(jobName_, job.settings.regionLine, "expected a region that keeps a cell of the job's meshes",
                                "one that holds no cell centre of them");
    plane_ = JobPlane::Make(job, meshes.datum);
    if (!plane_ && job.totalinput > 0) throw JobError("");
    if (plane_ && (meshes.datum == Datum::JGD2024 || meshes.mixedDatums)) observer_.Report(DatumLine(meshes, *plane_));
    // The surface in further formats (output settings), checked now.
    std::vector<SurfaceOutput> outputs = JobSurfaceOutputs(job, jobName_);
    CheckRasterOutputs(outputs, layout, jobName_, options_.program);
    plan_ = PlanRun(job, meshes, layout, std::move(outputs));
    if (!plan_.later.empty() || !plan_.fed.empty()) {
        if (plan_.keepsQuads) surface_ = RunSurfaceQuads(job, layout, plan_.later);
        records_.emplace((plan_.later.empty() ? plan_.fed : plan_.later).front().name);
    }
}

void JobRun::Number()
{
    Stage(RunStage::Number);
    const Job& job = job_;
    const SurfaceLayout& layout = jobSurface_->layout;
    if (plan_.plansHoles) {
        ProgressStage("planning holes", ProgressUnit::Bytes, MeshFileBytes(job));
        holes_ = PlanHoles(job, jobSurface_->meshes, layout, jobName_);
    }
    kept_.resize(job.minfo.size());
    if (plan_.numberedAhead) {
        std::int64_t next = 1;
        for (std::size_t i = 0; i < job.minfo.size(); ++i) {
            const MapInfo& mesh = job.minfo[i];
            kept_[i] = MeshPoints(next, static_cast<int>(layout.Rows(mesh.n).size()),
                                  static_cast<int>(layout.Cols(mesh.m).size()));
            next += kept_[i].Count();
        }
    }
    board_.emplace(job.minfo.size());
    if (plan_.numberedAhead || holes_)
        for (std::size_t i = 0; i < job.minfo.size(); ++i) board_->Publish(i);
    // Which points are filled cells, for the outputs' point array "filled".
    if (holes_ && job.settings.fillCells > 0 && !plan_.outputs.empty()) filled_ = FilledPoints(*holes_);
    // A surface without points (open sea) has nothing to show: refused once
    // the run is complete, as the other formats are.
    std::int64_t planned = 0;
    for (const MeshPoints& points : holes_ ? holes_->points : kept_) planned += points.Count();
    nothingToPlace_ = !plan_.placed.empty() && planned == 0;
    // The fed outputs place each mesh's points by its points: known now, or
    // once the run numbers the mesh.
    if (!plan_.fed.empty())
        fed_ = std::make_unique<RunFedOutputs>(job, jobName_, *plane_, layout, jobSurface_->origin, plan_.fed,
                                               options_.producer,
                                               holes_ ? &holes_->points : plan_.numberedAhead ? &kept_ : nullptr,
                                               *records_);
    recorded_ = fed_ ? static_cast<const PointSink*>(fed_.get()) : records_ ? &*records_ : nullptr;
    if (!plan_.placed.empty() && !nothingToPlace_) {
        placed_ = std::make_unique<RunPlacedOutputs>(
            job, jobName_, *plane_, layout, jobSurface_->origin, plan_.placed, options_.producer,
            filled_ ? &*filled_ : nullptr, planned,
            [this](const std::function<void(const QuadRun&)>& f) { return MadeQuads(f); }, recorded_);
    }
}

std::int64_t JobRun::MadeQuads(const std::function<void(const QuadRun&)>& f)
{
    // ForEachQuad names each mesh, its own and its neighbours, before it uses its points.
    if (plan_.legacyWhole) return ForEachQuad(job_, f);
    if (holes_) return ForEachQuad(job_, jobSurface_->layout, holes_->points, f);
    if (plan_.numberedAhead) return ForEachQuad(job_, jobSurface_->layout, kept_, f);
    PointsBoard& board = *board_;
    return ForEachQuad(job_, jobSurface_->layout, kept_, f, [&board](std::size_t t) { board.WaitFor(t); });
}

std::int64_t JobRun::WrittenQuads(const std::function<void(const QuadRun&)>& write)
{
    return MadeQuads([&](const QuadRun& run) {
        write(run);
        quadsMade_.fetch_add(run.count, std::memory_order_relaxed);
        if (placed_) placed_->Quads(run);
        if (fed_) fed_->Quads(run);
        if (!surface_) return;
        for (std::int64_t k = 0; k < run.count; ++k) {
            const std::int64_t line[7] = {run.first + k, run.x + k, run.y,     run.nw + k,
                                          run.sw + k,    run.se + k, run.ne + k};
            surface_->Add(line, job_.filename[1]);
        }
    });
}

void JobRun::Read()
{
    Stage(RunStage::Read);
    const Job& job = job_;
    const SurfaceLayout& layout = jobSurface_->layout;
    const JobMeshes& meshes = jobSurface_->meshes;
    // The outputs are written under temporary names and put in place only
    // when all three are complete, the counts file last. The quadrilaterals
    // are written meanwhile, each mesh's once its points and its
    // neighbours' are known.
    quadsTask_.emplace(
        job, [this](const std::function<void(const QuadRun&)>& write) { return WrittenQuads(write); },
        [this] {
            board_->Stop();
            if (fed_) fed_->Cancel();
        });

    // A job without meshes makes no points file.
    if (job.minfo.empty()) return;
    points_.emplace(job.filename[0], OutputFile::Mode::Replace);
    const KeptJob keptJob{layout, job.settings, *plane_};
    const Projection projection = plan_.legacyWhole ? *MakeProjection(job.lg, job.lt) : Projection{};
    // The last mesh, when read a band at a time without a plan and with no
    // outputs fed its points as they are numbered, is read once: no mesh
    // waits for its count. Its notes and corner lines are told once it is
    // read, as a first reading would have told them before its points.
    const auto readOnce = [&](std::size_t i) {
        return i + 1 == job.minfo.size() && !holes_ && !fed_ && !plan_.numberedAhead && !plan_.legacyWhole &&
               ReadInBands(meshes.sources[i], layout.KeptCells(job.minfo[i].m, job.minfo[i].n));
    };
    MeshPipeline::Convert convert = [&](std::size_t i, const auto& first, MeshText& text) {
        const MapInfo& mesh = job.minfo[i];
        text.readOnce = readOnce(i);
        text.record.Target(placed_ ? static_cast<const PointSink*>(placed_.get()) : recorded_);
        // The quadrilaterals need a mesh's points once they are numbered,
        // not written: a big mesh's are written meanwhile.
        if (!plan_.numberedAhead && !holes_)
            text.numbered = [this, i](const MeshPoints& points) {
                kept_[i] = points;
                board_->Publish(i);
            };
        if (plan_.legacyWhole) {
            ConvertMesh(mesh.dname.c_str(), first(MESH_POINTS), &projection, text);
        } else {
            if (holes_) {
                const MeshPlan plan = holes_->Mesh(i);
                ConvertKept(mesh, meshes.sources[i], keptJob, first, text, &plan);
            } else if (fed_ && !plan_.numberedAhead) {
                // The fed outputs place the mesh's points once it is numbered.
                ConvertKept(mesh, meshes.sources[i], keptJob, [&](std::int64_t count) {
                    const std::int64_t number = first(count);
                    fed_->Numbered(i, text.kept, number);
                    return number;
                }, text);
            } else {
                ConvertKept(mesh, meshes.sources[i], keptJob, first, text);
            }
        }
    };
    std::vector<std::int64_t> cells(job.minfo.size());
    std::vector<int> readings(job.minfo.size(), 1);
    for (std::size_t i = 0; i < job.minfo.size(); ++i) {
        // A mesh read a band at a time holds a tenth of its cells; without
        // a plan of holes it is read twice, first for which cells hold a
        // value.
        cells[i] = layout.KeptCells(job.minfo[i].m, job.minfo[i].n);
        if (ReadInBands(meshes.sources[i], cells[i])) {
            cells[i] = cells[i] / 10 + 1;
            if (!holes_ && !readOnce(i)) readings[i] = 2;
        }
    }
    ProgressStage("reading meshes", ProgressUnit::Bytes, MeshFileBytes(job, [&](std::size_t i) { return readings[i]; }));
    MeshPipeline pipeline(job, convert, WorkerCount(), std::move(cells));
    points_->Write(PointsHeader(job.settings));
    TextBuffer piece;
    for (std::size_t i = 0; i < job.minfo.size(); ++i) {
        // Once a mesh is read (its first piece of points is made, or it
        // has none): a mesh file read late is checked, and the corner
        // lines are reported before its points are written.
        bool begun = false;
        const auto begin = [&] {
            if (begun) return;
            begun = true;
            const MeshText& text = pipeline.Text(i);
            if (meshes.sources[i].corner.state == StatedCorner::State::Unread) {
                const std::string& name = job.minfo[i].dname;
                if (const std::optional<std::string> refusal = CheckLateMesh(
                        jobSurface_->arrangement, job, jobName_, *meshes.kind, i, StatedHeaderCorner(text.read.bytes, name)))
                    throw JobError(*refusal);
            }
            // Notes go to standard error, so that the report stays as it is.
            if (!text.notes.empty()) observer_.Notes(text.notes);
            observer_.Report(text.corners);
        };
        const bool late = readOnce(i);
        while (pipeline.NextPiece(i, piece)) {
            ThrowIfStopped();
            if (!late) begin();
            points_->Write(piece.View());
        }
        begin();
        MeshText& text = pipeline.Text(i);
        observer_.Report(text.coords);
        observer_.CheckReport();
        totalcount_ = text.next;
        pipeline.Release(i);
    }
    points_->Close();
}

void JobRun::Quadrilaterals()
{
    Stage(RunStage::Quadrilaterals);
    observer_.Report("total count = " + std::to_string(totalcount_ - 1) + '\n');

    counts_.emplace(job_.filename[2], OutputFile::Mode::Replace);
    counts_->WriteInt(totalcount_ - 1);
    counts_->Write('\n');
    counts_->Flush();  // a counts file that cannot be written stops the run here

    // Each point is the north-west corner of one quadrilateral at most.
    ProgressStage("quadrilaterals", ProgressUnit::Count, totalcount_ - 1,
                  [this] { return quadsMade_.load(std::memory_order_relaxed); });
    quads_ = &quadsTask_->Finish(total_);
    ProgressStage("writing outputs");
    observer_.Report("total quadrilateral count = " + std::to_string(total_) + '\n');
    counts_->WriteInt(total_);
    counts_->Write('\n');
    counts_->Close();
    quads_->Close();

    observer_.EndReport();
    if (points_) outputs_.push_back(&*points_);
    outputs_.push_back(quads_);
    outputs_.push_back(&*counts_);
}

void JobRun::Sinks()
{
    Stage(RunStage::Sinks);
    // The output settings' formats, written from the run's points and
    // quadrilaterals as meshjoin-export writes them from the text outputs,
    // and put in place with them.
    if (nothingToPlace_) throw NoPointsForOutputs(jobName_, plan_.outputs);
    const std::int64_t points = totalcount_ - 1;
    if (placed_) {
        ProgressStage(WritingStage(plan_.placed));
        placed_->Finish(points);
        for (OutputFile* output : placed_->Outputs()) outputs_.push_back(output);
    }
    if (fed_) {
        if (points == 0) throw NoPointsForOutputs(jobName_, plan_.outputs);
        ProgressStage(WritingStage(plan_.fed));
        fed_->Finish(points);
        for (OutputFile* output : fed_->Outputs()) outputs_.push_back(output);
    }
    if (surface_) surface_->Complete(points);
    const RunSurface made{points, total_, surface_.get(), holes_ ? &holes_->points : &kept_};
    if (plan_.later.empty()) return;
    ProgressStage(WritingStage(plan_.later));
    surfaceWriters_ = WriteJobSurfaceOutputs(job_, jobName_, *plane_, jobSurface_->layout, jobSurface_->origin, made,
                                             *records_, plan_.later, options_.producer, filled_ ? &*filled_ : nullptr);
    for (const auto& writer : surfaceWriters_) outputs_.push_back(&writer->Output());
}

void JobRun::Install()
{
    Stage(RunStage::Install);
    ProgressStage("installing outputs");
    OutputFile::InstallTogether(outputs_);
}

}  // namespace

const char* RunStageName(RunStage stage)
{
    switch (stage) {
    case RunStage::Plan: return "plan";
    case RunStage::Number: return "number";
    case RunStage::Read: return "read";
    case RunStage::Quadrilaterals: return "quadrilaterals";
    case RunStage::Sinks: return "sinks";
    case RunStage::Install: return "install";
    }
    return "";
}

PlannedRun PlanRun(const Job& job, const JobMeshes& meshes, const SurfaceLayout& layout,
                   std::vector<SurfaceOutput> outputs)
{
    PlannedRun plan;
    plan.outputs = std::move(outputs);
    plan.legacy = meshes.kind == &KIND_LEGACY;
    // Legacy meshes hold a value in every cell unless a no-data value says
    // otherwise: their points are known before they are read.
    plan.knownCells = plan.legacy && !job.settings.hasNodata;
    // A .vtu or .msh is written as the run makes the surface when its points
    // can be known before the run: known cells, or meshes read first for
    // them, which must then be regular files. Other formats are written from
    // what the run kept: the points' numbers as written (records), the
    // quadrilaterals checked and kept as they are written (surface).
    const bool readTwice = std::all_of(job.minfo.begin(), job.minfo.end(),
                                       [](const MapInfo& mesh) { return IsRegularFile(MeshFileOf(mesh.dname)); });
    for (const SurfaceOutput& out : plan.outputs)
        (PlacedDuringRun(job, out) && (plan.knownCells || readTwice) ? plan.placed
         : FedDuringRun(job, out)                                    ? plan.fed
                                                                     : plan.later)
            .push_back(out);
    // .png and .tif need only the points, placed by the meshes' points.
    plan.keepsQuads = !std::all_of(plan.later.begin(), plan.later.end(), FromPointsAlone);
    // Other meshes' holes are known only once they are read, so with fill or
    // orphans settings, or a .vtu or .msh to write as the run goes, every
    // mesh is read first: its points are known before the run, and the
    // quadrilaterals are written meanwhile.
    plan.plansHoles = PlansHoles(job.settings) || (!plan.placed.empty() && !plan.knownCells);
    plan.numberedAhead = plan.knownCells && !plan.plansHoles;
    plan.legacyWhole = plan.legacy && plan.numberedAhead && layout.Whole() && !job.settings.jprcs &&
                       !job.settings.planeCoordinates;
    return plan;
}

std::int64_t MeshFileBytes(const Job& job, const std::function<int(std::size_t)>& readings)
{
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < job.minfo.size(); ++i) {
        struct stat st {};
        if (::stat(MeshFileOf(job.minfo[i].dname).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += (readings ? readings(i) : 1) * static_cast<std::int64_t>(st.st_size);
    }
    return bytes;
}

void RunJobFile(const std::string& jobName, const RunOptions& options, RunObserver& observer)
{
    JobRun run(jobName, options, observer);
    run.Plan();
    run.Number();
    run.Read();
    run.Quadrilaterals();
    run.Sinks();
    run.Install();
}
