// meshjoin-plan: jobs planned from the mesh files' headers (names, order,
// arrangement, comments, warnings), every refusal, planned jobs run through
// meshjoin, and --check on good jobs and on each placement mistake.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "run/run.hpp"
#include "job/job.hpp"
#include "plan_lib.hpp"
#include "readers/dem_gml.hpp"
#include "readers/dem_zip.hpp"
#include "job/settings.hpp"
#include "writers/surface_writers.hpp"
#include "synthetic_dem.hpp"
#include "test_support.hpp"

#ifndef PLAN_BINARY
#error "PLAN_BINARY must name the built meshjoin-plan"
#endif

namespace {

const std::string USAGE = "[options] PATH... | --check JOBFILE";

RunResult Plan(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"meshjoin-plan"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInProcessWith(RunPlan, argv);
}

// Runs in dir while it lives: the planner names files as reached from there.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir)
    {
        char old[PATH_MAX];
        if (!::getcwd(old, sizeof old) || ::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir " + dir);
        old_ = old;
    }
    ~ScopedCwd() { (void)::chdir(old_.c_str()); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

// The start of a mesh file of code, as far as the planner reads: the header
// record and data record 1.
std::string MeshStart(const std::string& code, bool crlf = false)
{
    MeshOptions options;
    options.crlf = crlf;
    const std::string text = SyntheticMesh(code, options);
    return text.substr(0, text.find('\n', text.find('\n') + 1) + 1);
}

// A mesh file start with the given characters 30-57 and a first data record
// with code in characters 1-6.
std::string HeaderWith(const std::string& corners, const std::string& code)
{
    return std::string(29, ' ').replace(0, 11, "TEST HEADER") + corners + "\n" + code + "  1  257  258\n";
}

// The names in dir, sorted.
std::vector<std::string> Listing(const std::string& dir)
{
    std::vector<std::string> names = ListDir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void Mkdir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// The job's lines without comment lines.
std::vector<std::string> JobLines(const std::string& job)
{
    std::vector<std::string> lines;
    for (const std::string& line : Lines(job))
        if (line.empty() || line[0] != '#') lines.push_back(line.substr(0, line.find('#')));
    return lines;
}

// A job file: mesh lines "NAME M N", the reference, outputs p.txt q.txt c.txt.
std::string JobFile(int maxm, int maxn, const std::vector<std::string>& meshLines, const std::string& ref)
{
    std::string job = std::to_string(meshLines.size()) + " " + std::to_string(maxm) + " " + std::to_string(maxn) + "\n";
    for (const std::string& line : meshLines) job += line + "\n";
    return job + ref + "\np.txt\nq.txt\nc.txt\n";
}

}  // namespace

// ---- Planning ------------------------------------------------------------

// Codes and corners of second-order meshes, worked from the code definition
// of JIS X 0410 (AA * 40' + R * 5' north, 100 deg + BB deg + C * 7'30" east):
// 533945 is the standard's own example and 533946 holds Tokyo Station.
TEST(PlanCodes, HeaderCornersGiveThePublishedMeshCode)
{
    struct Row {
        const char* corners;  // characters 30-57: SW lat, SW lon, NE lat, NE lon
        const char* code;
    };
    const Row rows[] = {
        {"0354000139373003545001394500", "533945"},  // 35 40'N 139 37'30"E
        {"0354000139450003545001395230", "533946"},  // Tokyo Station
        {"0354000139523003545001400000", "533947"},  // east edge on 140 E
        {"0355500139523003600001400000", "533977"},  // north edge on 36 N
        {"0430000141150004305001412230", "644142"},  // Sapporo
        {"0344000135300003445001353730", "523504"},  // Osaka
        {"0261000127373002615001274500", "392725"},  // Naha
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        TempDir dir;
        const std::string file = dir / "m.mesh";
        WriteFile(file, HeaderWith(row.corners, row.code));
        const RunResult r = Plan({file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = JobLines(r.out);
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[0], "1 1 1");
        EXPECT_NE(r.out.find(file + "  1  1    # " + row.code + "\n"), std::string::npos);
        EXPECT_EQ(lines[2], row.code);
    }
}

// A folder with holes in its block, a README and a subfolder: the job in full.
// Name order (code order) differs from job order here: the block crosses from
// first-order mesh 5339 into 5340.
TEST(PlanFolder, BlockWithHolesAndStrayFiles)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Mkdir("meshes");
    Mkdir("meshes/old");
    for (const char* code : {"533946", "533947", "534040", "533956", "533957", "533967", "534060"})
        WriteFile(std::string("meshes/") + code + ".mesh", MeshStart(code));
    WriteFile("meshes/README.txt", "Elevation meshes of the test area, 10 m grid.\nSee the survey's notes.\n");
    const RunResult r = Plan({"meshes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "meshjoin-plan: skipped meshes/README.txt: no mesh header\n"
              "meshjoin-plan: skipped meshes/old: a folder (folders are not searched)\n");
    EXPECT_EQ(r.out,
              "# meshjoin job planned by meshjoin-plan from the header records of the mesh files.\n"
              "# 7 meshes in an arrangement of 3 columns (west to east) by 3 rows (south to north); "
              "2 positions hold no mesh.\n"
              "# Mesh file names are as reached from the folder the job was planned in:\n"
              "# meshjoin opens them relative to its working folder, so run it from there.\n"
              "# meshes, columns, rows\n"
              "7 3 3\n"
              "# mesh file, column, row; the comment gives the mesh code\n"
              "meshes/533946.mesh  1  1    # 533946\n"
              "meshes/533947.mesh  2  1    # 533947\n"
              "meshes/534040.mesh  3  1    # 534040\n"
              "meshes/533956.mesh  1  2    # 533956\n"
              "meshes/533957.mesh  2  2    # 533957\n"
              "meshes/533967.mesh  2  3    # 533967\n"
              "meshes/534060.mesh  3  3    # 534060\n"
              "# Reference mesh 533946, south-west corner 35d40'00\"N 139d45'00\"E:\n"
              "# coordinates are kilometres from that corner. Its longitude gives the central\n"
              "# meridian 141 E (UTM zone 54).\n"
              "533946\n"
              "# output files: points, quadrilaterals, counts\n"
              "points.txt\n"
              "quads.txt\n"
              "counts.txt\n");
}

TEST(PlanFolder, NamesAsReachedFromTheCurrentFolder)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Mkdir("area");
    Mkdir("area/east");
    WriteFile("area/east/533946.mesh", MeshStart("533946"));
    WriteFile("area/533945.mesh", MeshStart("533945"));
    struct Case {
        std::vector<std::string> args;
        const char* where;  // from where the planner runs
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"area/east"}, ".", {"area/east/533946.mesh"}},
        {{"area/east/"}, ".", {"area/east/533946.mesh"}},
        {{"./area//east//"}, ".", {"./area//east/533946.mesh"}},
        {{"area/533945.mesh", "area/east"}, ".", {"area/533945.mesh", "area/east/533946.mesh"}},
        {{"east", "."}, "area", {"533945.mesh", "east/533946.mesh"}},
        {{"..", "."}, "area/east", {"../533945.mesh", "533946.mesh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " from " + c.where);
        ScopedCwd in(c.where);
        const RunResult r = Plan(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = JobLines(r.out);
        ASSERT_EQ(lines.size(), 5 + c.names.size());
        std::size_t width = 0;
        for (const std::string& name : c.names) width = std::max(width, name.size());
        for (std::size_t k = 0; k < c.names.size(); ++k)
            EXPECT_EQ(lines[1 + k], c.names[k] + std::string(width - c.names[k].size(), ' ') + "  " +
                                        std::to_string(c.names.size() == 1 ? 1 : k + 1) + "  1    ");
    }
}

TEST(PlanFolder, CrLfFilesGiveTheJobOfLfFiles)
{
    std::string jobs[2];
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        for (const char* code : {"533945", "533946", "533955"}) WriteFile(std::string(code) + ".mesh", MeshStart(code, crlf));
        const RunResult r = Plan({"."});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        jobs[crlf] = r.out;
    }
    EXPECT_EQ(jobs[0], jobs[1]);
    EXPECT_NE(jobs[0].find("3 2 2\n"), std::string::npos) << jobs[0];
}

// What a person should know before running the job goes into it as a
// comment and onto standard error.
TEST(PlanFolder, WarningsInTheJobAndOnStandardError)
{
    struct Case {
        std::vector<std::string> codes;
        std::vector<std::string> options;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {{"533945", "534440"},
         {},
         {"1 mesh reaches more than 3 degrees of longitude from the central meridian 141 E, where the projection "
          "loses accuracy; the farthest, 534440 (534440.mesh), reaches 3.125 degrees",
          "the meshes form 2 groups that share no side with one another; meshjoin joins no seam between them"}},
        {{"533945", "533956"},
         {},
         {"the meshes form 2 groups that share no side with one another; meshjoin joins no seam between them"}},
        {{"533945", "533946"},
         {"-r", "493945"},
         {"reference mesh 493945 lies 32 rows south of the arrangement, more than 3 meshes beyond it; the mesh at "
          "column 1, row 1 is 533945"}},
        {{"533945", "533946"}, {"-r", "533942"}, {}},  // three columns west: near enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.back());
        TempDir dir;
        ScopedCwd cwd(dir.path());
        for (const std::string& code : c.codes) WriteFile(code + ".mesh", MeshStart(code));
        std::vector<std::string> args = c.options;
        args.push_back(".");
        const RunResult r = Plan(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string err, comments;
        for (const std::string& w : c.warnings) {
            err += "meshjoin-plan: warning: " + w + "\n";
            comments += "# WARNING: " + w + ".\n";
        }
        EXPECT_EQ(r.err, err);
        const std::size_t at = r.out.find("# WARNING");
        EXPECT_EQ(at == std::string::npos ? "" : r.out.substr(at, r.out.find("# Reference") - at), comments);
    }
    // A mesh 3 degrees off, 534440, lies in zone 54's neighbour: with it as
    // the reference the meridian moves to 147 E.
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533945", "534440"}) WriteFile(std::string(code) + ".mesh", MeshStart(code));
    const RunResult r = Plan({"-r", "534440", "."});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("# meridian 147 E (UTM zone 55).\n534440\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the farthest, 533945 (533945.mesh), reaches 7.375 degrees"), std::string::npos) << r.err;
}

// Without -r the reference is the mesh at column 1, row 1 of the
// arrangement, whether or not a file stands there.
TEST(PlanFolder, DefaultReferenceIsTheMeshAtColumn1Row1)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533946", "533955"}) WriteFile(std::string(code) + ".mesh", MeshStart(code));
    const RunResult r = Plan({"."});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {"2 2 2", "533946.mesh  2  1    ", "533955.mesh  1  2    ", "533945",
                                               "points.txt", "quads.txt", "counts.txt"};
    EXPECT_EQ(JobLines(r.out), expected);
}

TEST(PlanFolder, OptionsNameTheOutputsAndTheJobFile)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533945", "533946"}) WriteFile(std::string(code) + ".mesh", MeshStart(code));
    WriteFile("job.txt", "an older job\n");
    const RunResult r = Plan({"-o", "job.txt", "--points", "out/p.txt", "--quads=out/q.txt", "--counts", "c.txt",
                              "--reference", "533946", "533945.mesh", "533946.mesh"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "job.txt: 2 meshes planned, arrangement 2 x 1, reference 533946, zone 54 (central meridian 141 E)\n");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = JobLines(ReadFile("job.txt"));
    const std::vector<std::string> expected = {"2 2 1", "533945.mesh  1  1    ", "533946.mesh  2  1    ",
                                               "533946", "out/p.txt", "out/q.txt", "c.txt"};
    EXPECT_EQ(lines, expected);
    // -o - is standard output, as no -o is.
    const RunResult dash = Plan({"-o", "-", "-r", "533946", "533945.mesh", "533946.mesh"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(dash.out, Plan({"-r", "533946", "533945.mesh", "533946.mesh"}).out);
}

// Every refusal: one line, status 1, and no job file: an existing one stays
// as it was, and nothing new appears.
TEST(PlanRefusal, EachRefusalWritesNothing)
{
    std::string longDir;  // 1001 characters, in components a file system takes
    for (int k = 0; k < 4; ++k) longDir += std::string(200, 'd') + "/";
    longDir += std::string(197, 'e');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, text
        std::vector<std::string> args;
        std::string err;
    };
    const std::string m45 = MeshStart("533945"), m46 = MeshStart("533946");
    // A setting option is read by meshjoin's own reader of settings, and
    // refused as the job's line would be, against the option.
    const std::string region = "meshjoin-plan: option --region: expected region SOUTH WEST NORTH EAST in decimal degrees, found ";
    const std::string regionBox = "meshjoin-plan: option --region: expected a region with SOUTH at most NORTH and WEST at most "
                                  "EAST, within -90..90 and -180..180, found ";
    const std::string step = "meshjoin-plan: option --step: expected step K with K a whole number of at least 1, found ";
    const std::string nodata = "meshjoin-plan: option --nodata: expected nodata V with V a number, found ";
    const std::string plane = "meshjoin-plan: option --plane: expected plane utm, or plane jprcs N with N a zone 1 to 19, found ";
    DemOptions few;  // a few tuples keep the files small
    few.count = 10;
    const std::string dem10 = SyntheticDem("533946", few), dem5 = SyntheticDem("53394611", few);
    DemOptions few2000 = few;
    few2000.datum = Datum::JGD2000;
    const std::string dem10Jgd2000 = SyntheticDem("533956", few2000);
    const Case cases[] = {
        {"north-east corner not one mesh away",
         {{"a.mesh", HeaderWith("0354000139373003545001394530", "533945")}},
         {"a.mesh"},
         "a.mesh:1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), "
         "found '0354000139373003545001394530' in characters 30-57\n"},
        {"south-west corner off the grid",
         {{"m/a.mesh", HeaderWith("0354100139373003546001394500", "      ")}},
         {"m"},
         "m/a.mesh:1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), "
         "found '0354100139373003546001394500' in characters 30-57\n"},
        {"a file named on the command line that is no mesh file",
         {{"README", "Meshes of the area.\n"}},
         {"README"},
         "README:1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), "
         "found 'Meshes of the area.'\n"},
        {"an empty mesh file",
         {{"a.mesh", ""}},
         {"a.mesh"},
         "a.mesh:1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), "
         "found an empty file\n"},
        {"a data record of another mesh",
         {{"a.mesh", HeaderWith("0354000139373003545001394500", "533946")}},
         {"a.mesh"},
         "a.mesh:2: expected mesh code 533945 (as the header record says) in characters 1-6, found '533946'\n"},
        {"a folder entry with a line feed in its name and a header of another size",
         {{"m/a\nb.mesh", HeaderWith("0354000139373003545001394530", "533945")}},
         {"m"},
         "'m/a\\x0Ab.mesh':1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), "
         "found '0354000139373003545001394530' in characters 30-57\n"},
        {"two files of one mesh",
         {{"m/a.mesh", m45}, {"m/b.mesh", m46}, {"m/c.mesh", m45}},
         {"m"},
         "m/c.mesh:1: expected one file per mesh, found mesh 533945 again (first in m/a.mesh)\n"},
        {"a name with a blank",
         {{"m/my mesh.mesh", m45}},
         {"m"},
         "m/my mesh.mesh: expected a file name that a job line can carry: no white space, '#' or quotes, at most "
         "1002 characters, found ' ' at character 5\n"},
        {"a name with a tab",
         {{"m/my\tmesh", m45}},
         {"m"},
         "'m/my\\x09mesh': expected a file name that a job line can carry: no white space, '#' or quotes, at most "
         "1002 characters, found '\\x09' at character 5\n"},
        {"a name with #",
         {{"#1.mesh", m45}},
         {"#1.mesh"},
         "#1.mesh: expected a file name that a job line can carry: no white space, '#' or quotes, at most "
         "1002 characters, found '#' at character 1\n"},
        {"a name with a quote",
         {{"m/x'.mesh", m45}},
         {"m"},
         "m/x'.mesh: expected a file name that a job line can carry: no white space, '#' or quotes, at most "
         "1002 characters, found ''' at character 4\n"},
        {"a name longer than a job line can carry",
         {{longDir + "/a.mesh", m45}},
         {longDir},
         longDir + "/a.mesh: expected a file name that a job line can carry: no white space, '#' or quotes, at most "
                   "1002 characters, found 1008 characters\n"},
        {"no mesh file at all",
         {{"m/README", "notes\n"}, {"n/.keep", ""}},
         {"m", "n"},
         "meshjoin-plan: expected at least one mesh file, found none in m, n\n"},
        {"a path that does not exist", {}, {"nowhere"}, "Cannot open nowhere\n"},
        {"a device", {}, {"/dev/null"}, "/dev/null: expected a mesh file or a folder, found a character device\n"},
        {"a reference that is no mesh code",
         {{"a.mesh", m45}},
         {"-r", "533948", "a.mesh"},
         "meshjoin-plan: expected a reference mesh code (-r) of six digits, the fifth and sixth 0 to 7, or of eight, "
         "found '533948'\n"},
        {"a reference in no zone",
         {{"a.mesh", m45}},
         {"--reference=539345", "a.mesh"},
         "meshjoin-plan: expected a reference mesh between 120 E and 156 E (UTM zones 51 to 56), found 539345 at "
         "193.625 E\n"},
        {"meshes west of every zone",
         {{"a.mesh", MeshStart("531845")}},
         {"a.mesh"},
         "meshjoin-plan: expected a reference mesh between 120 E and 156 E (UTM zones 51 to 56), found 531845 at "
         "118.625 E, the mesh at column 1, row 1 (choose another with -r)\n"},
        {"a job file that is a mesh file",
         {{"a.mesh", m45}, {"b.mesh", m46}},
         {"-o", "b.mesh", "a.mesh", "b.mesh"},
         "meshjoin-plan: expected a job file (-o) other than a mesh file, found 'b.mesh', the file of mesh 533946\n"},
        {"a points file that is a mesh file",
         {{"a.mesh", m45}},
         {"--points", "./a.mesh", "a.mesh"},
         "meshjoin-plan: expected a points file (--points) other than a mesh file, found './a.mesh', the file of "
         "mesh 533945\n"},
        {"a counts file that is the job file",
         {{"a.mesh", m45}},
         {"--counts", "job.txt", "a.mesh"},
         "meshjoin-plan: expected a counts file (--counts) other than the job file (-o), found 'job.txt'\n"},
        {"two outputs in one file",
         {{"a.mesh", m45}},
         {"--quads", "points.txt", "a.mesh"},
         "meshjoin-plan: expected a quadrilaterals file (--quads) other than the points file, found 'points.txt'\n"},
        {"an output name with #",
         {{"a.mesh", m45}},
         {"--points", "p#1", "a.mesh"},
         "meshjoin-plan: expected a points file name (--points) that a job line can carry: no white space, '#' or "
         "quotes, at most 1010 characters, found '#' at character 2\n"},
        {"an empty job file name", {{"a.mesh", m45}}, {"-o", "", "a.mesh"}, "meshjoin-plan: expected a job file name (-o), found an empty one\n"},
        // Settings: refused before any file is read.
        {"a region of three numbers", {{"a.mesh", m45}}, {"--region", "35,139,36", "a.mesh"}, region + "'35,139,36'\n"},
        {"a region of five numbers", {{"a.mesh", m45}}, {"--region", "35,139,36,140,1", "a.mesh"}, region + "'35,139,36,140,1'\n"},
        {"a region with a word", {{"a.mesh", m45}}, {"--region=35N,139,36,140", "a.mesh"}, region + "'35N,139,36,140'\n"},
        {"a region with an empty field", {{"a.mesh", m45}}, {"--region", "35,,36,140", "a.mesh"}, region + "'35,,36,140'\n"},
        {"a region that is not finite", {{"a.mesh", m45}}, {"--region", "35,139,inf,140", "a.mesh"}, region + "'35,139,inf,140'\n"},
        {"a region from east to west", {{"a.mesh", m45}}, {"--region", "35,140,36,139", "a.mesh"}, regionBox + "'35,140,36,139'\n"},
        {"a region beyond the pole", {{"a.mesh", m45}}, {"--region", "35,139,91,140", "a.mesh"}, regionBox + "'35,139,91,140'\n"},
        {"a step of 0", {{"a.mesh", m45}}, {"--step", "0", "a.mesh"}, step + "'0'\n"},
        {"a step that is no whole number", {{"a.mesh", m45}}, {"--step", "2.5", "a.mesh"}, step + "'2.5'\n"},
        {"a step beyond int", {{"a.mesh", m45}}, {"--step", "4294967296", "a.mesh"}, step + "'4294967296'\n"},
        {"a step before a path that does not exist", {}, {"--step", "-1", "nowhere"}, step + "'-1'\n"},
        {"a no-data value that is no number", {{"a.mesh", m45}}, {"--nodata", "none", "a.mesh"}, nodata + "'none'\n"},
        {"a no-data value that is not finite", {{"a.mesh", m45}}, {"--nodata", "nan", "a.mesh"}, nodata + "'nan'\n"},
        {"a no-data value of two signs", {{"a.mesh", m45}}, {"--nodata", "+-5", "a.mesh"}, nodata + "'+-5'\n"},
        {"a volume without layers", {{"a.mesh", m45}}, {"--volume", "-100", "a.mesh"},
         "meshjoin-plan: option --volume: expected volume BOTTOM LAYERS [RATIO] with BOTTOM metres from -1000000 to "
         "1000000, LAYERS 1 to 1000, RATIO above 0, found '-100'\n"},
        {"a fill of no reason", {{"a.mesh", m45}}, {"--fill", "20", "a.mesh"},
         "meshjoin-plan: option --fill: expected fill N REASON... with N a whole number from 1 to 1000000000 and each "
         "REASON one of nodata, inland, sea, once, found '20'\n"},
        {"coordinates of neither kind", {{"a.mesh", m45}}, {"--coordinates", "km", "a.mesh"},
         "meshjoin-plan: option --coordinates: expected coordinates plane, or coordinates reference, found 'km'\n"},
        {"orphans neither dropped nor kept", {{"a.mesh", m45}}, {"--orphans", "yes", "a.mesh"},
         "meshjoin-plan: option --orphans: expected orphans drop, or orphans keep, found 'yes'\n"},
        {"a surface output of two names", {{"a.mesh", m45}}, {"--surface", "a.vtu b.vtu", "a.mesh"},
         "meshjoin-plan: option --surface: expected output FILE with FILE one name, found 'a.vtu b.vtu'\n"},
        {"a surface output of no known format", {{"a.mesh", m45}}, {"--surface", "a.obj2", "a.mesh"},
         "meshjoin-plan: option --surface: " + SurfaceNameExpected() + ", found 'a.obj2'\n"},
        {"a surface output that is the points file", {{"a.mesh", m45}}, {"--points", "p.vtu", "--surface", "p.vtu", "a.mesh"},
         "meshjoin-plan: the planned job would be refused: job.txt:18: expected an OUTPUT that is none of the job's "
         "files, found 'p.vtu', its points file\n"},
        {"a surface output with a comment sign", {{"a.mesh", m45}}, {"--surface", "a#1.vtu", "a.mesh"},
         "meshjoin-plan: option --surface: expected a value that a job line can carry: no white space, '#' or quotes, "
         "at most 1010 characters, found '#' at character 2\n"},
        {"an empty name prefix", {{"a.mesh", m45}}, {"--name", "", "a.mesh"},
         "meshjoin-plan: expected a name (--name) PREFIX of the output names, found an empty one\n"},
        {"a plane zone beyond 19", {{"a.mesh", m45}}, {"--plane", "jprcs:20", "a.mesh"}, plane + "'jprcs:20'\n"},
        {"a plane zone 0", {{"a.mesh", m45}}, {"--plane", "jprcs:0", "a.mesh"}, plane + "'jprcs:0'\n"},
        {"a plane in capitals", {{"a.mesh", m45}}, {"--plane", "UTM", "a.mesh"}, plane + "'UTM'\n"},
        {"a plane zone without its system", {{"a.mesh", m45}}, {"--plane", "9", "a.mesh"}, plane + "'9'\n"},
        // GML DEM files: one kind and one datum, named with the first file.
        {"a 5 m file beside a 10 m file",
         {{"m/a.xml", dem10}, {"m/b.xml", dem5}},
         {"m"},
         "m/b.xml: expected a mesh of the kind of m/a.xml (10 m, JGD2011), found 5 m, JGD2011\n"},
        {"a JGD2000 file beside a JGD2011 file",
         {{"m/a.xml", dem10}, {"m/b.xml", dem10Jgd2000}},
         {"m"},
         "m/b.xml: expected a mesh of the kind of m/a.xml (10 m, JGD2011), found 10 m, JGD2000\n"},
        {"a legacy mesh file beside a GML file",
         {{"m/a.mesh", m45}, {"m/b.xml", dem10}},
         {"m"},
         "m/b.xml: expected a mesh of the kind of m/a.mesh (legacy 50 m, Tokyo), found 10 m, JGD2011\n"},
        {"two GML files of one mesh",
         {{"m/a.xml", dem10}, {"m/b.xml", dem10}},
         {"m"},
         "m/b.xml:1: expected one file per mesh, found mesh 533946 again (first in m/a.xml)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        for (const auto& [name, text] : c.files) {
            for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
                ::mkdir(name.substr(0, slash).c_str(), 0700);
            WriteFile(name, text);
        }
        WriteFile("job.txt", "an older job\n");
        std::vector<std::string> args = {"-o", "job.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::vector<std::string> before = Listing(".");
        const std::string meshB = ReadFile("b.mesh");
        const RunResult r = Plan(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFile("job.txt"), "an older job\n");
        EXPECT_EQ(ReadFile("b.mesh"), meshB);
        EXPECT_EQ(Listing("."), before);
    }
}

// An existing job file in a folder where no file may be made could only be
// rewritten in place, before the plan is known to succeed: it is refused
// before anything is read, as the exporter refuses such an output.
TEST(PlanRefusal, JobFileThatCouldOnlyBeRewrittenInPlace)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    Mkdir(dir / "meshes");
    Mkdir(dir / "closed");
    ASSERT_EQ(::chmod((dir / "meshes").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0755), 0);
    WriteFile(dir / "meshes/533945.mesh", MeshStart("533945"));
    const std::string job = dir / "closed/job.txt";
    WriteFile(job, "an older job\n");
    ASSERT_EQ(::chmod(job.c_str(), 0666), 0);
    // The folder is closed to the user who plans. Root runs the planner
    // without the capabilities that pass over file permissions, so that the
    // closed folder binds it as anyone else (not as nobody, who may not reach
    // a build tree under /root).
    std::string as;
    if (::geteuid() == 0) as = "setpriv --bounding-set=-dac_override,-dac_read_search";
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
    const RunResult r = RunProgram(PLAN_BINARY, {"-o", job, dir / "meshes"}, as);
    ::chmod((dir / "closed").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "meshjoin-plan: '" + job + "' cannot be replaced safely: no file may be made in its folder\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(job), "an older job\n");
    EXPECT_EQ(Listing(dir / "closed"), std::vector<std::string>{"job.txt"});
}

// A planned job, run by meshjoin, gives the outputs of the same job written
// by hand: the planner adds nothing but comments.
TEST(PlanRun, PlannedJobRunsAsTheHandWrittenOne)
{
    TempDir dir;
    MeshOptions hills;
    hills.pattern = Pattern::Hills;
    for (const char* code : {"533945", "533946", "533956"}) WriteMesh(dir, code, hills);
    WriteFile(dir / "README.txt", "not a mesh\n");
    const RunResult plan = Plan({"-o", dir / "planned.txt", "--points", dir / "p1.txt", "--quads", dir / "q1.txt",
                                 "--counts", dir / "c1.txt", dir.path()});
    ASSERT_EQ(plan.status, 0) << plan.err;
    WriteFile(dir / "hand.txt", "3 2 2\n" + (dir / "533945.mesh") + " 1 1\n" + (dir / "533946.mesh") + " 2 1\n" +
                                    (dir / "533956.mesh") + " 2 2\n533945\n" + (dir / "p2.txt") + "\n" +
                                    (dir / "q2.txt") + "\n" + (dir / "c2.txt") + "\n");
    const RunResult planned = RunBinary({dir / "planned.txt"});
    const RunResult hand = RunBinary({dir / "hand.txt"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    ASSERT_EQ(hand.status, 0) << hand.err;
    EXPECT_EQ(planned.out, hand.out);
    EXPECT_EQ(ReadFile(dir / "c1.txt"), "120000\n119201\n");
    for (const char* kind : {"p", "q", "c"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ReadFile(dir / (std::string(kind) + "1.txt")), ReadFile(dir / (std::string(kind) + "2.txt")));
    }
    // And the check finds nothing in either.
    for (const char* job : {"planned.txt", "hand.txt"}) {
        SCOPED_TRACE(job);
        const RunResult check = Plan({"--check", dir / job});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.out, (dir / job) + ": 3 meshes checked, arrangement 2 x 2, zone 54 (central meridian 141 E)\n");
    }
}

// ---- Checking ------------------------------------------------------------

// Jobs over the meshes 533943 to 533947 (south row), 533955 533956 533957
// (north row), 523706 to 523801 (either side of 138 E, a zone's edge) and
// 392725 (Naha) in a folder: what --check says on standard error. A refusal
// here is what meshjoin stops on; the rest are notes.
TEST(PlanCheck, EachPlacementMistakeIsNamed)
{
    struct Case {
        const char* what;
        std::string job;
        std::string err;  // "" for a job that passes
    };
    const Case cases[] = {
        {"a good job with comments",
         "# hand-written\n2 2 1  # one row\n533945.mesh 1 1\n533946.mesh 2 1\n# reference\n533945\np.txt\nq.txt\nc.txt\n",
         ""},
        {"positions agree relative to one another",
         JobFile(3, 3, {"533946.mesh 2 2", "533947.mesh 3 2", "533957.mesh 3 3"}, "533945"),
         ""},
        {"a swapped pair",
         JobFile(3, 2, {"533945.mesh 1 1", "533946.mesh 3 1", "533947.mesh 2 1", "533955.mesh 1 2", "533956.mesh 2 2",
                    "533957.mesh 3 2"},
             "533945"),
         "job.txt:3: expected mesh 533946 (533946.mesh) at column 2, row 1, where its file places it beside the other "
         "meshes, found column 3, row 1\n"
         "job.txt:4: expected mesh 533947 (533947.mesh) at column 3, row 1, where its file places it beside the other "
         "meshes, found column 2, row 1\n"},
        {"the first mesh of a swapped pair outvoted",
         JobFile(2, 2, {"533945.mesh 2 1", "533946.mesh 1 1", "533955.mesh 1 2", "533956.mesh 2 2"}, "533945"),
         "job.txt:2: expected mesh 533945 (533945.mesh) at column 1, row 1, where its file places it beside the other "
         "meshes, found column 2, row 1\n"
         "job.txt:3: expected mesh 533946 (533946.mesh) at column 2, row 1, where its file places it beside the other "
         "meshes, found column 1, row 1\n"},
        {"rows counted from the north: one line",
         "# rows from the north\n" +
             JobFile(3, 2, {"533955.mesh 1 1", "533956.mesh 2 1", "533957.mesh 3 1", "533945.mesh 1 2", "533946.mesh 2 2",
                        "533947.mesh 3 2"},
                 "533945"),
         "job.txt:2: expected rows counted from the south (row 1 the southernmost), found rows that seem counted from "
         "the north: with the rows in reverse order every mesh agrees with its file\n"},
        {"rows counted from the north and a swapped pair: the hint, then what it does not explain",
         JobFile(4, 2, {"533954.mesh 1 1", "533955.mesh 2 1", "533956.mesh 3 1", "533957.mesh 4 1", "533944.mesh 1 2",
                        "533945.mesh 2 2", "533946.mesh 4 2", "533947.mesh 3 2"},
             "533944"),
         "job.txt:1: expected rows counted from the south (row 1 the southernmost), found rows that seem counted from "
         "the north: with the rows in reverse order all but 2 meshes agree with their files\n"
         "job.txt:8: expected mesh 533946 (533946.mesh) at column 3, row 2, where its file places it beside the other "
         "meshes, found column 4, row 2\n"
         "job.txt:9: expected mesh 533947 (533947.mesh) at column 4, row 2, where its file places it beside the other "
         "meshes, found column 3, row 2\n"},
        {"rows counted from the north and a swapped pair in a row of three: no hint that could mislead",
         JobFile(3, 1, {"533945.mesh 1 1", "533947.mesh 2 1", "533946.mesh 3 1"}, "533945"),
         "job.txt:3: expected mesh 533947 (533947.mesh) at column 3, row 1, where its file places it beside the other "
         "meshes, found column 2, row 1\n"
         "job.txt:4: expected mesh 533946 (533946.mesh) at column 2, row 1, where its file places it beside the other "
         "meshes, found column 3, row 1\n"},
        {"columns counted from the east",
         JobFile(2, 1, {"533946.mesh 1 1", "533945.mesh 2 1"}, "533945"),
         "job.txt:1: expected columns counted from the west (column 1 the westernmost), found columns that seem "
         "counted from the east: with the columns in reverse order every mesh agrees with its file\n"},
        {"rows and columns counted from the north and the east",
         JobFile(2, 2, {"533956.mesh 1 1", "533955.mesh 2 1", "533946.mesh 1 2", "533945.mesh 2 2"}, "533945"),
         "job.txt:1: expected rows counted from the south and columns from the west, found both seemingly counted from "
         "the north and the east: with both in reverse order every mesh agrees with its file\n"},
        {"a mesh of another region, named by its code and place",
         JobFile(2, 1, {"533945.mesh 1 1", "533946.mesh 2 1", "392725.mesh 2 1"}, "533945"),
         "job.txt:4: expected mesh 392725 (392725.mesh) where its file places it, at 26d10'00\"N 127d37'30\"E, outside "
         "the 2 x 1 arrangement of the other meshes, found column 2, row 1\n"
         "job.txt:4: 392725.mesh stands at column 2, row 1 as 533946.mesh (line 3) does; meshjoin joins seams to "
         "the first only\n"},
        {"one file at two positions, a mesh in two files",
         JobFile(3, 1, {"533945.mesh 1 1", "533946.mesh 2 1", "copy-of-533945.mesh 3 1", "./533946.mesh 3 1"}, "533945"),
         "job.txt:4: expected mesh 533945 (copy-of-533945.mesh) at column 1, row 1, where its file places it beside "
         "the other meshes, found column 3, row 1\n"
         "job.txt:4: copy-of-533945.mesh holds mesh 533945, as does 533945.mesh (line 2): one file per mesh\n"
         "job.txt:5: expected mesh 533946 (./533946.mesh) at column 2, row 1, where its file places it beside the "
         "other meshes, found column 3, row 1\n"
         "job.txt:5: ./533946.mesh appears again (first on line 3)\n"
         "job.txt:5: ./533946.mesh stands at column 3, row 1 as copy-of-533945.mesh (line 4) does; meshjoin joins "
         "seams to the first only\n"},
        {"one file at one position twice, on the very next line",
         JobFile(2, 1, {"533945.mesh 1 1", "533945.mesh 1 1", "533946.mesh 2 1"}, "533945"),
         "job.txt:3: 533945.mesh appears again (first on line 2)\n"},
        {"two files of one mesh at one position",
         JobFile(2, 1, {"533945.mesh 1 1", "533946.mesh 2 1", "copy-of-533945.mesh 1 1"}, "533945"),
         "job.txt:4: copy-of-533945.mesh holds mesh 533945, as does 533945.mesh (line 2): one file per mesh\n"},
        {"a reference in no zone (digits swapped)",
         JobFile(2, 1, {"533946.mesh 1 1", "533947.mesh 2 1"}, "539346"),
         "job.txt:4: reference mesh 539346 lies at 193.75 E, in no UTM zone of meshjoin (120 E to 156 E), so "
         "meshjoin would stop without a message; the mesh at column 1, row 1 is 533946\n"},
        {"a reference far from the meshes (digits swapped)",
         JobFile(2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"}, "353945"),
         "job.txt:4: reference mesh 353945 lies 144 rows south of the arrangement, more than 3 meshes beyond it; the "
         "mesh at column 1, row 1 is 533945\n"},
        {"a reference a few meshes off is taken as meant",
         JobFile(2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"}, "533975"),
         ""},
        {"a reference at the east end of a row of five is near",
         JobFile(5, 1, {"533943.mesh 1 1", "533944.mesh 2 1", "533945.mesh 3 1", "533946.mesh 4 1", "533947.mesh 5 1"},
             "533947"),
         ""},
        {"a block straddling 138 E, its reference west of it",
         JobFile(4, 1, {"523706.mesh 1 1", "523707.mesh 2 1", "523800.mesh 3 1", "523801.mesh 4 1"}, "523706"),
         "job.txt:6: 2 meshes reach more than 3 degrees of longitude from the central meridian 135 E, where the "
         "projection loses accuracy; the farthest, 523801 (523801.mesh), reaches 3.25 degrees\n"},
        {"a reference in another zone than most meshes",
         JobFile(3, 1, {"523707.mesh 1 1", "523800.mesh 2 1", "523801.mesh 3 1"}, "523707"),
         "job.txt:5: reference mesh 523707 lies in zone 53 (central meridian 135 E), but 2 of the 3 meshes lie in "
         "zone 54 (central meridian 141 E)\n"
         "job.txt:5: 2 meshes reach more than 3 degrees of longitude from the central meridian 135 E, where the "
         "projection loses accuracy; the farthest, 523801 (523801.mesh), reaches 3.25 degrees\n"},
        {"mesh files that cannot be used",
         JobFile(4, 1, {"533945.mesh 1 1", "missing.mesh 2 1", "README 3 1", "fifo 4 1"}, "533945"),
         "job.txt:3: cannot open the mesh file missing.mesh\n"
         "job.txt:4: README:1: expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh "
         "grid), found 'notes'\n"
         "job.txt:5: fifo is a FIFO, whose header cannot be read without taking it from meshjoin\n"},
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533943", "533944", "533945", "533946", "533947", "533954", "533955", "533956", "533957", "392725",
                             "523706", "523707", "523800", "523801"})
        WriteFile(std::string(code) + ".mesh", MeshStart(code));
    WriteFile("copy-of-533945.mesh", MeshStart("533945"));
    WriteFile("README", "notes\n");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);  // opened, it would wait for a writer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("job.txt", c.job);
        const std::vector<std::string> before = Listing(".");
        const RunResult r = Plan({"--check", "job.txt"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        if (c.err.empty()) EXPECT_EQ(r.out.substr(0, 9), "job.txt: ");
        else EXPECT_EQ(r.out, "");
        EXPECT_EQ(Listing("."), before);
    }
}

TEST(PlanCheck, SummaryOfAGoodJob)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533945", "533946", "533955", "533956", "644142", "534440"})
        WriteFile(std::string(code) + ".mesh", MeshStart(code));
    struct Case {
        std::string job;
        const char* out;
    };
    const Case cases[] = {
        {JobFile(2, 2, {"533945.mesh 1 1", "533946.mesh 2 1", "533955.mesh 1 2", "533956.mesh 2 2"}, "533945"),
         "job.txt: 4 meshes checked, arrangement 2 x 2, zone 54 (central meridian 141 E)\n"},
        {JobFile(1, 1, {"644142.mesh 1 1"}, "644142"), "job.txt: 1 mesh checked, arrangement 1 x 1, zone 54 (central meridian 141 E)\n"},
        {JobFile(1, 1, {"534440.mesh 1 1"}, "534440"), "job.txt: 1 mesh checked, arrangement 1 x 1, zone 55 (central meridian 147 E)\n"},
        {JobFile(0, 0, {}, "533945"), "job.txt: 0 meshes checked, arrangement 0 x 0, zone 54 (central meridian 141 E)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        WriteFile("job.txt", c.job);
        const RunResult r = Plan({"--check", "job.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// The silent failure of meshjoin, explained.
TEST(PlanCheck, SilentZoneReferenceIsWhatMeshjoinStopsOn)
{
    TempDir dir;
    WriteMesh(dir, "533945");
    const std::string job = dir / "job.txt";
    WriteFile(job, JobText({(dir / "533945.mesh") + " 1 1"}, 1, 1, "539345", dir));
    const RunResult run = RunBinary({job});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    const RunResult check = Plan({"--check", job});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, job + ":3: reference mesh 539345 lies at 193.625 E, in no UTM zone of meshjoin (120 E to 156 E), "
                               "so meshjoin would stop without a message; the mesh at column 1, row 1 is 533945\n");
}

// A job file that is a FIFO is read once, by the job reader: the check must
// not wait on it again (timeout makes a wait a failure instead of a hang).
TEST(PlanCheck, JobFromAFifoIsReadOnce)
{
    TempDir dir;
    for (const char* code : {"533945", "533946"}) WriteFile(dir / (std::string(code) + ".mesh"), MeshStart(code));
    WriteFile(dir / "job.txt", JobFile(2, 1, {(dir / "533946.mesh") + " 1 1", (dir / "533945.mesh") + " 2 1"}, "533945"));
    const std::string fifo = dir / "job.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const RunResult r = RunProgram(PLAN_BINARY, {"--check", fifo},
                                   "(cat '" + (dir / "job.txt") + "' >'" + fifo + "' &); timeout 30");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    const std::string hint = fifo + ":1: expected columns counted from the west";
    EXPECT_EQ(r.err.substr(0, hint.size()), hint);
}

// A job meshjoin refuses is refused with meshjoin's own words.
TEST(PlanCheck, RefusedJobsAsMeshjoinRefusesThem)
{
    TempDir dir;
    WriteMesh(dir, "533945");
    const std::string mesh = dir / "533945.mesh";
    const std::string texts[] = {
        "1 1 1\n" + mesh + " 2 1\n533945\np.txt\nq.txt\nc.txt\n",
        "1 1 1\n" + mesh + " 1 1\n533985\np.txt\nq.txt\nc.txt\n",
        "1 1 1\n" + mesh + " 1 1\n533945\np.txt\np.txt\nc.txt\n",
        "2 1 1\n" + mesh + " 1 1\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        WriteFile(dir / "job.txt", text);
        const RunResult meshjoin = RunInProcessArgs({"meshjoin", dir / "job.txt"});
        const RunResult check = Plan({"--check", dir / "job.txt"});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(meshjoin.err, "");
        EXPECT_EQ(check.err, meshjoin.err);
        EXPECT_EQ(check.out, "");
    }
    const RunResult missing = Plan({"--check", dir / "none.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Cannot open " + (dir / "none.txt") + "\n");
}

// ---- Settings ------------------------------------------------------------

namespace {

// The lines of a job without comments, each without the blanks before a
// comment that was cut.
std::vector<std::string> BareJobLines(const std::string& job)
{
    std::vector<std::string> lines = JobLines(job);
    for (std::string& line : lines)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    return lines;
}

// The texts of the lines "JOB:LINE: TEXT" or "meshjoin-plan: warning: TEXT".
std::vector<std::string> NoteTexts(const std::string& err, const std::string& prefix)
{
    std::vector<std::string> texts;
    for (const std::string& line : Lines(err)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string text = line.substr(prefix.size());
        if (prefix.back() == ':') text = text.substr(text.find(": ") + 2);  // the line number
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

// The settings options become the job's own setting lines after the counts
// file's name, their values as given, in the order of the settings' table
// whatever the order of the options; meshjoin's reader reads them back as
// written.
TEST(PlanSettings, OptionsWrittenIntoTheJobAndReadBack)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> settings;
    };
    const Case cases[] = {
        {{}, {}},
        {{"--step", "5"}, {"step 5"}},
        {{"--step=+7"}, {"step 7"}},
        {{"--region", "35.7,139.65,35.75,139.8"}, {"region 35.7 139.65 35.75 139.8"}},
        {{"--region", " 35.70, +139.650 ,3.575e1,139.8"}, {"region 35.70 +139.650 3.575e1 139.8"}},
        {{"--region", "35 139 36 140"}, {"region 35 139 36 140"}},
        {{"--nodata", "-9999."}, {"nodata -9999."}},
        {{"--nodata", "0.25"}, {"nodata 0.25"}},
        {{"--plane", "utm"}, {"plane utm"}},
        {{"--plane", "jprcs:9"}, {"plane jprcs 9"}},
        {{"--plane", "jprcs 9"}, {"plane jprcs 9"}},
        {{"--coordinates", "plane"}, {"coordinates plane"}},
        {{"--fill", "50,nodata,inland"}, {"fill 50 nodata inland"}},
        {{"--orphans", "drop"}, {"orphans drop"}},
        {{"--plane", "jprcs:9", "--nodata", "-1", "--step", "2", "--region", "35,139,36,140", "--step", "3"},
         {"region 35 139 36 140", "step 3", "nodata -1", "plane jprcs 9"}},
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Mkdir("m");
    for (const char* code : {"533945", "533946"}) WriteFile(std::string("m/") + code + ".mesh", MeshStart(code));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.empty() ? "none" : c.settings.front());
        std::vector<std::string> args = c.options;
        for (const char* arg : {"-o", "job.txt", "m"}) args.push_back(arg);
        const RunResult r = Plan(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = ReadFile("job.txt");
        std::vector<std::string> expected = {"2 2 1",      "m/533945.mesh  1  1", "m/533946.mesh  2  1", "533945",
                                             "points.txt", "quads.txt",           "counts.txt"};
        expected.insert(expected.end(), c.settings.begin(), c.settings.end());
        EXPECT_EQ(BareJobLines(text), expected);
        EXPECT_EQ(text.find("# settings") != std::string::npos, !c.settings.empty());
        const Job job = ReadJobFile("job.txt");
        EXPECT_EQ(job.settings.text, c.settings);
    }
    // The values as meshjoin takes them, and the plane zone in the job's
    // comment and the summary.
    const RunResult r = Plan({"--plane", "jprcs:9", "--nodata", "-9999.5", "--step", "4", "--region", "35.7,139.65,35.75,139.8",
                              "-o", "job.txt", "m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "job.txt: 2 meshes planned, arrangement 2 x 1, reference 533945, plane zone 9 (origin "
                     "36d00'00\"N 139d50'00\"E)\n");
    const std::string text = ReadFile("job.txt");
    EXPECT_NE(text.find("# Reference mesh 533945, south-west corner 35d40'00\"N 139d37'30\"E:\n"
                        "# coordinates are kilometres from that corner, in zone 9 of the Japan Plane\n"
                        "# Rectangular Coordinate System (origin 36d00'00\"N 139d50'00\"E).\n533945\n"),
              std::string::npos)
        << text;
    const JobSettings s = ReadJobFile("job.txt").settings;
    EXPECT_TRUE(s.hasRegion);
    EXPECT_EQ(s.south, 35.7);
    EXPECT_EQ(s.west, 139.65);
    EXPECT_EQ(s.north, 35.75);
    EXPECT_EQ(s.east, 139.8);
    EXPECT_EQ(s.step, 4);
    EXPECT_TRUE(s.hasNodata);
    EXPECT_EQ(s.nodata, -9999.5);
    EXPECT_TRUE(s.jprcs);
    EXPECT_EQ(s.planeZone, 9);
    // In a plane zone, a reference in no UTM zone is the user's choice.
    const RunResult far = Plan({"--plane", "jprcs:9", "-r", "539345", "-o", "-", "m"});
    EXPECT_EQ(far.status, 0) << far.err;
}

// A planned job with settings, run by meshjoin, gives the outputs of the same
// job written by hand.
TEST(PlanSettings, PlannedJobRunsAsTheHandWrittenOne)
{
    TempDir dir;
    MeshOptions hills;
    hills.pattern = Pattern::Hills;
    for (const char* code : {"533945", "533946", "533956"}) WriteMesh(dir, code, hills);
    const RunResult plan = Plan({"-o", dir / "planned.txt", "--points", dir / "p1.txt", "--quads", dir / "q1.txt",
                                 "--counts", dir / "c1.txt", "--step", "7", "--region", "35.7,139.65,35.8,139.85",
                                 "--plane", "jprcs:9", "--nodata", "2000", dir.path()});
    ASSERT_EQ(plan.status, 0) << plan.err;
    WriteFile(dir / "hand.txt", "3 2 2\n" + (dir / "533945.mesh") + " 1 1\n" + (dir / "533946.mesh") + " 2 1\n" +
                                    (dir / "533956.mesh") + " 2 2\n533945\n" + (dir / "p2.txt") + "\n" +
                                    (dir / "q2.txt") + "\n" + (dir / "c2.txt") +
                                    "\nregion 35.7 139.65 35.8 139.85\nstep 7\nnodata 2000\nplane jprcs 9\n");
    const RunResult planned = RunInProcessArgs({"meshjoin", dir / "planned.txt"});
    const RunResult hand = RunInProcessArgs({"meshjoin", dir / "hand.txt"});
    ASSERT_EQ(planned.status, 0) << planned.err;
    ASSERT_EQ(hand.status, 0) << hand.err;
    EXPECT_EQ(planned.out, hand.out);
    EXPECT_EQ(planned.out.substr(0, planned.out.find("\n", planned.out.find("plane")) + 1),
              "setting region 35.7 139.65 35.8 139.85\nsetting step 7\nsetting nodata 2000\nsetting plane jprcs 9\n");
    for (const char* kind : {"p", "q", "c"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ReadFile(dir / (std::string(kind) + "1.txt")), ReadFile(dir / (std::string(kind) + "2.txt")));
    }
    const RunResult check = Plan({"--check", dir / "planned.txt"});
    EXPECT_EQ(check.status, 0) << check.err;
}

// Settings that make no sense for the job's meshes: what --check says, at the
// setting's line, over the meshes 533945 and 533946 (a row of two), 523706
// to 523801 (a row of four either side of 138 E) and 533945 alone.
TEST(PlanCheck, EachSettingNote)
{
    const std::string row = JobFile(2, 1, {"533945.mesh 1 1", "533946.mesh 2 1"}, "533945");  // settings from line 8
    const std::string row138 =
        JobFile(4, 1, {"523706.mesh 1 1", "523707.mesh 2 1", "523800.mesh 3 1", "523801.mesh 4 1"}, "523706");  // line 10
    struct Case {
        const char* what;
        std::string job;
        std::string err;  // "" for a job that passes
    };
    const Case cases[] = {
        {"a region holding the meshes", row + "region 35.6 139.6 35.9 140\n", ""},
        {"a region holding a corner of one mesh", row + "region 35.74 139.87 36 140\n", ""},
        {"a region east of the meshes", row + "# clipped\n\nregion 35.6 141 35.9 142\n",
         "job.txt:10: the region holds none of the job's meshes (the arrangement spans 35d40'00\"N 139d37'30\"E to "
         "35d45'00\"N 139d52'30\"E); meshjoin would write no point\n"},
        {"a region between two rows of cell centres", row + "region 35.6667 139.6 35.66678 139.9\n",
         "job.txt:8: the region holds no cell centre of the job's meshes (cells of 1.5\" by 2.25\"); meshjoin would "
         "write no point\n"},
        {"a step of a mesh's size", row + "step 200\n", ""},
        {"a step larger than a mesh", row + "step 201\n",
         "job.txt:8: step 201 is larger than a mesh (legacy 50 m: 200 rows by 200 columns), so a mesh keeps one cell "
         "at most\n"},
        {"nodata on legacy meshes", row + "nodata -9999\n", ""},
        {"the plane zone of the meshes", row + "plane jprcs 9\n", ""},
        {"the plane utm", row + "plane utm\n", ""},
        {"a plane zone far away", row + "plane jprcs 14\n",
         "job.txt:8: plane zone 14 (origin 26d00'00\"N 142d00'00\"E) lies far from the meshes: 2 meshes reach more "
         "than 2 degrees of longitude or 7 of latitude from the origin, beyond any zone's own area; the farthest, "
         "533945 (533945.mesh), reaches 2.375 degrees of longitude and 9.75 of latitude\n"},
        {"a plane zone far in latitude only", JobFile(1, 1, {"523706.mesh 1 1"}, "523706") + "plane jprcs 18\n",
         "job.txt:7: plane zone 18 (origin 20d00'00\"N 136d00'00\"E) lies far from the meshes: 1 mesh reaches more "
         "than 2 degrees of longitude or 7 of latitude from the origin, beyond any zone's own area; the farthest, "
         "523706 (523706.mesh), reaches 1.875 degrees of longitude and 14.75 of latitude\n"},
        {"a plane zone far from some meshes", row138 + "plane jprcs 6\n",
         "job.txt:10: plane zone 6 (origin 36d00'00\"N 136d00'00\"E) lies far from the meshes: 2 meshes reach more "
         "than 2 degrees of longitude or 7 of latitude from the origin, beyond any zone's own area; the farthest, "
         "523801 (523801.mesh), reaches 2.25 degrees of longitude and 1.333 of latitude\n"},
        {"a plane zone near the meshes the region keeps", row138 + "plane jprcs 6\nregion 34.7 137.7 34.74 137.9\n", ""},
        // The UTM zone notes do not concern a job in a plane zone.
        {"meshes far from the UTM meridian, in a plane zone", row138 + "plane jprcs 7\n", ""},
        {"meshes and reference in no UTM zone, in a plane zone", JobFile(1, 1, {"531845.mesh 1 1"}, "531845") + "plane jprcs 16\n",
         "job.txt:7: plane zone 16 (origin 26d00'00\"N 124d00'00\"E) lies far from the meshes: 1 mesh reaches more "
         "than 2 degrees of longitude or 7 of latitude from the origin, beyond any zone's own area; the farthest, "
         "531845 (531845.mesh), reaches 5.375 degrees of longitude and 9.75 of latitude\n"},
        {"several notes, in the order of their lines", row + "plane jprcs 14\nstep 300\nregion 10 10 11 11\n",
         "job.txt:8: plane zone 14 (origin 26d00'00\"N 142d00'00\"E) lies far from the meshes: 2 meshes reach more "
         "than 2 degrees of longitude or 7 of latitude from the origin, beyond any zone's own area; the farthest, "
         "533945 (533945.mesh), reaches 2.375 degrees of longitude and 9.75 of latitude\n"
         "job.txt:9: step 300 is larger than a mesh (legacy 50 m: 200 rows by 200 columns), so a mesh keeps one cell "
         "at most\n"
         "job.txt:10: the region holds none of the job's meshes (the arrangement spans 35d40'00\"N 139d37'30\"E to "
         "35d45'00\"N 139d52'30\"E); meshjoin would write no point\n"},
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    for (const char* code : {"533945", "533946", "523706", "523707", "523800", "523801", "531845"})
        WriteFile(std::string(code) + ".mesh", MeshStart(code));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("job.txt", c.job);
        const RunResult r = Plan({"--check", "job.txt"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        if (c.err.empty()) EXPECT_EQ(r.out.substr(0, 9), "job.txt: ");
        else EXPECT_EQ(r.out, "");
    }
}

// What --check would note of the settings is a warning of the plan, in the
// job and on standard error, in the same words.
TEST(PlanSettings, NotesAreWarningsOfThePlan)
{
    const std::vector<std::string> cases[] = {
        {"--step", "201"},
        {"--plane", "jprcs:14"},
        {"--region", "35.6667,139.6,35.66678,139.9"},
        {"--plane", "jprcs:14", "--step", "300", "--region", "10,10,11,11"},
        {"--step", "200", "--plane", "jprcs:9", "--region", "35.6,139.6,35.9,140"},  // nothing to note
    };
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Mkdir("m");
    for (const char* code : {"533945", "533946"}) WriteFile(std::string("m/") + code + ".mesh", MeshStart(code));
    for (const std::vector<std::string>& options : cases) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> args = options;
        for (const char* arg : {"-o", "job.txt", "m"}) args.push_back(arg);
        const RunResult plan = Plan(args);
        ASSERT_EQ(plan.status, 0) << plan.err;
        const RunResult check = Plan({"--check", "job.txt"});
        const std::vector<std::string> notes = NoteTexts(check.err, "job.txt:");
        EXPECT_EQ(NoteTexts(plan.err, "meshjoin-plan: warning: "), notes);
        std::vector<std::string> comments;
        for (const std::string& line : Lines(ReadFile("job.txt")))
            if (line.compare(0, 11, "# WARNING: ") == 0) comments.push_back(line.substr(11, line.size() - 12));
        EXPECT_EQ(comments, notes);
        EXPECT_EQ(check.status, notes.empty() ? 0 : 1);
    }
}

// ---- GML DEM files -------------------------------------------------------

// meshgen's block jobs of every kind of GML file, planned from their folder:
// the planned job (options as settings) gives the outputs of the generated
// job with the same settings, and --check finds nothing in it.
TEST(PlanGml, PlannedJobsRunAsTheGeneratedOnes)
{
    DemOptions late;  // a late start and an early end: most cells have no value
    late.start = 1125 * 3 + 7;
    late.count = 1125 * 12;
    DemOptions full;
    DemOptions sparse;  // two third-order meshes of a hundred in each zip
    for (int k = 0; k < 100; ++k)
        if (k != 0 && k != 9) sparse.missing.push_back(k);
    struct Case {
        const char* what;
        DemJobKind kind;
        int cols, rows;
        std::string sw;
        DemOptions options;
        std::vector<std::string> options_;  // the planner's settings options
        std::string settings;               // the same as job lines
        std::string ref;
        std::string kindComment;
    };
    const Case cases[] = {
        {"10 m XML, late start, early end", DemJobKind::Xml10, 2, 1, "533945", late, {}, "", "533945",
         "# Kind: 10 m GML DEM, second-order meshes of 750 rows by 1125 columns of 0.4\" x 0.4\" cells,\n"
         "# on JGD2011; 98.4 % of their cells hold no value (meshjoin writes no point for them).\n"},
        {"10 m zips, stepped", DemJobKind::Zip10, 1, 2, "533945", late, {"--step", "3"}, "step 3\n", "533945",
         "# Kind: 10 m GML DEM, second-order meshes of 750 rows by 1125 columns of 0.4\" x 0.4\" cells,\n"},
        {"5 m XML across second-order meshes, clipped", DemJobKind::Xml5, 2, 2, "53394599", full,
         {"--region", "35.74,139.73,35.76,139.76"}, "region 35.74 139.73 35.76 139.76\n", "53394599",
         "# Kind: 5 m GML DEM, third-order meshes of 150 rows by 225 columns of 0.2\" x 0.2\" cells,\n"
         "# on JGD2011; 0 % of their cells hold no value (meshjoin writes no point for them).\n"},
        {"5 m zips with missing meshes, in a plane zone", DemJobKind::Zip5, 2, 1, "533945", sparse,
         {"--plane", "jprcs:9"}, "plane jprcs 9\n", "533945", "# on JGD2011; 98.0 % of their cells hold no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string generated = WriteDemBlockJob(dir.path(), c.cols, c.rows, c.sw, c.kind, c.options);
        WriteFile(generated, ReadFile(generated) + c.settings);
        std::vector<std::string> args = {"-o", dir / "planned.txt", "--points", dir / "p1.txt", "--quads", dir / "q1.txt",
                                         "--counts", dir / "c1.txt"};
        args.insert(args.end(), c.options_.begin(), c.options_.end());
        args.push_back(dir.path());
        const RunResult plan = Plan(args);
        ASSERT_EQ(plan.status, 0) << plan.err;
        EXPECT_EQ(plan.err, "meshjoin-plan: skipped " + generated + ": no mesh header\n");
        const std::string job = ReadFile(dir / "planned.txt");
        EXPECT_NE(job.find(c.kindComment), std::string::npos) << job;
        const std::vector<std::string> lines = BareJobLines(job);
        ASSERT_GT(lines.size(), static_cast<std::size_t>(c.cols * c.rows + 1));
        EXPECT_EQ(lines[static_cast<std::size_t>(c.cols * c.rows + 1)], c.ref);

        const RunResult planned = RunInProcessArgs({"meshjoin", dir / "planned.txt"});
        const RunResult hand = RunInProcessArgs({"meshjoin", generated});
        ASSERT_EQ(planned.status, 0) << planned.err;
        ASSERT_EQ(hand.status, 0) << hand.err;
        EXPECT_EQ(planned.out, hand.out);
        EXPECT_NE(ReadFile(dir / "c1.txt"), "0\n0\n");
        for (const char* kind : {"points", "quads", "counts"}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(ReadFile(dir / (std::string(kind, 1) + "1.txt")), ReadFile(dir / (std::string(kind) + ".txt")));
        }
        const RunResult check = Plan({"--check", dir / "planned.txt"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
    }
}

// A zip of several meshes is planned as the folder of its members: the bulk
// download (a zip of per-mesh zips) and repacked zips of whole meshes give
// jobs naming ZIP(MEMBER) whose runs equal those of the files unpacked.
TEST(PlanGml, ZipsOfMeshesRunAsTheFilesUnpacked)
{
    DemOptions late;
    late.start = 1125 * 3 + 7;
    late.count = 1125 * 12;
    DemOptions sparse;
    for (int k = 0; k < 100; ++k)
        if (k % 11 != 0) sparse.missing.push_back(k);
    struct Case {
        const char* what;
        DemJobKind kind;
        std::string sw;
        DemOptions options;
        bool store;
    };
    const Case cases[] = {
        {"bulk download of 10 m zips", DemJobKind::Zip10, "533945", late, false},
        {"bulk download of 5 m zips, stored", DemJobKind::Zip5, "533945", sparse, true},
        {"repacked 10 m files", DemJobKind::Xml10, "533945", late, false},
        {"repacked 5 m files of four second-order meshes", DemJobKind::Xml5, "53394599", late, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedCwd cwd(dir.path());
        Mkdir("unpacked");
        WriteDemBlockJob("unpacked", 2, 2, c.sw, c.kind, c.options);
        ASSERT_EQ(std::remove("unpacked/job.txt"), 0);
        std::vector<std::pair<std::string, std::string>> members;
        for (const std::string& name : Listing("unpacked")) members.push_back({name, ReadFile("unpacked/" + name)});
        WriteZip("bulk.zip", members, c.store);

        const RunResult folder = Plan({"-o", "folder.txt", "--points", "p1.txt", "--quads", "q1.txt", "--counts",
                                       "c1.txt", "unpacked"});
        ASSERT_EQ(folder.status, 0) << folder.err;
        const RunResult zip = Plan({"-o", "zip.txt", "--points", "p2.txt", "--quads", "q2.txt", "--counts", "c2.txt",
                                    "bulk.zip"});
        ASSERT_EQ(zip.status, 0) << zip.err;
        EXPECT_EQ(zip.err, "");
        const std::vector<std::string> lines = BareJobLines(ReadFile("zip.txt"));
        ASSERT_GT(lines.size(), 4u);
        EXPECT_EQ(lines[1].substr(0, lines[1].find('(') + 1), "bulk.zip(") << lines[1];
        // The jobs differ in their names only.
        std::string renamed = ReadFile("zip.txt");
        for (std::size_t at; (at = renamed.find("bulk.zip(")) != std::string::npos;) {
            renamed.replace(at, 9, "unpacked/");
            renamed.erase(renamed.find(')', at), 1);
        }
        const std::vector<std::string> folderLines = BareJobLines(ReadFile("folder.txt"));
        const std::vector<std::string> zipLines = BareJobLines(renamed);
        ASSERT_EQ(zipLines.size(), folderLines.size());
        for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(zipLines[k], folderLines[k]);

        const RunResult fromFolder = RunInProcessArgs({"meshjoin", "folder.txt"});
        const RunResult fromZip = RunInProcessArgs({"meshjoin", "zip.txt"});
        ASSERT_EQ(fromFolder.status, 0) << fromFolder.err;
        ASSERT_EQ(fromZip.status, 0) << fromZip.err;
        EXPECT_NE(ReadFile("c1.txt"), "0\n0\n");
        for (const char* kind : {"p", "q", "c"}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(ReadFile(std::string(kind) + "2.txt"), ReadFile(std::string(kind) + "1.txt"));
        }
        const RunResult check = Plan({"--check", "zip.txt"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(check.err, "");
        // A member may be given to the planner by its name too.
        const std::string first = lines[1].substr(0, lines[1].find(' '));
        const RunResult one = Plan({first});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_NE(one.out.find("\n" + first + " "), std::string::npos) << one.out;
    }
}

// Jobs naming members of zips: the zip is an input no output may replace, a
// zip of several meshes named whole or a member missing is refused by
// meshjoin and named by --check at its line.
TEST(PlanGml, JobsNamingMembersOfZips)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    DemOptions few;
    few.count = 10;
    WriteZip("bulk.zip", {{"a.xml", SyntheticDem("533945", few)}, {"b.xml", SyntheticDem("533946", few)}});
    struct Case {
        const char* what;
        std::string job;
        std::string err;
    };
    const Case cases[] = {
        {"an output replacing the zip", "2 2 1\nbulk.zip(a.xml) 1 1\nbulk.zip(b.xml) 2 1\n533945\nbulk.zip\nq.txt\nc.txt\n",
         "job.txt:5: expected a points file other than the mesh file of line 2, found 'bulk.zip'\n"},
        {"the zip named whole", JobFile(1, 1, {"bulk.zip 1 1"}, "533945"),
         "job.txt:2: bulk.zip: expected a zip of one mesh, found one of several meshes: name each as bulk.zip(MEMBER), "
         "e.g. bulk.zip(a.xml), as meshjoin-plan does\n"},
        {"a member missing", JobFile(2, 1, {"bulk.zip(a.xml) 1 1", "bulk.zip(c.xml) 2 1"}, "533945"),
         "job.txt:3: bulk.zip(c.xml): expected a member of the zip bulk.zip of that name, found none\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("job.txt", c.job);
        const RunResult check = Plan({"--check", "job.txt"});
        const RunResult run = RunInProcessArgs({"meshjoin", "job.txt"});
        EXPECT_EQ(check.err, c.err);
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err, "");
        EXPECT_EQ(ZipMeshMembers("bulk.zip"), (std::vector<std::string>{"a.xml", "b.xml"}));
        EXPECT_FALSE(Exists("p.txt"));
    }
}

// --check on GML jobs: corners from the mesh codes, the job's kind, and the
// settings notes of GML meshes.
TEST(PlanGml, CheckOnGmlJobs)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    DemOptions few;
    few.count = 10;
    for (const char* code : {"533945", "533946"}) WriteFile(std::string(code) + ".xml", SyntheticDem(code, few));
    WriteFile("53394611.xml", SyntheticDem("53394611", few));
    WriteDem10Zip("533955.zip", "533955", few);
    struct Case {
        const char* what;
        std::string job;
        std::string out, err;
    };
    const Case cases[] = {
        {"a good job", JobFile(2, 2, {"533945.xml 1 1", "533946.xml 2 1", "533955.zip 1 2"}, "533945"),
         "job.txt: 3 meshes (10 m, JGD2011) checked, arrangement 2 x 2, zone 54 (central meridian 141 E)\n", ""},
        {"columns counted from the east", JobFile(2, 1, {"533946.xml 1 1", "533945.xml 2 1"}, "533945"), "",
         "job.txt:1: expected columns counted from the west (column 1 the westernmost), found columns that seem "
         "counted from the east: with the columns in reverse order every mesh agrees with its file\n"},
        {"a 5 m file in a 10 m job", JobFile(2, 1, {"533945.xml 1 1", "53394611.xml 2 1"}, "533945"), "",
         "job.txt:3: expected a mesh of the job's kind (10 m, JGD2011), found '53394611.xml' (5 m, JGD2011)\n"},
        {"nodata on GML meshes", JobFile(2, 1, {"533945.xml 1 1", "533946.xml 2 1"}, "533945") + "nodata -9999\n", "",
         "job.txt:8: nodata is for legacy mesh files, which have no mark of a cell without a value; the job's meshes "
         "are 10 m GML files, which mark such cells themselves\n"},
        {"a step larger than a 10 m mesh's rows", JobFile(1, 1, {"533945.xml 1 1"}, "533945") + "step 751\n", "",
         "job.txt:7: step 751 is larger than a mesh (10 m: 750 rows by 1125 columns), so a mesh keeps one row of its "
         "cells at most\n"},
        {"an eight-digit reference of a third-order job", JobFile(1, 1, {"53394611.xml 1 1"}, "53394611"),
         "job.txt: 1 mesh (5 m, JGD2011) checked, arrangement 1 x 1, zone 54 (central meridian 141 E)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("job.txt", c.job);
        const RunResult r = Plan({"--check", "job.txt"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        // meshjoin refuses what --check names as a refusal, in its words.
        if (c.err.find("expected") != std::string::npos) {
            EXPECT_EQ(RunInProcessArgs({"meshjoin", "job.txt"}).err, c.err);
        }
    }
}

// ---- The command line ----------------------------------------------------

TEST(PlanCommandLine, HelpVersionAndUsage)
{
    const RunResult help = Plan({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, help.out.find('\n') + 1), "usage: meshjoin-plan " + USAGE + "\n");
    for (const char* option : {"\n  -o, --output FILE ", "\n  -r, --reference CODE ", "\n      --points NAME ",
                               "\n      --quads NAME ", "\n      --counts NAME ", "\n      --check JOBFILE ",
                               "\n      --help ", "\n      --version "})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");

    const RunResult version = Plan({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("meshjoin-plan ") + MESHJOIN_VERSION_TEXT + "\n");

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, "usage: meshjoin-plan " + USAGE + "\n"},
        {{"-o", "job.txt"}, "usage: meshjoin-plan " + USAGE + "\n"},
        {{"--check", "job.txt", "meshes"}, "meshjoin-plan: --check takes the job file alone, see --help\n"},
        {{"--check", "job.txt", "-o", "x"}, "meshjoin-plan: --check takes the job file alone, see --help\n"},
        {{"--check"}, "meshjoin-plan: option '--check' needs a value, see --help\n"},
        {{"--point", "p.txt", "m"}, "meshjoin-plan: unknown option '--point', see --help\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = Plan(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The built program: the same job as in process, and the usage line names it
// as invoked.
TEST(PlanCommandLine, TheBinary)
{
    TempDir dir;
    WriteFile(dir / "533945.mesh", MeshStart("533945"));
    WriteFile(dir / "notes.txt", "notes\n");
    const RunResult binary = RunProgram(PLAN_BINARY, {dir.path()});
    const RunResult inProcess = Plan({dir.path()});
    EXPECT_EQ(binary.status, 0);
    EXPECT_EQ(binary.out, inProcess.out);
    EXPECT_EQ(binary.err, inProcess.err);
    EXPECT_EQ(binary.err, "meshjoin-plan: skipped " + (dir / "notes.txt") + ": no mesh header\n");

    const RunResult usage = RunProgram(PLAN_BINARY, {});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, std::string("usage: ") + PLAN_BINARY + " " + USAGE + "\n");
}

// A job planned with options runs with meshjoin as planned, for every
// setting: meshjoin applies each setting the plan wrote, writes each output
// the options name, and the names of --name.
TEST(PlanSettings, JobPlannedWithOptionsRunsForEverySetting)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> files;  // written by the run
    };
    const Case cases[] = {
        {{"--region", "35.67,139.63,35.745,139.8"}, {}},
        {{"--step", "3"}, {}},
        {{"--nodata", "+300"}, {}},
        {{"--plane", "jprcs:9"}, {}},
        {{"--coordinates", "plane"}, {}},
        {{"--surface", "s.vtu", "--surface", "s.png"}, {"s.vtu", "s.png"}},
        {{"--volume", "-200,4,1.5", "--surface", "v.msh"}, {"v.msh"}},
        {{"--nodata", "300", "--fill", "50,nodata"}, {}},
        {{"--orphans", "drop"}, {}},
        {{"--tin", "0.5", "--surface", "t.msh", "--surface", "t.txt"}, {"t.msh", "t.txt"}},
        {{"--name", "hills"}, {"hills-points.txt", "hills-quads.txt", "hills-counts.txt"}},
        {{"--name", "all", "--region", "35.67 139.63 35.745 139.8", "--step", "2", "--nodata", "300", "--plane",
          "jprcs 9", "--coordinates", "plane", "--surface", "all.vtu", "--volume", "-100 2", "--fill", "20 nodata",
          "--orphans", "drop"},
         {"all-points.txt", "all.vtu"}},
    };
    // Every setting has its case.
    for (const SettingRule& rule : SettingRules()) {
        bool covered = false;
        for (const Case& c : cases)
            covered = covered || std::find(c.options.begin(), c.options.end(), std::string("--") + rule.option) !=
                                     c.options.end();
        EXPECT_TRUE(covered) << rule.keyword;
    }
    TempDir dir;
    ScopedCwd cwd(dir.path());
    Mkdir("m");
    MeshOptions hills;
    hills.pattern = Pattern::Hills;
    for (const char* code : {"533945", "533946"}) WriteFile(std::string("m/") + code + ".mesh", SyntheticMesh(code, hills));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.front() + " " + c.options[1]);
        std::vector<std::string> args = c.options;
        for (const char* arg : {"-o", "job.txt", "m"}) args.push_back(arg);
        const RunResult plan = Plan(args);
        ASSERT_EQ(plan.status, 0) << plan.err;
        const Job job = ReadJobFile("job.txt");
        const RunResult run = RunInProcessArgs({"meshjoin", "job.txt"});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& setting : job.settings.text)
            EXPECT_NE(run.out.find("setting " + setting + "\n"), std::string::npos) << setting;
        for (const std::string& file : c.files) {
            EXPECT_TRUE(Exists(file)) << file;
            std::remove(file.c_str());
        }
        if (std::find(c.options.begin(), c.options.end(), "--volume") != c.options.end()) {
            EXPECT_GT(job.settings.volumeLayers, 0);
        }
    }
}

// --name PREFIX names the three text outputs; --points and the others still
// name one alone, and a name the job cannot carry is refused against --name.
TEST(PlanSettings, NamePrefixNamesTheTextOutputs)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile("a.mesh", MeshStart("533945"));
    const RunResult r = Plan({"--name", "out/site", "--quads", "q.txt", "-o", "-", "a.mesh"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = BareJobLines(r.out);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"out/site-points.txt", "q.txt", "out/site-counts.txt"}));
    const RunResult bad = Plan({"--name", "my site", "a.mesh"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "meshjoin-plan: expected a points file name (--name) that a job line can carry: no white space, "
                       "'#' or quotes, at most 1010 characters, found ' ' at character 3\n");
}

// A file that holds no elevation data among others (a README, a PDF, an XML
// or zip of other data) is skipped with a note naming it; given alone it is
// refused as before. A broken elevation file is refused among others too.
TEST(PlanFolder, FilesWithoutElevationDataAmongOthersAreSkipped)
{
    TempDir dir;
    ScopedCwd cwd(dir.path());
    WriteFile("a.mesh", MeshStart("533945"));
    WriteFile("README.md", "# Downloads\n");
    WriteFile("doc.pdf", std::string("%PDF-1.4\n\0\x01", 11));
    const std::string building = "<?xml version=\"1.0\"?>\n<CityModel/>\n";
    WriteFile("bldg.xml", building);
    WriteZip("bldg.zip", {{"bldg.xml", building}});
    WriteZip("notes.zip", {{"notes.txt", "no XML here\n"}});
    const std::string dataset = "<?xml version=\"1.0\"?>\n<Dataset xmlns=\"" + std::string(DEM_XML_NAMESPACE) + "\">";
    WriteFile("other.xml", dataset + "<BldA/></Dataset>\n");
    const std::string root = "expected the root element Dataset of " + std::string(DEM_XML_NAMESPACE) + ", found 'CityModel'";
    const std::string header = "expected a header record of a second-order mesh (corners 5' by 7'30\" on the mesh grid), found ";
    struct Case {
        std::string file;
        std::string refusal;  // of the file alone; skipped with it as the reason among others
    };
    const Case cases[] = {
        {"README.md", "README.md:1: " + header + "'# Downloads'"},
        {"doc.pdf", "doc.pdf: expected an elevation file (legacy mesh text, GML DEM XML or a zip of them), found "
                    "'%PDF-1.4\\x0A\\x00\\x01'"},
        {"bldg.xml", "bldg.xml:2: " + root},
        {"bldg.zip", "bldg.zip(bldg.xml):2: " + root},
        {"notes.zip", "notes.zip: expected GML DEM XML files, found none"},
        {"other.xml", "other.xml:2: expected DEM in the Dataset, found the end of the Dataset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult alone = Plan({"-o", "-", c.file});
        EXPECT_EQ(alone.status, 1);
        EXPECT_EQ(alone.err, c.refusal + "\n");
        const RunResult among = Plan({"-o", "-", "a.mesh", c.file});
        EXPECT_EQ(among.status, 0) << among.err;
        EXPECT_EQ(among.err, "meshjoin-plan: skipped " + c.file + ": no elevation data (" + c.refusal + ")\n");
    }
    WriteFile("broken.xml", dataset + "<DEM><mesh>5339x6</mesh></DEM></Dataset>\n");
    const RunResult broken = Plan({"-o", "-", "a.mesh", "broken.xml"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "broken.xml:2: expected a mesh code of 6 or 8 digits, found '5339x6'\n");
}
