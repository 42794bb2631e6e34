// The adaptive surface (tin.hpp): greedy insertion of the worst cell into a
// constrained Delaunay triangulation of the lattice's boundary (CGAL, exact
// predicates on whole lattice coordinates).
#include "model/tin.hpp"

#include "base/run_stop.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// The memory of one large build: its triangulation's faces and vertices,
// its queue and its copy of the values, bumped from chunks of anonymous
// memory aligned to 2 MB, which the kernel is asked to back with huge pages
// (MADV_HUGEPAGE; the machine's transparent huge pages may be on for asked
// regions only). The greedy insertion reaches across the faces, the queue and
// the lattice's rows at random, and with 4 KB pages most of those reaches
// also miss the address translation cache: on a 1025 x 1025 lattice the
// build takes a fifth less time so. Nothing is given back before the build
// ends, when every chunk is unmapped at once.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena()
    {
        for (const auto& [base, size] : chunks_) munmap(base, size);
    }

    void* Allocate(std::size_t bytes, std::size_t align)
    {
        std::size_t at = (used_ + align - 1) / align * align;
        if (chunks_.empty() || at + bytes > chunks_.back().second) {
            NewChunk(bytes);
            at = 0;
        }
        used_ = at + bytes;
        return static_cast<char*>(chunks_.back().first) + at;
    }
    bool Owns(const void* p) const
    {
        const char* c = static_cast<const char*>(p);
        for (const auto& [base, size] : chunks_)
            if (c >= static_cast<const char*>(base) && c < static_cast<const char*>(base) + size) return true;
        return false;
    }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20, CHUNK = std::size_t{32} << 20;
    // Address space only: a page takes memory when first written.
    void NewChunk(std::size_t bytes)
    {
        const std::size_t size = (std::max(bytes, CHUNK) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* mapped = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        char* const start = static_cast<char*>(mapped);
        char* const base = start + (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(start) % HUGE_PAGE) % HUGE_PAGE;
        if (base > start) munmap(start, static_cast<std::size_t>(base - start));
        if (base + size < start + size + HUGE_PAGE) munmap(base + size, static_cast<std::size_t>(start + size + HUGE_PAGE - (base + size)));
        madvise(base, size, MADV_HUGEPAGE);  // a hint: where refused, ordinary pages
        chunks_.emplace_back(base, size);
        used_ = 0;
    }

    std::vector<std::pair<void*, std::size_t>> chunks_;
    std::size_t used_ = 0;
};

// The arena of the build running on this thread, if any (a build runs on
// one thread from start to end).
thread_local Arena* currentArena = nullptr;

