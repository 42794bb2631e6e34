// Holes filled and lone points dropped (see holes.hpp).
#include "model/holes.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <stdexcept>

#include "readers/dem_file.hpp"
#include "readers/dem_zip.hpp"
#include "base/file_io.hpp"
#include "model/grid.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"
#include "base/tasks.hpp"

bool ReadInBands(const MeshSource& source, std::int64_t keptCells)
{
    return source.format->readBands && (source.kind == &KIND_DEM5_ZIP || source.kind == &KIND_DEM1_ZIP) &&
           keptCells > BAND_CELLS && !source.member;
}

namespace {

// A kept cell as the first reading sees it.
enum CellState : unsigned {
    VALUED = 0,    // holds a value
    FILLABLE = 1,  // no value, for a reason the fill setting names
    HOLE = 2,      // no value, for another reason
    SEEN = 3,      // a hole cell whose hole has been searched
};

// 2 bits a kept cell of one mesh.
class States {
public:
    void Reset(std::size_t cells) { words_.assign((cells + 31) / 32, 0); }
    unsigned Get(std::size_t c) const { return static_cast<unsigned>(words_[c / 32] >> (c % 32 * 2)) & 3; }
    void Set(std::size_t c, unsigned s)
    {
        std::uint64_t& w = words_[c / 32];
        w = (w & ~(std::uint64_t{3} << (c % 32 * 2))) | (std::uint64_t{s} << (c % 32 * 2));
    }

private:
    std::vector<std::uint64_t> words_;
};

// Reads the kept cells of mesh as a run does, in one piece or, for a large
// zip, a band at a time.
void ReadKeptCells(const MapInfo& mesh, const MeshSource& source, const SurfaceLayout& layout, const KeptRows& rows)
{
    const std::vector<int>& r = layout.Rows(mesh.n);
    const std::vector<int>& c = layout.Cols(mesh.m);
    if (r.empty() || c.empty()) return;
    const CellPick pick{r, c};
    // Storage reused from mesh to mesh of a thread: fresh memory for every
    // mesh costs more in page faults than its parsing.
    static thread_local DemGrid dem;
    dem.value.clear();
    if (ReadInBands(source, layout.KeptCells(mesh.m, mesh.n))) {
        source.format->readBands(mesh.dname, dem, pick, [&](std::size_t begin, std::size_t end) {
            rows(begin, end, dem.value.data());
        });
        return;
    }
    ReadStorage storage;
    ReadInput(source, mesh.dname, dem, &pick, storage);
    rows(0, r.size(), dem.value.data());
}

// A kept cell of the job: a mesh (table index) and its cell.
struct Place {
    std::size_t mesh;
    int i, j;
};

class Planner {
public:
    Planner(const Job& job, const SurfaceLayout& layout, const KeptReader& read, const HeldReader& held)
        : job_(job), layout_(layout), read_(read), held_(held), states_(job.minfo.size()), rims_(job.minfo.size()),
          notes_(job.minfo.size())
    {
    }

    HolePlan Plan()
    {
        const JobSettings& settings = job_.settings;
        ReadAll();
        HolePlan plan;
        plan.points.resize(job_.minfo.size());
        plan.filled.resize(job_.minfo.size());
        plan.notes = std::move(notes_);
        if (settings.fillCells > 0) Fill(plan);
        rims_ = {};
        // The cells that hold a point before lone points are dropped.
        std::int64_t next = 1;
        for (std::size_t k = 0; k < job_.minfo.size(); ++k) {
            const std::vector<FilledCell>& filled = plan.filled[k];
            const int cols = ColsOf(k);
            std::size_t f = 0;
            MeshPoints& points = plan.points[k];
            points = MeshPoints(RowsOf(k), cols, [&](int i, int j) {
                const std::size_t c = static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(j);
                while (f < filled.size() && filled[f].cell < c) ++f;
                return states_[k].Get(c) == VALUED || (f < filled.size() && filled[f].cell == c);
            });
            points.SetFirst(next);
            next += points.Count();
        }
        states_ = {};
        if (settings.dropOrphans) DropOrphans(plan, next);
        return plan;
    }

private:
    // Reads every mesh, on a few threads side by side (each mesh's cells are
    // its own); a failure is that of the first mesh in table order that
    // fails, as a reading one mesh after another would report.
    void ReadAll()
    {
        const std::size_t meshes = job_.minfo.size();
        std::vector<std::exception_ptr> failures(meshes);
        std::atomic<std::size_t> next{0}, failed{meshes};
        const auto work = [&] {
            for (std::size_t k; (k = next++) < meshes && k < failed;) {
                try {
                    Read(k);
                } catch (...) {
                    failures[k] = std::current_exception();
                    for (std::size_t was = failed; k < was && !failed.compare_exchange_weak(was, k);) {
                    }
                }
            }
        };
        const unsigned threads = std::min<unsigned>(WorkerCount(), static_cast<unsigned>(std::max<std::size_t>(meshes, 1)));
        // The readers' storage (see ReadKeptCells) goes with their threads.
        TaskGroup readers;
        for (unsigned t = 0; t < threads; ++t) readers.Spawn(work);
        readers.Wait();
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
    }

