// The adaptive surface's builder on synthetic lattices: smooth hills with a
// cliff, the same with holes of every shape (a disc, a notch from the edge,
// single cells, squares touching at a corner, an island in a hole, lone
// points, a strip one cell wide), and noise; each checked by locating every
// lattice point in the triangles (tin_check.hpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <sstream>
#include <utility>
#include <limits>
#include <string>
#include <vector>

#include "job/job.hpp"
#include "base/job_error.hpp"
#include "base/run_stop.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"
#include "model/tin.hpp"
#include "tin_check.hpp"

namespace {

const double NONE = std::numeric_limits<double>::quiet_NaN();

struct Lattice {
    std::int64_t columns, rows;
    std::vector<double> z;
    double& At(std::int64_t c, std::int64_t r) { return z[static_cast<std::size_t>(r * columns + c)]; }
};

Lattice Hills(std::int64_t columns, std::int64_t rows)
{
    Lattice l{columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows))};
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
            const double x = static_cast<double>(c), y = static_cast<double>(r);
            double h = 40 * std::sin(x / 17.0) * std::cos(y / 23.0) + 0.3 * x;
            if (x > 0.6 * y + 30) h += 12;  // a cliff along a slanted line
            l.At(c, r) = h;
        }
    return l;
}

Lattice WithHoles(Lattice l)
{
    const std::int64_t X = l.columns, Y = l.rows;
    for (std::int64_t r = 0; r < Y; ++r)
        for (std::int64_t c = 0; c < X; ++c) {
            const double dx = static_cast<double>(c - X / 2), dy = static_cast<double>(r - Y / 2);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < 15 && d > 4) l.At(c, r) = NONE;            // a ring: a disc hole with an island
            if (c < 20 && r > Y - 12 && r < Y - 5) l.At(c, r) = NONE;  // a notch from the west edge
            if (c > X - 8 && r < 6 && (c + r) % 2 == 0) l.At(c, r) = NONE;  // single cells, corners touching
            if (r == 10 && c > 5 && c < 40) l.At(c, r) = NONE;  // a cut with a strip one cell wide beside it
            if (r == 12 && c > 5 && c < 40) l.At(c, r) = NONE;
        }
    l.At(5, 40) = NONE;  // a single missing cell
    // Lone points: a valued cell in a hole, and squares touching at a corner.
    l.At(X / 2 + 8, Y / 2) = 5;
    for (std::int64_t c = 60; c < 66; ++c)
        for (std::int64_t r = 20; r < 26; ++r)
            if ((c - 60 < 3) != (r - 20 < 3)) l.At(c, r) = NONE;
    return l;
}

Lattice Noise(std::int64_t columns, std::int64_t rows)
{
    Lattice l{columns, rows, std::vector<double>(static_cast<std::size_t>(columns * rows))};
    std::uint64_t s = 12345;
    for (double& v : l.z) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        v = static_cast<double>(s >> 40) / 16777216.0 * 10.0;
    }
    return l;
}

void ExpectWithin(const Lattice& l, double e, const std::string& what)
{
    SCOPED_TRACE(what + " at E = " + std::to_string(e));
    const Tin tin = BuildTin(TinLattice{l.columns, l.rows, l.z.data()}, e);
    const TinCheck check = CheckTin(l.columns, l.rows, l.z, tin.triangles);
    EXPECT_GT(check.squares, 0);
    EXPECT_LE(check.worst, e);
    EXPECT_LE(tin.worst, e);
    EXPECT_EQ(check.unlocated, 0);
    EXPECT_EQ(check.overNoValue, 0);
    EXPECT_EQ(check.clockwise, 0);
    EXPECT_EQ(check.outside, 0);
    EXPECT_EQ(check.doubledEdges, 0);
    EXPECT_EQ(check.areaTwice, 2 * check.squares);
    // The chosen points are those the triangles name.
    std::int64_t named = 0;
    for (std::int64_t v : tin.vertices) named += !std::isnan(l.z[static_cast<std::size_t>(v)]);
    EXPECT_EQ(named, static_cast<std::int64_t>(tin.vertices.size()));
}

TEST(Tin, EveryPointWithinTheBoundAndTheTrianglesCoverTheSurfaceExactly)
{
    const struct {
        const char* name;
        Lattice lattice;
    } cases[] = {
        {"hills", Hills(129, 97)},
        {"hills with holes", WithHoles(Hills(129, 97))},
        {"noise", Noise(40, 30)},
    };
    for (const auto& c : cases)
        for (double e : {0.05, 0.5, 2.0, 50.0}) ExpectWithin(c.lattice, e, c.name);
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

// Checks the outputs of a finished job in dir (p.txt, q.txt, t.txt).
RunTin CheckRun(const TempDir& dir)
{
    struct Point {
        double x, y, value;
    };
    std::vector<Point> points(1);  // numbers from 1
    for (const std::string& line : Lines(ReadFile(dir / "p.txt"))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::int64_t n;
        Point p{};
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
    std::vector<double> z(static_cast<std::size_t>(columns * rows), NONE);
    std::vector<std::int64_t> at(points.size(), -1);
    for (const auto& q : quads) {
        const std::int64_t place[4][2] = {{q[1] - 1, q[2]}, {q[1] - 1, q[2] - 1}, {q[1], q[2] - 1}, {q[1], q[2]}};
        for (int i = 0; i < 4; ++i) {
            const std::int64_t index = place[i][1] * columns + place[i][0];
            at[static_cast<std::size_t>(q[3 + i])] = index;
            z[static_cast<std::size_t>(index)] = points[static_cast<std::size_t>(q[3 + i])].value / 10;
        }
    }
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
        const Point &a = points[static_cast<std::size_t>(v[0])], &b = points[static_cast<std::size_t>(v[1])],
                    &c = points[static_cast<std::size_t>(v[2])];
        if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0) ++run.facingDown;
        triangles.push_back(t);
    }
    run.check = CheckTin(columns, rows, z, triangles);
    return run;
}