// Makes arena the thread's while it lives.
class ArenaScope {
public:
    explicit ArenaScope(Arena* arena) : previous_(currentArena) { currentArena = arena; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope() { currentArena = previous_; }

private:
    Arena* previous_;
};

// Takes memory from the thread's arena where there is one, else from the
// free store; memory of an arena is given back with it.
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() noexcept = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (currentArena == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(currentArena->Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept
    {
        if (currentArena == nullptr || !currentArena->Owns(p)) ::operator delete(p);
    }
    // What the standard allocator's traits ask of it directly.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    void destroy(U* p)
    {
        p->~U();
    }
    std::size_t max_size() const noexcept { return SIZE_MAX / sizeof(T); }
    template <typename U>
    bool operator==(const ArenaAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const ArenaAllocator<U>&) const noexcept
    {
        return false;
    }
};
template <typename T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
// A vertex's info: its lattice column and row, so that no scan divides an
// index to find them.
struct LatticePlace {
    std::int32_t column = 0, row = 0;
};
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<LatticePlace, Kernel>;
// A face's info: its place in the queue below, and the error of its worst
// point as last scanned (0 off the surface), and whether it lies on the
// surface.
constexpr std::uint32_t NONE = UINT32_MAX;
struct FaceState {
    std::uint32_t id = NONE;  // a new face has no number yet
    double error = 0;
    bool inside = false;  // on the surface
};
using FaceBase = CGAL::Constrained_triangulation_face_base_2<Kernel, CGAL::Triangulation_face_base_with_info_2<FaceState, Kernel>>;

}  // namespace

// The triangulation's faces and vertices, as its data structure stores them
// (its own Tds bound into each base), come from the build's arena: the data
// structure takes the standard allocator of its records and no other.
template <typename Tds2>
class std::allocator<CGAL::Constrained_triangulation_face_base_2<
    Kernel, CGAL::Triangulation_face_base_with_info_2<FaceState, Kernel, CGAL::Triangulation_face_base_2<Kernel, CGAL::Triangulation_ds_face_base_2<Tds2>>>>>
    : public ArenaAllocator<CGAL::Constrained_triangulation_face_base_2<
          Kernel, CGAL::Triangulation_face_base_with_info_2<FaceState, Kernel, CGAL::Triangulation_face_base_2<Kernel, CGAL::Triangulation_ds_face_base_2<Tds2>>>>> {
};
template <typename Tds2>
class std::allocator<CGAL::Triangulation_vertex_base_with_info_2<LatticePlace, Kernel, CGAL::Triangulation_vertex_base_2<Kernel, CGAL::Triangulation_ds_vertex_base_2<Tds2>>>>
    : public ArenaAllocator<
          CGAL::Triangulation_vertex_base_with_info_2<LatticePlace, Kernel, CGAL::Triangulation_vertex_base_2<Kernel, CGAL::Triangulation_ds_vertex_base_2<Tds2>>>> {
};

namespace {

using Tds = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Constraints meet only at their ends, and inserted points lie on lattice
// points: nothing needs a constructed intersection.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::No_constraint_intersection_requiring_constructions_tag>;
using Vertex = Cdt::Vertex_handle;
using Face = Cdt::Face_handle;
static_assert(std::is_base_of_v<ArenaAllocator<Tds::Face>, std::allocator<Tds::Face>> &&
                  std::is_base_of_v<ArenaAllocator<Tds::Vertex>, std::allocator<Tds::Vertex>>,
              "the triangulation's records come from the build's arena");

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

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
    std::size_t Held() const { return heap_.size() * sizeof(Entry) + faces_.size() * (sizeof(Face) + sizeof(std::uint32_t)); }
    // Room for faces numbers, in address space only where in an arena.
    void Reserve(std::size_t faces)
    {
        heap_.reserve(faces);
        faces_.reserve(faces);
        place_.reserve(faces);
    }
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

    ArenaVector<Entry> heap_;
    ArenaVector<Face> faces_;            // by number
    ArenaVector<std::uint32_t> place_;   // by number: the place in heap_, or NONE
};

class Builder {
public:
    // Points are inserted down to a nanometre below the bound (TinThreshold).
    Builder(const TinLattice& lattice, double maxError, const TinFixed& fixed, const std::function<void(std::size_t)>* held)
        : lattice_(lattice), maxError_(TinThreshold(maxError)), fixed_(fixed), held_(held),
          firstColumn_(fixed.west ? 1 : 0), lastColumn_(lattice.columns - (fixed.east ? 2 : 1)),
          firstRow_(fixed.south ? 1 : 0), lastRow_(lattice.rows - (fixed.north ? 2 : 1)),
          arena_(lattice.columns * lattice.rows >= ARENA_POINTS ? std::make_unique<Arena>() : nullptr), scope_(arena_.get())
    {
        if (!arena_) return;
        // The values where the faces are (a lattice's values are 8 bytes
        // a point; the copy costs a small part of one build), and on a large
        // lattice room for every face there can be: at most two a point and
        // the few of the start (address space only). On a smaller one the
        // queue grows as the faces do, next to them: a huge page of each
        // array of its own would cost more to clear than it saves.
        const std::size_t points = static_cast<std::size_t>(lattice.columns * lattice.rows);
        values_.assign(lattice.z, lattice.z + points);
        lattice_.z = values_.data();
        if (lattice.columns * lattice.rows >= RESERVE_POINTS) queue_.Reserve(2 * points + 16);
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
                if (held_ != nullptr) (*held_)(Held());
                untilCheck = STOP_CHECK_EVERY;
            }
            const Face f = queue_.WorstFace();
            const std::int64_t point = queue_.WorstPoint();
            queue_.Drop(f);
            const Vertex v = Insert(f, point);
            // The faces an insertion makes or flips are those around the
            // new point.
            Cdt::Face_circulator around = cdt_.incident_faces(v), end = around;
            do {
                if (!cdt_.is_infinite(around)) Evaluate(around);
            } while (++around != end);
            scanned_.clear();
        }
        if (held_ != nullptr) (*held_)(Held());
        Collect(tin);
        return tin;
    }

