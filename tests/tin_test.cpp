// The adaptive surface's builder on synthetic lattices: smooth hills with a
// cliff, the same with holes of every shape (a disc, a notch from the edge,
// single cells, squares touching at a corner, an island in a hole, lone
// points, a strip one cell wide), and noise; each checked by locating every
// lattice point in the triangles (tin_check.hpp).
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <sstream>
#include <utility>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "job/job.hpp"
#include "base/job_error.hpp"
#include "base/run_stop.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"
#include "model/tin.hpp"
#include "model/tin_refine.hpp"
#include "tin_check.hpp"
#include "tin_lattices.hpp"

namespace {

void ExpectWithin(const Lattice& l, double e, const std::string& what)
{
    SCOPED_TRACE(what + " at E = " + std::to_string(e));
    const Tin tin = BuildTin(TinLattice{l.columns, l.rows, l.z.data()}, e);
    const TinCheck check = CheckTin(l.columns, l.rows, l.z, tin.triangles);
    ExpectCoveredWithin(check, e);
    EXPECT_LE(tin.worst, e);
    // The chosen points are those the triangles name.
    std::int64_t named = 0;
    for (std::int64_t v : tin.vertices) named += !std::isnan(l.z[static_cast<std::size_t>(v)]);
    EXPECT_EQ(named, static_cast<std::int64_t>(tin.vertices.size()));
}

// The lattices every builder test takes: smooth, with holes, and noise.
struct NamedLattice {
    const char* name;
    Lattice lattice;
};
std::vector<NamedLattice> TestLattices()
{
    return {{"hills", Hills(129, 97)}, {"hills with holes", WithHoles(Hills(129, 97))}, {"noise", Noise(40, 30)}};
}

TEST(Tin, EveryPointWithinTheBoundAndTheTrianglesCoverTheSurfaceExactly)
{
    const std::vector<NamedLattice> cases = TestLattices();
    for (const auto& c : cases)
        for (double e : {0.05, 0.5, 2.0, 50.0}) ExpectWithin(c.lattice, e, c.name);
}

// A lattice of 2^16 points or more is built in memory of its own (huge
// pages where the system gives them): the same properties, and on two
// threads at once the same triangles as on one.
TEST(Tin, LargeLatticesBuiltSideBySideKeepEveryProperty)
{
    const Lattice hills = WithHoles(Hills(640, 420));
    ASSERT_GE(hills.z.size(), std::size_t{1} << 18);
    ExpectWithin(hills, 1.0, "large hills with holes");
    const TinLattice h{hills.columns, hills.rows, hills.z.data()};
    const Tin fine = BuildTin(h, 1.0), coarse = BuildTin(h, 4.0);
    Tin first, second;
    std::thread a([&] { first = BuildTin(h, 1.0); }), b([&] { second = BuildTin(h, 4.0); });
    a.join();
    b.join();
    EXPECT_EQ(first.triangles, fine.triangles);
    EXPECT_EQ(second.triangles, coarse.triangles);
}

TEST(Tin, FewerTrianglesForALargerBoundAndNoneToSpareOnAPlane)
{
    const Lattice hills = Hills(129, 97);
    const TinLattice l{hills.columns, hills.rows, hills.z.data()};
    const std::size_t fine = BuildTin(l, 0.1).triangles.size(), coarse = BuildTin(l, 2).triangles.size();
    EXPECT_LT(coarse, fine);
    EXPECT_LT(fine, std::size_t{2 * 128 * 96} / 4);
    // A tilted plane needs no point but the four corners.
    Lattice plane{50, 40, std::vector<double>(2000)};
    for (std::int64_t r = 0; r < 40; ++r)
        for (std::int64_t c = 0; c < 50; ++c) plane.At(c, r) = 0.25 * static_cast<double>(c) - 0.5 * static_cast<double>(r);
    const Tin flat = BuildTin(TinLattice{50, 40, plane.z.data()}, 0.01);
    EXPECT_EQ(flat.triangles.size(), 2u);
    EXPECT_EQ(flat.vertices, (std::vector<std::int64_t>{0, 49, 39 * 50, 39 * 50 + 49}));
}

TEST(Tin, TheSameLatticeGivesTheSameTriangles)
{
    const Lattice l = WithHoles(Hills(129, 97));
    const TinLattice t{l.columns, l.rows, l.z.data()};
    const Tin a = BuildTin(t, 0.3), b = BuildTin(t, 0.3);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.vertices, b.vertices);
}