void ExpectReaders(const TempDir& dir, std::int64_t triangles)
{
    if (std::system("gmsh --version > /dev/null 2>&1") == 0) {
        const RunResult check = RunProgram("/bin/sh", {"-c", "gmsh -check '" + (dir / "s.msh") + "' 2>&1"});
        EXPECT_EQ(check.status, 0) << check.out;
        std::string lower = check.out;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("warning"), std::string::npos) << check.out;
        EXPECT_EQ(lower.find("not connected"), std::string::npos) << check.out;
    }
    const std::string python = MESHIO_PYTHON;
    if (python.empty() || std::system(("'" + python + "' -c 'import meshio' 2>/dev/null").c_str()) != 0) {
        if (std::getenv("MESHJOIN_REQUIRE_MESHIO")) ADD_FAILURE() << "meshio is required";
        return;
    }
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
        EXPECT_GT(run.triangles, 0);
        EXPECT_LE(run.check.worst, c.e);
        EXPECT_EQ(run.check.unlocated, 0);
        EXPECT_EQ(run.check.overNoValue, 0);
        EXPECT_EQ(run.check.clockwise, 0);
        EXPECT_EQ(run.check.outside, 0);
        EXPECT_EQ(run.check.doubledEdges, 0);
        EXPECT_EQ(run.check.areaTwice, 2 * run.check.squares);
        EXPECT_EQ(run.facingDown, 0);
        ExpectReaders(dir, run.triangles);
    }
}

TEST(TinRun, TheSameJobGivesTheSameBytesFromTheRunAndTheExport)
{
    TempDir dir;
    const std::string job = TinJob(dir, std::string("1 1 1\n") + FGD_SAMPLE5 + " 1 1\n", "52387400", "tin 1\n");
    ASSERT_EQ(RunInProcess(job).status, 0);
    const RunResult r =
        RunProgram(EXPORT_BINARY, {job, dir / "e.msh", dir / "e.vtu", dir / "e.stl", dir / "e.obj", dir / "e.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [run, exported] : {std::pair<const char*, const char*>{"s.msh", "e.msh"}, {"s.vtu", "e.vtu"},
                                        {"s.stl", "e.stl"}, {"s.obj", "e.obj"}, {"t.txt", "e.txt"}})
        EXPECT_TRUE(ReadFile(dir / run) == ReadFile(dir / exported)) << run;
}

TEST(TinRun, RefusedSettings)
{
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"tin 0", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 30"},
        {"tin -1", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 30"},
        {"tin x", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 30"},
        {"tin 1 angle 31", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 30"},
        {"tin 1 slope 20", "expected tin E [angle A] with E metres above 0 and A degrees from 0 to 30"},
        {"tin 1 angle 20", "expected tin E without an angle: the smallest angle is not yet refined"},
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
    std::istringstream twice("0 0 0\n533945\np.txt\nq.txt\nc.txt\ntin 1\nvolume -100 2\n");
    EXPECT_THROW(ReadJob(twice, "job.txt"), JobError);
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

// A lattice of several tiles (two 10 m meshes with a coast through them:
// 2250 x 750 points, tiles of 1024 squares) is one surface within the bound
// across the lines where tiles meet, the same bytes on one worker or four.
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
    const std::string job = TinJob(dir, "2 2 1\n" + blockLines, "533945", "tin 1\n");
    const std::vector<std::string> one = RunOn(1, dir, job), four = RunOn(4, dir, job);
    for (std::size_t k = 0; k < one.size(); ++k) EXPECT_TRUE(one[k] == four[k]) << "output " << k;
    const RunTin run = CheckRun(dir);
    EXPECT_GT(run.triangles, 0);
    EXPECT_LE(run.check.worst, 1.0);
    EXPECT_EQ(run.check.unlocated, 0);
    EXPECT_EQ(run.check.overNoValue, 0);
    EXPECT_EQ(run.check.clockwise, 0);
    EXPECT_EQ(run.check.outside, 0);
    EXPECT_EQ(run.check.doubledEdges, 0);
    EXPECT_EQ(run.check.areaTwice, 2 * run.check.squares);
    EXPECT_EQ(run.facingDown, 0);
    // The coast makes holes, and they cross the lines between tiles.
    EXPECT_NE(one[0].find("\"hole\""), std::string::npos);
    ExpectReaders(dir, run.triangles);
}

// Two meshes far apart: a lattice of 11250 x 7500 points, whose tiles
// without a point cost nothing.
TEST(TinRun, MeshesFarApartAreTriangulatedWhereTheyLie)
{
    TempDir far;
    DemOptions options;
    WriteFile(far / "a.xml", SyntheticDem("533945", options));
    WriteFile(far / "b.xml", SyntheticDem("544056", options));
    const std::string job =
        TinJob(far, "2 10 10\n" + (far / "a.xml") + " 1 1\n" + (far / "b.xml") + " 10 10\n", "533945", "tin 1\n");
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;
    std::int64_t triangles = 0;
    for (const std::string& line : Lines(ReadFile(far / "t.txt"))) triangles += !line.empty() && line[0] != '#';
    EXPECT_GT(triangles, 0);
    ExpectReaders(far, triangles);
}

}  // namespace
