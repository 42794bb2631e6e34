// Whole runs of meshjoin on GML DEM jobs: 10 m, 5 m and 1 m files, zips, holes,
// lists that start late and end early, missing third-order meshes and the
// survey authority's real files. Points are checked against an independent
// reading of the generated values and against PROJ; quadrilaterals against
// an independent count over the holes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/grid.hpp"
#include "run/run.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

namespace {

// An elevation of whole hundredths of a metre in units of 0.1 m, as the
// points file writes it: 12345 -> "1234.500000".
std::string Elevation(std::int64_t hundredths)
{
    const std::int64_t a = hundredths < 0 ? -hundredths : hundredths;
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%lld00000", hundredths < 0 ? "-" : "", static_cast<long long>(a / 10),
                  static_cast<long long>(a % 10));
    return text;
}

struct Expected {
    std::vector<std::string> elevations;                              // point by point
    std::vector<std::pair<double, double>> geo;                       // longitude, latitude of each point
    LatticePoints lattice;  // (column, row) -> point
};

// What a job of cols x rows meshes of one kind made with options must write:
// value(code, row, col) gives a cell's listed value (DEM_NO_DATA where none).
template <class Value>
Expected Expect(int cols, int rows, const GridKind& kind, const std::vector<std::string>& codes, Value value)
{
    Expected e;
    std::size_t mesh = 0;
    for (int n = 1; n <= rows; ++n)
        for (int m = 1; m <= cols; ++m, ++mesh) {
            Mas south = 0, west = 0;
            CodeSouthWest(codes[mesh], south, west);
            for (int r = 0; r < kind.rows; ++r)
                for (int c = 0; c < kind.cols; ++c) {
                    const std::int64_t v = value(codes[mesh], r, c);
                    if (v == DEM_NO_DATA) continue;
                    e.elevations.push_back(Elevation(v));
                    const double lat = (static_cast<double>(south + kind.MeshLat()) - (r + 0.5) * static_cast<double>(kind.cellLat)) / MAS_PER_DEGREE;
                    const double lon = (static_cast<double>(west) + (c + 0.5) * static_cast<double>(kind.cellLon)) / MAS_PER_DEGREE;
                    e.geo.emplace_back(lon, lat);
                    e.lattice[{std::int64_t{m - 1} * kind.cols + c, std::int64_t{n - 1} * kind.rows + kind.rows - 1 - r}] =
                        static_cast<std::int64_t>(e.elevations.size());
                }
        }
    return e;
}

// The codes of a block job's meshes in table order (rows from the south,
// each west to east), read back from its job file.
std::vector<std::string> Codes(const std::string& job, std::size_t count)
{
    std::vector<std::string> codes;
    std::istringstream in(ReadFile(job));
    std::string line;
    std::getline(in, line);
    for (std::size_t i = 0; i < count && std::getline(in, line); ++i) {
        const std::string file = line.substr(0, line.find(' '));
        const std::size_t slash = file.rfind('/');
        const std::string base = file.substr(slash + 1);  // FG-GML-AABB-RC[-rc]-DEM...
        std::string digits;
        for (char ch : base.substr(7)) {
            if (ch >= '0' && ch <= '9') digits += ch;
            else if (ch == 'D') break;
        }
        codes.push_back(digits);
    }
    return codes;
}