    int RowsOf(std::size_t k) const { return static_cast<int>(layout_.Rows(job_.minfo[k].n).size()); }
    int ColsOf(std::size_t k) const { return static_cast<int>(layout_.Cols(job_.minfo[k].m).size()); }

    void Read(std::size_t k)
    {
        const JobSettings& settings = job_.settings;
        const std::size_t cols = static_cast<std::size_t>(ColsOf(k));
        states_[k].Reset(static_cast<std::size_t>(RowsOf(k)) * cols);
        const bool fill = settings.fillCells > 0;
        // Which cells hold a value, read as a whole reading reads: without
        // a fill, all that is needed.
        std::vector<bool> held;
        if (held_ && held_(k, held, notes_[k]) && !fill) {
            for (std::size_t c = 0; c < held.size(); ++c) states_[k].Set(c, held[c] ? VALUED : HOLE);
            return;
        }
        const auto state = [&](double v) -> unsigned {
            if (HasValue(v) && !(settings.hasNodata && v == settings.nodata)) return VALUED;
            const HoleReason reason = HasValue(v) ? HoleReason::NoData : ReasonOf(v);
            return fill && (settings.fillReasons & ReasonBit(reason)) != 0 ? FILLABLE : HOLE;
        };
        read_(k, [&](std::size_t begin, std::size_t end, const double* values) {
            for (std::size_t i = begin; i < end; ++i)
                for (std::size_t j = 0; j < cols; ++j)
                    states_[k].Set(i * cols + j, state(values[(i - begin) * cols + j]));
            if (!fill) return;
            // The values a fill may need: of cells beside a fillable cell, and
            // of every cell on the edge of what is in hand, whose neighbour
            // across it is not.
            const auto fillable = [&](std::size_t i, std::size_t j) {
                return i >= begin && i < end && j < cols && state(values[(i - begin) * cols + j]) == FILLABLE;
            };
            for (std::size_t i = begin; i < end; ++i)
                for (std::size_t j = 0; j < cols; ++j) {
                    const double v = values[(i - begin) * cols + j];
                    if (state(v) != VALUED) continue;
                    const bool edge = i == begin || i + 1 == end || j == 0 || j + 1 == cols;
                    if (edge || fillable(i - 1, j) || fillable(i + 1, j) || fillable(i, j - 1) || fillable(i, j + 1))
                        rims_[k].push_back({i * cols + j, v});
                }
        });
    }

    // The arrangement column of lattice column g, or of row g: the
    // position whose kept cells hold it, found by bisection.
    template <class Before>
    static int PositionOf(std::int64_t g, int from, int last, Before before)
    {
        int lo = from, hi = last;  // before(lo) <= g < before(hi + 1)
        while (lo < hi) {
            const int mid = lo + (hi - lo + 1) / 2;
            if (before(mid) <= g) lo = mid;
            else hi = mid - 1;
        }
        return lo;
    }