// Four corners of a lattice square lie on a circle, so both its diagonals
// are Delaunay: the heights choose. Two squares of 8 x 8 cells side by side,
// each made of two planes meeting along the diagonal asked for, need their
// six corners alone, whichever diagonals they take.
TEST(Tin, OfTwoDiagonalsOfASquareTheHeightsChoose)
{
    constexpr std::int64_t K = 8, COLUMNS = 2 * K + 1, ROWS = K + 1;
    for (int rising = 0; rising < 4; ++rising) {  // bit s: square s from its south-west corner to its north-east
        SCOPED_TRACE(rising);
        Lattice l{COLUMNS, ROWS, std::vector<double>(static_cast<std::size_t>(COLUMNS * ROWS))};
        // Corners 0 but (K, 0) at 10 and (K, K) at 30.
        for (std::int64_t r = 0; r < ROWS; ++r)
            for (std::int64_t c = 0; c < COLUMNS; ++c) {
                const int s = c < K ? 0 : 1;
                const double u = static_cast<double>(c - s * K) / K, v = static_cast<double>(r) / K;
                const double sw = s == 0 ? 0 : 10, se = s == 0 ? 10 : 0, nw = s == 0 ? 0 : 30, ne = s == 0 ? 30 : 0;
                if (rising >> s & 1) l.At(c, r) = u >= v ? sw + u * (se - sw) + v * (ne - se) : sw + v * (nw - sw) + u * (ne - nw);
                else l.At(c, r) = u + v <= 1 ? sw + u * (se - sw) + v * (nw - sw) : ne + (1 - u) * (nw - ne) + (1 - v) * (se - ne);
            }
        const Tin tin = BuildTin(TinLattice{COLUMNS, ROWS, l.z.data()}, 0.01);
        EXPECT_EQ(tin.vertices, (std::vector<std::int64_t>{0, K, 2 * K, K * COLUMNS, K * COLUMNS + K, K * COLUMNS + 2 * K}));
        ASSERT_EQ(tin.triangles.size(), 4u);
        for (int s = 0; s < 2; ++s) {
            // The diagonal asked for is an edge of the triangles.
            const std::int64_t a = rising >> s & 1 ? s * K : s * K + K, b = rising >> s & 1 ? K * COLUMNS + s * K + K : K * COLUMNS + s * K;
            const bool found = std::any_of(tin.triangles.begin(), tin.triangles.end(), [&](const std::array<std::int64_t, 3>& t) {
                return std::count(t.begin(), t.end(), a) == 1 && std::count(t.begin(), t.end(), b) == 1;
            });
            EXPECT_TRUE(found) << "square " << s;
        }
        ExpectWithin(l, 0.01, "two squares");
    }
}

// A bound below the rounding of a plane's height at its own corners (about
// 1e-10 m near 1000 m) still ends: a corner is never the worst point again.
TEST(Tin, ABoundBelowRoundingEnds)
{
    Lattice l = Hills(24, 24);
    for (double& z : l.z) z += 1000;
    const TinLattice t{l.columns, l.rows, l.z.data()};
    for (double e : {1e-11, 1e-14}) {
        SCOPED_TRACE(e);
        const Tin tin = BuildTin(t, e);
        const TinCheck check = CheckTin(l.columns, l.rows, l.z, tin.triangles);
        EXPECT_EQ(check.unlocated, 0);
        EXPECT_EQ(check.clockwise, 0);
        EXPECT_EQ(check.areaTwice, 2 * check.squares);
        EXPECT_LE(tin.vertices.size(), l.z.size());
    }
}

// A stop asked for (Ctrl-C) ends a long build instead of waiting for it.
TEST(Tin, AStopEndsTheBuild)
{
    const Lattice l = Noise(120, 100);
    const TinLattice t{l.columns, l.rows, l.z.data()};
    RequestStop(SIGINT);
    EXPECT_THROW(BuildTin(t, 0.001), RunStopped);
    ClearStop();
    EXPECT_GT(BuildTin(t, 0.001).vertices.size(), 4096u);
}

TEST(Tin, ALatticeWithoutASquareOfSurfaceHasNoTriangle)
{
    const std::vector<double> z = {1, NONE, 2, NONE, 3, NONE, 4, NONE, 5};
    const Tin tin = BuildTin(TinLattice{3, 3, z.data()}, 0.5);
    EXPECT_TRUE(tin.triangles.empty());
    EXPECT_TRUE(tin.vertices.empty());
}

// The bilinear height of the lattice at (column, row), from the four lattice
// points around it (those with a weight).
double Bilinear(const Lattice& l, double column, double row)
{
    const double c = std::min(std::floor(column), static_cast<double>(l.columns - 2));
    const double r = std::min(std::floor(row), static_cast<double>(l.rows - 2));
    const double u = column - c, v = row - r;
    const auto at = [&](double dc, double dr) {
        return l.z[static_cast<std::size_t>((r + dr) * static_cast<double>(l.columns) + c + dc)];
    };
    double h = 0;
    const double w[4] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
    const double dc[4] = {0, 1, 0, 1}, dr[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i)
        if (w[i] != 0) h += w[i] * at(dc[i], dr[i]);
    return h;
}

