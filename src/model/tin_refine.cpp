// The smallest angle of the adaptive surface (tin_refine.hpp): CGAL's
// Delaunay refinement of a constrained Delaunay triangulation of the greedy
// triangulation's points and boundary, taken in turns with the insertion of
// the lattice points it leaves beyond the bound.
#include "model/tin_refine.hpp"

#include "base/run_stop.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_mesh_criteria_2.h>
#include <CGAL/Delaunay_mesh_face_base_2.h>
#include <CGAL/Delaunay_mesh_vertex_base_2.h>
#include <CGAL/Delaunay_mesher_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;

// A vertex's place on the lattice: a lattice index, ADDED for a point the
// refinement added, UNSET for one it has just made.
constexpr std::int64_t ADDED = -1, UNSET = -2;
struct Place {
    std::int64_t id = UNSET;
    double column = 0, row = 0, z = 0;
    TinAddedPoint added;  // where id is ADDED
    std::int64_t corner = 0;  // where id is ADDED: its corner number in the result
};

using VertexBase = CGAL::Delaunay_mesh_vertex_base_2<Kernel, CGAL::Triangulation_vertex_base_with_info_2<Place, Kernel>>;
// A face's info: the round of MarkDomain that last reached it.
struct Visit {
    unsigned round = 0;
};
using FaceBase = CGAL::Delaunay_mesh_face_base_2<
    Kernel, CGAL::Constrained_Delaunay_triangulation_face_base_2<
                Kernel, CGAL::Constrained_triangulation_face_base_2<Kernel, CGAL::Triangulation_face_base_with_info_2<Visit, Kernel>>>>;
using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// The boundary's constraints meet only at their ends and every split of one
// lies on it (on its row or column line): nothing needs a constructed
// intersection.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Criteria = CGAL::Delaunay_mesh_criteria_2<Cdt>;
using Mesher = CGAL::Delaunay_mesher_2<Cdt, Criteria>;
using Vertex = Cdt::Vertex_handle;
using Face = Cdt::Face_handle;

constexpr double PI = 3.14159265358979323846;

// A place closer than this (in cells) to a lattice line lies on it: the
// refinement splits the boundary exactly on its lines, and the way back from
// the scaled columns may round a split a few units in the last place off.
constexpr double ON_LINE = 1e-7;

double Snap(double x)
{
    const double whole = std::round(x);
    return std::fabs(x - whole) < ON_LINE ? whole : x;
}

class Refiner {
public:
    Refiner(const TinLattice& lattice, double maxError, double angle, double aspect)
        : lattice_(lattice), maxError_(std::max(maxError - 1e-9, maxError / 2)), aspect_(aspect)
    {
        const double s = std::sin(angle * PI / 180);
        squaredSine_ = s * s;
    }

    RefinedTin Run(const Tin& tin)
    {
        RefinedTin result;
        if (tin.triangles.empty()) return result;
        Start(tin);
        constexpr unsigned STOP_CHECK_EVERY = 4096;
        for (;;) {
            MarkDomain();
            {
                Mesher mesher(cdt_, Criteria(squaredSine_));
                mesher.init(true);
                unsigned untilCheck = STOP_CHECK_EVERY;
                while (mesher.step_by_step_refine_mesh()) {
                    if (--untilCheck == 0) {
                        ThrowIfStopped();
                        untilCheck = STOP_CHECK_EVERY;
                    }
                }
            }
            PlaceNewVertices();
            MarkDomain();
            // The lattice points beyond the bound, the worst of each face,
            // inserted in lattice order (each face's worst at most once).
            std::vector<std::int64_t> beyond;
            for (Face f : cdt_.finite_face_handles()) {
                if (!f->is_in_domain()) continue;
                const auto [error, point] = Worst(f);
                if (error > maxError_) beyond.push_back(point);
            }
            if (beyond.empty()) break;
            ThrowIfStopped();
            std::sort(beyond.begin(), beyond.end());
            beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
            Vertex hint;
            for (const std::int64_t point : beyond) {
                hint = hint == Vertex() ? cdt_.insert(Position(point)) : cdt_.insert(Position(point), hint->face());
                SetLattice(hint, point);
            }
        }
        return Result();
    }

private:
    std::int64_t Column(std::int64_t point) const { return point % lattice_.columns; }
    std::int64_t Row(std::int64_t point) const { return point / lattice_.columns; }
    Kernel::Point_2 Position(std::int64_t point) const
    {
        return {static_cast<double>(Column(point)) * aspect_, static_cast<double>(Row(point))};
    }
    bool Square(std::int64_t column, std::int64_t row) const
    {
        return lattice_.Has(column, row) && lattice_.Has(column + 1, row) && lattice_.Has(column, row + 1) &&
               lattice_.Has(column + 1, row + 1);
    }
    void SetLattice(Vertex v, std::int64_t point) const
    {
        Place& p = v->info();
        p.id = point;
        p.column = static_cast<double>(Column(point));
        p.row = static_cast<double>(Row(point));
        p.z = lattice_.z[point];
    }