    // The neighbour of place p one cell north (0), south (1), west (2) or
    // east (3) along the kept lattice; false where none is (the edge of the
    // arrangement or a position without a mesh).
    bool Neighbour(const Place& p, int d, Place& q) const
    {
        const MapInfo& mesh = job_.minfo[p.mesh];
        const int rows = RowsOf(p.mesh), cols = ColsOf(p.mesh);
        q = p;
        int m = mesh.m, n = mesh.n;
        switch (d) {
        case 0:
            if (p.i > 0) return --q.i, true;
            if (layout_.RowOffset(n) + rows >= layout_.LatticeRows()) return false;
            n = PositionOf(layout_.RowOffset(n) + rows, n + 1, job_.maxn, [&](int k) { return layout_.RowOffset(k); });
            break;
        case 1:
            if (p.i + 1 < rows) return ++q.i, true;
            n = layout_.SouthOf(n);
            break;
        case 2:
            if (p.j > 0) return --q.j, true;
            m = layout_.WestOf(m);
            break;
        default:
            if (p.j + 1 < cols) return ++q.j, true;
            if (layout_.ColOffset(m) + cols >= layout_.LatticeCols()) return false;
            m = PositionOf(layout_.ColOffset(m) + cols, m + 1, job_.maxm, [&](int k) { return layout_.ColOffset(k); });
            break;
        }
        if (m == 0 || n == 0 || !job_.Occupied(m, n)) return false;
        q.mesh = static_cast<std::size_t>(&job_.MeshAt(m, n) - job_.minfo.data());
        if (d == 0) q.i = RowsOf(q.mesh) - 1;
        if (d == 1) q.i = 0;
        if (d == 2) q.j = ColsOf(q.mesh) - 1;
        if (d == 3) q.j = 0;
        return true;
    }

    std::size_t CellOf(const Place& p) const
    {
        return static_cast<std::size_t>(p.i) * static_cast<std::size_t>(ColsOf(p.mesh)) + static_cast<std::size_t>(p.j);
    }
    bool First(std::size_t k) const { return &job_.MeshAt(job_.minfo[k].m, job_.minfo[k].n) == &job_.minfo[k]; }

    // Searches every hole of the first meshes of their positions and fills
    // those the setting allows.
    void Fill(HolePlan& plan)
    {
        const std::size_t most = static_cast<std::size_t>(job_.settings.fillCells);
        std::vector<Place> hole;
        std::deque<Place> frontier;
        for (std::size_t k = 0; k < job_.minfo.size(); ++k) {
            if (!First(k)) continue;
            const int rows = RowsOf(k), cols = ColsOf(k);
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    const Place start{k, i, j};
                    const unsigned s = states_[k].Get(CellOf(start));
                    if (s == VALUED || s == SEEN) continue;
                    // The hole of start: fillable while every cell is and it
                    // stays small and inland.
                    bool fillable = s == FILLABLE;
                    hole.clear();
                    frontier.assign(1, start);
                    states_[k].Set(CellOf(start), SEEN);
                    while (!frontier.empty()) {
                        const Place p = frontier.front();
                        frontier.pop_front();
                        if (fillable) {
                            hole.push_back(p);
                            if (hole.size() > most) fillable = false;
                        }
                        for (int d = 0; d < 4; ++d) {
                            Place q;
                            if (!Neighbour(p, d, q)) {
                                fillable = false;
                                continue;
                            }
                            const std::size_t c = CellOf(q);
                            const unsigned t = states_[q.mesh].Get(c);
                            if (t == VALUED || t == SEEN) continue;
                            if (t != FILLABLE || !First(q.mesh)) fillable = false;
                            states_[q.mesh].Set(c, SEEN);
                            frontier.push_back(q);
                        }
                        if (!fillable) hole.clear();
                    }
                    if (fillable) FillHole(hole, plan);
                }
        }
        for (std::vector<FilledCell>& filled : plan.filled)
            std::sort(filled.begin(), filled.end(), [](const FilledCell& a, const FilledCell& b) { return a.cell < b.cell; });
    }

    void FillHole(const std::vector<Place>& hole, HolePlan& plan)
    {
        for (const Place& p : hole) {
            double sum = 0, weight = 0;
            for (int d = 0; d < 4; ++d) {
                Place q = p;
                int distance = 0;
                do {
                    if (!Neighbour(q, d, q)) throw std::logic_error("a hole's scan left the arrangement");
                    ++distance;
                } while (states_[q.mesh].Get(CellOf(q)) != VALUED);
                const std::vector<FilledCell>& rim = rims_[q.mesh];
                const std::size_t c = CellOf(q);
                const auto at = std::lower_bound(rim.begin(), rim.end(), c,
                                                 [](const FilledCell& a, std::size_t b) { return a.cell < b; });
                if (at == rim.end() || at->cell != c) throw std::logic_error("a hole's rim value was not kept");
                sum += at->value / distance;
                weight += 1.0 / distance;
            }
            plan.filled[p.mesh].push_back({CellOf(p), sum / weight});
            ++plan.filledCells;
        }
    }