void CheckRun(const std::string& dir, const std::string& job, const Expected& e, int epsg, const std::string& projdef)
{
    const RunResult r = RunInProcess(job);
    ASSERT_EQ(r.status, 0) << r.err;

    // Points: numbered without gaps, elevations exact.
    const std::vector<std::string> lines = Lines(ReadFile(dir + "/points.txt"));
    ASSERT_EQ(lines.size(), e.elevations.size() + 1);
    std::vector<std::pair<double, double>> xy(e.elevations.size());
    for (std::size_t k = 0; k < e.elevations.size(); ++k) {
        std::istringstream in(lines[k + 1]);
        std::int64_t number = 0;
        std::string z;
        in >> number >> xy[k].first >> xy[k].second >> z;
        ASSERT_EQ(number, static_cast<std::int64_t>(k) + 1);
        ASSERT_EQ(z, e.elevations[k]) << lines[k + 1];
    }

    // Quadrilaterals: every block of four lattice points that exist, each
    // with its corners where the lattice puts them.
    const std::int64_t blocks = CheckQuadsOnLattice(dir + "/quads.txt", e.lattice);
    EXPECT_EQ(ReadFile(dir + "/counts.txt"), std::to_string(e.elevations.size()) + "\n" + std::to_string(blocks) + "\n");

    // Positions: a sample of points (the first, the last and every 97th)
    // against PROJ for the plane's EPSG code, relative to the reference point.
    std::vector<std::size_t> sample;
    for (std::size_t k = 0; k < xy.size(); k += 97) sample.push_back(k);
    sample.push_back(xy.size() - 1);
    {
        std::ofstream in(dir + "/geo.txt");
        in.precision(17);
        in << "set " << epsg << " " << projdef << "\n";
        in << e.geo.front().first << " " << e.geo.front().second << "\n";  // a known point as the origin
        for (std::size_t k : sample) in << e.geo[k].first << " " << e.geo[k].second << "\n";
    }
    std::string why;
    if (!ProjReference(dir + "/geo.txt", dir + "/proj.txt", why)) {
        if (std::getenv("MESHJOIN_REQUIRE_REFERENCE")) FAIL() << why << "; MESHJOIN_REQUIRE_REFERENCE is set";
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(why.empty()) << why;
    const std::vector<std::string> proj = Lines(ReadFile(dir + "/proj.txt"));
    ASSERT_EQ(proj.size(), sample.size() + 2);
    double x0 = 0, y0 = 0;
    std::istringstream(proj[1]) >> x0 >> y0;
    for (std::size_t s = 0; s < sample.size(); ++s) {
        double x = 0, y = 0;
        std::istringstream(proj[s + 2]) >> x >> y;
        const std::size_t k = sample[s];
        SCOPED_TRACE("point " + std::to_string(k + 1));
        // Differences from point 1 cancel the reference point: within 1 mm
        // and the half micrometre of the six decimals printed, twice.
        EXPECT_NEAR(xy[k].first - xy[0].first, (x - x0) / 1000, 1.1e-6);
        EXPECT_NEAR(xy[k].second - xy[0].second, (y - y0) / 1000, 1.1e-6);
    }
}

const char* UTM53_JGD2011 = "+proj=tmerc +lat_0=0 +lon_0=135 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs";

}  // namespace

