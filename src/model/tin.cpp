// The adaptive surface (tin.hpp): greedy insertion of the worst cell into a
// constrained Delaunay triangulation of the lattice's boundary (CGAL, exact
// predicates on whole lattice coordinates).
#include "model/tin.hpp"

#include "base/run_stop.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<std::int64_t, Kernel>;
// A face's info: its place in the queue below.
constexpr std::uint32_t NONE = UINT32_MAX;
struct QueuePlace {
    std::uint32_t id = NONE;  // a new face has no number yet
};
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel, CGAL::Triangulation_face_base_with_info_2<QueuePlace, Kernel>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Constraints meet only at their ends, and inserted points lie on lattice
// points: nothing needs a constructed intersection.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Vertex = Cdt::Vertex_handle;
using Face = Cdt::Face_handle;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// A triangle's worst point: the lattice point farthest from its plane.
struct Candidate {
    double error = -1;
    std::int64_t point = -1;
};

// The triangles waiting for their worst points to be inserted, worst first
// (of equal errors the lowest point), a triangle at most once. Inserting a
// point splits and flips faces in place and never frees one, so a face keeps
// the number it is given when first queued (its info), and its place in the
// heap is kept by that number, in an array of its own; every face an
// insertion changes is around the new point and evaluated again, which moves
// its entry (or drops it).
class Queue {
public:
    bool Empty() const { return heap_.empty(); }
    double WorstError() const { return heap_.front().error; }
    Face WorstFace() const { return faces_[heap_.front().face]; }
    std::int64_t WorstPoint() const { return heap_.front().point; }

    // Puts face f with its worst point.
    void Set(Face f, double error, std::int64_t point)
    {
        std::uint32_t& id = f->info().id;
        if (id == NONE) {
            id = static_cast<std::uint32_t>(faces_.size());
            faces_.push_back(f);
            place_.push_back(NONE);
        }
        std::uint32_t at = place_[id];
        if (at == NONE) {
            at = static_cast<std::uint32_t>(heap_.size());
            heap_.push_back({error, point, id});
        } else {
            heap_[at].error = error;
            heap_[at].point = point;
        }
        Down(Up(at));
    }
    // Takes face f out, where it is in.
    void Drop(Face f)
    {
        const std::uint32_t id = f->info().id;
        if (id == NONE || place_[id] == NONE) return;
        const std::uint32_t at = place_[id];
        place_[id] = NONE;
        const std::uint32_t last = static_cast<std::uint32_t>(heap_.size() - 1);
        if (at != last) {
            heap_[at] = heap_[last];
            place_[heap_[at].face] = at;
        }
        heap_.pop_back();
        if (at != last) Down(Up(at));
    }

private:
    struct Entry {
        double error;
        std::int64_t point;
        std::uint32_t face;
    };
    static bool Before(const Entry& x, const Entry& y)
    {
        return x.error != y.error ? x.error > y.error : x.point < y.point;
    }
    void Place(std::uint32_t at, const Entry& e)
    {
        heap_[at] = e;
        place_[e.face] = at;
    }
    std::uint32_t Up(std::uint32_t at)
    {
        const Entry e = heap_[at];
        while (at > 0) {
            const std::uint32_t parent = (at - 1) / 2;
            if (!Before(e, heap_[parent])) break;
            Place(at, heap_[parent]);
            at = parent;
        }
        Place(at, e);
        return at;
    }
    void Down(std::uint32_t at)
    {
        const Entry e = heap_[at];
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t child = 2 * std::size_t{at} + 1;
            if (child >= n) break;
            if (child + 1 < n && Before(heap_[child + 1], heap_[child])) ++child;
            if (!Before(heap_[child], e)) break;
            Place(at, heap_[child]);
            at = static_cast<std::uint32_t>(child);
        }
        Place(at, e);
    }

    std::vector<Entry> heap_;
    std::vector<Face> faces_;            // by number
    std::vector<std::uint32_t> place_;   // by number: the place in heap_, or NONE
};

class Builder {
public:
    // Points are inserted down to a nanometre below the bound (TinThreshold).
    Builder(const TinLattice& lattice, double maxError, const TinFixed& fixed)
        : lattice_(lattice), maxError_(TinThreshold(maxError)), fixed_(fixed),
          firstColumn_(fixed.west ? 1 : 0), lastColumn_(lattice.columns - (fixed.east ? 2 : 1)),
          firstRow_(fixed.south ? 1 : 0), lastRow_(lattice.rows - (fixed.north ? 2 : 1))
    {
    }