void ExpectShaped(const Lattice& l, double e, double angle, double aspect, const std::string& what)
{
    SCOPED_TRACE(what + " at E = " + std::to_string(e) + ", angle " + std::to_string(angle) + ", aspect " +
                 std::to_string(aspect));
    const TinLattice t{l.columns, l.rows, l.z.data()};
    const Tin tin = BuildTin(t, e);
    const RefinedTin refined = RefineTin(t, tin, e, angle, aspect);
    const std::int64_t size = l.columns * l.rows;
    std::vector<std::array<double, 3>> at(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i)
        at[static_cast<std::size_t>(i)] = {static_cast<double>(i % l.columns), static_cast<double>(i / l.columns),
                                           l.z[static_cast<std::size_t>(i)]};
    for (std::size_t k = 0; k < refined.added.size(); ++k) {
        const TinAddedPoint& a = refined.added[k];
        EXPECT_FALSE(a.column == std::floor(a.column) && a.row == std::floor(a.row)) << "added point on a lattice point";
        if (k > 0) {
            EXPECT_LT(std::make_pair(refined.added[k - 1].row, refined.added[k - 1].column), std::make_pair(a.row, a.column));
        }
        const double h = Bilinear(l, a.column, a.row);
        EXPECT_NEAR(a.z, h, 1e-9 * (1 + std::fabs(h)));
        at.push_back({a.column, a.row, h});
    }
    const TinShapeCheck check = CheckShapedTin(l.columns, l.rows, l.z, at, refined.triangles, aspect);
    EXPECT_GT(check.squares, 0);
    EXPECT_LE(check.worst, e);
    EXPECT_LE(refined.worst, e);
    EXPECT_GE(check.smallestAngle, angle - 1e-9);
    EXPECT_GE(refined.smallestAngle, angle - 1e-9);
    EXPECT_EQ(check.unlocated, 0);
    EXPECT_EQ(check.overNoValue, 0);
    EXPECT_EQ(check.clockwise, 0);
    EXPECT_EQ(check.outside, 0);
    EXPECT_EQ(check.doubledEdges, 0);
    EXPECT_EQ(check.offLattice, 0);
    EXPECT_NEAR(check.area, static_cast<double>(check.squares), 1e-6 * static_cast<double>(check.squares));
    for (std::int64_t v : refined.vertices) EXPECT_FALSE(std::isnan(l.z[static_cast<std::size_t>(v)]));
    if (std::getenv("TIN_SHAPE_FIGURES"))
        std::printf("%s E %g angle %g aspect %g: %zu -> %zu triangles, %zu added, smallest %.3f\n", what.c_str(), e, angle,
                    aspect, tin.triangles.size(), refined.triangles.size(), refined.added.size(), refined.smallestAngle);
}

// The lattice's boundary angles are right angles or wider, so every triangle
// takes the smallest angle asked for, up to the largest taken.
TEST(TinShape, EveryTriangleTakesTheAngleAndEveryPointStaysWithinTheBound)
{
    const std::vector<NamedLattice> cases = TestLattices();
    for (const auto& c : cases)
        for (double e : {0.5, 5.0})
            for (double angle : {10.0, 20.0, TIN_MOST_REFINED_ANGLE})
                for (double aspect : {1.0, 0.82}) ExpectShaped(c.lattice, e, angle, aspect, c.name);
}

TEST(TinShape, TheSameLatticeGivesTheSameTriangles)
{
    const Lattice l = WithHoles(Hills(129, 97));
    const TinLattice t{l.columns, l.rows, l.z.data()};
    const Tin tin = BuildTin(t, 0.3);
    const RefinedTin a = RefineTin(t, tin, 0.3, 20, 0.82), b = RefineTin(t, BuildTin(t, 0.3), 0.3, 20, 0.82);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_EQ(a.vertices, b.vertices);
    ASSERT_EQ(a.added.size(), b.added.size());
    for (std::size_t k = 0; k < a.added.size(); ++k) {
        EXPECT_EQ(a.added[k].column, b.added[k].column);
        EXPECT_EQ(a.added[k].row, b.added[k].row);
        EXPECT_EQ(a.added[k].z, b.added[k].z);
    }
    EXPECT_GT(a.added.size(), 0u);
}

}  // namespace

// The adaptive surface of whole runs: the real 5 m and 10 m files, and a
// synthetic block of four 10 m meshes with sea holes clipped around the
// corner where they meet; each checked from the text outputs alone (the
// quadrilaterals place the points on the lattice, the triangles file names
// them), by Gmsh's check and by meshio.
namespace {

struct RunTin {
    std::int64_t triangles = 0;
    TinCheck check;
    std::int64_t facingDown = 0;  // triangles clockwise in the plane's x and y
};

// The lattice of a finished job in dir, from its points and quadrilaterals:
// the points by number (from 1), each one's lattice index (-1 for none).
struct RunPoint {
    double x, y, value;
};
struct RunLattice {
    Lattice lattice;
    std::vector<RunPoint> points;
    std::vector<std::int64_t> at;
    // How many times a column step is as long as a row step in the plane.
    double Aspect() const
    {
        double across = 0, up = 0;
        std::int64_t acrossCount = 0, upCount = 0;
        std::vector<std::int64_t> numberAt(lattice.z.size(), 0);
        for (std::size_t n = 1; n < points.size(); ++n)
            if (at[n] >= 0) numberAt[static_cast<std::size_t>(at[n])] = static_cast<std::int64_t>(n);
        const auto step = [&](std::int64_t a, std::int64_t b) {
            const RunPoint &p = points[static_cast<std::size_t>(a)], &q = points[static_cast<std::size_t>(b)];
            return std::hypot(q.x - p.x, q.y - p.y);
        };
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(numberAt.size()); ++i) {
            const std::int64_t here = numberAt[static_cast<std::size_t>(i)];
            if (here == 0) continue;
            if (i % lattice.columns + 1 < lattice.columns && numberAt[static_cast<std::size_t>(i + 1)] != 0)
                across += step(here, numberAt[static_cast<std::size_t>(i + 1)]), ++acrossCount;
            if (i + lattice.columns < static_cast<std::int64_t>(numberAt.size()) &&
                numberAt[static_cast<std::size_t>(i + lattice.columns)] != 0)
                up += step(here, numberAt[static_cast<std::size_t>(i + lattice.columns)]), ++upCount;
        }
        return (across / static_cast<double>(acrossCount)) / (up / static_cast<double>(upCount));
    }
};