// Jobs of every kind, with holes: cells below a sea level, lists that start
// late and end early, third-order meshes missing from a 5 m zip.
TEST(DemRun, PointsAndQuadrilateralsOfEveryKind)
{
    struct Case {
        const char* what;
        DemJobKind kind;
        const GridKind* grid;
        int cols, rows;
        std::string swcode;
        DemOptions options;
    };
    DemOptions sea;
    sea.seaLevel = 2000;   // 20 m: the low ground is sea
    DemOptions cut = sea;
    cut.start = 1000;
    cut.count = 30000;
    DemOptions sparse = sea;
    for (int k = 0; k < 100; ++k)
        if (k % 9 != 0) sparse.missing.push_back(k);
    sparse.crlf = false;
    const std::vector<Case> cases = {
        {"5 m files, 2 x 2 third-order meshes, sea", DemJobKind::Xml5, &KIND_DEM5, 2, 2, "51357633", sea},
        {"5 m files, late start and early end", DemJobKind::Xml5, &KIND_DEM5, 3, 1, "51357633", cut},
        {"10 m zips side by side, late start and early end", DemJobKind::Zip10, &KIND_DEM10, 2, 1, "513576", cut},
        {"a 5 m zip with most third-order meshes missing", DemJobKind::Zip5, &KIND_DEM5_ZIP, 1, 1, "513576", sparse},
        {"1 m files, late start and early end", DemJobKind::Xml1, &KIND_DEM1, 2, 1, "51357633", cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string job = WriteDemBlockJob(dir.path(), c.cols, c.rows, c.swcode, c.kind, c.options);
        const std::vector<std::string> codes = Codes(job, static_cast<std::size_t>(c.cols * c.rows));
        const GridKind& kind = *c.grid;
        DemOptions options = c.options;
        options.oneMetre = &kind == &KIND_DEM1;
        // A file lists the cells from options.start, options.count of them.
        const auto listed = [&](const std::string& code, int r, int col, int fileCols) {
            const std::int64_t index = std::int64_t{r} * fileCols + col;
            const bool in = index >= c.options.start && (c.options.count < 0 || index < c.options.start + c.options.count);
            return in ? SyntheticDemValue(code, r, col, options) : DEM_NO_DATA;
        };
        const Expected e = Expect(c.cols, c.rows, kind, codes, [&](const std::string& code, int r, int col) {
            if (&kind != &KIND_DEM5_ZIP) return listed(code, r, col, kind.cols);
            // A 5 m zip: third-order mesh row 9 - r / 150 from the south.
            const int r3 = 9 - r / 150, c3 = col / 225;
            for (int missing : c.options.missing)
                if (missing == r3 * 10 + c3) return DEM_NO_DATA;
            return listed(code + std::to_string(r3) + std::to_string(c3), r % 150, col % 225, 225);
        });
        ASSERT_GT(e.elevations.size(), 0u);
        CheckRun(dir.path(), job, e, 6690, UTM53_JGD2011);
    }
}

// A 1 m zip of a second-order mesh: most third-order files missing (holes),
// the others listing only their northern rows; with a small step (more kept
// cells than are read at once: read a row of third-order files at a time),
// with a larger step, and with a region across two files and a step. A file outside the region is not read
// past its header: two whose tuples are broken stop the runs that keep cells
// of them, at the first in the zip, and no other.
// Each run is checked against the listed values read independently here.
TEST(DemRun, OneMetreZipWithHolesStepsAndRegions)
{
    TempDir dir;
    const std::string code6 = "533945";
    DemOptions options;
    options.oneMetre = true;
    options.seaLevel = 2000;
    options.count = 1125 * 12;  // the 12 northern rows of each file
    const std::vector<int> present = {44, 45, 46, 55, 0, 99};
    const std::vector<int> broken = {44, 0};  // the first and the fifth file of the zip
    std::vector<std::pair<std::string, std::string>> members, brokenMembers;
    struct Cell {
        int row, col;            // in the zip's grid: from the north, from the west
        std::int64_t value;
    };
    std::vector<Cell> listed;
    for (int rc : present) {
        const std::string code = code6 + std::to_string(rc / 10) + std::to_string(rc % 10);
        std::string text = SyntheticDem(code, options);
        members.emplace_back(DemFileName(code, true), text);
        if (std::find(broken.begin(), broken.end(), rc) != broken.end())
            text.insert(text.find(',', text.find("<gml:tupleList>")) + 1, "x");
        brokenMembers.emplace_back(DemFileName(code, true), text);
        for (std::int64_t k = 0; k < options.count; ++k) {
            const int r = static_cast<int>(k / 1125), c = static_cast<int>(k % 1125);
            const std::int64_t v = SyntheticDemValue(code, r, c, options);
            if (v != DEM_NO_DATA) listed.push_back({(9 - rc / 10) * 750 + r, rc % 10 * 1125 + c, v});
        }
    }
    const std::string zip = dir / DemZipName(code6, KIND_DEM1_ZIP), brokenZip = dir / "broken.zip";
    WriteZip(zip, members);
    WriteZip(brokenZip, brokenMembers);
    std::sort(listed.begin(), listed.end(), [](const Cell& a, const Cell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });

    Mas south = 0, west = 0;
    CodeSouthWest(code6, south, west);
    const double dLat = 0.04 / 3600, dLon = 0.04 / 3600;
    const double southDeg = static_cast<double>(south) / MAS_PER_DEGREE, westDeg = static_cast<double>(west) / MAS_PER_DEGREE;
    const auto deg = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.10f", v);
        return std::string(text);
    };
    struct Case {
        const char* what;
        std::string settings;
        int gLo, gHi, hLo, hHi;   // kept columns and rows (from the south) of the zip's grid
        int step;
    };
    // Columns 6600..6800 across files 45 and 46, rows 3739..3749 from the
    // south: the northern rows of file 45.
    const std::string region = "region " + deg(southDeg + 3739.2 * dLat) + " " + deg(westDeg + 6599.8 * dLon) + " " +
                               deg(southDeg + 3749.9 * dLat) + " " + deg(westDeg + 6800.6 * dLon) + "\n";
    const std::vector<Case> cases = {
        {"step 2, read a row of files at a time", "step 2\n", 0, 11249, 0, 7499, 2},
        {"step 10, read whole", "step 10\n", 0, 11249, 0, 7499, 10},
        {"a region across two files, step 3", region + "step 3\n", 6600, 6800, 3739, 3749, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string job = dir / "job.txt";
        const auto writeJob = [&](const std::string& file) {
            WriteFile(job, "1 1 1\n" + file + " 1 1\n" + code6 + "\n" + dir / "points.txt\n" + dir / "quads.txt\n" +
                               dir / "counts.txt\n" + c.settings);
        };
        writeJob(brokenZip);
        if (c.gLo <= 1124) {
            // Files 44 and 00 hold kept cells: the first one stops the run.
            const RunResult r = RunInProcess(job);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(brokenZip + "(" + DemFileName(code6 + "44", true) + "):", 0), 0u) << r.err;
            writeJob(zip);
        }
        Expected e;
        for (const Cell& cell : listed) {
            const int g = cell.col, h = 7499 - cell.row;
            if (g < c.gLo || g > c.gHi || h < c.hLo || h > c.hHi || (g - c.gLo) % c.step || (h - c.hLo) % c.step)
                continue;
            e.elevations.push_back(Elevation(cell.value));
            e.geo.emplace_back(westDeg + (g + 0.5) * dLon, southDeg + (h + 0.5) * dLat);
            e.lattice[{(g - c.gLo) / c.step, (h - c.hLo) / c.step}] = static_cast<std::int64_t>(e.elevations.size());
        }
        ASSERT_GT(e.elevations.size(), 100u);
        CheckRun(dir.path(), job, e, 6691,
                 "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs");
    }
}