    // The greedy triangulation's points, and its boundary as constraints.
    void Start(const Tin& tin)
    {
        std::vector<Vertex> at(tin.vertices.size());
        Vertex hint;
        for (std::size_t i = 0; i < tin.vertices.size(); ++i) {
            const std::int64_t point = tin.vertices[i];
            at[i] = hint == Vertex() ? cdt_.insert(Position(point)) : cdt_.insert(Position(point), hint->face());
            SetLattice(at[i], point);
            hint = at[i];
        }
        const auto vertexOf = [&](std::int64_t point) {
            return at[static_cast<std::size_t>(std::lower_bound(tin.vertices.begin(), tin.vertices.end(), point) -
                                               tin.vertices.begin())];
        };
        std::vector<std::pair<std::int64_t, std::int64_t>> edges;
        edges.reserve(tin.triangles.size() * 3);
        for (const auto& t : tin.triangles)
            for (int i = 0; i < 3; ++i) edges.emplace_back(t[i], t[(i + 1) % 3]);
        std::sort(edges.begin(), edges.end());
        for (const auto& [a, b] : edges)
            if (!std::binary_search(edges.begin(), edges.end(), std::make_pair(b, a)))
                cdt_.insert_constraint(vertexOf(a), vertexOf(b));
    }

    // The faces on the surface: the constraints are the surface's whole
    // boundary, so each part they enclose is surface throughout or not at
    // all, and its largest face (whose centroid lies well inside it) tells.
    void MarkDomain()
    {
        ++round_;
        for (Face f : cdt_.all_face_handles()) f->set_in_domain(false);
        std::vector<Face> part;
        std::queue<Face> next;
        for (Face start : cdt_.finite_face_handles()) {
            if (start->info().round == round_) continue;
            part.clear();
            start->info().round = round_;
            next.push(start);
            Face largest = start;
            double largestArea = -1;
            while (!next.empty()) {
                const Face f = next.front();
                next.pop();
                part.push_back(f);
                const double area = Area(f);
                if (area > largestArea) largestArea = area, largest = f;
                for (int i = 0; i < 3; ++i) {
                    const Face n = f->neighbor(i);
                    if (f->is_constrained(i) || cdt_.is_infinite(n) || n->info().round == round_) continue;
                    n->info().round = round_;
                    next.push(n);
                }
            }
            double sx = 0, sy = 0;
            for (int i = 0; i < 3; ++i) {
                sx += largest->vertex(i)->info().column;
                sy += largest->vertex(i)->info().row;
            }
            const bool inside =
                Square(static_cast<std::int64_t>(std::floor(sx / 3)), static_cast<std::int64_t>(std::floor(sy / 3)));
            for (Face f : part) f->set_in_domain(inside);
        }
    }

    static double Area(Face f)
    {
        const Kernel::Point_2 &a = f->vertex(0)->point(), &b = f->vertex(1)->point(), &c = f->vertex(2)->point();
        return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    }

    // The places of the points the refinement made: a lattice point where
    // it lies on one, else an added point on the square of surface holding
    // it, at the square's bilinear height.
    void PlaceNewVertices()
    {
        for (Vertex v : cdt_.finite_vertex_handles()) {
            Place& p = v->info();
            if (p.id != UNSET) continue;
            const double column = Snap(v->point().x() / aspect_), row = Snap(v->point().y());
            if (column == std::floor(column) && row == std::floor(row)) {
                SetLattice(v, static_cast<std::int64_t>(row) * lattice_.columns + static_cast<std::int64_t>(column));
                continue;
            }
            p.id = ADDED;
            p.column = column;
            p.row = row;
            p.added = AddedAt(column, row);
            p.z = p.added.z;
        }
    }

    TinAddedPoint AddedAt(double column, double row) const
    {
        const std::int64_t c = static_cast<std::int64_t>(std::floor(column)), r = static_cast<std::int64_t>(std::floor(row));
        // On a lattice line, either square beside it may be the surface's.
        const bool onColumn = column == std::floor(column), onRow = row == std::floor(row);
        for (std::int64_t j = onRow ? r - 1 : r; j <= r; ++j)
            for (std::int64_t i = onColumn ? c - 1 : c; i <= c; ++i) {
                if (!Square(i, j)) continue;
                TinAddedPoint a;
                a.column = column;
                a.row = row;
                a.square = j * lattice_.columns + i;
                a.u = column - static_cast<double>(i);
                a.v = row - static_cast<double>(j);
                const double* z = lattice_.z + a.square;
                const double* above = z + lattice_.columns;
                a.z = (1 - a.v) * ((1 - a.u) * z[0] + a.u * z[1]) + a.v * ((1 - a.u) * above[0] + a.u * above[1]);
                return a;
            }
        throw std::logic_error("the refinement of the adaptive surface made a point off the surface");
    }