RunLattice LatticeOfRun(const TempDir& dir)
{
    RunLattice run;
    std::vector<RunPoint>& points = run.points;
    points.resize(1);
    for (const std::string& line : Lines(ReadFile(dir / "p.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::int64_t n;
        RunPoint p{};
        in >> n >> p.x >> p.y >> p.value;
        points.push_back(p);
    }
    std::vector<std::array<std::int64_t, 7>> quads;
    std::int64_t maxX = 0, maxY = 0;
    for (const std::string& line : Lines(ReadFile(dir / "q.txt"))) {
        std::istringstream in(line);
        std::array<std::int64_t, 7> q{};
        if (!(in >> q[0] >> q[1] >> q[2] >> q[3] >> q[4] >> q[5] >> q[6])) continue;
        quads.push_back(q);
        maxX = std::max(maxX, q[1]);
        maxY = std::max(maxY, q[2]);
    }
    const std::int64_t columns = maxX + 1, rows = maxY + 1;
    run.lattice = {columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows), NONE)};
    run.at.assign(points.size(), -1);
    for (const auto& q : quads) {
        const std::int64_t place[4][2] = {{q[1] - 1, q[2]}, {q[1] - 1, q[2] - 1}, {q[1], q[2] - 1}, {q[1], q[2]}};
        for (int i = 0; i < 4; ++i) {
            const std::int64_t index = place[i][1] * columns + place[i][0];
            run.at[static_cast<std::size_t>(q[3 + i])] = index;
            run.lattice.z[static_cast<std::size_t>(index)] = points[static_cast<std::size_t>(q[3 + i])].value / 10;
        }
    }
    return run;
}

// Checks the outputs of a finished job in dir (p.txt, q.txt, t.txt).
RunTin CheckRun(const TempDir& dir)
{
    const RunLattice lattice = LatticeOfRun(dir);
    const std::vector<RunPoint>& points = lattice.points;
    const std::vector<std::int64_t>& at = lattice.at;
    const std::int64_t columns = lattice.lattice.columns, rows = lattice.lattice.rows;
    const std::vector<double>& z = lattice.lattice.z;
    RunTin run;
    std::vector<std::array<std::int64_t, 3>> triangles;
    for (const std::string& line : Lines(ReadFile(dir / "t.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::int64_t n, v[3];
        in >> n >> v[0] >> v[1] >> v[2];
        EXPECT_EQ(n, ++run.triangles);
        std::array<std::int64_t, 3> t{};
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(at[static_cast<std::size_t>(v[i])], 0) << "point " << v[i] << " on no quadrilateral";
            t[i] = at[static_cast<std::size_t>(v[i])];
        }
        const RunPoint &a = points[static_cast<std::size_t>(v[0])], &b = points[static_cast<std::size_t>(v[1])],
                    &c = points[static_cast<std::size_t>(v[2])];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0) ++run.facingDown;
        triangles.push_back(t);
    }
    run.check = CheckTin(columns, rows, z, triangles);
    return run;
}

// A run's triangles cover its surface exactly, facing up, every cell within e.
void ExpectRunWithin(const RunTin& run, double e)
{
    EXPECT_GT(run.triangles, 0);
    ExpectCoveredWithin(run.check, e);
    EXPECT_EQ(run.facingDown, 0);
}

// Gmsh's check of a .msh, where Gmsh is installed: no warning.
void ExpectGmshClean(const std::string& msh)
{
    if (std::system("gmsh --version > /dev/null 2>&1") != 0) return;
    const RunResult check = RunProgram("/bin/sh", {"-c", "gmsh -check '" + msh + "' 2>&1"});
    EXPECT_EQ(check.status, 0) << check.out;
    std::string lower = check.out;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("warning"), std::string::npos) << check.out;
    EXPECT_EQ(lower.find("not connected"), std::string::npos) << check.out;
}

// The interpreter that reads meshes with meshio; empty (a failure where it
// is required) without one.
std::string MeshioPython()
{
    const std::string python = MESHIO_PYTHON;
    if (python.empty() || std::system(("'" + python + "' -c 'import meshio' 2>/dev/null").c_str()) != 0) {
        if (std::getenv("MESHJOIN_REQUIRE_MESHIO")) ADD_FAILURE() << "meshio is required";
        return {};
    }
    return python;
}

void ExpectReaders(const TempDir& dir, std::int64_t triangles)
{
    ExpectGmshClean(dir / "s.msh");
    const std::string python = MeshioPython();
    if (python.empty()) return;
    // One interpreter reads the four files: a line of triangles each.
    const RunResult r = RunProgram(python, {"-c",
                                            "import meshio,sys\n"
                                            "for f in sys.argv[1:]:\n"
                                            "    m = meshio.read(f)\n"
                                            "    print('triangles', sum(len(c.data) for c in m.cells if c.type == 'triangle'))\n",
                                            dir / "s.msh", dir / "s.vtu", dir / "s.stl", dir / "s.obj"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::int64_t read = 0;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("triangles ", 0) != 0) continue;
        EXPECT_EQ(line, "triangles " + std::to_string(triangles));
        ++read;
    }
    EXPECT_EQ(read, 4) << r.out;
}