private:
    // About the bytes the build holds: its records as allocated, the
    // queue's arrays as filled, its values and squares.
    std::size_t Held() const
    {
        return cdt_.tds().faces().capacity() * sizeof(Tds::Face) + cdt_.tds().vertices().capacity() * sizeof(Tds::Vertex) +
               queue_.Held() + values_.size() * sizeof(double) + squares_.size() * sizeof(std::uint64_t);
    }

    // The triangles of the surface in ascending order, by their smallest
    // corner, and the points they name: vertex by vertex in the order of
    // their indices, the faces a vertex is the smallest corner of.
    void Collect(Tin& tin) const
    {
        std::vector<std::pair<std::int64_t, Vertex>> chosen;
        chosen.reserve(cdt_.number_of_vertices());
        for (Vertex v : cdt_.finite_vertex_handles()) chosen.emplace_back(Index(v), v);
        std::sort(chosen.begin(), chosen.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        tin.triangles.reserve(2 * chosen.size());
        std::vector<std::array<std::int64_t, 3>> around;
        for (const auto& [index, v] : chosen) {
            around.clear();
            bool named = false;
            Cdt::Face_circulator f = cdt_.incident_faces(v), end = f;
            do {
                if (cdt_.is_infinite(f) || !f->info().inside) continue;
                named = true;
                const int i = f->index(v);
                const std::int64_t next = Index(f->vertex(Cdt::ccw(i))), last = Index(f->vertex(Cdt::cw(i)));
                if (next < index || last < index) continue;
                around.push_back({index, next, last});
                tin.worst = std::max(tin.worst, f->info().error);
            } while (++f != end);
            if (named) tin.vertices.push_back(index);
            std::sort(around.begin(), around.end());
            tin.triangles.insert(tin.triangles.end(), around.begin(), around.end());
        }
    }

    std::int64_t Index(Vertex v) const { return std::int64_t{v->info().row} * lattice_.columns + v->info().column; }
    Vertex Place(Vertex v, std::int64_t point) const
    {
        v->info() = {static_cast<std::int32_t>(point % lattice_.columns), static_cast<std::int32_t>(point / lattice_.columns)};
        return v;
    }
    Kernel::Point_2 Position(std::int64_t point) const
    {
        return {static_cast<double>(point % lattice_.columns), static_cast<double>(point / lattice_.columns)};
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
            return Place(cdt_.insert(Position(point)), point);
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
            const std::int64_t c = point % lattice_.columns, r = point / lattice_.columns;
            if (!Square(c - 1, r - 1) && !Square(c, r - 1) && !Square(c - 1, r) && !Square(c, r)) continue;
            Place(cdt_.insert(Position(point)), point);
        }
    }

    // Inserts point, which lies in the closed face f and is none of its
    // corners, where it is known to be (no search), then restores the
    // Delaunay property around it by flips (Lawson): only edges opposite the
    // new point can have become illegal.
    Vertex Insert(Face f, std::int64_t point)
    {
        const std::int64_t x = point % lattice_.columns, y = point / lattice_.columns;
        Cdt::Locate_type where = Cdt::FACE;
        int edge = 0;
        for (int i = 0; i < 3; ++i) {
            const LatticePlace a = f->vertex(Cdt::ccw(i))->info(), b = f->vertex(Cdt::cw(i))->info();
            if ((b.column - a.column) * (y - a.row) - (b.row - a.row) * (x - a.column) == 0) {
                where = Cdt::EDGE;
                edge = i;
            }
        }
        const Vertex v = Place(cdt_.Cdt::Ctr::insert(Position(point), where, f, edge), point);
        Cdt::Face_circulator around = cdt_.incident_faces(v), end = around;
        do {
            flips_.emplace_back(around, around->index(v));
        } while (++around != end);
        while (!flips_.empty()) {
            auto [g, i] = flips_.back();
            flips_.pop_back();
            if (g->is_constrained(i) || cdt_.is_infinite(g)) continue;
            const Face n = g->neighbor(i);
            if (cdt_.is_infinite(n)) continue;
            const int side = InCircle(g, n->vertex(cdt_.mirror_index(g, i))->info());
            if (side < 0) continue;
            if (side == 0) {
                // Four points on a circle: either diagonal is Delaunay; the
                // one whose two triangles lie closer to the lattice is kept,
                // and the scans that told are kept for the faces.
                if (!Inside(g) || !Inside(n)) continue;
                const LatticePlace p = v->info(), a = g->vertex(Cdt::ccw(i))->info(), b = g->vertex(Cdt::cw(i))->info(),
                                   q = n->vertex(cdt_.mirror_index(g, i))->info();
                const Candidate now = Scan(p, a, b), left = Scan(p, a, q), right = Scan(p, q, b);
                if (!(std::max(left.error, right.error) < std::max(now.error, n->info().error))) {
                    scanned_.emplace_back(g, now);
                    continue;
                }
                Flip(g, i);
                scanned_.emplace_back(g, left);
                scanned_.emplace_back(n, right);
            } else
                Flip(g, i);
            flips_.emplace_back(g, i);
            flips_.emplace_back(n, n->index(v));
        }
        return v;
    }

    // Flips the edge opposite corner i of face f (v) and its neighbour n
    // (corner q opposite): f keeps v at i and n gets it, f's corner cw(i)
    // becoming q and n's corner cw(q's) becoming v. The constrained edges of
    // the pair move with the corners (the constraint flags are the faces'
    // own, edge by edge), so the faces around are not touched; a scan kept
    // for either face is no longer its own.
    void Flip(Face f, int i)
    {
        const Face n = f->neighbor(i);
        const int ni = cdt_.mirror_index(f, i);
        const bool vb = f->is_constrained(Cdt::ccw(i)), qa = n->is_constrained(Cdt::ccw(ni));
        cdt_.tds().flip(f, i);
        f->set_constraint(i, qa);
        f->set_constraint(Cdt::ccw(i), false);
        n->set_constraint(ni, vb);
        n->set_constraint(Cdt::ccw(ni), false);
        scanned_.erase(std::remove_if(scanned_.begin(), scanned_.end(),
                                      [&](const std::pair<Face, Candidate>& s) { return s.first == f || s.first == n; }),
                       scanned_.end());
    }

    // 1 where d lies inside the circle through the corners of face f
    // (counter-clockwise), 0 on it, -1 outside: exact on lattice coordinates, the products in
    // 128 bits (coordinates below 2^26 give at most 2^112).
    static int InCircle(Face f, LatticePlace d)
    {
        __extension__ typedef __int128 Wide;
        std::int64_t dx[3], dy[3], lift[3];
        for (int i = 0; i < 3; ++i) {
            const LatticePlace p = f->vertex(i)->info();
            dx[i] = std::int64_t{p.column} - d.column;
            dy[i] = std::int64_t{p.row} - d.row;
            lift[i] = dx[i] * dx[i] + dy[i] * dy[i];
        }
        const Wide det = Wide{lift[0]} * (dx[1] * dy[2] - dy[1] * dx[2]) + Wide{lift[1]} * (dx[2] * dy[0] - dy[2] * dx[0]) +
                         Wide{lift[2]} * (dx[0] * dy[1] - dy[0] * dx[1]);
        return det > 0 ? 1 : det < 0 ? -1 : 0;
    }

    // Whether finite face f lies on the surface: no face crosses the
    // boundary, so the square holding any point inside it tells, and its
    // centroid is one.
    bool Inside(Face f) const
    {
        std::int64_t sx = 0, sy = 0;
        for (int i = 0; i < 3; ++i) {
            sx += f->vertex(i)->info().column;
            sy += f->vertex(i)->info().row;
        }
        return Square(FloorDiv(sx, 3), FloorDiv(sy, 3));
    }

    // The lattice point of the closed face f farthest from its plane, but
    // its corners.
    Candidate Scan(Face f) const { return Scan(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()); }
    // The same for the triangle of corners c0, c1, c2, counter-clockwise:
    // its rows rasterised by whole edge functions stepped from row to row.
    Candidate Scan(LatticePlace c0, LatticePlace c1, LatticePlace c2) const
    {
        const std::int64_t px[3] = {c0.column, c1.column, c2.column}, py[3] = {c0.row, c1.row, c2.row};
        double pz[3];
        // Twice the area; a triangle of area 1/2 holds no lattice point but
        // its corners (Pick).
        const std::int64_t twiceArea = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
        if (twiceArea == 1) return {};
        for (int i = 0; i < 3; ++i) pz[i] = lattice_.z[py[i] * lattice_.columns + px[i]];
        // No point of a shared line is a candidate (TinFixed).
        const std::int64_t y0 = std::max(firstRow_, std::min({py[0], py[1], py[2]})),
                           y1 = std::min(lastRow_, std::max({py[0], py[1], py[2]}));
        // Each edge (i to i + 1, the face on its left) that rises bounds a
        // row's span from above, one that falls from below, at x + q and
        // x - q: q = floor(n / d) with n = dx (y - py[i]) and d = |dy|, kept
        // as a whole quotient and a remainder from row to row. A triangle
        // has one or two of each.
        struct Edge {
            std::int64_t x, q, r, stepQ, stepR, d;
            void Next()
            {
                q += stepQ;
                r += stepR;
                if (r >= d) {
                    r -= d;
                    ++q;
                }
            }
        } upper[2], lower[2];
        int uppers = 0, lowers = 0;
        for (int i = 0; i < 3; ++i) {
            const int j = i == 2 ? 0 : i + 1;
            const std::int64_t dx = px[j] - px[i], dy = py[j] - py[i];
            if (dy == 0) continue;
            Edge e;
            e.x = px[i];
            e.d = dy > 0 ? dy : -dy;
            // Most edges of a fine surface start on the lowest row, or rise
            // by one row: no division.
            const std::int64_t n = dx * (y0 - py[i]);
            e.q = n == 0 ? 0 : e.d == 1 ? n : FloorDiv(n, e.d);
            e.r = n - e.q * e.d;
            e.stepQ = e.d == 1 ? dx : FloorDiv(dx, e.d);
            e.stepR = dx - e.stepQ * e.d;
            (dy > 0 ? upper[uppers++] : lower[lowers++]) = e;
        }
        // The plane: z = pz[0] + a (x - px[0]) + b (y - py[0]).
        const double area = static_cast<double>(twiceArea);
        const double z1 = pz[1] - pz[0], z2 = pz[2] - pz[0];
        const double a = (z1 * static_cast<double>(py[2] - py[0]) - z2 * static_cast<double>(py[1] - py[0])) / area;
        const double b = (z2 * static_cast<double>(px[1] - px[0]) - z1 * static_cast<double>(px[2] - px[0])) / area;
        double worst = -1;
        std::int64_t worstPoint = -1;
        for (std::int64_t y = y0; y <= y1; ++y) {
            std::int64_t hi = upper[0].x + upper[0].q, lo = lower[0].x - lower[0].q;
            upper[0].Next();
            lower[0].Next();
            if (uppers == 2) {
                hi = std::min(hi, upper[1].x + upper[1].q);
                upper[1].Next();
            }
            if (lowers == 2) {
                lo = std::max(lo, lower[1].x - lower[1].q);
                lower[1].Next();
            }
            // A corner lies on the face's plane; rounding may put it a
            // fraction of a nanometre off, which must not make it the worst
            // point (inserting it again would change nothing, for ever). A
            // corner on a row is an end of its span.
            for (int i = 0; i < 3; ++i)
                if (py[i] == y) {
                    if (px[i] == lo) ++lo;
                    else if (px[i] == hi) --hi;
                }
            lo = std::max(lo, firstColumn_);
            hi = std::min(hi, lastColumn_);
            const double* row = lattice_.z + y * lattice_.columns;
            const double base = pz[0] + b * static_cast<double>(y - py[0]);
            for (std::int64_t x = lo; x <= hi; ++x) {
                const double error = std::fabs(row[x] - (base + a * static_cast<double>(x - px[0])));
                if (error > worst) {
                    worst = error;
                    worstPoint = y * lattice_.columns + x;
                }
            }
        }
        return {worst, worstPoint};
    }

    // Queues face f's worst point where the face is surface and the point
    // is beyond the bound.
    void Evaluate(Face f)
    {
        f->info().inside = Inside(f);
        Candidate c{0, -1};
        if (f->info().inside) {
            auto kept = std::find_if(scanned_.begin(), scanned_.end(), [&](const std::pair<Face, Candidate>& s) { return s.first == f; });
            c = kept != scanned_.end() ? kept->second : Scan(f);
        }
        f->info().error = c.error;
        if (c.error > maxError_) queue_.Set(f, c.error, c.point);
        else queue_.Drop(f);
    }

    // Lattices of this many points and more are built in an arena (a 257 x
    // 257 lattice at E = 0.1 in a tenth less time), and from RESERVE_POINTS
    // on the queue's room is taken at once.
    static constexpr std::int64_t ARENA_POINTS = std::int64_t{1} << 16, RESERVE_POINTS = std::int64_t{1} << 18;

    TinLattice lattice_;  // its values those of the arena where there is one
    double maxError_;
    const TinFixed& fixed_;
    const std::function<void(std::size_t)>* held_;
    std::int64_t firstColumn_, lastColumn_, firstRow_, lastRow_;  // where candidates lie
    // Declared before everything it holds, so that it outlives them.
    std::unique_ptr<Arena> arena_;
    ArenaScope scope_;
    ArenaVector<double> values_;
    Cdt cdt_;
    Queue queue_;
    ArenaVector<std::uint64_t> squares_;
    std::vector<Cdt::Edge> flips_;  // edges opposite a new point, to test
    std::vector<std::pair<Face, Candidate>> scanned_;  // faces around it already scanned
};

}  // namespace

double TinThreshold(double maxError) { return std::max(maxError - 1e-9, maxError / 2); }

Tin BuildTin(const TinLattice& lattice, double maxError) { return BuildTin(lattice, maxError, TinFixed{}); }

Tin BuildTin(const TinLattice& lattice, double maxError, const TinFixed& fixed)
{
    return Builder(lattice, maxError, fixed, nullptr).Run();
}

Tin BuildTin(const TinLattice& lattice, double maxError, const TinFixed& fixed, const std::function<void(std::size_t bytes)>& held)
{
    return Builder(lattice, maxError, fixed, &held).Run();
}