    // The lattice point of the closed face f farthest (vertically) from its
    // plane, its corners aside.
    std::pair<double, std::int64_t> Worst(Face f) const
    {
        const Place* p[3] = {&f->vertex(0)->info(), &f->vertex(1)->info(), &f->vertex(2)->info()};
        const Kernel::Point_2* q[3] = {&f->vertex(0)->point(), &f->vertex(1)->point(), &f->vertex(2)->point()};
        // The plane z = z0 - (nx (column - c0) + ny (row - r0)) / nz.
        const double ax = p[1]->column - p[0]->column, ay = p[1]->row - p[0]->row, az = p[1]->z - p[0]->z;
        const double bx = p[2]->column - p[0]->column, by = p[2]->row - p[0]->row, bz = p[2]->z - p[0]->z;
        const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
        const double c0 = std::min({p[0]->column, p[1]->column, p[2]->column});
        const double c1 = std::max({p[0]->column, p[1]->column, p[2]->column});
        const double r0 = std::min({p[0]->row, p[1]->row, p[2]->row});
        const double r1 = std::max({p[0]->row, p[1]->row, p[2]->row});
        std::pair<double, std::int64_t> worst{-1, -1};
        const auto orientation = Kernel().orientation_2_object();
        for (std::int64_t r = static_cast<std::int64_t>(std::ceil(r0)); r <= static_cast<std::int64_t>(std::floor(r1)); ++r)
            for (std::int64_t c = static_cast<std::int64_t>(std::ceil(c0)); c <= static_cast<std::int64_t>(std::floor(c1));
                 ++c) {
                const std::int64_t point = r * lattice_.columns + c;
                if (point == p[0]->id || point == p[1]->id || point == p[2]->id) continue;
                const Kernel::Point_2 at = Position(point);
                if (orientation(*q[0], *q[1], at) == CGAL::RIGHT_TURN || orientation(*q[1], *q[2], at) == CGAL::RIGHT_TURN ||
                    orientation(*q[2], *q[0], at) == CGAL::RIGHT_TURN)
                    continue;
                const double plane = p[0]->z - (nx * (static_cast<double>(c) - p[0]->column) +
                                                ny * (static_cast<double>(r) - p[0]->row)) /
                                                   nz;
                // A lattice point without a value (none lies on the surface)
                // compares false as NaN.
                const double error = std::fabs(lattice_.z[point] - plane);
                if (error > worst.first) worst = {error, point};
            }
        return worst;
    }

    RefinedTin Result()
    {
        RefinedTin result;
        const std::int64_t size = lattice_.columns * lattice_.rows;
        std::vector<Vertex> added;
        for (Vertex v : cdt_.finite_vertex_handles())
            if (v->info().id == ADDED) added.push_back(v);
        std::sort(added.begin(), added.end(), [](Vertex a, Vertex b) {
            return std::tie(a->info().row, a->info().column) < std::tie(b->info().row, b->info().column);
        });
        for (std::size_t k = 0; k < added.size(); ++k) {
            result.added.push_back(added[k]->info().added);
            added[k]->info().corner = size + static_cast<std::int64_t>(k);
        }
        const auto corner = [](Vertex v) { return v->info().id == ADDED ? v->info().corner : v->info().id; };
        result.smallestAngle = 180;
        for (Face f : cdt_.finite_face_handles()) {
            if (!f->is_in_domain()) continue;
            std::array<std::int64_t, 3> t = {corner(f->vertex(0)), corner(f->vertex(1)), corner(f->vertex(2))};
            std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
            result.triangles.push_back(t);
            result.worst = std::max(result.worst, Worst(f).first);
            result.smallestAngle = std::min(result.smallestAngle, SmallestAngle(f));
            for (int i = 0; i < 3; ++i)
                if (f->vertex(i)->info().id != ADDED) result.vertices.push_back(f->vertex(i)->info().id);
        }
        std::sort(result.triangles.begin(), result.triangles.end());
        std::sort(result.vertices.begin(), result.vertices.end());
        result.vertices.erase(std::unique(result.vertices.begin(), result.vertices.end()), result.vertices.end());
        return result;
    }

    static double SmallestAngle(Face f)
    {
        double smallest = 180;
        for (int i = 0; i < 3; ++i) {
            const Kernel::Point_2 &a = f->vertex(i)->point(), &b = f->vertex((i + 1) % 3)->point(),
                                  &c = f->vertex((i + 2) % 3)->point();
            const double ux = b.x() - a.x(), uy = b.y() - a.y(), vx = c.x() - a.x(), vy = c.y() - a.y();
            smallest = std::min(smallest, std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy) * 180 / PI);
        }
        return smallest;
    }

    const TinLattice& lattice_;
    double maxError_;
    double aspect_;
    double squaredSine_ = 0;
    Cdt cdt_;
    unsigned round_ = 0;
};

}  // namespace

RefinedTin RefineTin(const TinLattice& lattice, const Tin& tin, double maxError, double angle, double aspect)
{
    if (!(angle > 0) || angle > TIN_MOST_REFINED_ANGLE || !(aspect > 0))
        throw std::logic_error("the adaptive surface refined at an angle or cell shape out of range");
    return Refiner(lattice, maxError, angle, aspect).Run(tin);
}