// The survey authority's real files, a 10 m and a 5 m one (tests/data/fgd-dem,
// with their source credit): read here by a plain scan of their text,
// independent of the reader meshjoin uses, and run through meshjoin.
TEST(DemRun, RealFilesOfTheSurveyAuthority)
{
    struct Case {
        const char* path;
        const GridKind* kind;
        const char* code;
        std::size_t tuples;  // listed
        std::size_t valued;  // holding a value
        int epsg;
        const char* projdef;
    };
    const Case cases[] = {
        {FGD_SAMPLE, &KIND_DEM10, "392676", 37074, 297, 6689,
         "+proj=tmerc +lat_0=0 +lon_0=129 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs"},
        {FGD_SAMPLE5, &KIND_DEM5, "52387400", 33750, 33448, 6691,
         "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string text = ReadFile(c.path);
        const auto between = [&](const std::string& open, const std::string& close) {
            const std::size_t a = text.find(open);
            const std::size_t b = a == std::string::npos ? a : text.find(close, a + open.size());
            if (b == std::string::npos) return std::string();
            return text.substr(a + open.size(), b - a - open.size());
        };
        ASSERT_EQ(between("<mesh>", "</mesh>"), c.code);
        std::istringstream start(between("<gml:startPoint>", "</gml:startPoint>"));
        std::size_t x0 = 0, y0 = 0;
        ASSERT_TRUE(start >> x0 >> y0);
        const std::size_t cols = static_cast<std::size_t>(c.kind->cols);
        std::vector<std::int64_t> cells(static_cast<std::size_t>(c.kind->Cells()), DEM_NO_DATA);
        std::istringstream tuples(between("<gml:tupleList>", "</gml:tupleList>"));
        std::string tuple;
        std::size_t at = y0 * cols + x0;
        while (std::getline(tuples, tuple)) {
            const std::size_t comma = tuple.find(',');
            if (comma == std::string::npos) continue;
            const double metres = std::strtod(tuple.c_str() + comma + 1, nullptr);
            const std::int64_t h = static_cast<std::int64_t>(std::llround(metres * 100));
            ASSERT_LT(at, cells.size());
            cells[at++] = h == -999900 ? DEM_NO_DATA : h;
        }
        ASSERT_EQ(at - (y0 * cols + x0), c.tuples);
        TempDir dir;
        WriteFile(dir / "job.txt", std::string("1 1 1\n") + c.path + " 1 1\n" + c.code + "\n" + dir.path() +
                                       "/points.txt\n" + dir.path() + "/quads.txt\n" + dir.path() + "/counts.txt\n");
        const Expected e = Expect(1, 1, *c.kind, {c.code}, [&](const std::string&, int r, int col) {
            return cells[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(col)];
        });
        EXPECT_EQ(e.elevations.size(), c.valued);
        CheckRun(dir.path(), dir / "job.txt", e, c.epsg, c.projdef);
    }
}

// A job mixing kinds or datums, and files the readers refuse, stop the run
// with one line naming the file, and leave the outputs as they were.
TEST(DemRun, RefusalsLeaveTheOutputsAsTheyWere)
{
    struct Case {
        const char* what;
        std::string second;   // the second mesh file's bytes, or "" for a legacy file
        std::string message;  // the start of the line on standard error
    };
    DemOptions jgd2000;
    jgd2000.datum = Datum::JGD2000;
    const std::string good = SyntheticDem("51357634", DemOptions{});
    const std::vector<Case> cases = {
        {"a legacy mesh after a GML one", "", "JOB:3: expected a mesh of the job's kind (5 m, JGD2011), found"},
        {"another datum", SyntheticDem("51357634", jgd2000), "JOB:3: expected a mesh of the job's kind (5 m, JGD2011), found"},
        {"XML cut short", good.substr(0, good.size() / 2), "SECOND:"},
        {"not well-formed", good.substr(0, 2000) + "<<" + good.substr(2000), "SECOND:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteFile(dir / "a.xml", SyntheticDem("51357633", DemOptions{}));
        if (c.second.empty()) {
            WriteFile(dir / "b.xml", ReadFile(WriteMesh(dir, "513576")));
        } else {
            WriteFile(dir / "b.xml", c.second);
        }
        const std::string job = dir / "job.txt";
        WriteFile(job, "2 2 1\n" + dir / "a.xml" + " 1 1\n" + dir / "b.xml" + " 2 1\n51357633\n" + dir / "points.txt\n" +
                           dir / "quads.txt\n" + dir / "counts.txt\n");
        for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) WriteFile(dir / name, "old\n");
        const RunResult r = RunInProcess(job);
        EXPECT_EQ(r.status, 1);
        std::string message = c.message;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"JOB", job}, {"SECOND", dir / "b.xml"}})
            if (message.rfind(from, 0) == 0) message = to + message.substr(from.size());
        EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) EXPECT_EQ(ReadFile(dir / name), "old\n") << name;
        for (const std::string& name : ListDir(dir.path())) EXPECT_NE(name.rfind(".meshjoin-", 0), 0u) << name;
    }
}