    // Keeps only the points that a quadrilateral uses, numbered anew.
    void DropOrphans(HolePlan& plan, std::int64_t next)
    {
        const std::vector<MeshPoints> held = std::move(plan.points);
        plan.points.assign(held.size(), MeshPoints());
        std::vector<bool> used(static_cast<std::size_t>(next), false);
        ForEachQuad(job_, layout_, held, [&](const QuadRun& run) {
            for (std::int64_t c = 0; c < run.count; ++c)
                for (const std::int64_t corner : {run.nw, run.sw, run.se, run.ne})
                    used[static_cast<std::size_t>(corner + c)] = true;
        });
        std::int64_t first = 1;
        std::vector<std::int64_t> numbers;
        for (std::size_t k = 0; k < held.size(); ++k) {
            const MeshPoints& h = held[k];
            numbers.resize(static_cast<std::size_t>(h.Cols()));
            int row = -1;
            MeshPoints& points = plan.points[k];
            points = MeshPoints(h.Rows(), h.Cols(), [&](int i, int j) {
                if (i != row) {
                    h.RowNumbers(i, numbers.data());
                    row = i;
                }
                const std::int64_t number = numbers[static_cast<std::size_t>(j)];
                return number >= 0 && used[static_cast<std::size_t>(number)];
            });
            points.SetFirst(first);
            first += points.Count();
        }
        plan.dropped = next - first;
    }

    const Job& job_;
    const SurfaceLayout& layout_;
    const KeptReader& read_;
    const HeldReader& held_;
    std::vector<States> states_;
    std::vector<std::vector<FilledCell>> rims_;  // per mesh: values a fill may need, ascending by cell
    std::vector<std::vector<std::string>> notes_;  // per mesh: its first reading's notes
};

}  // namespace

HolePlan PlanHoles(const Job& job, const JobMeshes& meshes, const SurfaceLayout& layout, const std::string& jobName)
{
    for (const MapInfo& mesh : job.minfo)
        if (!IsRegularFile(MeshFileOf(mesh.dname)))
            throw JobError::Refusal(jobName, mesh.line, "expected a mesh file that can be read twice with fill or orphans drop",
                                    "'" + mesh.dname + "', not a regular file");
    const JobSettings& settings = job.settings;
    const std::function<bool(double)> holds = [&settings](double v) {
        return HasValue(v) && !(settings.hasNodata && v == settings.nodata);
    };
    return PlanHoles(
        job, layout,
        [&](std::size_t k, const KeptRows& rows) { ReadKeptCells(job.minfo[k], meshes.sources[k], layout, rows); },
        [&](std::size_t k, std::vector<bool>& held, std::vector<std::string>& notes) {
            const MapInfo& mesh = job.minfo[k];
            if (!ReadInBands(meshes.sources[k], layout.KeptCells(mesh.m, mesh.n))) return false;
            ReadDemZipHolding(mesh.dname, CellPick{layout.Rows(mesh.n), layout.Cols(mesh.m)}, {holds, held, notes});
            return true;
        });
}

HolePlan PlanHoles(const Job& job, const SurfaceLayout& layout, const KeptReader& read, const HeldReader& held)
{
    return Planner(job, layout, read, held).Plan();
}

std::vector<bool> FilledPoints(const HolePlan& plan)
{
    std::int64_t total = 0;
    for (const MeshPoints& points : plan.points) total += points.Count();
    std::vector<bool> filled(static_cast<std::size_t>(total) + 1, false);
    for (std::size_t k = 0; k < plan.points.size(); ++k) {
        const MeshPoints& points = plan.points[k];
        const int cols = points.Cols();
        for (const FilledCell& f : plan.filled[k]) {
            const std::int64_t number = points.Number(static_cast<int>(f.cell / static_cast<std::size_t>(cols)),
                                                        static_cast<int>(f.cell % static_cast<std::size_t>(cols)));
            if (number >= 0) filled[static_cast<std::size_t>(number)] = true;
        }
    }
    return filled;
}

std::size_t FillCells(const MeshPlan& plan, std::size_t begin, std::size_t end, std::size_t from, double* values)
{
    while (from < plan.filled.size() && plan.filled[from].cell < begin) ++from;
    for (; from < plan.filled.size() && plan.filled[from].cell < end; ++from)
        values[plan.filled[from].cell - begin] = plan.filled[from].value;
    return from;
}