std::string TinJob(const TempDir& dir, const std::string& meshLines, const std::string& refmesh, const std::string& settings)
{
    const std::string job = dir / "job.txt";
    WriteFile(job, meshLines + refmesh + "\n" + (dir / "p.txt") + "\n" + (dir / "q.txt") + "\n" + (dir / "c.txt") + "\n" +
                       settings + "output " + (dir / "s.msh") + "\noutput " + (dir / "s.vtu") + "\noutput " +
                       (dir / "s.stl") + "\noutput " + (dir / "s.obj") + "\noutput " + (dir / "t.txt") + "\n");
    return job;
}

TEST(TinRun, RealAndSyntheticFilesWithHolesStayWithinTheBound)
{
    TempDir synth;
    DemOptions options;
    options.seaLevel = 57400;  // a coast through the clipped block
    WriteDemBlockJob(synth.path(), 2, 2, "533945", DemJobKind::Xml10, options);
    std::string blockLines;
    for (const std::string& line : Lines(ReadFile(synth / "job.txt")))
        if (line.find(".xml") != std::string::npos) blockLines += line + "\n";
    const struct {
        const char* name;
        std::string meshLines, refmesh, settings;
        double e;
    } cases[] = {
        {"5 m", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "", 0.5},
        {"5 m coarse", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "coordinates plane\n", 3},
        {"10 m", std::string("1 1 1\n") + FGD_SAMPLE + " 1 1\n", "392676", "", 0.1},
        {"four meshes", "4 2 2\n" + blockLines, "533945", "region 35.7465 139.7455 35.7535 139.7545\n", 0.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string job = TinJob(dir, c.meshLines, c.refmesh, c.settings + "tin " + std::to_string(c.e) + "\n");
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        const RunTin run = CheckRun(dir);
        ExpectRunWithin(run, c.e);
        ExpectReaders(dir, run.triangles);
    }
}

// A run with a smallest angle, checked in the plane from the text outputs
// alone: the triangles file's corners are the points file's points and the
// added points of its second section.
struct ShapedRun {
    std::int64_t triangles = 0, added = 0, facingDown = 0;
    double smallestAngle = 180;  // degrees, in the plane
    double worst = 0;            // the largest vertical distance of a surface point from its triangle, m
    std::int64_t unlocated = 0;
};

// reach: how far outside a triangle a point may lie and be located in it,
// in the plane's unit.
ShapedRun CheckShapedRun(const TempDir& dir, double reach)
{
    struct Point {
        double x, y, metres;
    };
    std::vector<Point> points(1);  // numbers from 1
    for (const std::string& line : Lines(ReadFile(dir / "p.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::int64_t n;
        Point p{};
        in >> n >> p.x >> p.y >> p.metres;
        p.metres /= 10;
        points.push_back(p);
    }
    const std::int64_t pointCount = static_cast<std::int64_t>(points.size()) - 1;
    std::vector<bool> onSurface(points.size(), false);
    for (const std::string& line : Lines(ReadFile(dir / "q.txt"))) {
        std::istringstream in(line);
        std::int64_t q[7];
        if (!(in >> q[0] >> q[1] >> q[2] >> q[3] >> q[4] >> q[5] >> q[6])) continue;
        for (int i = 3; i < 7; ++i) onSurface[static_cast<std::size_t>(q[i])] = true;
    }
    ShapedRun run;
    std::vector<std::array<std::int64_t, 3>> triangles;
    bool addedSection = false;
    for (const std::string& line : Lines(ReadFile(dir / "t.txt"))) {
        if (line.rfind("# added point", 0) == 0) addedSection = true;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        if (addedSection) {
            std::int64_t n;
            Point p{};
            in >> n >> p.x >> p.y >> p.metres;
            EXPECT_EQ(n, pointCount + ++run.added);
            points.push_back(p);
            continue;
        }
        std::int64_t n;
        std::array<std::int64_t, 3> t{};
        in >> n >> t[0] >> t[1] >> t[2];
        EXPECT_EQ(n, ++run.triangles);
        triangles.push_back(t);
    }
    const double PI = 3.14159265358979323846;
    for (const auto& t : triangles) {
        for (std::int64_t v : t) EXPECT_LT(v, static_cast<std::int64_t>(points.size()));
        const Point* p[3] = {&points[static_cast<std::size_t>(t[0])], &points[static_cast<std::size_t>(t[1])],
                             &points[static_cast<std::size_t>(t[2])]};
        if ((p[1]->x - p[0]->x) * (p[2]->y - p[0]->y) - (p[1]->y - p[0]->y) * (p[2]->x - p[0]->x) <= 0) ++run.facingDown;
        for (int i = 0; i < 3; ++i) {
            const Point &o = *p[i], &u = *p[(i + 1) % 3], &v = *p[(i + 2) % 3];
            const double ux = u.x - o.x, uy = u.y - o.y, vx = v.x - o.x, vy = v.y - o.y;
            run.smallestAngle = std::min(run.smallestAngle, std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy) * 180 / PI);
        }
    }
    // Every surface point located in the plane's triangles (a plain search
    // over buckets of the triangles' boxes), within reach of a triangle: a
    // merged boundary edge is the chord of a lattice row that bends, a
    // fraction of a millimetre off the points along it.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (std::size_t n = 1; n < points.size(); ++n) {
        x0 = std::min(x0, points[n].x), x1 = std::max(x1, points[n].x);
        y0 = std::min(y0, points[n].y), y1 = std::max(y1, points[n].y);
    }
    constexpr int BUCKETS = 128;
    const auto bucket = [&](double v, double lo, double hi) {
        return std::clamp(static_cast<int>((v - lo) / (hi - lo + 1e-300) * BUCKETS), 0, BUCKETS - 1);
    };
    std::vector<std::vector<std::size_t>> buckets(BUCKETS * BUCKETS);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto& t = triangles[i];
        double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
        for (std::int64_t v : t) {
            const Point& p = points[static_cast<std::size_t>(v)];
            bx0 = std::min(bx0, p.x - reach), bx1 = std::max(bx1, p.x + reach);
            by0 = std::min(by0, p.y - reach), by1 = std::max(by1, p.y + reach);
        }
        for (int by = bucket(by0, y0, y1); by <= bucket(by1, y0, y1); ++by)
            for (int bx = bucket(bx0, x0, x1); bx <= bucket(bx1, x0, x1); ++bx)
                buckets[static_cast<std::size_t>(by * BUCKETS + bx)].push_back(i);
    }
    for (std::size_t n = 1; n <= static_cast<std::size_t>(pointCount); ++n) {
        if (!onSurface[n]) continue;
        const Point& q = points[n];
        bool located = false;
        for (std::size_t i : buckets[static_cast<std::size_t>(bucket(q.y, y0, y1) * BUCKETS + bucket(q.x, x0, x1))]) {
            const auto& t = triangles[i];
            const Point* p[3] = {&points[static_cast<std::size_t>(t[0])], &points[static_cast<std::size_t>(t[1])],
                                 &points[static_cast<std::size_t>(t[2])]};
            double w[3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                const Point &a = *p[(k + 1) % 3], &b = *p[(k + 2) % 3];
                w[k] = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
                if (w[k] < -reach * std::hypot(b.x - a.x, b.y - a.y)) inside = false;
            }
            if (!inside) continue;
            located = true;
            const double sum = w[0] + w[1] + w[2];
            run.worst = std::max(run.worst, std::fabs(q.metres - (w[0] * p[0]->metres + w[1] * p[1]->metres + w[2] * p[2]->metres) / sum));
        }
        run.unlocated += !located;
    }
    return run;
}

