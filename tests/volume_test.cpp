// The volume under the surface (volume setting): its setting's range, and
// the .msh and .vtu it writes checked by their invariants, read back by our
// own reading of the .msh, by meshio and by Gmsh where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "job/job.hpp"
#include "base/job_error.hpp"
#include "test_support.hpp"
#include "model/volume_layers.hpp"

namespace {

// A job of meshes at (m, n) on a 2 x 2 arrangement, the settings appended.
std::string WriteJob(const TempDir& dir, const std::vector<std::pair<int, int>>& at, const std::string& settings,
                     const std::vector<std::pair<int, int>>& noData = {})
{
    // Indexed [m - 1][n - 1], so m and n must each be 1 or 2: (2, 1) takes 533946 and (1, 2) takes
    // 533955.
    const char* const codes[2][2] = {{"533945", "533955"}, {"533946", "533956"}};
    std::vector<std::string> lines;
    for (const auto& [m, n] : at) {
        std::string text = SyntheticMesh(codes[m - 1][n - 1], {Pattern::Hills});
        // Cells given no value (-9999, with the nodata setting): record r,
        // column c from the north-west.
        if (m == 1 && n == 1) {
            std::vector<std::string> rows = Lines(text);
            // A record is 9 characters followed by values 5 characters wide, so column 90 starts
            // at 9 + 5 * 90 = 459. "-9999" is itself 5 characters, so the values after it stay in
            // their columns. r indexes the lines of the text from 0, its first line included.
            for (const auto& [r, c] : noData) rows[static_cast<std::size_t>(r)].replace(9 + 5 * static_cast<std::size_t>(c), 5, "-9999");
            text.clear();
            for (const std::string& row : rows) text += row + "\n";
        }
        const std::string path = dir / (std::string(codes[m - 1][n - 1]) + ".mesh");
        WriteFile(path, text);
        lines.push_back(path + " " + std::to_string(m) + " " + std::to_string(n));
    }
    const std::string job = dir / "job.txt";
    // The settings follow the lines of JobText directly, so their line numbers depend on how many
    // meshes are listed. The tests below that expect a line number in a message rely on this.
    WriteFile(job, JobText(lines, 2, 2, "533945", dir) + settings);
    return job;
}

// What our own reading of a volume .msh finds.
struct Msh {
    std::map<int, std::string> names;              // physical tag to name (dimension 3 and 2)
    std::map<std::int64_t, std::array<double, 3>> nodes;
    // Nodes in the order of the file, which Measure needs: 0 to 3 go round one face and 4 to 7 lie
    // opposite them, 4 across from 0.
    std::vector<std::array<std::int64_t, 8>> hexahedra;
    std::vector<std::pair<int, std::array<std::int64_t, 4>>> faces;  // group tag and nodes
};

// Goes through the file word by word and acts on the section names it knows; other words, such as
// the end markers, are passed over. $Entities has to come before $Elements, because a face finds
// its group through the surface it belongs to. A file that cannot be opened gives an empty Msh,
// which the counts in the test then reject.
Msh ReadMsh(const std::string& path)
{
    std::ifstream in(path);
    Msh msh;
    std::string word;
    std::map<int, int> surfaceGroup;  // surface entity to its physical tag
    while (in >> word) {
        if (word == "$PhysicalNames") {
            int count = 0;
            in >> count;
            for (int i = 0; i < count; ++i) {
                int dim = 0, tag = 0;
                std::string name;
                in >> dim >> tag >> name;
                // Takes off the quotes round the name. Reading by >> stops at white space, so this
                // works for names of one word, as the groups here are.
                msh.names[tag] = name.substr(1, name.size() - 2);
            }
        } else if (word == "$Entities") {
            // The records of points and curves are not read, so both counts must be 0; otherwise
            // the first of their records would be taken for a surface.
            int points = 0, curves = 0, surfaces = 0, volumes = 0;
            in >> points >> curves >> surfaces >> volumes;
            for (int i = 0; i < surfaces + volumes; ++i) {
                // Each record is taken to have exactly one physical tag. The tags of bounding
                // entities are not read either: after the last record the outer loop passes over
                // them as unknown words, but after an earlier one they would put the reading out
                // of step.
                int tag = 0, physicals = 0, physical = 0, bounding = 0;
                double box[6];
                in >> tag;
                for (double& b : box) in >> b;
                in >> physicals >> physical >> bounding;
                // Surfaces come before volumes, and a volume may carry the same tag as a surface,
                // so storing volumes too could overwrite a surface's group.
                if (i < surfaces) surfaceGroup[tag] = physical;
            }
        } else if (word == "$Nodes") {
            std::int64_t blocks = 0, total = 0, lo = 0, hi = 0;
            in >> blocks >> total >> lo >> hi;
            for (std::int64_t b = 0; b < blocks; ++b) {
                std::int64_t dim = 0, entity = 0, parametric = 0, count = 0;
                in >> dim >> entity >> parametric >> count;
                // A block lists the tags of all its nodes first and their coordinates after, in
                // the same order, so the tags are kept until the coordinates are reached.
                std::vector<std::int64_t> tags(static_cast<std::size_t>(count));
                for (std::int64_t& t : tags) in >> t;
                for (const std::int64_t t : tags) {
                    // A tag given twice overwrites the first node and leaves the map smaller,
                    // which the count of nodes in the test would show.
                    std::array<double, 3>& x = msh.nodes[t];
                    in >> x[0] >> x[1] >> x[2];
                }
            }
        } else if (word == "$Elements") {
            std::int64_t blocks = 0, total = 0, lo = 0, hi = 0;
            in >> blocks >> total >> lo >> hi;
            for (std::int64_t b = 0; b < blocks; ++b) {
                std::int64_t dim = 0, entity = 0, type = 0, count = 0, tag = 0;
                in >> dim >> entity >> type >> count;
                for (std::int64_t e = 0; e < count; ++e) {
                    in >> tag;
                    // Type 5 is Gmsh's hexahedron of 8 nodes. Whatever else occurs is read as 4
                    // nodes, so the file may hold only quadrangles besides; another type would
                    // shift the numbers that follow.
                    if (type == 5) {
                        std::array<std::int64_t, 8> n{};
                        for (std::int64_t& v : n) in >> v;
                        msh.hexahedra.push_back(n);
                    } else {
                        std::array<std::int64_t, 4> n{};
                        for (std::int64_t& v : n) in >> v;
                        // at() throws if the block names a surface that $Entities did not list, so
                        // a face without a group cannot pass unnoticed.
                        msh.faces.push_back({surfaceGroup.at(static_cast<int>(entity)), n});
                    }
                }
            }
        }
    }
    return msh;
}

using Vec = std::array<double, 3>;
Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
// a · (b × c): six times the signed volume of the tetrahedron spanned by the three edges, positive
// when they are right-handed. Swapping two arguments changes the sign.
double Triple(const Vec& a, const Vec& b, const Vec& c)
{
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// The hexahedron's volume from six tetrahedra about its diagonal 0-6, and
// its least corner Jacobian (the triple product of the three edges leaving
// each corner, in the order that makes it positive for a right-handed
// hexahedron).
void Measure(const Msh& msh, const std::array<std::int64_t, 8>& hex, double& volume, double& leastJacobian)
{
    Vec p[8];
    for (int i = 0; i < 8; ++i) p[i] = msh.nodes.at(hex[static_cast<std::size_t>(i)]);
    // The six share the diagonal 0-6, and their other two corners go round the remaining nodes 1,
    // 2, 3, 7, 4, 5 and back to 1. In a unit cube each has a triple product of 1, so the six
    // volumes of 1/6 add up to 1. The faces 0-3 and 4-7 are cut along 0-2 and 4-6.
    static const int tets[6][4] = {{0, 1, 2, 6}, {0, 2, 3, 6}, {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}, {0, 5, 1, 6}};
    volume = 0;
    for (const auto& t : tets) volume += Triple(Sub(p[t[1]], p[t[0]]), Sub(p[t[2]], p[t[0]]), Sub(p[t[3]], p[t[0]])) / 6;
    // Corner: its neighbours along the three edges, right-handed.
    static const int corner[8][3] = {{1, 3, 4}, {2, 0, 5}, {3, 1, 6}, {0, 2, 7},
                                     {7, 5, 0}, {4, 6, 1}, {5, 7, 2}, {6, 4, 3}};
    // A folded corner can hide in a positive volume, where the other tetrahedra outweigh a
    // negative one, so the least of the eight corners is reported separately.
    leastJacobian = INFINITY;
    for (int i = 0; i < 8; ++i)
        leastJacobian = std::min(leastJacobian, Triple(Sub(p[corner[i][0]], p[i]), Sub(p[corner[i][1]], p[i]),
                                                       Sub(p[corner[i][2]], p[i])));
}

// Makes a key for a face that depends neither on the corner it starts from nor on its direction:
// {4, 1, 3, 2} and {2, 3, 1, 4} both become {1, 2, 3, 4}. Two hexahedra list the face between them
// in different orders, and only such a key makes them match.
std::array<std::int64_t, 4> Sorted(std::array<std::int64_t, 4> face)
{
    std::sort(face.begin(), face.end());
    return face;
}

struct SurfaceText {
    std::map<std::int64_t, Vec> points;  // km, z the elevation in km
    std::vector<std::array<std::int64_t, 4>> quads;
};

// Reads the text outputs of a run already made in dir, skipping blank lines and those starting
// with #. This is the surface against which the volume is checked, so it must come from the same
// run as the .msh.
SurfaceText ReadSurface(const TempDir& dir)
{
    SurfaceText s;
    std::istringstream points(ReadFile(dir / "points.txt")), quads(ReadFile(dir / "quads.txt"));
    std::string line;
    for (int i = 0; std::getline(points, line); ++i) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::int64_t n = 0;
        Vec v{};
        row >> n >> v[0] >> v[1] >> v[2];
        // points.txt gives elevations in tenths of a metre: 4600 is 460 m, hence 0.46 km.
        v[2] /= 10000;
        s.points[n] = v;
    }
    while (std::getline(quads, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        std::int64_t n = 0, gx = 0, gy = 0;
        std::array<std::int64_t, 4> c{};
        // gx and gy are read only to reach the four corners, which are point numbers as in
        // points.txt.
        row >> n >> gx >> gy >> c[0] >> c[1] >> c[2] >> c[3];
        s.quads.push_back(c);
    }
    return s;
}

const char* const PYTHON = "/usr/bin/python3";

// True only if the command runs and exits with 0. A program that is not installed makes the shell
// return another status, so the check that depends on it is left out instead of failing.
bool CanRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

// Limits are tested from both sides where they are closed: 1000000 and -1000000 are accepted and
// -1000001 is not, 1 and 1000 layers are accepted and 0 and 1001 are not. The ratio must be above
// 0 and is 1 when left out.
TEST(VolumeSetting, RangeAndForm)
{
    TempDir dir;
    const struct {
        const char* setting;
        bool accepted;
        int layers;
        double ratio;
    } cases[] = {
        {"volume -100 1", true, 1, 1},
        {"volume -100 1000 1", true, 1000, 1},
        {"volume 0 20 1.2", true, 20, 1.2},
        {"volume -1000000 3 0.5", true, 3, 0.5},
        {"volume 1000000 3", true, 3, 1},
        {"volume -100 0", false, 0, 0},
        {"volume -100 1001", false, 0, 0},
        {"volume -100 2.5", false, 0, 0},
        {"volume -100 3 0", false, 0, 0},
        {"volume -100 3 -1", false, 0, 0},
        {"volume -100 3 nan", false, 0, 0},
        {"volume -1000001 3", false, 0, 0},
        {"volume -100", false, 0, 0},
        {"volume -100 3 1 1", false, 0, 0},
        {"volume -100 1000 1.1", false, 0, 0},  // the thinnest layer 1e-41 of the thickest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::istringstream in(JobText({"a.mesh 1 1"}, 1, 1, "533945", dir) + c.setting + "\n");
        try {
            const Job job = ReadJob(in, "job.txt");
            // Reached only if ReadJob did not throw, so a setting wrongly accepted fails here and
            // one wrongly refused fails in the handler.
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(job.settings.volumeLine, 7);
            EXPECT_EQ(job.settings.volumeLayers, c.layers);
            EXPECT_EQ(job.settings.volumeRatio, c.ratio);
            EXPECT_TRUE(job.settings.text.empty());  // nothing the text outputs show
        } catch (const JobError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            // rfind with position 0 can match only at the start, so this tests that the message
            // begins with the file, the line and "expected".
            EXPECT_EQ(std::string(e.what()).rfind("job.txt:7: expected ", 0), 0u) << e.what();
        }
    }
    // A second volume line is refused even when it repeats the first word for word.
    std::istringstream twice(JobText({"a.mesh 1 1"}, 1, 1, "533945", dir) + "volume -1 2\nvolume -1 2\n");
    EXPECT_THROW(ReadJob(twice, "job.txt"), JobError);
}

TEST(VolumeSetting, LayersThickenByTheRatioDownToTheBottom)
{
    // Quarters are exact in binary and can be compared for equality; the sevenths below are not
    // and need a tolerance.
    const std::vector<double> even = LayerFractions(4, 1);
    EXPECT_EQ(even, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    const std::vector<double> f = LayerFractions(3, 2);  // thicknesses 1, 2, 4 of 7
    ASSERT_EQ(f.size(), 4u);
    EXPECT_NEAR(f[1], 1.0 / 7, 1e-15);
    EXPECT_NEAR(f[2], 3.0 / 7, 1e-15);
    EXPECT_EQ(f[3], 1);
    // The two ends must come out exactly, not merely close: the mesh test compares the bottom
    // nodes with the bottom for equality.
    EXPECT_EQ(LayerElevation(0.5, -0.2, f, 3), -0.2);
    EXPECT_EQ(LayerElevation(0.5, -0.2, f, 0), 0.5);
}

// The volume of jobs with a missing mesh (hole edges around it), cells with
// no value inside a mesh (a hole that no side cuts), a step and a ratio.
TEST(VolumeMesh, InvariantsOfTheMshAndVtu)
{
    // 20 records by 20 columns, 400 cells in the inside of mesh (1, 1), away from its sides.
    std::vector<std::pair<int, int>> punched;
    for (int r = 60; r < 80; ++r)
        for (int c = 90; c < 110; ++c) punched.push_back({r, c});
    // A mesh alone at (1, 1) meets the rim of the arrangement only in the south and west, and its
    // sides towards missing places count as hole. With three meshes all four sides of the
    // arrangement occur, and hole takes in the edges around the missing (2, 2) as well as the
    // punched cells.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> meshes;
        std::string settings;
        std::vector<std::pair<int, int>> noData;
        int layers;
        double bottom;  // km
        std::set<std::string> groups;
    } cases[] = {
        {"one mesh, one layer",
         {{1, 1}},
         "step 9\nvolume -300 1\n",
         {},
         1,
         -0.3,
         {"ground", "top", "bottom", "south", "west", "hole"}},  // the other three places of the arrangement missing
        {"three meshes of four and a hole inside, thickening layers",
         {{1, 1}, {2, 1}, {1, 2}},
         "step 7\nnodata -9999\nvolume -250.5 4 1.5\n",
         punched,
         4,
         -0.2505,
         {"ground", "top", "bottom", "north", "south", "east", "west", "hole"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string job = WriteJob(dir, c.meshes, c.settings + "output " + (dir / "v.msh") + "\noutput " +
                                                            (dir / "v.vtu") + "\n", c.noData);
        const RunResult run = RunInProcess(job);
        ASSERT_EQ(run.status, 0) << run.err;
        const SurfaceText surface = ReadSurface(dir);
        const Msh msh = ReadMsh(dir / "v.msh");
        const std::size_t L = static_cast<std::size_t>(c.layers);

        // Names and counts.
        std::set<std::string> names;
        for (const auto& [tag, name] : msh.names) names.insert(name);
        EXPECT_EQ(names, c.groups);
        // Each quad of the surface stands on a column of L hexahedra and each point on a line of L
        // + 1 nodes. These are fatal checks because the lookups by node number below build on
        // them.
        ASSERT_EQ(msh.hexahedra.size(), surface.quads.size() * L);
        ASSERT_EQ(msh.nodes.size(), surface.points.size() * (L + 1));

        // Nodes on the vertical lines: the top one the surface point, the
        // bottom one at the bottom.
        for (const auto& [number, p] : surface.points) {
            // Point numbers start at 1 and each owns L + 1 consecutive nodes from the top down.
            // With 4 layers, point 3 has nodes 11 to 15: (3 - 1) * 5 + 1 = 11 at the top and 3 * 5
            // = 15 at the bottom.
            const Vec& top = msh.nodes.at((number - 1) * static_cast<std::int64_t>(L + 1) + 1);
            const Vec& bottom = msh.nodes.at(number * static_cast<std::int64_t>(L + 1));
            ASSERT_EQ(top[0], p[0]);
            ASSERT_EQ(top[1], p[1]);
            // The elevation here was divided down to km by ReadSurface, which may round in the
            // last digit unlike the writer, so it gets a tolerance that x and y do not need.
            ASSERT_NEAR(top[2], p[2], 1e-15);
            ASSERT_EQ(bottom[0], p[0]);
            ASSERT_EQ(bottom[2], c.bottom);
        }

        // Volumes: all positive, summing to the columns' volumes.
        double total = 0;
        for (const auto& hex : msh.hexahedra) {
            double volume = 0, least = 0;
            Measure(msh, hex, volume, least);
            ASSERT_GT(least, 0);
            total += volume;
        }
        double expected = 0;
        for (const auto& q : surface.quads) {
            const Vec& a = surface.points.at(q[0]);
            const Vec& b = surface.points.at(q[1]);
            const Vec& cc = surface.points.at(q[2]);
            const Vec& d = surface.points.at(q[3]);
            // Half the cross product of the diagonals a-cc and b-d, which holds for any simple
            // quadrilateral. For the unit square it is 0.5 * (1 * 1 - 1 * (-1)) = 1; clockwise
            // corners would make it negative.
            const double area = 0.5 * ((cc[0] - a[0]) * (d[1] - b[1]) - (cc[1] - a[1]) * (d[0] - b[0]));
            ASSERT_GT(area, 0);  // counter-clockwise from above
            expected += area * ((a[2] + b[2] + cc[2] + d[2]) / 4 - c.bottom);
        }
        // Not exact by nature: the expected volume uses the mean of four corner elevations, while
        // Measure cuts the top along a diagonal. The two differ slightly wherever the corners do
        // not lie in one plane.
        EXPECT_NEAR(total / expected, 1, 1e-3);

        // Every face of every hexahedron is shared by two, or tagged once.
        static const int sides[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                        {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
        // Counts how many hexahedra have each face. Two stacked ones have 12 sides between them
        // but 11 different faces: the one they share counts 2 and the other 10 count 1.
        std::map<std::array<std::int64_t, 4>, int> uses;
        for (const auto& hex : msh.hexahedra)
            for (const auto& s : sides)
                ++uses[Sorted({hex[static_cast<std::size_t>(s[0])], hex[static_cast<std::size_t>(s[1])],
                               hex[static_cast<std::size_t>(s[2])], hex[static_cast<std::size_t>(s[3])]})];
        std::map<std::array<std::int64_t, 4>, int> tagged;
        std::map<std::string, std::size_t> perGroup;
        for (const auto& [group, face] : msh.faces) {
            ++tagged[Sorted(face)];
            ++perGroup[msh.names.at(group)];
        }
        for (const auto& [face, count] : uses) {
            ASSERT_LE(count, 2);
            // A face used once is on the outside and must be tagged exactly once; a face between
            // two hexahedra must not be tagged at all. The count comes first because at() throws
            // for an untagged face.
            ASSERT_EQ(tagged.count(face) ? tagged.at(face) : 0, count == 1 ? 1 : 0);
        }
        // Equal only if no face was tagged twice, since repeats fall together in the map.
        EXPECT_EQ(tagged.size(), msh.faces.size());
        EXPECT_EQ(perGroup["top"], surface.quads.size());
        EXPECT_EQ(perGroup["bottom"], surface.quads.size());

        // Other readers: meshio reads both files alike, Gmsh finds no
        // inverted element.
        if (CanRun(std::string(PYTHON) + " -c 'import meshio'")) {
            // Prints one line for each file: the points, the hexahedra, the quads, and the cells
            // in each group in order of the tag. meshio calls the physical tags of a .msh
            // gmsh:physical, so that key is the fallback where there is no array named group.
            const std::string script =
                "import meshio, collections, sys\n"
                "for f in sys.argv[1:]:\n"
                "    m = meshio.read(f)\n"
                "    c = collections.Counter()\n"
                "    for b in m.cells: c[b.type] += len(b.data)\n"
                "    g = collections.Counter()\n"
                "    key = 'group' if 'group' in m.cell_data else 'gmsh:physical'\n"
                "    for a in m.cell_data[key]: g.update(int(v) for v in a)\n"
                "    print(len(m.points), c['hexahedron'], c['quad'], sorted(g.items()))\n";
            WriteFile(dir / "read.py", script);
            const RunResult read = RunProgram(PYTHON, {dir / "read.py", dir / "v.msh", dir / "v.vtu"});
            ASSERT_EQ(read.status, 0) << read.err;
            std::vector<std::string> lines = Lines(read.out);
            lines.erase(std::remove(lines.begin(), lines.end(), std::string()), lines.end());
            ASSERT_EQ(lines.size(), 2u) << read.out;
            EXPECT_EQ(lines[0], lines[1]);
            std::ostringstream want;
            want << msh.nodes.size() << " " << msh.hexahedra.size() << " " << msh.faces.size();
            // The " [" after the last number keeps a count of 12 from matching the start of 123.
            EXPECT_EQ(lines[0].rfind(want.str() + " [", 0), 0u) << lines[0];
            // The hexahedra all carry group tag 8, so the pair (8, number of hexahedra) must
            // appear among the groups.
            EXPECT_NE(lines[0].find("(8, " + std::to_string(msh.hexahedra.size()) + ")"), std::string::npos);
        }
        if (CanRun("gmsh --version")) {
            WriteFile(dir / "quality.geo", "Merge \"" + (dir / "v.msh") +
                                               "\";\n"
                                               "Plugin(AnalyseMeshQuality).JacobianDeterminant = 1;\n"
                                               "Plugin(AnalyseMeshQuality).CreateView = 0;\n"
                                               "Plugin(AnalyseMeshQuality).Run;\n");
            // Both commands send their errors to standard output, since the searches below look
            // only there, and && makes a failure of either one show in the status. With -0 Gmsh
            // runs the script and exits without opening a window.
            const RunResult gmsh = RunProgram("/bin/sh", {"-c", "gmsh -check '" + (dir / "v.msh") +
                                                                    "' 2>&1 && gmsh '" + (dir / "quality.geo") +
                                                                    "' -0 2>&1"});
            ASSERT_EQ(gmsh.status, 0) << gmsh.out;
            EXPECT_EQ(gmsh.out.find("Warning"), std::string::npos) << gmsh.out;
            EXPECT_EQ(gmsh.out.find("Error"), std::string::npos) << gmsh.out;
            const std::size_t at = gmsh.out.find("minJ      =");
            ASSERT_NE(at, std::string::npos) << gmsh.out;
            // The text searched for is 11 characters long, so the number starts after it; strtod
            // skips the blanks. If no number follows it returns 0, which fails the comparison too.
            EXPECT_GT(std::strtod(gmsh.out.c_str() + at + 11, nullptr), 0) << gmsh.out.substr(at, 80);
        }
    }
}

// A bottom not below every point is refused at the setting's line, naming
// the lowest point (the first of equals), which a new bottom must clear, and
// the run leaves no output; meshjoin-export writes the same volume as the
// run.
TEST(VolumeMesh, BottomAboveAPointRefusedAndExportAlike)
{
    TempDir dir;
    // The surface's points: the lowest, and the first above 460 m.
    WriteJob(dir, {{1, 1}}, "step 20\n");
    ASSERT_EQ(RunInProcess(dir / "job.txt").status, 0);
    const std::string pointsText = ReadFile(dir / "points.txt");
    std::istringstream points(pointsText);
    std::string line;
    std::getline(points, line);  // the header
    // 0 stands for none found yet, which is possible because point numbers start at 1.
    std::int64_t number = 0, lowest = 0, firstAbove = 0;
    double x = 0, y = 0, value = 0, lowestValue = 0;
    while (points >> number >> x >> y >> value) {
        // The strict < keeps the first of several equally low points, the one the message has to
        // name.
        if (lowest == 0 || value < lowestValue) {
            lowest = number;
            lowestValue = value;
        }
        if (firstAbove == 0 && value >= 4600) firstAbove = number;
    }
    ASSERT_GT(firstAbove, 0);
    ASSERT_NE(firstAbove, lowest);  // else the test could not tell them apart
    std::ostringstream where;
    where << "(the lowest is point " << lowest << " at " << lowestValue / 10 << " m)";

    const std::string outputs = "output " + (dir / "v.msh") + "\noutput " + (dir / "v.vtu") + "\n";
    const std::string job = WriteJob(dir, {{1, 1}}, "step 20\nvolume 460 2\n" + outputs);
    const RunResult refused = RunInProcess(job);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, job + ":8: expected a volume BOTTOM below every point of the surface " + where.str() +
                               ", found 'volume 460 2'\n");
    EXPECT_FALSE(Exists(dir / "v.msh"));
    EXPECT_EQ(ReadFile(dir / "points.txt"), pointsText);  // as the run before left it

    // WriteJob writes the same job.txt again, so the path in job now leads to the new settings,
    // with a bottom below the surface.
    WriteJob(dir, {{1, 1}}, "step 20\nvolume -10 2 0.8\n" + outputs);
    ASSERT_EQ(RunInProcess(job).status, 0);
    const RunResult exported = RunProgram(EXPORT_BINARY, {job, dir / "e.msh", dir / "e.vtu"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    // Compared inside EXPECT_TRUE, so a difference is reported without printing both files in
    // full.
    EXPECT_TRUE(ReadFile(dir / "e.msh") == ReadFile(dir / "v.msh"));
    EXPECT_TRUE(ReadFile(dir / "e.vtu") == ReadFile(dir / "v.vtu"));
}