    Tin Run()
    {
        Tin tin;
        FindSquares();
        if (!Boundary()) return tin;
        Fix();
        for (Face f : cdt_.finite_face_handles()) Evaluate(f);
        // A stop asked for (Ctrl-C) is heard every few thousand insertions.
        constexpr unsigned STOP_CHECK_EVERY = 4096;
        unsigned untilCheck = STOP_CHECK_EVERY;
        while (!queue_.Empty() && queue_.WorstError() > maxError_) {
            if (--untilCheck == 0) {
                ThrowIfStopped();
                untilCheck = STOP_CHECK_EVERY;
            }
            const Face f = queue_.WorstFace();
            const std::int64_t point = queue_.WorstPoint();
            queue_.Drop(f);
            const Vertex v = cdt_.insert(Position(point), f);
            v->info() = point;
            Cdt::Face_circulator around = cdt_.incident_faces(v), end = around;
            do {
                if (!cdt_.is_infinite(around)) Evaluate(around);
            } while (++around != end);
        }
        for (Face f : cdt_.finite_face_handles()) {
            if (!Inside(f)) continue;
            std::array<std::int64_t, 3> t = {f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()};
            std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
            tin.triangles.push_back(t);
            tin.worst = std::max(tin.worst, Scan(f).error);
        }
        std::sort(tin.triangles.begin(), tin.triangles.end());
        for (const auto& t : tin.triangles) tin.vertices.insert(tin.vertices.end(), t.begin(), t.end());
        std::sort(tin.vertices.begin(), tin.vertices.end());
        tin.vertices.erase(std::unique(tin.vertices.begin(), tin.vertices.end()), tin.vertices.end());
        return tin;
    }

private:
    std::int64_t Column(std::int64_t point) const { return point % lattice_.columns; }
    std::int64_t Row(std::int64_t point) const { return point / lattice_.columns; }
    Kernel::Point_2 Position(std::int64_t point) const
    {
        return {static_cast<double>(Column(point)), static_cast<double>(Row(point))};
    }
    // The unit square with south-west corner (column, row) is surface.
    bool Square(std::int64_t column, std::int64_t row) const
    {
        if (column < 0 || row < 0 || column + 1 >= lattice_.columns || row + 1 >= lattice_.rows) return false;
        const std::size_t bit = static_cast<std::size_t>(row * (lattice_.columns - 1) + column);
        return (squares_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    // The squares of surface, a bit each, rows from the south.
    void FindSquares()
    {
        const std::int64_t X = lattice_.columns - 1, Y = lattice_.rows - 1;
        if (X <= 0 || Y <= 0) return;
        squares_.assign(static_cast<std::size_t>((X * Y + 63) / 64), 0);
        for (std::int64_t row = 0; row < Y; ++row)
            for (std::int64_t column = 0; column < X; ++column)
                if (lattice_.Has(column, row) && lattice_.Has(column + 1, row) && lattice_.Has(column, row + 1) &&
                    lattice_.Has(column + 1, row + 1)) {
                    const std::size_t bit = static_cast<std::size_t>(row * X + column);
                    squares_[bit / 64] |= std::uint64_t{1} << (bit % 64);
                }
    }

    // Inserts the boundary of the surface as constraints, straight runs of
    // boundary edges (with the surface on one side throughout) as one edge.
    // False where the lattice has no square of surface.
    bool Boundary()
    {
        const std::int64_t X = lattice_.columns, Y = lattice_.rows;
        auto vertexAt = [&](std::int64_t column, std::int64_t row) {
            const std::int64_t point = row * X + column;
            const Vertex v = cdt_.insert(Position(point));
            v->info() = point;
            return v;
        };
        bool any = false;
        // side: 0 no boundary, 1 surface on the lower side, 2 on the upper.
        auto run = [&](auto side, std::int64_t lines, std::int64_t length, auto at) {
            for (std::int64_t line = 0; line < lines; ++line) {
                std::int64_t start = 0;
                int current = 0;
                for (std::int64_t k = 0; k <= length; ++k) {
                    const int s = k < length ? side(line, k) : 0;
                    if (s == current) continue;
                    if (current != 0) {
                        const auto [c0, r0] = at(line, start);
                        const auto [c1, r1] = at(line, k);
                        cdt_.insert_constraint(vertexAt(c0, r0), vertexAt(c1, r1));
                        any = true;
                    }
                    current = s;
                    start = k;
                }
            }
        };
        // Edges along row lines, (k, line) to (k + 1, line).
        run([&](std::int64_t line, std::int64_t k) {
                const bool below = Square(k, line - 1), above = Square(k, line);
                return below == above ? 0 : below ? 1 : 2;
            },
            Y, X - 1, [](std::int64_t line, std::int64_t k) { return std::pair<std::int64_t, std::int64_t>{k, line}; });
        // Edges along column lines, (line, k) to (line, k + 1).
        run([&](std::int64_t line, std::int64_t k) {
                const bool west = Square(line - 1, k), east = Square(line, k);
                return west == east ? 0 : west ? 1 : 2;
            },
            X, Y - 1, [](std::int64_t line, std::int64_t k) { return std::pair<std::int64_t, std::int64_t>{line, k}; });
        return any;
    }

    // Inserts the fixed points that are corners of a square of surface (on
    // a boundary run of the lattice's outer lines, which they split).
    void Fix()
    {
        for (std::int64_t point : fixed_.points) {
            const std::int64_t c = Column(point), r = Row(point);
            if (!Square(c - 1, r - 1) && !Square(c, r - 1) && !Square(c - 1, r) && !Square(c, r)) continue;
            const Vertex v = cdt_.insert(Position(point));
            v->info() = point;
        }
    }

    // Whether finite face f lies on the surface: no face crosses the
    // boundary, so the square holding any point inside it tells, and its
    // centroid is one.
    bool Inside(Face f) const
    {
        std::int64_t sx = 0, sy = 0;
        for (int i = 0; i < 3; ++i) {
            sx += Column(f->vertex(i)->info());
            sy += Row(f->vertex(i)->info());
        }
        return Square(FloorDiv(sx, 3), FloorDiv(sy, 3));
    }

    // The lattice point of the closed face f farthest from its plane.
    Candidate Scan(Face f) const
    {
        std::int64_t px[3], py[3];
        double pz[3];
        for (int i = 0; i < 3; ++i) {
            const std::int64_t p = f->vertex(i)->info();
            px[i] = Column(p);
            py[i] = Row(p);
            pz[i] = lattice_.z[p];
        }
        // w[i](x, y): twice the area of the triangle of (x, y) and the edge
        // opposite corner i; they sum to twice the face's area.
        auto orient = [&](int i, int j, std::int64_t x, std::int64_t y) {
            return (px[j] - px[i]) * (y - py[i]) - (py[j] - py[i]) * (x - px[i]);
        };
        const double area = static_cast<double>(orient(0, 1, px[2], py[2]));
        // No point of a shared line is a candidate (TinFixed).
        const std::int64_t y0 = std::max(firstRow_, std::min({py[0], py[1], py[2]})),
                           y1 = std::min(lastRow_, std::max({py[0], py[1], py[2]}));
        const std::int64_t x0 = std::min({px[0], px[1], px[2]}), x1 = std::max({px[0], px[1], px[2]});
        Candidate best;
        for (std::int64_t y = y0; y <= y1; ++y) {
            std::int64_t lo = x0, hi = x1;
            for (int i = 0; i < 3; ++i) {
                const int j = (i + 1) % 3;
                const std::int64_t dx = px[j] - px[i], dy = py[j] - py[i], num = dx * (y - py[i]);
                if (dy > 0) hi = std::min(hi, px[i] + FloorDiv(num, dy));
                else if (dy < 0) lo = std::max(lo, px[i] + CeilDiv(num, dy));
                else if (num < 0) hi = lo - 1;
            }
            lo = std::max(lo, firstColumn_);
            hi = std::min(hi, lastColumn_);
            if (lo > hi) continue;
            // The plane over the row: its height at x = 0 and its slope in
            // x, from the barycentric weights (exact integers) there.
            const double w0 = static_cast<double>(orient(1, 2, 0, y)), w1 = static_cast<double>(orient(2, 0, 0, y)),
                         w2 = static_cast<double>(orient(0, 1, 0, y));
            const double base = (w0 * pz[0] + w1 * pz[1] + w2 * pz[2]) / area;
            const double slope = (static_cast<double>(py[1] - py[2]) * pz[0] + static_cast<double>(py[2] - py[0]) * pz[1] +
                                  static_cast<double>(py[0] - py[1]) * pz[2]) /
                                 area;
            const double* row = lattice_.z + y * lattice_.columns;
            // A point without a value (none lies on the surface) compares
            // false as NaN.
            // A corner lies on the face's plane; rounding may put it a
            // fraction of a nanometre off, which must not make it the worst
            // point (inserting it again would change nothing, for ever).
            for (std::int64_t x = lo; x <= hi; ++x) {
                const double error = std::fabs(row[x] - (base + slope * static_cast<double>(x)));
                if (error > best.error && !Corner(px, py, x, y)) best = {error, y * lattice_.columns + x};
            }
        }
        return best;
    }

    static bool Corner(const std::int64_t (&px)[3], const std::int64_t (&py)[3], std::int64_t x, std::int64_t y)
    {
        return (x == px[0] && y == py[0]) || (x == px[1] && y == py[1]) || (x == px[2] && y == py[2]);
    }

    // Queues face f's worst point where the face is surface and the point
    // is beyond the bound.
    void Evaluate(Face f)
    {
        const Candidate c = Inside(f) ? Scan(f) : Candidate{};
        if (c.error > maxError_) queue_.Set(f, c.error, c.point);
        else queue_.Drop(f);
    }

    const TinLattice& lattice_;
    double maxError_;
    const TinFixed& fixed_;
    std::int64_t firstColumn_, lastColumn_, firstRow_, lastRow_;  // where candidates lie
    Cdt cdt_;
    Queue queue_;
    std::vector<std::uint64_t> squares_;
};

}  // namespace

double TinThreshold(double maxError) { return std::max(maxError - 1e-9, maxError / 2); }

Tin BuildTin(const TinLattice& lattice, double maxError) { return BuildTin(lattice, maxError, TinFixed{}); }

Tin BuildTin(const TinLattice& lattice, double maxError, const TinFixed& fixed)
{
    return Builder(lattice, maxError, fixed).Run();
}