TEST(TinRun, ASmallestAngleHoldsInThePlaneAndTheBoundAtEveryPoint)
{
    const struct {
        const char* name;
        std::string meshLines, refmesh, settings;
        double e, angle, metre;  // metre: a metre in the plane's unit
    } cases[] = {
        {"5 m", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "", 0.5, 20, 1e-3},
        {"5 m in metres", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "coordinates plane\n", 2, 20.7, 1},
        {"10 m", std::string("1 1 1\n") + FGD_SAMPLE + " 1 1\n", "392676", "", 1, 15, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::ostringstream setting;
        setting << "tin " << c.e << " angle " << c.angle << "\n";
        const std::string job = TinJob(dir, c.meshLines, c.refmesh, c.settings + setting.str());
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        const ShapedRun run = CheckShapedRun(dir, 1e-3 * c.metre);
        if (std::getenv("TIN_SHAPE_FIGURES"))
            std::printf("%s: %lld triangles, %lld added, smallest angle %.4f, worst %.4f m\n", c.name,
                        static_cast<long long>(run.triangles), static_cast<long long>(run.added), run.smallestAngle, run.worst);
        EXPECT_GT(run.added, 0);
        EXPECT_EQ(run.facingDown, 0);
        EXPECT_EQ(run.unlocated, 0);
        // The lattice's rows and columns curve slightly in the plane: the
        // angles and distances there differ from the lattice's by a little.
        EXPECT_GE(run.smallestAngle, c.angle - 0.05);
        EXPECT_LE(run.worst, c.e * 1.01);
        ExpectReaders(dir, run.triangles);
        // On the lattice itself, the real file's refined triangles hold the
        // bound and the angle exactly.
        const RunLattice lattice = LatticeOfRun(dir);
        ExpectShaped(lattice.lattice, c.e, c.angle, lattice.Aspect(), c.name);
    }
}

// The prisms under the triangles, read back by meshio from the .msh and
// the .vtu: every prism of positive volume (its lower triangle
// counter-clockwise seen from above, its upper face above it, in meshio's
// order for both files), their volume the triangles' (from the .obj) times
// their mean height above the bottom, the top group exactly the triangles,
// and the groups' sizes.
TEST(TinRun, PrismsStandUnderTheTrianglesInTheLayersAndGroups)
{
    const struct {
        const char* name;
        std::string meshLines, refmesh, settings;
        double bottom;  // in the plane's unit
        int layers;
    } cases[] = {
        {"5 m", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "tin 1\nvolume -100 3 1.5\n", -0.1, 3},
        {"5 m with an angle, in metres", std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400",
         "coordinates plane\ntin 2 angle 20\nvolume 0 2\n", 0, 2},
        {"10 m", std::string("1 1 1\n") + FGD_SAMPLE + " 1 1\n", "392676", "tin 0.5\nvolume -200 1\n", -0.2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string job = TinJob(dir, c.meshLines, c.refmesh, c.settings);
        const RunResult r = RunInProcess(job);
        ASSERT_EQ(r.status, 0) << r.err;
        // The triangles: the triangles file's lines before its added points.
        std::int64_t triangles = 0;
        for (const std::string& line : Lines(ReadFile(dir / "t.txt"))) {
            if (line.rfind("# added point", 0) == 0) break;
            if (!line.empty() && line[0] != '#') ++triangles;
        }
        ExpectGmshClean(dir / "s.msh");
        const std::string python = MeshioPython();
        if (python.empty()) continue;
        const RunResult read = RunProgram(
            python, {"-c",
                     "import meshio, numpy as np, sys\n"
                     "bottom = float(sys.argv[1])\n"
                     "obj = meshio.read(sys.argv[2])\n"
                     "faces = obj.points[obj.cells_dict['triangle']]\n"
                     "def area(p): return np.cross(p[:, 1, :2] - p[:, 0, :2], p[:, 2, :2] - p[:, 0, :2]) / 2\n"
                     "expected = (area(faces) * (faces[:, :, 2].mean(axis=1) - bottom)).sum()\n"
                     "surface = sorted(tuple(sorted(map(tuple, t))) for t in faces)\n"
                     "for f in sys.argv[3:]:\n"
                     "    m = meshio.read(f)\n"
                     "    groups = m.cell_data['gmsh:physical'] if 'gmsh:physical' in m.cell_data else m.cell_data['group']\n"
                     "    count = {}\n"
                     "    wedges, top = [], []\n"
                     "    for cells, g in zip(m.cells, groups):\n"
                     "        g = np.asarray(g)\n"
                     "        for code in set(g.tolist()): count[code] = count.get(code, 0) + int((g == code).sum())\n"
                     "        if cells.type == 'wedge': wedges.append(cells.data)\n"
                     "        if cells.type == 'triangle': top.append(cells.data[g == 6])\n"
                     "    p = m.points[np.concatenate(wedges)]\n"
                     "    volume = area(p) * (p[:, 3:, 2] - p[:, :3, 2]).mean(axis=1)\n"
                     "    tops = sorted(tuple(sorted(map(tuple, t))) for t in m.points[np.concatenate(top)])\n"
                     "    print(f[-3:], len(p), int((volume <= 0).sum()), int(abs(volume.sum() - expected) <= 1e-9 * abs(expected)),\n"
                     "          int(tops == surface), count.get(6, 0), count.get(7, 0), count.get(8, 0))\n",
                     std::to_string(c.bottom), dir / "s.obj", dir / "s.msh", dir / "s.vtu"});
        ASSERT_EQ(read.status, 0) << read.err;
        const std::string t = std::to_string(triangles), prisms = std::to_string(triangles * c.layers);
        // format, prisms, prisms not of positive volume, the volume right,
        // the top the triangles, then the top, bottom and ground groups.
        std::string lines;
        for (const std::string& line : Lines(read.out))
            if (line.rfind("msh ", 0) == 0 || line.rfind("vtu ", 0) == 0) lines += line + "\n";
        EXPECT_EQ(lines, "msh " + prisms + " 0 1 1 " + t + " " + t + " " + prisms + "\nvtu " + prisms + " 0 1 1 " + t +
                                " " + t + " " + prisms + "\n");
    }
}

// A bottom above the surface is refused at the volume's line, nothing
// written.
TEST(TinRun, PrismsWithoutRoomAreRefused)
{
    TempDir dir;
    const std::string job =
        TinJob(dir, std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "tin 1\nvolume 10000 2\n");
    const RunResult r = RunInProcess(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(job + ":8: expected a volume BOTTOM below every point of the surface (the lowest is point ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(", found 'volume 10000 2'"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(dir / "p.txt"));
    EXPECT_FALSE(Exists(dir / "s.msh"));
}

// The first processor this process may run on.
int FirstProcessor()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

// The export runs on one processor, the run on all it is given.
TEST(TinRun, TheSameJobGivesTheSameBytesFromTheRunAndTheExport)
{
    for (const char* setting : {"tin 1\n", "tin 0.5 angle 20\n"}) {
        SCOPED_TRACE(setting);
        TempDir dir;
        const std::string job = TinJob(dir, std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", setting);
        ASSERT_EQ(RunInProcess(job).status, 0);
        std::string command = "taskset -c " + std::to_string(FirstProcessor()) + " '" + std::string(EXPORT_BINARY) + "' '" + job + "'";
        for (const char* name : {"e.msh", "e.vtu", "e.stl", "e.obj", "e.txt"}) command += " '" + (dir / name) + "'";
        const RunResult r = RunProgram("/bin/sh", {"-c", command + " 2>&1"});
        ASSERT_EQ(r.status, 0) << r.out;
        for (const auto& [run, exported] : {std::pair<const char*, const char*>{"s.msh", "e.msh"}, {"s.vtu", "e.vtu"},
                                            {"s.stl", "e.stl"}, {"s.obj", "e.obj"}, {"t.txt", "e.txt"}})
            EXPECT_TRUE(ReadFile(dir / run) == ReadFile(dir / exported)) << run;
    }
}

TEST(TinRun, RefusedSettings)
{
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"tin 0", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 20.7"},
        {"tin -1", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 20.7"},
        {"tin x", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 20.7"},
        {"tin 1 angle -1", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 20.7"},
        {"tin 1 slope 20", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 20.7"},
        {"tin 1 angle 20.8", "expected a tin angle of at most 20.7 degrees, the largest at which refinement is sure to end"},
        {"tin 1 angle 31", "expected a tin angle of at most 20.7 degrees, the largest at which refinement is sure to end"},
    };
    for (const auto& c : cases) {
        std::istringstream job(std::string("0 0 0\n533945\np.txt\nq.txt\nc.txt\n") + c.line + "\n");
        try {
            ReadJob(job, "job.txt");
            ADD_FAILURE() << c.line << " was taken";
        } catch (const JobError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("job.txt:6: ") + c.expected + ", found '" + c.line + "'");
        }
    }
    std::istringstream both("0 0 0\n533945\np.txt\nq.txt\nc.txt\ntin 1 angle 20\nvolume -100 2\n");
    const Job withVolume = ReadJob(both, "job.txt");
    EXPECT_EQ(withVolume.settings.tinAngle, 20);
    EXPECT_EQ(withVolume.settings.volumeLayers, 2);
    // A triangles file asks for the setting.
    TempDir dir;
    const std::string job = TinJob(dir, std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "");
    const RunResult r = RunInProcess(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(":11: expected a job with a tin setting for the triangles file, found '" + (dir / "t.txt") + "'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(Exists(dir / "p.txt"));
}

// The outputs of job (TinJob's) run in process on the first `workers`
// processors the test may use (the run's workers follow its affinity).
std::vector<std::string> RunOn(unsigned workers, const TempDir& dir, const std::string& job)
{
    cpu_set_t given, some;
    EXPECT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    CPU_ZERO(&some);
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < workers; ++cpu)
        if (CPU_ISSET(cpu, &given)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const RunResult r = RunInProcess(job);
    EXPECT_EQ(sched_setaffinity(0, sizeof given, &given), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> outputs;
    for (const char* name : {"s.msh", "s.vtu", "s.stl", "s.obj", "t.txt"}) outputs.push_back(ReadFile(dir / name));
    return outputs;
}

// A lattice of several tiles (two 10 m meshes clipped around their seam,
// with a coast through them: 1081 x 541 points, tiles of 1024 squares) is
// one surface within the bound across the line where the tiles meet, the
// same bytes on one worker or four.
TEST(TinRun, ALatticeOfSeveralTilesIsWithinTheBoundAndTheSameOnOneWorkerOrFour)
{
    TempDir synth;
    DemOptions options;
    options.seaLevel = 57400;
    WriteDemBlockJob(synth.path(), 2, 1, "533945", DemJobKind::Xml10, options);
    std::string blockLines;
    for (const std::string& line : Lines(ReadFile(synth / "job.txt")))
        if (line.find(".xml") != std::string::npos) blockLines += line + "\n";
    TempDir dir;
    const std::string job =
        TinJob(dir, "2 2 1\n" + blockLines, "533945", "region 35.68 139.64 35.74 139.76\ntin 1\n");
    const std::vector<std::string> one = RunOn(1, dir, job), four = RunOn(4, dir, job);
    for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(one[k] == four[k]) << "output " << k;
    const RunTin run = CheckRun(dir);
    ExpectRunWithin(run, 1.0);
    // The coast makes holes, and they cross the lines between tiles.
    EXPECT_NE(one[0].find("\"hole\""), std::string::npos);
    ExpectReaders(dir, run.triangles);
}

// Two 5 m meshes far apart: a lattice of 11250 x 7500 points, whose tiles
// without a point cost nothing.
TEST(TinRun, MeshesFarApartAreTriangulatedWhereTheyLie)
{
    TempDir far;
    DemOptions options;
    WriteFile(far / "a.xml", SyntheticDem("53394500", options));
    WriteFile(far / "b.xml", SyntheticDem("54400199", options));
    const std::string job =
        TinJob(far, "2 50 50\n" + (far / "a.xml") + " 1 1\n" + (far / "b.xml") + " 50 50\n", "53394500", "tin 1\n");
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    std::int64_t triangles = 0;
    for (const std::string& line : Lines(ReadFile(far / "t.txt"))) triangles += !line.empty() && line[0] != '#';
    EXPECT_GT(triangles, 0);
    ExpectReaders(far, triangles);

    // With a smallest angle the lattice is refined in one piece, which so
    // large a lattice is not: refused at the setting's line, nothing written.
    TempDir shaped;
    WriteFile(shaped / "a.xml", SyntheticDem("533945", options));
    WriteFile(shaped / "b.xml", SyntheticDem("544056", options));
    const std::string shapedJob = TinJob(shaped, "2 10 10\n" + (shaped / "a.xml") + " 1 1\n" + (shaped / "b.xml") + " 10 10\n",
                                         "533945", "tin 1 angle 20\n");
    const RunResult refused = RunInProcess(shapedJob);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, shapedJob + ":8: expected a surface of at most 4194304 lattice points for tin with an angle, "
                                       "found 11250 x 7500\n");
    EXPECT_FALSE(Exists(shaped / "p.txt"));
    EXPECT_FALSE(Exists(shaped / "s.msh"));
}

}  // namespace
