// meshjoin-export: each format read back by an independent reader (meshio
// for .vtu and .msh, libpng for .png) and compared with meshjoin's own text
// outputs point by point and quadrilateral by quadrilateral; the picture's
// size, orientation, means and transparency; every refusal, with nothing left
// on disk; outputs put in place through links and onto devices; the progress
// line.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/surface_quads.hpp"
#include "writers/surface_text.hpp"
#include "export_lib.hpp"
#include "synthetic_dem.hpp"
#include "writers/write_png.hpp"
#include "writers/surface_sink.hpp"
#include "model/grid.hpp"
#include "job/job.hpp"
#include "run/run.hpp"
#include "writers/output_formats.hpp"
#include "writers/point_pipe.hpp"
#include "writers/surface_writers.hpp"
#include "model/surface.hpp"
#include "readers/mesh_source.hpp"
#include "test_support.hpp"

#ifndef EXPORT_BINARY
#error "EXPORT_BINARY must name the built meshjoin-export"
#endif

namespace {

namespace fs = std::filesystem;

const std::string OUTPUTS_USAGE = "usage: meshjoin-export [options] JOBFILE OUTPUT...";

RunResult Export(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"meshjoin-export"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInProcessWith(RunExport, argv);
}

double ParseDouble(const std::string& text)
{
    double v = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw std::runtime_error("not a number: " + text);
    return v;
}

std::int64_t ParseInt(const std::string& text)
{
    std::int64_t v = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size())
        throw std::runtime_error("not an integer: " + text);
    return v;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

// The same double, bit for bit (so -0 is not 0).
bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TextPoint {
    std::int64_t number;
    double x, y, value;
};

struct TextQuad {
    std::int64_t v[7];  // number, grid x, grid y, corners north-west, south-west, south-east, north-east
};

// One mesh of a job: its code, position and content.
struct JobMeshLine {
    std::string code;
    int m, n;
    Pattern pattern = Pattern::Hills;
    int value = 257;
    std::string file = "";  // the mesh file's name in the job's folder; "" for CODE.mesh
};

// The 2 x 2 arrangement around 533945 without its north-east mesh.
const std::vector<JobMeshLine> THREE_OF_FOUR = {{"533945", 1, 1}, {"533946", 2, 1}, {"533955", 1, 2}};

// A job that meshjoin has run, in a directory of its own: the mesh files,
// job.txt and meshjoin's points.txt, quads.txt and counts.txt.
class FinishedJob {
public:
    explicit FinishedJob(const std::vector<JobMeshLine>& meshes, int maxm = 2, int maxn = 2)
    {
        std::vector<std::string> lines;
        for (const JobMeshLine& mesh : meshes) {
            MeshOptions options;
            options.pattern = mesh.pattern;
            options.value = mesh.value;
            const std::string file = dir / (mesh.file.empty() ? mesh.code + ".mesh" : mesh.file);
            WriteFile(file, SyntheticMesh(mesh.code, options));
            lines.push_back(file + " " + std::to_string(mesh.m) + " " + std::to_string(mesh.n));
        }
        job = dir / "job.txt";
        WriteFile(job, JobText(lines, maxm, maxn, meshes.front().code, dir));
        const RunResult run = RunInProcess(job);
        if (run.status != 0) throw std::runtime_error("meshjoin failed: " + run.err);
    }

    std::string path(const std::string& name) const { return dir / name; }

    std::vector<TextPoint> Points() const
    {
        std::vector<TextPoint> points;
        const std::vector<std::string> lines = Lines(ReadFile(path("points.txt")));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            points.push_back({ParseInt(f[0]), ParseDouble(f[1]), ParseDouble(f[2]), ParseDouble(f[3])});
        }
        return points;
    }

    std::vector<TextQuad> Quads() const
    {
        std::vector<TextQuad> quads;
        const std::vector<std::string> lines = Lines(ReadFile(path("quads.txt")));
        for (std::size_t i = 3; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            TextQuad q;
            for (int k = 0; k < 7; ++k) q.v[k] = ParseInt(f[static_cast<std::size_t>(k)]);
            quads.push_back(q);
        }
        return quads;
    }

    TempDir dir;
    std::string job;
};

// Lattice points: column and row from the south-west.
using LatticePoint = std::pair<std::int64_t, std::int64_t>;

// Replaces the outputs of a finished one-mesh job with a surface written
// here, as one whose cells at the lattice points missing hold no value: the
// points there are, numbered rows from the north, each from the west, with
// the coordinates and values meshjoin wrote for them, and a quadrilateral
// wherever all four corners are points, in the same order.
void WriteSurfaceWithout(const FinishedJob& finished, const std::set<LatticePoint>& missing)
{
    const std::vector<std::string> pointLines = Lines(ReadFile(finished.path("points.txt")));
    const std::vector<std::string> quadLines = Lines(ReadFile(finished.path("quads.txt")));
    std::map<LatticePoint, std::int64_t> number;
    std::string points = pointLines[0] + "\n";
    for (int r = 199; r >= 0; --r)
        for (int c = 0; c < 200; ++c) {
            if (missing.count({c, r})) continue;
            const std::int64_t n = static_cast<std::int64_t>(number.size()) + 1;
            number[{c, r}] = n;
            const std::vector<std::string> f = Fields(pointLines[static_cast<std::size_t>(1 + 200 * (199 - r) + c)]);
            points += std::to_string(n) + " " + f[1] + " " + f[2] + " " + f[3] + "\n";
        }
    std::string quads = quadLines[0] + "\n" + quadLines[1] + "\n" + quadLines[2] + "\n";
    std::int64_t q = 0;
    for (int r = 199; r >= 1; --r)
        for (int c = 1; c < 200; ++c) {
            const LatticePoint corners[4] = {{c - 1, r}, {c - 1, r - 1}, {c, r - 1}, {c, r}};
            std::string line;
            for (const LatticePoint& corner : corners) {
                const auto at = number.find(corner);
                if (at == number.end()) break;
                line += " " + std::to_string(at->second);
            }
            if (Fields(line).size() == 4) quads += std::to_string(++q) + " " + std::to_string(c) + " " +
                                                   std::to_string(r) + line + "\n";
        }
    WriteFile(finished.path("points.txt"), points);
    WriteFile(finished.path("quads.txt"), quads);
    WriteFile(finished.path("counts.txt"), std::to_string(number.size()) + "\n" + std::to_string(q) + "\n");
}

// Where the quadrilaterals put their corners: NW at (gx - 1, gy), SW at
// (gx - 1, gy - 1), SE at (gx, gy - 1), NE at (gx, gy).
std::map<std::int64_t, LatticePoint> LatticeOf(const std::vector<TextQuad>& quads)
{
    std::map<std::int64_t, LatticePoint> at;
    for (const TextQuad& q : quads) {
        const std::int64_t gx = q.v[1], gy = q.v[2];
        const LatticePoint corners[4] = {{gx - 1, gy}, {gx - 1, gy - 1}, {gx, gy - 1}, {gx, gy}};
        for (int c = 0; c < 4; ++c) at[q.v[3 + c]] = corners[c];
    }
    return at;
}

// What meshio found in a file (see read_with_meshio.py).
struct MeshioDump {
    std::vector<std::vector<double>> points;
    std::map<std::string, std::vector<std::vector<std::int64_t>>> cells;  // by cell type
    std::map<std::string, std::vector<std::string>> pointData, cellData, fieldData;
};

std::string MeshioPython() { return MESHIO_PYTHON; }

// True when the system's python can import meshio.
bool MeshioAvailable()
{
    static const bool available = !MeshioPython().empty() &&
                                  std::system(("'" + MeshioPython() + "' -c 'import meshio' 2>/dev/null").c_str()) == 0;
    return available;
}

// A dump of read_with_meshio.py, or of read_with_vtk.py in its form.
MeshioDump ParseDump(const std::string& dumpPath)
{
    MeshioDump dump;
    const std::vector<std::string> lines = Lines(ReadFile(dumpPath));
    for (std::size_t i = 0; i < lines.size();) {
        const std::vector<std::string> head = Fields(lines[i++]);
        const std::size_t count = static_cast<std::size_t>(ParseInt(head.back()));
        if (head[0] == "points") {
            for (std::size_t k = 0; k < count; ++k) {
                std::vector<double> xyz;
                for (const std::string& f : Fields(lines[i++])) xyz.push_back(ParseDouble(f));
                dump.points.push_back(xyz);
            }
        } else if (head[0] == "cells") {
            auto& cells = dump.cells[head[1]];
            for (std::size_t k = 0; k < count; ++k) {
                std::vector<std::int64_t> ids;
                for (const std::string& f : Fields(lines[i++])) ids.push_back(ParseInt(f));
                cells.push_back(ids);
            }
        } else if (head[0] == "field_data") {
            dump.fieldData[head[1]] = Fields(lines[i++]);
        } else {
            auto& data = (head[0] == "point_data" ? dump.pointData : dump.cellData)[head[1]];
            for (std::size_t k = 0; k < count; ++k) data.push_back(lines[i++]);
        }
    }
    return dump;
}

// What reader (a command, given pairs of a file and where to dump it) found
// in each of files.
std::vector<MeshioDump> ReadDumps(const std::string& reader, const std::vector<std::string>& files,
                                  const TempDir& scratch)
{
    std::string command = reader;
    for (std::size_t i = 0; i < files.size(); ++i)
        command += " '" + files[i] + "' '" + (scratch / ("reader-dump-" + std::to_string(i) + ".txt")) + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(reader + " could not read " + files.front());
    std::vector<MeshioDump> dumps;
    for (std::size_t i = 0; i < files.size(); ++i)
        dumps.push_back(ParseDump(scratch / ("reader-dump-" + std::to_string(i) + ".txt")));
    return dumps;
}

MeshioDump ReadWithMeshio(const std::string& file, const TempDir& scratch)
{
    return ReadDumps("'" + MeshioPython() + "' '" + MESHIO_READER + "'", {file}, scratch).front();
}

// ---------------------------------------------------------------------------
// What a binary .msh holds, read strictly section by section (little-endian,
// size_t of 8 bytes); a file that is not exactly such throws.
struct MshBinary {
    struct Block {
        int dim, tag, type;
        std::vector<std::vector<std::int64_t>> elements;  // tag, nodes
    };
    std::string physicalNames;                 // the section's text
    std::vector<std::pair<int, int>> entities;  // curves, then surfaces: tag, physical tag
    std::vector<std::uint64_t> nodeTags;
    std::vector<double> coordinates;           // x, y, z of each node
    std::uint64_t elementTotal = 0;
    std::vector<Block> blocks;
    std::string viewHead;                      // the view's tags, as text
    std::vector<std::pair<std::int32_t, double>> view;
};

MshBinary ReadMshBinary(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    std::size_t at = 0;
    const auto fail = [&](const std::string& what) {
        return std::runtime_error(path + " at byte " + std::to_string(at) + ": " + what);
    };
    const auto expect = [&](const std::string& text) {
        if (bytes.compare(at, text.size(), text) != 0) throw fail("expected " + text);
        at += text.size();
    };
    const auto get = [&](auto& v) {
        if (at + sizeof v > bytes.size()) throw fail("cut short");
        std::memcpy(&v, bytes.data() + at, sizeof v);  // the test runs little-endian
        at += sizeof v;
    };
    const auto size = [&] {
        std::uint64_t v;
        get(v);
        return v;
    };
    const auto int32 = [&] {
        std::int32_t v;
        get(v);
        return v;
    };
    const auto textUpTo = [&](const std::string& end) {
        const std::size_t stop = bytes.find(end, at);
        if (stop == std::string::npos) throw fail("expected " + end);
        std::string text = bytes.substr(at, stop - at);
        at = stop + end.size();
        return text;
    };
    MshBinary msh;
    expect("$MeshFormat\n4.1 1 8\n");
    if (int32() != 1) throw fail("expected the integer 1");
    expect("\n$EndMeshFormat\n$PhysicalNames\n");
    msh.physicalNames = textUpTo("$EndPhysicalNames\n");
    expect("$Entities\n");
    std::uint64_t counts[4];
    for (std::uint64_t& c : counts) c = size();
    if (counts[0] != 0 || counts[3] != 0) throw fail("expected curves and surfaces only");
    for (std::uint64_t e = 0; e < counts[1] + counts[2]; ++e) {
        const int tag = int32();
        double box;
        for (int i = 0; i < 6; ++i) get(box);
        if (size() != 1) throw fail("expected one physical tag");
        msh.entities.emplace_back(tag, int32());
        if (size() != 0) throw fail("expected no bounding entities");
    }
    expect("\n$EndEntities\n$Nodes\n");
    if (size() != 1) throw fail("expected one node block");
    const std::uint64_t n = size();
    if (size() != 1 || size() != n) throw fail("expected node tags 1 to the total");
    if (int32() != 2 || int32() != 1 || int32() != 0 || size() != n) throw fail("expected the nodes on surface 1");
    for (std::uint64_t i = 0; i < n; ++i) msh.nodeTags.push_back(size());
    msh.coordinates.resize(3 * n);
    for (double& c : msh.coordinates) get(c);
    expect("\n$EndNodes\n$Elements\n");
    const std::uint64_t blocks = size();
    msh.elementTotal = size();
    if (size() != 1 || size() != msh.elementTotal) throw fail("expected element tags 1 to the total");
    for (std::uint64_t b = 0; b < blocks; ++b) {
        MshBinary::Block block;
        block.dim = int32();
        block.tag = int32();
        block.type = int32();
        const std::size_t nodes = block.type == 3 ? 4 : block.type == 1 ? 2 : 0;
        if (nodes == 0) throw fail("expected quadrangles or lines");
        for (std::uint64_t count = size(); count > 0; --count) {
            std::vector<std::int64_t> element(1 + nodes);
            for (std::int64_t& v : element) get(v);
            block.elements.push_back(element);
        }
        msh.blocks.push_back(std::move(block));
    }
    expect("\n$EndElements\n$NodeData\n");
    // Tag counts and tags, a line each: 1 string, 1 real, 3 integers.
    for (int line = 0; line < 8; ++line) msh.viewHead += textUpTo("\n") + "\n";
    msh.view.resize(n);
    for (auto& [tag, value] : msh.view) {
        tag = int32();
        get(value);
    }
    expect("\n$EndNodeData\n");
    if (at != bytes.size()) throw fail("expected the end of the file");
    return msh;
}

// .vtu and .msh through meshio

class ExportReadBack : public ::testing::Test {
protected:
    static void SetUpTestSuite() { job_ = new FinishedJob(THREE_OF_FOUR); }
    static void TearDownTestSuite()
    {
        delete job_;
        job_ = nullptr;
    }
    static FinishedJob* job_;
};

FinishedJob* ExportReadBack::job_ = nullptr;

TEST_F(ExportReadBack, MeshioReadsThePointsAndQuadrilateralsMeshjoinWrote)
{
    if (!MeshioAvailable()) {
        // Continuous integration must run this test: it alone checks the
        // .vtu offsets, cell type and corner order against another reader.
        const char* required = std::getenv("MESHJOIN_REQUIRE_MESHIO");
        if (required && *required && std::string(required) != "0")
            FAIL() << "the system's python3 (" << MeshioPython()
                   << ") cannot import meshio, which MESHJOIN_REQUIRE_MESHIO requires: install Debian's python3-meshio";
        GTEST_SKIP() << "the system's python3 (" << MeshioPython()
                     << ") cannot import meshio: install Debian's python3-meshio";
    }
    const std::vector<TextPoint> points = job_->Points();
    const std::vector<TextQuad> quads = job_->Quads();
    ASSERT_EQ(points.size(), 3u * 40000u);
    ASSERT_EQ(quads.size(), 3u * 39601u + 2u * 199u);

    for (const std::string ext : {"vtu", "msh"}) {
        SCOPED_TRACE(ext);
        const std::string out = job_->path("surface." + ext);
        const RunResult run = Export({job_->job, out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const MeshioDump dump = ReadWithMeshio(out, job_->dir);

        ASSERT_EQ(dump.points.size(), points.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < points.size() && wrong < 5; ++i) {
            const std::vector<double>& p = dump.points[i];
            const double z = points[i].value / 10000.0;
            if (p.size() == 3 && SameDouble(p[0], points[i].x) && SameDouble(p[1], points[i].y) && SameDouble(p[2], z))
                continue;
            ++wrong;
            ADD_FAILURE() << "point " << points[i].number << " reads back as " << p[0] << " " << p[1] << " " << p[2];
        }
        ASSERT_EQ(dump.cells.count("quad"), 1u);
        const auto& cells = dump.cells.at("quad");
        ASSERT_EQ(cells.size(), quads.size());
        for (std::size_t i = 0; i < quads.size() && wrong < 5; ++i) {
            const std::vector<std::int64_t> expected = {quads[i].v[3] - 1, quads[i].v[4] - 1, quads[i].v[5] - 1,
                                                        quads[i].v[6] - 1};
            if (cells[i] == expected) continue;
            ++wrong;
            ADD_FAILURE() << "quadrilateral " << quads[i].v[0] << " reads back with other corners";
        }
        // Both carry the elevation in metres as point data.
        const auto& elevation = dump.pointData.at("elevation");
        ASSERT_EQ(elevation.size(), points.size());
        for (std::size_t i = 0; i < points.size() && wrong < 5; ++i) {
            if (SameDouble(ParseDouble(elevation[i]), points[i].value / 10.0)) continue;
            ++wrong;
            ADD_FAILURE() << "elevation of point " << points[i].number << ": " << elevation[i];
        }
        if (ext != std::string("vtu")) continue;

        // The .vtu's own data: point and cell numbers, grid coordinates, and
        // where the surface lies.
        const auto& number = dump.pointData.at("point");
        ASSERT_EQ(number.size(), points.size());
        for (std::size_t i = 0; i < points.size() && wrong < 5; ++i) {
            if (ParseInt(number[i]) == points[i].number) continue;
            ++wrong;
            ADD_FAILURE() << "point data of point " << points[i].number << ": " << number[i];
        }
        const char* const cellNames[3] = {"quadrilateral", "grid_x", "grid_y"};
        for (int c = 0; c < 3; ++c) {
            const auto& data = dump.cellData.at(cellNames[c]);
            ASSERT_GE(data.size(), quads.size()) << cellNames[c];  // the boundary's lines follow
            for (std::size_t i = 0; i < quads.size() && wrong < 5; ++i) {
                if (ParseInt(data[i]) == quads[i].v[c]) continue;
                ++wrong;
                ADD_FAILURE() << cellNames[c] << " of quadrilateral " << quads[i].v[0] << " is " << data[i];
            }
        }
        const Job job = ReadJobFile(job_->job);
        const Projection plane = *MakeProjection(job.lg, job.lt);
        EXPECT_EQ(dump.fieldData.at("reference_mesh"), std::vector<std::string>{"533945"});
        ASSERT_EQ(dump.fieldData.at("central_meridian").size(), 1u);
        EXPECT_EQ(ParseDouble(dump.fieldData.at("central_meridian")[0]), 141.0);
        const auto& origin = dump.fieldData.at("reference_point_km");
        ASSERT_EQ(origin.size(), 2u);
        EXPECT_TRUE(SameDouble(ParseDouble(origin[0]), plane.origin.x())) << origin[0];
        EXPECT_TRUE(SameDouble(ParseDouble(origin[1]), plane.origin.y())) << origin[1];
        std::string proj;
        for (const std::string& code : dump.fieldData.at("proj")) proj += static_cast<char>(ParseInt(code));
        EXPECT_EQ(proj, "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=bessel +units=km "
                        "+no_defs");
    }
}

// The value of attribute name in the first element of xml that has it.
std::string VtuAttribute(const std::string& xml, const std::string& name)
{
    const std::size_t at = xml.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const std::size_t begin = at + name.size() + 3;
    return xml.substr(begin, xml.find('"', begin) - begin);
}

// The bytes of a base64 text, strictly: 4 characters to every 3 bytes, '='
// only to pad the last; false for anything else.
bool DecodeBase64Strictly(const std::string& text, std::string& bytes)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Padding: one or two '=' at the end of the last four.
        const bool last = i + 4 == text.size();
        const std::size_t pad = !last ? 0 : text.compare(i + 2, 2, "==") == 0 ? 2 : text[i + 3] == '=' ? 1 : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t at = k >= 4 - pad ? 0 : alphabet.find(text[i + k]);
            if (at == std::string::npos) return false;
            v = v << 6 | static_cast<std::uint32_t>(at);
        }
        const char triplet[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        bytes.append(triplet, static_cast<std::size_t>(3 - pad));
    }
    return true;
}

// What meshio leaves out: the .vtu's encoding, and the .msh's sections and
// tags.
TEST_F(ExportReadBack, VtuIsInlineBase64LittleEndianWithUInt64HeadersAndMshTagsAreTheNumbers)
{
    const std::string vtu = job_->path("tags.vtu"), msh = job_->path("tags.msh");
    const RunResult run = Export({job_->job, vtu, msh});
    ASSERT_EQ(run.status, 0) << run.err;

    // Every array of the piece inline, one base64 text without blanks of its
    // 8-byte length and its bytes together, as VTK's reader seeks in it; its
    // size that of its values.
    const std::string xml = ReadFile(vtu);
    EXPECT_NE(xml.find("byte_order=\"LittleEndian\" header_type=\"UInt64\""), std::string::npos);
    EXPECT_EQ(xml.find("AppendedData"), std::string::npos);
    EXPECT_EQ(xml.find("appended"), std::string::npos);
    const std::uint64_t pointTotal = 3 * 40000, cells = std::stoull(VtuAttribute(xml, "NumberOfCells"));
    const std::uint64_t quadTotal = job_->Quads().size();
    const std::map<std::string, std::uint64_t> sizes = {
        {"elevation", 8 * pointTotal}, {"point", 8 * pointTotal}, {"quadrilateral", 8 * cells},
        {"grid_x", 8 * cells},         {"grid_y", 8 * cells},     {"boundary", 4 * cells},
        {"Points", 24 * pointTotal},   {"offsets", 4 * cells},    {"types", cells},
        {"connectivity", 4 * (4 * quadTotal + 2 * (cells - quadTotal))}};
    std::map<std::string, std::uint64_t> found;
    const std::string piece = xml.substr(xml.find("<Piece"));
    for (std::size_t at = piece.find("<DataArray"); at != std::string::npos; at = piece.find("<DataArray", at + 1)) {
        const std::size_t open = piece.find('>', at) + 1, close = piece.find("</DataArray>", open);
        const std::string element = piece.substr(at, open - at);
        const std::string name = VtuAttribute(element, "Name");
        EXPECT_EQ(VtuAttribute(element, "format"), "binary") << name;
        std::string bytes;
        ASSERT_TRUE(DecodeBase64Strictly(piece.substr(open, close - open), bytes)) << name;
        ASSERT_GE(bytes.size(), 8u) << name;
        std::uint64_t length = 0;
        for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(length, bytes.size() - 8) << name;
        found[name] = length;
    }
    EXPECT_EQ(found, sizes);
    const std::string tail = "</DataArray>\n      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n";
    EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);

    const MshBinary file = ReadMshBinary(msh);
    const std::vector<TextQuad> quads = job_->Quads();
    const std::vector<TextPoint> points = job_->Points();
    const std::uint64_t n = 3 * 40000;
    EXPECT_EQ(file.physicalNames, "6\n2 1 \"surface\"\n1 1 \"north\"\n1 2 \"south\"\n1 3 \"east\"\n1 4 \"west\"\n"
                                  "1 5 \"hole\"\n");
    // The curves of the groups, then surface 1, each carrying its group.
    const std::vector<std::pair<int, int>> entities = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {1, 1}};
    EXPECT_EQ(file.entities, entities);
    ASSERT_EQ(file.nodeTags.size(), n);
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(file.nodeTags[i], i + 1);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(SameDouble(file.coordinates[3 * i], points[i].x)) << i;
        ASSERT_TRUE(SameDouble(file.coordinates[3 * i + 1], points[i].y)) << i;
        ASSERT_TRUE(SameDouble(file.coordinates[3 * i + 2], points[i].value / 10000.0)) << i;
    }
    // The quadrilaterals on surface 1, then a block of lines per group, on
    // the group's curve, tagged on from the last quadrilateral.
    ASSERT_EQ(file.blocks.size(), 6u);
    EXPECT_EQ(file.blocks[0].dim, 2);
    EXPECT_EQ(file.blocks[0].tag, 1);
    EXPECT_EQ(file.blocks[0].type, 3);
    ASSERT_EQ(file.blocks[0].elements.size(), quads.size());
    for (std::size_t i = 0; i < quads.size(); ++i) {
        const std::vector<std::int64_t> expected = {quads[i].v[0], quads[i].v[3], quads[i].v[4], quads[i].v[5],
                                                    quads[i].v[6]};
        ASSERT_EQ(file.blocks[0].elements[i], expected) << i;
    }
    std::int64_t tag = static_cast<std::int64_t>(quads.size());
    for (int code = 1; code <= 5; ++code) {
        const MshBinary::Block& block = file.blocks[static_cast<std::size_t>(code)];
        EXPECT_EQ(block.dim, 1);
        EXPECT_EQ(block.tag, code);
        EXPECT_EQ(block.type, 1);
        for (const std::vector<std::int64_t>& line : block.elements) {
            ASSERT_EQ(line.size(), 3u);
            ASSERT_EQ(line[0], ++tag);
        }
    }
    EXPECT_EQ(static_cast<std::uint64_t>(tag), file.elementTotal);
    // The view: the elevation in metres, node by node.
    EXPECT_EQ(file.viewHead, "1\n\"elevation\"\n1\n0\n3\n0\n1\n" + std::to_string(n) + "\n");
    ASSERT_EQ(file.view.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(file.view[i].first, static_cast<std::int32_t>(i + 1));
        ASSERT_TRUE(SameDouble(file.view[i].second, points[i].value / 10.0)) << i;
    }
}

// Gmsh reads the binary .msh whole, its nodes, elements and the view,
// without a warning (skipped where gmsh is not installed).
TEST_F(ExportReadBack, GmshReadsTheMsh)
{
    if (std::system("gmsh --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gmsh is not installed";
    const std::string msh = job_->path("gmsh.msh");
    ASSERT_EQ(Export({job_->job, msh}).status, 0);
    const MshBinary file = ReadMshBinary(msh);
    const RunResult gmsh = RunProgram("/bin/sh", {"-c", "gmsh -check '" + msh + "' 2>&1"});
    ASSERT_EQ(gmsh.status, 0) << gmsh.out;
    EXPECT_EQ(gmsh.out.find("Warning"), std::string::npos) << gmsh.out;
    EXPECT_EQ(gmsh.out.find("Error"), std::string::npos) << gmsh.out;
    EXPECT_NE(gmsh.out.find("Info    : " + std::to_string(file.nodeTags.size()) + " nodes"), std::string::npos);
    EXPECT_NE(gmsh.out.find("Info    : " + std::to_string(file.elementTotal) + " elements"), std::string::npos);
    // The view, with the data's range.
    const std::string script = job_->path("view.geo");
    WriteFile(script, "Merge \"" + msh +
                          "\";\nPrintf(\"views %g\", PostProcessing.NbViews);\n"
                          "Printf(\"range %.17g %.17g\", View[0].Min, View[0].Max);\n");
    const RunResult view = RunProgram("/bin/sh", {"-c", "cd '" + job_->dir.path() + "' && gmsh view.geo -0 2>&1"});
    ASSERT_EQ(view.status, 0) << view.out;
    EXPECT_NE(view.out.find("views 1\n"), std::string::npos) << view.out;
    const std::vector<TextPoint> points = job_->Points();
    double low = points[0].value / 10.0, high = low;
    for (const TextPoint& p : points) {
        low = std::min(low, p.value / 10.0);
        high = std::max(high, p.value / 10.0);
    }
    const std::size_t at = view.out.find("range ");
    ASSERT_NE(at, std::string::npos) << view.out;
    const std::vector<std::string> range = Fields(view.out.substr(at + 6, view.out.find('\n', at) - at - 6));
    ASSERT_EQ(range.size(), 2u) << view.out;
    EXPECT_TRUE(SameDouble(ParseDouble(range[0]), low)) << range[0];
    EXPECT_TRUE(SameDouble(ParseDouble(range[1]), high)) << range[1];
}

// The same inputs make the same bytes, whichever outputs a run writes.
TEST_F(ExportReadBack, OutputsAreTheSameBitForBit)
{
    ASSERT_EQ(Export({job_->job, job_->path("a.vtu"), job_->path("a.msh"), job_->path("a.png")}).status, 0);
    for (const std::string ext : {"vtu", "msh", "png"}) {
        SCOPED_TRACE(ext);
        const std::string again = job_->path("b." + ext);
        ASSERT_EQ(Export({job_->job, again}).status, 0);
        EXPECT_TRUE(ReadFile(again) == ReadFile(job_->path("a." + ext)));
    }
}

// The .msh holds each number as the double its text in the points file
// reads as, from plain decimals and from other forms alike: x and y as they
// are, the elevation / 10^4 (km) among the coordinates and / 10 (m) in the
// view.
TEST(ExportMsh, CoordinatesAreTheDoublesOfThePointsFile)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Constant, 257}}, 1, 1);
    // Other texts of the same kind of points: trailing zeros, a negative
    // zero, exponents, a fraction of an elevation, more digits than fit the
    // plain form.
    std::string text = ReadFile(finished.path("points.txt"));
    const std::vector<std::string> lines = Lines(text);
    const std::vector<std::string> replaced = {
        "1 0.100000 -0.000000 -12.000000", "2 1e-3 2.5E1 12.5", "3 0.12345678901234567 7 100000",
        "4 -3.5 0 0.000000",
    };
    std::string changed = lines[0] + "\n";
    for (const std::string& line : replaced) changed += line + "\n";
    for (std::size_t i = 1 + replaced.size(); i < lines.size(); ++i) changed += lines[i] + "\n";
    WriteFile(finished.path("points.txt"), changed);

    const RunResult run = Export({finished.job, finished.path("a.msh")});
    ASSERT_EQ(run.status, 0) << run.err;
    const MshBinary msh = ReadMshBinary(finished.path("a.msh"));
    ASSERT_EQ(msh.view.size(), 40000u);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        SCOPED_TRACE(replaced[i]);
        const std::vector<std::string> in = Fields(replaced[i]);
        EXPECT_TRUE(SameDouble(msh.coordinates[3 * i], ParseDouble(in[1])));
        EXPECT_TRUE(SameDouble(msh.coordinates[3 * i + 1], ParseDouble(in[2])));
        EXPECT_TRUE(SameDouble(msh.coordinates[3 * i + 2], ParseDouble(in[3]) / 10000.0));
        EXPECT_TRUE(SameDouble(msh.view[i].second, ParseDouble(in[3]) / 10.0));
    }
    EXPECT_TRUE(SameDouble(msh.coordinates[1], -0.0));
    EXPECT_TRUE(SameDouble(msh.coordinates[2], -0.0012));
}

// ---------------------------------------------------------------------------
// The boundary of the surface: lines in named groups in the .msh, line cells
// with their group's code in the .vtu

// A side of a quadrilateral, its two points in either order.
using Side = std::pair<std::int64_t, std::int64_t>;
Side Unordered(std::int64_t a, std::int64_t b) { return a < b ? Side{a, b} : Side{b, a}; }

TEST(ExportBoundary, EveryEdgeOfTheSurfaceOnceInItsGroup)
{
    if (!MeshioAvailable())
        GTEST_SKIP() << "the system's python3 (" << MeshioPython()
                     << ") cannot import meshio: install Debian's python3-meshio";
    // Holes in the cells, written by hand: a lone missing point; two that
    // touch at a corner (a point where four hole edges meet); eight around a
    // point that is left in no quadrilateral.
    std::set<LatticePoint> holes = {{40, 150}, {100, 100}, {102, 102}};
    for (int c = 10; c <= 12; ++c)
        for (int r = 10; r <= 12; ++r)
            if (c != 11 || r != 11) holes.insert({c, r});
    struct Case {
        const char* name;
        std::vector<JobMeshLine> meshes;
        int maxm, maxn;
        std::set<LatticePoint> missing;  // points taken out by hand
        std::vector<std::string> groups;
        bool holesClosed;  // the hole edges form closed loops (no hole opens onto a side)
        bool vtu;          // the .vtu read too (slow for large surfaces)
    };
    const std::vector<std::string> sides = {"north", "south", "east", "west"};
    const std::vector<std::string> all = {"north", "south", "east", "west", "hole"};
    const Case cases[] = {
        {"one mesh", {{"533945", 1, 1}}, 1, 1, {}, sides, true, true},
        {"a missing mesh at a corner", THREE_OF_FOUR, 2, 2, {}, all, false, true},
        {"a missing mesh in the middle",
         {{"533945", 1, 1}, {"533946", 2, 1}, {"533947", 3, 1}, {"533955", 1, 2}, {"533957", 3, 2},
          {"533965", 1, 3}, {"533966", 2, 3}, {"533967", 3, 3}},
         3, 3, {}, all, true, false},
        {"cells without a value", {{"533945", 1, 1}}, 1, 1, holes, all, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishedJob finished(c.meshes, c.maxm, c.maxn);
        if (!c.missing.empty()) WriteSurfaceWithout(finished, c.missing);
        const std::vector<TextQuad> quads = finished.Quads();
        const std::vector<TextPoint> points = finished.Points();
        const std::map<std::int64_t, LatticePoint> lattice = LatticeOf(quads);
        const std::int64_t X = 200 * c.maxm - 1, Y = 200 * c.maxn - 1;
        const RunResult run = Export({finished.job, finished.path("a.msh"), finished.path("a.vtu")});
        ASSERT_EQ(run.status, 0) << run.err;
        const MeshioDump msh = ReadWithMeshio(finished.path("a.msh"), finished.dir);
        const MeshioDump vtu = c.vtu ? ReadWithMeshio(finished.path("a.vtu"), finished.dir) : MeshioDump();
        ASSERT_EQ(msh.points.size(), points.size());
        ASSERT_EQ(msh.cells.at("quad").size(), quads.size());

        // The physical groups by name: (tag, dimension); the .vtu names the
        // same codes, 0 for the quadrilaterals.
        std::vector<std::string> found;
        for (const auto& [name, value] : msh.fieldData) {
            if (name == "surface") {
                EXPECT_EQ(value, (std::vector<std::string>{"1", "2"}));
                continue;
            }
            found.push_back(name);
            const int code = static_cast<int>(std::find(all.begin(), all.end(), name) - all.begin()) + 1;
            EXPECT_EQ(value, (std::vector<std::string>{std::to_string(code), "1"})) << name;
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> groups = c.groups;
        std::sort(groups.begin(), groups.end());
        EXPECT_EQ(found, groups);
        for (int code = 0; code <= 5 && c.vtu; ++code)
            EXPECT_EQ(vtu.fieldData.at(code == 0 ? "surface" : all[static_cast<std::size_t>(code - 1)]),
                      std::vector<std::string>{std::to_string(code)});

        // The lines and their groups, in the .msh and the .vtu alike.
        const auto& lines = msh.cells.at("line");
        const auto& physical = msh.cellData.at("gmsh:physical");
        ASSERT_EQ(physical.size(), quads.size() + lines.size());
        for (std::size_t i = 0; i < quads.size(); ++i) ASSERT_EQ(physical[i], "1");
        if (c.vtu) {
            ASSERT_EQ(vtu.cells.at("quad"), msh.cells.at("quad"));
            ASSERT_EQ(vtu.cells.at("line"), lines);
            const auto& boundary = vtu.cellData.at("boundary");
            ASSERT_EQ(boundary.size(), physical.size());
            for (std::size_t i = 0; i < quads.size(); ++i) ASSERT_EQ(boundary[i], "0");
            for (std::size_t i = quads.size(); i < boundary.size(); ++i) ASSERT_EQ(boundary[i], physical[i]);
        }

        // Every side of a quadrilateral is shared by two at most; the sides
        // of one only are exactly the lines, each once, running with its
        // quadrilateral on the left (as its corners run).
        std::map<Side, int> uses;
        std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> owner;  // directed side -> quadrilateral
        for (std::size_t i = 0; i < quads.size(); ++i)
            for (int k = 0; k < 4; ++k) {
                const std::int64_t a = quads[i].v[3 + k], b = quads[i].v[3 + (k + 1) % 4];
                ++uses[Unordered(a, b)];
                owner[{a, b}] = i;
            }
        std::set<Side> once;
        for (const auto& [side, count] : uses) {
            ASSERT_LE(count, 2) << "side " << side.first << " " << side.second;
            if (count == 1) once.insert(side);
        }
        std::set<Side> tagged;
        std::map<std::int64_t, int> outDegree, holeDegree;
        const std::vector<std::string> none;
        const auto& quadNumber = c.vtu ? vtu.cellData.at("quadrilateral") : none;
        const auto& gridX = c.vtu ? vtu.cellData.at("grid_x") : none;
        const auto& gridY = c.vtu ? vtu.cellData.at("grid_y") : none;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::int64_t a = lines[i][0] + 1, b = lines[i][1] + 1;  // point numbers
            EXPECT_TRUE(tagged.insert(Unordered(a, b)).second) << "a line twice: " << a << " " << b;
            const auto side = owner.find({a, b});
            ASSERT_NE(side, owner.end()) << "line " << a << " " << b << " runs against its quadrilateral";
            const TextQuad& quad = quads[side->second];
            const std::size_t cell = quads.size() + i;
            if (c.vtu) {
                EXPECT_EQ(ParseInt(quadNumber[cell]), quad.v[0]);
                EXPECT_EQ(ParseInt(gridX[cell]), quad.v[1]);
                EXPECT_EQ(ParseInt(gridY[cell]), quad.v[2]);
            }
            // The group by where the line lies.
            const LatticePoint pa = lattice.at(a), pb = lattice.at(b);
            int code = 5;
            if (pa.second == Y && pb.second == Y) code = 1;
            else if (pa.second == 0 && pb.second == 0) code = 2;
            else if (pa.first == X && pb.first == X) code = 3;
            else if (pa.first == 0 && pb.first == 0) code = 4;
            EXPECT_EQ(physical[cell], std::to_string(code)) << "line " << a << " " << b;
            ++outDegree[a];
            --outDegree[b];
            if (code == 5) {
                ++holeDegree[a];
                ++holeDegree[b];
            }
        }
        EXPECT_TRUE(tagged == once) << tagged.size() << " lines, " << once.size() << " sides of one quadrilateral";
        // Closed loops: as many lines leave every point as arrive there; the
        // hole edges alone meet an even number of times at every point.
        for (const auto& [point, degree] : outDegree) ASSERT_EQ(degree, 0) << "point " << point;
        if (c.holesClosed) {
            for (const auto& [point, degree] : holeDegree) ASSERT_EQ(degree % 2, 0) << "point " << point;
        }
        // Where two holes touch at a corner, four hole edges meet.
        if (c.missing.count({100, 100}) != 0) {
            std::int64_t touching = 0;
            for (const auto& [point, place] : lattice)
                if (place == LatticePoint{101, 101}) touching = point;
            EXPECT_EQ(holeDegree[touching], 4);
        }
    }
}

// ---------------------------------------------------------------------------
// .png through libpng

struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* At(std::uint32_t x, std::uint32_t y) const { return &rgba[4 * (y * width + x)]; }
};

Decoded DecodePng(const std::string& path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("libpng: " + path);
    image.format = PNG_FORMAT_RGBA;
    Decoded d;
    d.width = image.width;
    d.height = image.height;
    d.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) throw std::runtime_error("libpng: " + path);
    return d;
}

// Whether every pixel of the quarter (column qx, row qy from the north-west)
// of the map (the picture's top left width x height pixels) is fully
// transparent (or fully opaque). Pixels next to the middle lines may cover
// points of two quarters: they are left out.
bool QuarterAlpha(const Decoded& d, std::uint32_t width, std::uint32_t height, int qx, int qy, unsigned char alpha,
                  std::uint32_t margin = 1)
{
    const std::uint32_t mx = width / 2, my = height / 2;
    const std::uint32_t x0 = qx == 0 ? 0 : mx + margin, x1 = qx == 0 ? mx - margin : width;
    const std::uint32_t y0 = qy == 0 ? 0 : my + margin, y1 = qy == 0 ? my - margin : height;
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x)
            if (d.At(x, y)[3] != alpha) return false;
    return true;
}

double Distance(const TextPoint& a, const TextPoint& b)
{
    const double ex = b.x - a.x, ey = b.y - a.y;
    return std::sqrt(ex * ex + ey * ey);
}

// The ground distance (km) between neighbouring columns and rows of points,
// from the first mesh's corners as meshjoin wrote them (its rows from the
// north, each from the west).
double ColumnKm(const std::vector<TextPoint>& points) { return Distance(points[0], points[199]) / 199; }
double RowKm(const std::vector<TextPoint>& points) { return Distance(points[0], points[199 * 200]) / 199; }

// The checked quadrilaterals of a finished job, as the exporter reads them.
std::unique_ptr<SurfaceQuads> ReadSurface(const FinishedJob& finished)
{
    const Job job = ReadJobFile(finished.job);
    const std::vector<std::string> counts = Lines(ReadFile(finished.path("counts.txt")));
    auto surface = std::make_unique<SurfaceQuads>(SurfaceQuadGrid(ReadJobSurface(job, finished.job).layout),
                                                  ParseInt(counts.at(0)), ParseInt(counts.at(1)),
                                                  finished.path("spill"));
    const std::unique_ptr<LineReader> in =
        OpenJobInput(finished.path("quads.txt"), "quadrilaterals file", finished.job, 1);
    surface->Read(*in, [](std::size_t) {});
    return surface;
}

// The picture of a finished job made in process.
std::unique_ptr<Picture> MakePicture(const FinishedJob& finished, const SurfaceQuads& surface, int size, double nodata)
{
    auto picture = std::make_unique<Picture>(surface.grid(), PointLattice(surface), size, nodata);
    const std::unique_ptr<LineReader> in = OpenJobInput(finished.path("points.txt"), "points file", finished.job, 1);
    ReadPoints(*in, surface.points(), [&](const PointRow* rows, std::size_t count) { picture->Add(rows, count); });
    picture->Settle();
    return picture;
}

// The map is as wide as the lattice's points allow and true to scale on the
// ground; holes are transparent; the legend lies beneath, opaque, the picture
// as wide as it needs.
TEST(ExportPng, SizeOrientationAndTransparency)
{
    struct Case {
        const char* name;
        std::vector<JobMeshLine> meshes;
        std::vector<std::string> options;
        std::uint32_t width;  // of the map
        std::uint32_t blocks; // lattice points (400 a side) in blocks a side
        // Transparent quarters: north-west, north-east, south-west, south-east.
        bool clear[4];
    };
    const JobMeshLine noData = {"533955", 1, 2, Pattern::Constant, -9999};
    const JobMeshLine level = {"533946", 2, 1, Pattern::Constant, 257};
    const Case cases[] = {
        {"a missing mesh", THREE_OF_FOUR, {}, 400, 400, {false, true, false, false}},
        {"scaled down", THREE_OF_FOUR, {"--size", "100"}, 100, 100, {false, true, false, false}},
        {"scaled down unevenly", THREE_OF_FOUR, {"--size=150"}, 134, 134, {false, true, false, false}},
        // A --size above the points' is met too: each pixel the colour of the
        // point under its centre.
        {"enlarged", THREE_OF_FOUR, {"--size", "1000"}, 1000, 1000, {false, true, false, false}},
        {"no-data values", {{"533945", 1, 1}, level, noData}, {}, 400, 400, {true, true, false, false}},
        {"another no-data value", {{"533945", 1, 1}, level, noData}, {"--nodata", "257"}, 400, 400,
         {false, true, false, true}},
        // A later file of a mesh at its position is left out, as its seams are.
        {"a later mesh at a taken position",
         {{"533955", 1, 2}, {"533945", 1, 1, Pattern::Constant, -9999}, {"533945", 1, 1, Pattern::Hills, 257, "later.mesh"}},
         {},
         400,
         400,
         {false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FinishedJob finished(c.meshes);
        std::vector<std::string> args = c.options;
        args.push_back(finished.job);
        args.push_back(finished.path("a.png"));
        const RunResult run = Export(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Decoded d = DecodePng(finished.path("a.png"));
        // Rows are shorter on the ground than columns are wide: fewer of them.
        const std::vector<TextPoint> points = finished.Points();
        const double rows = c.blocks * RowKm(points) / ColumnKm(points);
        ASSERT_GT(d.height, static_cast<std::uint32_t>(Picture::LEGEND_ROWS));
        const std::uint32_t height = d.height - static_cast<std::uint32_t>(Picture::LEGEND_ROWS);
        // Within a pixel of the lattice's rows, times the enlargement.
        const std::uint32_t enlarged = std::max(c.width / 400, 1u);
        EXPECT_NEAR(height, rows, 1.0 + enlarged);
        EXPECT_GE(d.width, c.width);
        for (int q = 0; q < 4; ++q) {
            const bool clear = c.clear[q];
            EXPECT_TRUE(QuarterAlpha(d, c.width, height, q % 2, q / 2, clear ? 0 : 255, 1 + enlarged))
                << "quarter " << q << " should be " << (clear ? "transparent" : "opaque");
        }
        // Beside a narrow map nothing; beneath it the legend, opaque.
        for (std::uint32_t y = 0; y < d.height; ++y)
            for (std::uint32_t x = y < height ? c.width : 0; x < d.width; ++x)
                ASSERT_EQ(d.At(x, y)[3], y < height ? 0 : 255) << "pixel " << x << ", " << y;
    }
}

// North is up and west is left: on a single mesh whose values grow south and
// east, the north-west corner has the ramp's lowest colour (green) and the
// south-east its highest, violet, far from the white that viewers show for
// holes.
TEST(ExportPng, LowestNorthWestHighestSouthEast)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}}, 1, 1);
    ASSERT_EQ(Export({finished.job, finished.path("a.png")}).status, 0);
    const Decoded d = DecodePng(finished.path("a.png"));
    const std::uint32_t height = d.height - static_cast<std::uint32_t>(Picture::LEGEND_ROWS);
    const unsigned char* nw = d.At(0, 0);
    const unsigned char* se = d.At(199, height - 1);
    EXPECT_GT(nw[1], nw[0]);
    EXPECT_GT(nw[1], nw[2]);
    EXPECT_GT(se[2], se[0]);
    EXPECT_GT(se[0], se[1]);
    // Lit from the north-west, the slope is brighter than flat ground, yet
    // its green stays far below white's.
    EXPECT_LT(std::min({se[0], se[1], se[2]}), 160);
    unsigned char top[3];
    Picture::RampColour(1.0, top);
    EXPECT_LT(std::min({top[0], top[1], top[2]}), 128) << "the ramp's top is near white";

    // The legend names the data's own lowest and highest, at the corners,
    // though the pixels there are means with their neighbours.
    const std::vector<TextPoint> points = finished.Points();
    const auto [lowest, highest] = std::minmax_element(
        points.begin(), points.end(), [](const TextPoint& a, const TextPoint& b) { return a.value < b.value; });
    const std::unique_ptr<SurfaceQuads> surface = ReadSurface(finished);
    const std::unique_ptr<Picture> picture = MakePicture(finished, *surface, 2048, -9999);
    EXPECT_EQ(picture->Low(), lowest->value);
    EXPECT_EQ(picture->High(), highest->value);
}

// Each block of scale x scale points is their mean (no-data values count for
// nothing), and the blocks are resampled so that pixels are square on the
// ground: rows merged, each pixel interpolated linearly between the two rows
// of blocks nearest to its centre, weighted by their points. The ground sizes
// come from the points' coordinates.
TEST(ExportPng, PixelsAreMeansOfThePointsTheyCoverSquareOnTheGround)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}, {"533946", 2, 1, Pattern::Hills}}, 2, 1);
    const Job job = ReadJobFile(finished.job);
    const std::vector<TextPoint> points = finished.Points();
    const double nodata = points[5].value;  // one value of the ramp stands for no data

    // 400 x 200 points into at most 130 pixels a side: blocks of 4 x 4, the
    // last column of blocks cut short.
    const std::unique_ptr<SurfaceQuads> surface = ReadSurface(finished);
    const std::unique_ptr<Picture> picture = MakePicture(finished, *surface, 130, nodata);
    EXPECT_EQ(picture->scale(), 4);
    // Fitted over the whole surface, measured along the first mesh's edges:
    // cells narrow by about 0.1 % from one mesh's southern edge to its
    // northern one.
    EXPECT_NEAR(picture->ColumnMetres(), ColumnKm(points) * 1000, 2e-3 * picture->ColumnMetres());
    EXPECT_NEAR(picture->RowMetres(), RowKm(points) * 1000, 2e-3 * picture->RowMetres());
    const double factor = picture->ColumnMetres() / picture->RowMetres();
    ASSERT_GT(factor, 1.1);
    EXPECT_EQ(picture->width(), 100);
    EXPECT_EQ(picture->height(), static_cast<std::int64_t>(std::ceil(50 / factor)));
    EXPECT_DOUBLE_EQ(picture->PixelMetres(), 4 * picture->ColumnMetres());

    std::vector<double> sum(100 * 50, 0);
    std::vector<double> count(100 * 50, 0);
    for (const TextPoint& p : points) {
        const std::int64_t index = p.number - 1;
        const MapInfo& mesh = job.minfo[static_cast<std::size_t>(index / 40000)];
        const std::int64_t row = (index % 40000) / 200, column = index % 200;
        const std::int64_t x = (200 * (mesh.m - 1) + column) / 4, y = (200 * (job.maxn - mesh.n) + row) / 4;
        if (p.value == nodata) continue;
        sum[static_cast<std::size_t>(y * 100 + x)] += p.value;
        ++count[static_cast<std::size_t>(y * 100 + x)];
    }
    for (std::int64_t y = 0; y < picture->height(); ++y) {
        const double t = (static_cast<double>(y) + 0.5) * factor - 0.5;
        const std::int64_t j = std::min<std::int64_t>(static_cast<std::int64_t>(t), 49);
        const double w1 = j + 1 < 50 ? t - static_cast<double>(j) : 0;
        for (std::int64_t x = 0; x < 100; ++x) {
            const std::size_t a = static_cast<std::size_t>(j * 100 + x), b = a + (w1 > 0 ? 100 : 0);
            const double expected = ((1 - w1) * sum[a] + w1 * sum[b]) / ((1 - w1) * count[a] + w1 * count[b]);
            ASSERT_NEAR(picture->Mean(x, y), expected, 1e-9 * std::fabs(expected)) << "pixel " << x << ", " << y;
        }
    }
}

// The map is as wide and tall as the ground it shows; the legend names the
// ends of the colour ramp in metres and bears a scale bar of a round number
// of km, as long as that is on the map.
TEST(ExportPng, TrueToScaleWithLegend)
{
    FinishedJob finished(THREE_OF_FOUR);
    const std::vector<TextPoint> points = finished.Points();
    ASSERT_EQ(Export({finished.job, finished.path("a.png")}).status, 0);
    const Decoded d = DecodePng(finished.path("a.png"));
    const std::uint32_t height = d.height - static_cast<std::uint32_t>(Picture::LEGEND_ROWS);
    // The arrangement's south-western mesh spans 200 columns and rows of
    // points, the whole 400 of each.
    EXPECT_EQ(d.width, 400u);
    // Within the pixel that the last row may fill in part, and the narrowing
    // of cells to the north (see above).
    EXPECT_NEAR(static_cast<double>(height) / d.width, RowKm(points) / ColumnKm(points), 1.0 / 400 + 2e-3);

    const std::unique_ptr<SurfaceQuads> surface = ReadSurface(finished);
    const std::unique_ptr<Picture> picture = MakePicture(finished, *surface, 2048, -9999);
    EXPECT_EQ(picture->pictureWidth(), d.width);
    EXPECT_EQ(picture->pictureHeight(), d.height);
    EXPECT_NEAR(picture->PixelMetres(), ColumnKm(points) * 1000, 2e-3 * picture->PixelMetres());

    // The ends of the ramp, in metres, the lowest and highest of the data,
    // not of the pixels' means (which are smoothed).
    double low = 1e300, high = -1e300;
    for (const TextPoint& p : points) {
        low = std::min(low, p.value);
        high = std::max(high, p.value);
    }
    EXPECT_EQ(picture->Low(), low);
    EXPECT_EQ(picture->High(), high);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f m", picture->Low() / 10);
    EXPECT_EQ(picture->LowText(), text);
    std::snprintf(text, sizeof text, "%.1f m", picture->High() / 10);
    EXPECT_EQ(picture->HighText(), text);

    // 100 pixels of about 57 m hold 5 km at most: a bar of 5 km.
    EXPECT_EQ(picture->ScaleText(), "5 km");
    const std::uint32_t bar = static_cast<std::uint32_t>(5000 / picture->PixelMetres() + 0.5);
    const unsigned char ink[4] = {40, 40, 40, 255};
    const auto isInk = [&](std::uint32_t x, std::uint32_t y) { return std::memcmp(d.At(x, y), ink, 4) == 0; };
    const std::uint32_t barRow = height + Picture::LEGEND_ROWS - 5;
    std::uint32_t drawn = 0;
    while (drawn + 4 < d.width && isInk(4 + drawn, barRow)) ++drawn;
    EXPECT_EQ(drawn, bar);

    // The legend shows the ramp's colours, from the lowest to the highest,
    // and text in ink.
    unsigned char lowest[3], highest[3];
    Picture::RampColour(0, lowest);
    Picture::RampColour(1, highest);
    bool sawLowest = false, sawHighest = false;
    std::uint32_t inked = 0;
    for (std::uint32_t y = height; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x) {
            sawLowest = sawLowest || std::memcmp(d.At(x, y), lowest, 3) == 0;
            sawHighest = sawHighest || std::memcmp(d.At(x, y), highest, 3) == 0;
            inked += isInk(x, y) ? 1 : 0;
        }
    EXPECT_TRUE(sawLowest);
    EXPECT_TRUE(sawHighest);
    EXPECT_GT(inked, 2 * bar + 100) << "no text in the legend";
}

// Cells without a value leave holes: the points around them are drawn
// nowhere, nor a point that is no corner of a quadrilateral.
TEST(ExportPng, HolesStayTransparent)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Hills}}, 1, 1);
    std::set<LatticePoint> missing;
    for (int c = 10; c <= 12; ++c)
        for (int r = 10; r <= 12; ++r)
            if (c != 11 || r != 11) missing.insert({c, r});
    WriteSurfaceWithout(finished, missing);
    const std::unique_ptr<SurfaceQuads> surface = ReadSurface(finished);
    std::int64_t column = 0, row = 0;
    EXPECT_EQ(surface->points(), 40000 - 8);
    // The lone point, 11 11, after the 188 rows north of it (three points
    // short) and ten points of its own row; then 13 11.
    const std::int64_t lone = 188 * 200 - 3 + 11;
    EXPECT_FALSE(surface->Shown(lone, column, row));
    EXPECT_TRUE(surface->Shown(lone + 1, column, row));
    EXPECT_EQ(column, 13);
    EXPECT_EQ(row, 11);

    const std::unique_ptr<Picture> picture = MakePicture(finished, *surface, 200, -9999);
    ASSERT_EQ(picture->width(), 200);
    const double factor = picture->ColumnMetres() / picture->RowMetres();
    // The pixel whose centre lies on row 188 from the north.
    const std::int64_t y = static_cast<std::int64_t>((188 + 0.5) / factor);
    EXPECT_TRUE(std::isnan(picture->Mean(11, y)));
    EXPECT_FALSE(std::isnan(picture->Mean(11, y - 5)));
    EXPECT_FALSE(std::isnan(picture->Mean(20, y)));
}

// The picture in README is the one the example job makes.
TEST(ExportPng, ExamplePictureIsCurrent)
{
    TempDir work;
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR))
        fs::copy_file(entry.path(), work / entry.path().filename().string());
    const std::string job = work / "job.txt";
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(::chdir(work.path().c_str()), 0);
    const RunResult joined = RunInProcess("job.txt");
    const RunResult exported = Export({"job.txt", "example.png"});
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_EQ(joined.status, 0) << joined.err;
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_TRUE(ReadFile(work / "example.png") == ReadFile(EXAMPLE_PICTURE))
        << "docs/example.png is not what the example job makes: copy " << (work / "example.png");
}

std::map<std::string, std::string> Snapshot(const std::string& dir);

// Appends lines to a finished job's file.
void AppendToJob(const FinishedJob& finished, const std::string& lines)
{
    WriteFile(finished.job, ReadFile(finished.job) + lines);
}

// ---------------------------------------------------------------------------
// GeoTIFF, read back by GDAL

// Where the quadrilaterals file puts each point, as README documents it: the
// corners of quadrilateral NUMBER GX GY NW SW SE NE lie at lattice points
// (GX-1, GY), (GX-1, GY-1), (GX, GY-1), (GX, GY); the first quadrilateral at
// a grid position is the surface there.
std::map<std::int64_t, LatticePoint> PlacesFromQuads(const std::vector<TextQuad>& quads)
{
    std::map<std::int64_t, LatticePoint> places;
    std::set<LatticePoint> taken;
    for (const TextQuad& q : quads) {
        if (!taken.insert({q.v[1], q.v[2]}).second) continue;
        const LatticePoint corners[4] = {
            {q.v[1] - 1, q.v[2]}, {q.v[1] - 1, q.v[2] - 1}, {q.v[1], q.v[2] - 1}, {q.v[1], q.v[2]}};
        for (int c = 0; c < 4; ++c) places[q.v[3 + c]] = corners[c];
    }
    return places;
}

struct GdalRead {
    std::vector<std::string> fields;  // as read_with_gdal.py prints them
    std::vector<float> values;
};

bool GdalAvailable()
{
    static const bool available =
        !MeshioPython().empty() &&
        std::system(("'" + MeshioPython() + "' -c 'from osgeo import gdal' 2>/dev/null").c_str()) == 0;
    return available;
}

GdalRead ReadWithGdal(const std::string& file, const std::string& scratch)
{
    const std::string valuesPath = scratch + "/gdal-values.raw", fieldsPath = scratch + "/gdal-fields.txt";
    const std::string command = "'" + MeshioPython() + "' '" + GDAL_READER + "' '" + file + "' '" + valuesPath +
                                "' > '" + fieldsPath + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("GDAL could not read " + file);
    GdalRead read;
    read.fields = Fields(ReadFile(fieldsPath));
    const std::string raw = ReadFile(valuesPath);
    read.values.resize(raw.size() / sizeof(float));
    std::memcpy(read.values.data(), raw.data(), read.values.size() * sizeof(float));
    return read;
}

// GDAL reads the GeoTIFF as the lattice of the kept cells in the datum's
// geographic CRS: one pixel a lattice point, its centre on the cell's
// centre, the elevation in metres where the quadrilaterals place a point and
// no data elsewhere (a missing mesh, cells without a value), tiled,
// deflated with the floating-point predictor, with overviews where the
// raster is larger than a tile.
TEST(ExportTiff, GdalReadsTheKeptLatticeCellByCell)
{
    if (!GdalAvailable()) {
        if (std::getenv("MESHJOIN_REQUIRE_GDAL"))
            FAIL() << "the system's python3 (" << MeshioPython() << ") cannot import GDAL";
        GTEST_SKIP() << "the system's python3 cannot import GDAL (python3-gdal)";
    }
    const JobMeshLine sea = {"533956", 2, 2, Pattern::Constant, -9999};
    const struct {
        const char* name;
        std::vector<JobMeshLine> meshes;
        std::string settings;
        int step;
        int overviews;
    } cases[] = {
        {"a missing mesh", THREE_OF_FOUR, "", 1, 1},
        {"a step of 3, sea as no data", {{"533945", 1, 1}, {"533946", 2, 1}, {"533955", 1, 2}, sea},
         "step 3\nnodata -9999\n", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinishedJob finished(c.meshes);
        AppendToJob(finished, c.settings);
        ASSERT_EQ(RunInProcess(finished.job).status, 0);
        const RunResult run = Export({finished.job, finished.path("a.tif")});
        ASSERT_EQ(run.status, 0) << run.err;
        const GdalRead read = ReadWithGdal(finished.path("a.tif"), finished.dir.path());
        ASSERT_EQ(read.fields.size(), 15u);

        // Size: the kept cells of the 2 x 2 arrangement of 200 x 200 cells.
        const std::int64_t side = (400 - 1) / c.step + 1;
        EXPECT_EQ(read.fields[0], std::to_string(side));
        EXPECT_EQ(read.fields[1], std::to_string(side));
        EXPECT_EQ(read.fields[2], "4301");  // Tokyo
        EXPECT_EQ(ParseDouble(read.fields[3]), -9999);
        // Pixel centres on the cell centres: 1.5" x 2.25" cells, K of them a
        // pixel, from the south-west cell of mesh 533945.
        Mas south = 0, west = 0;
        CodeSouthWest("533945", south, west);
        const double degree = 3600000.0, cellLon = 2250 / degree, cellLat = 1500 / degree;
        const double westCentre = west / degree + cellLon / 2;
        const double northCentre = south / degree + (static_cast<double>((side - 1) * c.step) + 0.5) * cellLat;
        const double gt[6] = {westCentre - c.step * cellLon / 2, c.step * cellLon, 0,
                              northCentre + c.step * cellLat / 2, 0, -c.step * cellLat};
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(ParseDouble(read.fields[4 + i]), gt[i], 1e-12) << "geotransform " << i;
        EXPECT_EQ(read.fields[10], std::to_string(c.overviews));
        EXPECT_EQ(read.fields[11], "256");
        EXPECT_EQ(read.fields[12], "256");
        EXPECT_EQ(read.fields[13], "DEFLATE");
        EXPECT_EQ(read.fields[14], "3");

        // Every pixel: the point the quadrilaterals put there, in metres, or
        // no data.
        ASSERT_EQ(read.values.size(), static_cast<std::size_t>(side * side));
        std::vector<float> expected(read.values.size(), -9999.0f);
        const std::vector<TextPoint> points = finished.Points();
        for (const auto& [number, place] : PlacesFromQuads(finished.Quads())) {
            const double value = points[static_cast<std::size_t>(number - 1)].value;
            expected[static_cast<std::size_t>((side - 1 - place.second) * side + place.first)] =
                value == -9999 ? -9999.0f : static_cast<float>(value / 10);
        }
        std::size_t wrong = 0, valued = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            wrong += SameFloat(read.values[i], expected[i]) ? 0 : 1;
            valued += expected[i] != -9999.0f ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(valued, expected.size() / 2);
        EXPECT_LT(valued, expected.size());
    }
}

// Two 5 m meshes side by side (the west one's code first) whose cells in a
// band of rows across both are a checkerboard of holes: every valued cell of
// the band is a lone cell (a corner of no quadrilateral), at the seam too.
// expected: the lattice's values in metres as the .tif holds them (rows from
// the north), -9999 where a cell has none.
struct LoneCellsJob {
    TempDir dir;
    std::string job;
    std::int64_t width = 0, height = 0, lone = 0;
    std::vector<float> expected;
};

void WriteLoneCellsJob(LoneCellsJob& made, Datum datum)
{
    DemOptions options;
    options.datum = datum;
    options.crlf = false;
    const char* const codes[2] = {"53394501", "53394502"};
    const int cols = 225, rows = 150, bandFirst = 40, bandEnd = 60;
    made.width = 2 * cols;
    made.height = rows;
    made.expected.assign(static_cast<std::size_t>(made.width * made.height), -9999.0f);
    std::string meshLines;
    for (int k = 0; k < 2; ++k) {
        std::string text = SyntheticDem(codes[k], options);
        const std::size_t begin = text.find("<gml:tupleList>") + std::strlen("<gml:tupleList>");
        const std::size_t end = text.find("\n</gml:tupleList>");
        std::string tuples;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const std::int64_t h = SyntheticDemValue(codes[k], r, c, options);
                const int x = k * cols + c;
                const bool hole = r >= bandFirst && r < bandEnd && (r + x) % 2 == 0;
                if (hole) {
                    tuples += "\nデータなし,-9999.";
                    continue;
                }
                tuples += "\n地表面," + std::to_string(h / 100) + "." + std::to_string(h % 100 / 10) +
                          std::to_string(h % 10);
                made.expected[static_cast<std::size_t>(r * made.width + x)] =
                    static_cast<float>(static_cast<double>(h) / 10 / 10);
                if (r >= bandFirst && r < bandEnd) ++made.lone;
            }
        text.replace(begin, end - begin, tuples);
        const std::string file = made.dir / (std::string(codes[k]) + ".xml");
        WriteFile(file, text);
        meshLines += file + " " + std::to_string(k + 1) + " 1\n";
    }
    made.job = made.dir / "job.txt";
    WriteFile(made.job, "2 2 1\n" + meshLines + codes[0] + "\n" + made.dir / "points.txt\n" + made.dir / "quads.txt\n" +
                            made.dir / "counts.txt\noutput " + made.dir / "run.tif\noutput " + made.dir / "run.png\n");
}

// The .tif holds every valued cell of the input files, lone cells among
// holes and at a seam included, in the datum's geographic CRS, the same
// bytes from the run's output setting and from meshjoin-export; the .png
// draws them too (no row of the map is wholly transparent, though the
// band holds no quadrilateral).
TEST(ExportTiff, EveryValuedCellLoneCellsIncluded)
{
    if (!GdalAvailable()) {
        if (std::getenv("MESHJOIN_REQUIRE_GDAL"))
            FAIL() << "the system's python3 (" << MeshioPython() << ") cannot import GDAL";
        GTEST_SKIP() << "the system's python3 cannot import GDAL (python3-gdal)";
    }
    const struct {
        Datum datum;
        const char* epsg;
    } cases[] = {{Datum::JGD2000, "4612"}, {Datum::JGD2011, "6668"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.epsg);
        LoneCellsJob made;
        WriteLoneCellsJob(made, c.datum);
        const RunResult run = RunInProcess(made.job);
        ASSERT_EQ(run.status, 0) << run.err;
        const RunResult exported = Export({made.job, made.dir / "export.tif", made.dir / "export.png"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_EQ(ReadFile(made.dir / "run.tif"), ReadFile(made.dir / "export.tif"));
        EXPECT_EQ(ReadFile(made.dir / "run.png"), ReadFile(made.dir / "export.png"));

        const GdalRead read = ReadWithGdal(made.dir / "run.tif", made.dir.path());
        ASSERT_EQ(read.fields.size(), 15u);
        EXPECT_EQ(read.fields[0], std::to_string(made.width));
        EXPECT_EQ(read.fields[1], std::to_string(made.height));
        EXPECT_EQ(read.fields[2], c.epsg);
        ASSERT_EQ(read.values.size(), made.expected.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < made.expected.size(); ++i)
            wrong += SameFloat(read.values[i], made.expected[i]) ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
        // The band's valued cells are corners of no quadrilateral.
        std::set<std::int64_t> corners;
        const std::vector<std::string> quads = Lines(ReadFile(made.dir / "quads.txt"));
        for (std::size_t i = 3; i < quads.size(); ++i) {
            const std::vector<std::string> f = Fields(quads[i]);
            for (std::size_t k = 3; k < 7; ++k) corners.insert(ParseInt(f[k]));
        }
        const std::int64_t points = ParseInt(Lines(ReadFile(made.dir / "counts.txt")).at(0));
        EXPECT_EQ(points - static_cast<std::int64_t>(corners.size()), made.lone);

        const Decoded d = DecodePng(made.dir / "run.png");
        const std::uint32_t mapHeight = d.height - static_cast<std::uint32_t>(Picture::LEGEND_ROWS);
        std::uint32_t emptyRows = 0;
        for (std::uint32_t y = 0; y < mapHeight; ++y) {
            bool any = false;
            for (std::uint32_t x = 0; x < d.width && !any; ++x) any = d.At(x, y)[3] != 0;
            emptyRows += any ? 0 : 1;
        }
        EXPECT_EQ(emptyRows, 0u);
    }
}

// A mesh file changed after the run would place the lone points of a .tif
// elsewhere than the run did: meshjoin-export refuses it, naming the file,
// and writes nothing. A valued cell made a hole changes the point total and
// the places of the points after it; a hole made valued as well keeps the
// total but not the places.
TEST(ExportTiff, MeshChangedSinceTheRunRefused)
{
    LoneCellsJob made;
    WriteLoneCellsJob(made, Datum::JGD2011);
    const RunResult run = RunInProcess(made.job);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string east = made.dir / "53394502.xml", west = made.dir / "53394501.xml";
    const std::string eastText = ReadFile(east), westText = ReadFile(west);
    // The first valued cell of text made a hole; and, if fill, the first
    // hole made valued.
    const auto spoil = [](std::string text, bool fill) {
        const std::size_t first = text.find("\n地表面,");
        text.replace(first + 1, text.find('\n', first + 1) - first - 1, "データなし,-9999.");
        if (fill) {
            const std::size_t hole = text.find("\nデータなし,", first + 1);
            text.replace(hole + 1, text.find('\n', hole + 1) - hole - 1, "地表面,12.34");
        }
        return text;
    };
    const struct {
        const char* name;
        std::string file, text;
    } cases[] = {
        {"a valued cell a hole", west, spoil(westText, false)},
        {"a valued cell a hole, a hole valued", east, spoil(eastText, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(east, eastText);
        WriteFile(west, westText);
        WriteFile(c.file, c.text);
        const RunResult exported = Export({made.job, made.dir / "export.tif"});
        EXPECT_EQ(exported.status, 1);
        EXPECT_EQ(exported.err, c.file + ": expected the file unchanged since the run, found another\n");
        EXPECT_FALSE(fs::exists(made.dir / "export.tif"));
    }
    // Unchanged, the same bytes as the run's.
    WriteFile(east, eastText);
    WriteFile(west, westText);
    const RunResult exported = Export({made.job, made.dir / "export.tif"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(ReadFile(made.dir / "run.tif"), ReadFile(made.dir / "export.tif"));
}

// A .tif whose lattice would pass what one GeoTIFF holds (two meshes at
// the corners of a 200 x 140 arrangement: 40000 x 28000 pixels) is refused
// before the run, with the size it would need: at its output line by
// meshjoin, which then leaves its outputs as they were, and by
// meshjoin-export for its OUTPUT.
TEST(ExportTiff, LatticeTooLargeForOneGeoTiffRefusedAtItsLine)
{
    TempDir dir;
    const std::vector<std::string> meshes = {WriteMesh(dir, "533945") + " 1 1", WriteMesh(dir, "706474") + " 200 140"};
    const std::string job = dir / "job.txt";
    WriteFile(job, JobText(meshes, 200, 140, "533945", dir) + "output " + dir / "small.png\noutput " + dir / "big.tif\n");
    for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) WriteFile(dir / name, "old\n");
    const std::string size = "'" + dir / "big.tif" +
                             "', 40000 x 28000 pixels, whose values would need 5.6 GiB (6059196416 bytes)";
    const std::string expected = "expected a .tif whose lattice fits one GeoTIFF (values of at most 4227858432 bytes)";
    const RunResult run = RunInProcess(job);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, job + ":9: " + expected + ", found " + size + "\n");
    for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) EXPECT_EQ(ReadFile(dir / name), "old\n") << name;
    EXPECT_FALSE(Exists(dir / "big.tif"));

    const RunResult exported = Export({job, dir / "big.tif"});
    EXPECT_EQ(exported.status, 1);
    EXPECT_EQ(exported.err, "meshjoin-export: '" + dir / "big.tif" + "' cannot be written: " + expected + ", found " +
                                size.substr(size.find(", ") + 2) + "\n");
    EXPECT_FALSE(Exists(dir / "big.tif"));
}

// ---------------------------------------------------------------------------
// STL

float LoadFloat(const std::string& bytes, std::size_t at)
{
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The binary STL reproduces the surface: an 80-byte header, two triangles a
// quadrilateral (the first at each grid position), every vertex a point of
// the points file in metres, the two triangles of a quadrilateral its
// corners north-west, south-west, south-east and north-west, south-east,
// north-east, and every normal a unit vector pointing up.
TEST(ExportStl, TwoTrianglesAQuadrilateralNormalsUp)
{
    const JobMeshLine sea = {"533956", 2, 2, Pattern::Constant, -9999};
    FinishedJob finished({{"533945", 1, 1}, {"533946", 2, 1}, {"533955", 1, 2}, sea});
    AppendToJob(finished, "nodata -9999\n");
    ASSERT_EQ(RunInProcess(finished.job).status, 0);
    const RunResult run = Export({finished.job, finished.path("a.stl")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string stl = ReadFile(finished.path("a.stl"));
    const std::vector<TextPoint> points = finished.Points();
    const std::vector<TextQuad> quads = finished.Quads();
    ASSERT_GE(stl.size(), 84u);
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i) count = (count << 8) | static_cast<unsigned char>(stl[80 + static_cast<std::size_t>(i)]);
    ASSERT_EQ(count, 2 * quads.size());  // none at a taken position here
    ASSERT_EQ(stl.size(), 84 + 50 * std::size_t{count});
    const auto vertex = [&](std::int64_t point) {
        const TextPoint& p = points[static_cast<std::size_t>(point - 1)];
        return std::array<float, 3>{static_cast<float>(p.x * 1000), static_cast<float>(p.y * 1000),
                                    static_cast<float>(p.value / 10)};
    };
    std::size_t wrong = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const std::size_t at = 84 + 50 * t;
        const TextQuad& q = quads[t / 2];
        const std::int64_t corners[2][3] = {{q.v[3], q.v[4], q.v[5]}, {q.v[3], q.v[5], q.v[6]}};
        for (int k = 0; k < 3; ++k) {
            const std::array<float, 3> expected = vertex(corners[t % 2][k]);
            for (int c = 0; c < 3; ++c)
                wrong += SameFloat(LoadFloat(stl, at + 12 + 12 * static_cast<std::size_t>(k) + 4 * static_cast<std::size_t>(c)),
                                   expected[static_cast<std::size_t>(c)])
                             ? 0
                             : 1;
        }
        const double nx = LoadFloat(stl, at), ny = LoadFloat(stl, at + 4), nz = LoadFloat(stl, at + 8);
        EXPECT_GT(nz, 0) << "triangle " << t;
        EXPECT_NEAR(nx * nx + ny * ny + nz * nz, 1, 1e-6) << "triangle " << t;
        EXPECT_EQ(stl[at + 48], 0);
        EXPECT_EQ(stl[at + 49], 0);
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(wrong, 0u);
}

// The Wavefront OBJ holds a vertex a point, in number order, at the points
// file's x and y and the elevation in their unit (km, or m with coordinates
// plane), and a face a quadrilateral, its corners counter-clockwise from
// above, as meshio reads it; the run writes the bytes meshjoin-export writes.
TEST(ExportObj, MeshioReadsThePointsAndQuadrilateralsTheRunAsTheExporter)
{
    if (!MeshioAvailable()) {
        if (std::getenv("MESHJOIN_REQUIRE_MESHIO")) FAIL() << "meshio is required";
        GTEST_SKIP() << "the system's python3 cannot import meshio: install Debian's python3-meshio";
    }
    for (const bool metres : {false, true}) {
        SCOPED_TRACE(metres ? "coordinates plane" : "km from the reference point");
        FinishedJob finished(THREE_OF_FOUR);
        AppendToJob(finished, std::string(metres ? "coordinates plane\n" : "") + "output " +
                                  finished.path("inrun.obj") + "\n");
        const RunResult run = RunInProcess(finished.job);
        ASSERT_EQ(run.status, 0) << run.err;
        const RunResult exported = Export({finished.job, finished.path("exported.obj")});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_TRUE(ReadFile(finished.path("inrun.obj")) == ReadFile(finished.path("exported.obj")));

        const std::vector<TextPoint> points = finished.Points();
        const std::vector<TextQuad> quads = finished.Quads();
        const MeshioDump dump = ReadWithMeshio(finished.path("inrun.obj"), finished.dir);
        ASSERT_EQ(dump.points.size(), points.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const std::vector<double>& p = dump.points[i];
            const double z = points[i].value / (metres ? 10.0 : 10000.0);
            wrong += p.size() == 3 && SameDouble(p[0], points[i].x) && SameDouble(p[1], points[i].y) &&
                             SameDouble(p[2], z)
                         ? 0
                         : 1;
        }
        EXPECT_EQ(wrong, 0u);
        ASSERT_EQ(dump.cells.size(), 1u);
        const std::vector<std::vector<std::int64_t>>& faces = dump.cells.at("quad");
        ASSERT_EQ(faces.size(), quads.size());
        std::size_t other = 0, clockwise = 0;
        for (std::size_t k = 0; k < quads.size(); ++k) {
            const std::vector<std::int64_t>& f = faces[k];
            // meshio counts vertices from 0; the quadrilaterals file's corners
            // are point numbers, north-west first.
            for (int c = 0; c < 4; ++c) other += f.at(static_cast<std::size_t>(c)) + 1 == quads[k].v[3 + c] ? 0 : 1;
            // Twice the signed area of the face seen from above.
            double area = 0;
            for (int c = 0; c < 4; ++c) {
                const TextPoint& a = points.at(static_cast<std::size_t>(f[static_cast<std::size_t>(c)]));
                const TextPoint& b = points.at(static_cast<std::size_t>(f[static_cast<std::size_t>((c + 1) % 4)]));
                area += a.x * b.y - b.x * a.y;
            }
            clockwise += area > 0 ? 0 : 1;
        }
        EXPECT_EQ(other, 0u);
        EXPECT_EQ(clockwise, 0u);
    }
}

// ---------------------------------------------------------------------------
// Output settings: meshjoin writes the formats itself, the same bytes

// The outputs that a job's output settings make meshjoin write are the bytes
// meshjoin-export writes from the same job's text outputs, whatever the
// surface's holes and settings, and the text outputs are those of a run
// without them.
TEST(ExportInRun, OutputSettingsWriteWhatTheExporterWrites)
{
    const JobMeshLine sea = {"533955", 1, 2, Pattern::Constant, -9999};
    const struct {
        const char* name;
        std::vector<JobMeshLine> meshes;
        std::string settings;
    } cases[] = {
        {"a missing mesh", THREE_OF_FOUR, ""},
        {"a step and no-data values", {{"533945", 1, 1}, {"533946", 2, 1}, sea}, "step 3\nnodata -9999\n"},
    };
    const std::vector<std::string> formats = {"vtu", "msh", "png", "tif", "stl"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FinishedJob finished(c.meshes);
        AppendToJob(finished, c.settings);
        ASSERT_EQ(RunInProcess(finished.job).status, 0);
        std::map<std::string, std::string> texts;
        for (const char* text : {"points.txt", "quads.txt", "counts.txt"}) texts[text] = ReadFile(finished.path(text));
        std::vector<std::string> exportArgs = {finished.job};
        for (const std::string& ext : formats) exportArgs.push_back(finished.path("exported." + ext));
        const RunResult exported = Export(exportArgs);
        ASSERT_EQ(exported.status, 0) << exported.err;

        std::string settings;
        for (const std::string& ext : formats) settings += "output " + finished.path("inrun." + ext) + "\n";
        AppendToJob(finished, settings);
        const RunResult run = RunInProcess(finished.job);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& [text, bytes] : texts) EXPECT_TRUE(ReadFile(finished.path(text)) == bytes) << text;
        for (const std::string& ext : formats)
            EXPECT_TRUE(ReadFile(finished.path("inrun." + ext)) == ReadFile(finished.path("exported." + ext))) << ext;
    }
}

// The .vtu and .msh of GML DEM jobs, written as the run makes the surface
// from a first reading of the meshes, are the bytes meshjoin-export writes
// from the text outputs, and those are the text outputs of a run without
// output settings: coastal holes, whole rows and cells past a file's end
// without values, a 5 m zip read in bands with third-order files missing,
// a region, a mesh listed twice at one position, and a fill.
TEST(ExportInRun, GmlSurfacesWrittenInTheRunAsExported)
{
    DemOptions coast;
    coast.seaLevel = 1500;
    DemOptions cut = coast;
    cut.start = 300;
    cut.count = 500'000;
    DemOptions sparse = coast;  // of each third-order file only its first rows listed
    sparse.count = 4000;
    sparse.missing = {0, 1, 12, 55, 99};
    // Small surfaces: a box around the corner where four 10 m meshes meet.
    const std::string corner = "region 35.74 139.735 35.76 139.765\n";
    const struct {
        const char* name;
        DemJobKind kind;
        int cols, rows;
        DemOptions options;
        std::string settings;
        bool twice;  // the first mesh listed again at its position
    } cases[] = {
        {"10 m with a coast", DemJobKind::Xml10, 2, 2, coast, corner, false},
        {"10 m files cut short", DemJobKind::Xml10, 2, 2, cut, "region 35.74 139.735 35.76 139.765\n", false},
        {"a 5 m zip read in bands", DemJobKind::Zip5, 1, 1, sparse, "", false},
        {"a step", DemJobKind::Xml10, 2, 2, coast, corner + "step 3\n", false},
        {"a mesh listed twice", DemJobKind::Xml10, 2, 2, coast, corner, true},
        {"a fill", DemJobKind::Xml10, 2, 2, coast, corner + "fill 50 nodata\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string job = WriteDemBlockJob(dir.path(), c.cols, c.rows, "533945", c.kind, c.options);
        std::vector<std::string> lines = Lines(ReadFile(job));
        if (c.twice) {
            std::istringstream head(lines[0]);
            int count = 0;
            std::string rest;
            head >> count;
            std::getline(head, rest);
            lines[0] = std::to_string(count + 1) + rest;
            lines.insert(lines.begin() + 1 + count, lines[1]);
        }
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        WriteFile(job, text + c.settings);
        const RunResult plain = RunInProcess(job);
        ASSERT_EQ(plain.status, 0) << plain.err;
        std::map<std::string, std::string> texts;
        for (const char* name : {"points.txt", "quads.txt", "counts.txt"}) texts[name] = ReadFile(dir / name);
        const RunResult exported = Export({job, dir / "exported.vtu", dir / "exported.msh"});
        ASSERT_EQ(exported.status, 0) << exported.err;

        WriteFile(job, text + c.settings + "output " + (dir / "inrun.vtu") + "\noutput " + (dir / "inrun.msh") + "\n");
        const RunResult run = RunInProcess(job);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, plain.out);
        for (const auto& [name, bytes] : texts) EXPECT_TRUE(ReadFile(dir / name) == bytes) << name;
        for (const char* ext : {"vtu", "msh"})
            EXPECT_TRUE(ReadFile(dir / (std::string("inrun.") + ext)) == ReadFile(dir / (std::string("exported.") + ext)))
                << ext;
    }
}

// The .png, .tif and .stl are fed the points as the run writes them, each
// mesh placed once the run numbers it, and the .stl its quadrilaterals as
// the run makes them: the bytes meshjoin-export writes from the text
// outputs, whether the meshes' points are known before the run (a fill) or
// only as it goes (holes of a coast, a 5 m zip read in bands, a later mesh
// at a position already taken, no-data values in legacy meshes), and
// whether a mesh comes through a FIFO.
TEST(ExportInRun, RastersAndStlFedAsTheRunGoesAsExported)
{
    DemOptions coast;
    coast.seaLevel = 1500;
    DemOptions sparse = coast;
    sparse.count = 4000;
    sparse.missing = {0, 1, 12, 55, 99};
    const std::string corner = "region 35.74 139.735 35.76 139.765\n";
    const struct {
        const char* name;
        DemJobKind kind;  // or, for Zip1, legacy meshes with no-data values
        int cols;
        DemOptions options;
        std::string settings;
        bool twice;  // the first mesh listed again at its position
        bool fifo;   // the last mesh read through a FIFO
    } cases[] = {
        {"10 m with a coast", DemJobKind::Xml10, 2, coast, corner, false, false},
        {"a 5 m zip read in bands", DemJobKind::Zip5, 1, sparse, "", false, false},
        {"a mesh at a position taken", DemJobKind::Xml10, 2, coast, corner, true, false},
        {"a fill", DemJobKind::Xml10, 2, coast, corner + "fill 50 nodata\n", false, false},
        {"legacy no-data values, a FIFO mesh", DemJobKind::Zip1, 2, coast, "nodata -9999\n", false, true},
    };
    const std::vector<std::string> formats = {"png", "tif", "stl"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string job = dir / "job.txt";
        if (c.kind == DemJobKind::Zip1) {
            const JobMeshLine meshes[] = {{"533945", 1, 1}, {"533955", 1, 2, Pattern::Constant, -9999}, {"533946", 2, 1}};
            std::vector<std::string> meshLines;
            for (const JobMeshLine& mesh : meshes) {
                MeshOptions options;
                options.pattern = mesh.pattern;
                options.value = mesh.value;
                WriteFile(dir / (mesh.code + ".mesh"), SyntheticMesh(mesh.code, options));
                meshLines.push_back(dir / (mesh.code + ".mesh") + " " + std::to_string(mesh.m) + " " +
                                    std::to_string(mesh.n));
            }
            WriteFile(job, JobText(meshLines, 2, 2, "533945", dir));
        } else {
            job = WriteDemBlockJob(dir.path(), c.cols, 1, "533945", c.kind, c.options);
        }
        std::vector<std::string> lines = Lines(ReadFile(job));
        const std::size_t meshCount = static_cast<std::size_t>(std::stoi(lines[0]));
        if (c.twice) {
            lines[0] = std::to_string(meshCount + 1) + lines[0].substr(lines[0].find(' '));
            lines.insert(lines.begin() + 1 + static_cast<std::ptrdiff_t>(meshCount), lines[1]);
        }
        const auto textOf = [&lines] {
            std::string text;
            for (const std::string& line : lines) text += line + "\n";
            return text;
        };
        WriteFile(job, textOf() + c.settings);
        ASSERT_EQ(RunInProcess(job).status, 0);
        std::vector<std::string> exportArgs = {job};
        for (const std::string& ext : formats) exportArgs.push_back(dir / ("exported." + ext));
        const RunResult exported = Export(exportArgs);
        ASSERT_EQ(exported.status, 0) << exported.err;

        std::string settings;
        for (const std::string& ext : formats) settings += "output " + (dir / ("inrun." + ext)) + "\n";
        std::string feed;
        if (c.fifo) {
            std::string& line = lines[meshCount];
            const std::string mesh = line.substr(0, line.find(' '));
            const std::string fifo = dir / "mesh.fifo";
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            line.replace(0, mesh.size(), fifo);
            feed = "(timeout 60 cat '" + mesh + "' >'" + fifo + "' &); timeout 60";
        }
        WriteFile(job, textOf() + c.settings + settings);
        const RunResult run = c.fifo ? RunBinary({job}, feed) : RunInProcess(job);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string& ext : formats)
            EXPECT_TRUE(ReadFile(dir / ("inrun." + ext)) == ReadFile(dir / ("exported." + ext))) << ext;
    }
}

// A run that fails after its .png, .tif and .stl have been fed points and
// quadrilaterals (a value that is no number in the last mesh) leaves
// nothing behind: no output, no temporary, the refusal a run without them
// gives.
TEST(ExportInRun, FedOutputsOfAFailedRunLeaveNothing)
{
    TempDir dir;
    const std::string job = WriteDemBlockJob(dir.path(), 2, 2, "533945", DemJobKind::Xml10, DemOptions{});
    const std::vector<std::string> lines = Lines(ReadFile(job));
    const std::string last = lines[4].substr(0, lines[4].find(' '));
    std::string xml = ReadFile(last);
    const std::size_t comma = xml.find(',', xml.rfind("</gml:tupleList>") - 200);
    xml.replace(comma + 1, xml.find('\r', comma) - comma - 1, "abc");
    WriteFile(last, xml);
    const RunResult plain = RunInProcess(job);
    ASSERT_EQ(plain.status, 1);
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    WriteFile(job, ReadFile(job) + "output " + (dir / "a.png") + "\noutput " + (dir / "a.tif") + "\noutput " +
                       (dir / "a.stl") + "\n");
    const RunResult run = RunInProcess(job);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, plain.err);
    std::map<std::string, std::string> after = Snapshot(dir.path());
    after.erase("job.txt");
    std::map<std::string, std::string> expected = before;
    expected.erase("job.txt");
    EXPECT_EQ(after, expected);
}

// A 5 m zip large enough to be read in bands is read first as a whole
// reading reads it when a .vtu or .msh setting needs its points before the
// run: the reader's notes still reach standard error, and of two bad files
// the one a run without the setting names is the one refused.
TEST(ExportInRun, ZipReadInBandsKeepsNotesAndRefusals)
{
    const std::string code6 = "533945";
    // The tuple list of a file, its first tuple's value replaced by what, or
    // one no-data tuple added past the grid's end.
    const auto edit = [](std::string xml, const std::string& what) {
        const std::size_t list = xml.find("<gml:tupleList>");
        if (what.empty()) {
            const std::size_t end = xml.find("</gml:tupleList>", list);
            xml.insert(end, "データなし,-9999.\r\n");
        } else {
            const std::size_t comma = xml.find(',', list);
            xml.replace(comma + 1, xml.find('\r', comma) - comma - 1, what);
        }
        return xml;
    };
    const struct {
        const char* name;
        std::map<std::string, std::string> edits;  // third-order file (row, column) to its edit
    } cases[] = {
        {"a tuple past the grid's end", {{"00", ""}}},
        {"two bad files", {{"00", "abc"}, {"95", "abc"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        DemOptions sparse;  // most files list only their first cells
        sparse.count = 500;
        std::vector<std::pair<std::string, std::string>> members;
        for (int r = 0; r < 10; ++r)
            for (int col = 0; col < 10; ++col) {
                const std::string rc = std::to_string(r) + std::to_string(col);
                const std::string code8 = code6 + rc;
                const auto edited = c.edits.find(rc);
                if (edited == c.edits.end()) {
                    members.emplace_back(DemFileName(code8), SyntheticDem(code8, sparse));
                } else {
                    members.emplace_back(DemFileName(code8), edit(SyntheticDem(code8, DemOptions{}), edited->second));
                }
            }
        const std::string zip = dir / DemZipName(code6, true);
        WriteZip(zip, members);
        const std::string text = "1 1 1\n" + zip + " 1 1\n" + code6 + "\n" + (dir / "points.txt") + "\n" +
                                 (dir / "quads.txt") + "\n" + (dir / "counts.txt") + "\n";
        const std::string job = dir / "job.txt";
        WriteFile(job, text);
        const RunResult plain = RunInProcess(job);
        EXPECT_NE(plain.err, "");
        WriteFile(job, text + "output " + (dir / "s.vtu") + "\noutput " + (dir / "s.msh") + "\n");
        const RunResult run = RunInProcess(job);
        EXPECT_EQ(run.status, plain.status);
        EXPECT_EQ(run.err, plain.err);
        EXPECT_EQ(run.out, plain.out);
    }
}

// meshjoin writes its output settings from what the run makes, not from its
// text read back: text outputs that are FIFOs, read once by someone else, do
// not change what it writes; and a .msh may be a FIFO too (its parts, made
// in any order, reach it in order).
TEST(ExportInRun, TextOutputsMayBeFifos)
{
    FinishedJob finished(THREE_OF_FOUR);
    ASSERT_EQ(Export({finished.job, finished.path("exported.vtu"), finished.path("exported.msh")}).status, 0);
    std::string job = ReadFile(finished.job);
    for (const char* text : {"points", "quads"}) {
        const std::string name = finished.path(std::string(text) + ".txt");
        const std::size_t at = job.find(name);
        ASSERT_NE(at, std::string::npos);
        job.replace(at, name.size(), finished.path(std::string(text) + ".fifo"));
        ASSERT_EQ(::mkfifo(finished.path(std::string(text) + ".fifo").c_str(), 0600), 0);
    }
    const std::string fifoJob = finished.path("fifo-job.txt");
    WriteFile(fifoJob, job + "output " + finished.path("inrun.vtu") + "\noutput " + finished.path("inrun.msh") + "\n");
    ASSERT_EQ(::mkfifo(finished.path("inrun.msh").c_str(), 0600), 0);
    // Readers of the FIFOs, each taking everything written to it.
    std::string read[3];
    std::vector<std::thread> readers;
    const std::string fifos[3] = {finished.path("points.fifo"), finished.path("quads.fifo"), finished.path("inrun.msh")};
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&, i] {
            const int fd = ::open(fifos[i].c_str(), O_RDONLY);
            char buffer[65536];
            for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                read[i].append(buffer, static_cast<std::size_t>(got));
            if (fd >= 0) ::close(fd);
        });
    const RunResult run = RunInProcess(fifoJob);
    // A reader still waiting for a writer gets the end of its FIFO.
    for (const std::string& fifo : fifos) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    for (std::thread& reader : readers) reader.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(read[0] == ReadFile(finished.path("points.txt")));
    EXPECT_TRUE(read[1] == ReadFile(finished.path("quads.txt")));
    EXPECT_TRUE(ReadFile(finished.path("inrun.vtu")) == ReadFile(finished.path("exported.vtu")));
    EXPECT_TRUE(read[2] == ReadFile(finished.path("exported.msh")));
}

// The numbers meshjoin hands its writers with the text it writes (the codes
// of ToFixed6) are the numbers meshjoin-export reads from that text: the
// same digits, sign and double, for plain decimals and for those too long
// to be taken whole, negative zeros, ties and the largest doubles.
TEST(ExportInRun, CodesAreTheNumbersTheTextIsReadAs)
{
    std::vector<double> values = {0.0,         -0.0,       0.5e-6,       0.0000015,         -1e-9,
                                  -12,         12.5,       386.9965964,  999999.99999951,   999999999.9999994,
                                  999999999.9999996, 1e9,  -1234567890.1234567, 9007199254740993.0, 1e15,
                                  -9.2e18,     1e300,      -std::numeric_limits<double>::max(), 5e-324, -5e-324};
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> offsets(-2000.0, 2000.0), elevations(-100.0, 100000.0);
    for (int i = 0; i < 3000; ++i) values.insert(values.end(), {offsets(random), elevations(random)});
    std::string text = "# points\n";
    std::vector<std::uint64_t> codes;
    for (std::size_t i = 0; i < values.size(); ++i) {
        char line[3 * FIXED6_MAX + 32];
        char* p = PutInt(line, static_cast<std::int64_t>(i + 1));
        for (int k = 0; k < 3; ++k) {
            *p++ = ' ';
            std::uint64_t code = 0;
            p = ToFixed6(p, values[(i + static_cast<std::size_t>(k)) % values.size()], code);
            codes.push_back(code);
        }
        *p++ = '\n';
        text.append(line, p);
    }
    TempDir dir;
    WriteFile(dir / "points.txt", text);
    const std::unique_ptr<LineReader> in = OpenJobInput(dir / "points.txt", "points file", dir / "job.txt", 1);
    const auto same = [](const Number& read, const Number& coded) {
        std::uint64_t a, b;
        const double readValue = read.Value(), codedValue = coded.Value();
        std::memcpy(&a, &readValue, 8);
        std::memcpy(&b, &codedValue, 8);
        return read.plain == coded.plain && a == b &&
               (!read.plain || (read.digits == coded.digits && read.scale == coded.scale &&
                                read.negative == coded.negative));
    };
    std::size_t seen = 0, wrong = 0;
    ReadPoints(*in, static_cast<std::int64_t>(values.size()), [&](const PointRow* rows, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, ++seen) {
            const Number* read[3] = {&rows[i].x, &rows[i].y, &rows[i].value};
            for (int k = 0; k < 3; ++k)
                if (!same(*read[k], NumberOfCode(codes[3 * seen + static_cast<std::size_t>(k)])) && ++wrong <= 5)
                    ADD_FAILURE() << "point " << seen + 1 << " field " << k << ": " << read[k]->text;
        }
    });
    EXPECT_EQ(seen, values.size());
    EXPECT_EQ(wrong, 0u);
}

// An output setting that cannot be written stops the run with nothing
// changed: the text outputs stay those of the last good run, and no output
// or temporary file is left; one that names no known format, or a file of
// the job, is refused at its line before anything is written.
TEST(ExportInRun, AllOutputsOrNone)
{
    FinishedJob finished({{"533945", 1, 1}}, 1, 1);
    fs::create_symlink(finished.path("points.txt"), finished.path("points.vtu"));
    const std::map<std::string, std::string> before = Snapshot(finished.dir.path());
    const std::string lineOf = finished.job + ":" + std::to_string(Lines(ReadFile(finished.job)).size() + 2);
    const struct {
        std::string settings;
        std::string err;
    } cases[] = {
        {"output " + finished.path("a.vtu") + "\noutput " + finished.path("none/a.msh") + "\n",
         lineOf + ": expected an output FILE in a folder that exists, found '" + finished.path("none/a.msh") + "'\n"},
        {"output " + finished.path("a.vtu") + "\noutput " + finished.path("a.dxf") + "\n",
         lineOf + ": expected output FILE with FILE ending in " + OutputExtensions() + ", found '" +
             finished.path("a.dxf") + "'\n"},
        {"output " + finished.path("a.vtu") + "\noutput " + finished.path("points.vtu") + "\n",
         lineOf + ": expected an OUTPUT that is none of the job's files, found '" + finished.path("points.vtu") +
             "', its points file\n"},
    };
    const std::string job = ReadFile(finished.job);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        WriteFile(finished.job, job + c.settings);
        const RunResult run = RunInProcess(finished.job);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        WriteFile(finished.job, job);
        EXPECT_EQ(Snapshot(finished.dir.path()), before);
    }
}

// ---------------------------------------------------------------------------
// Refusals: one line on standard error, status 1, nothing left behind

// The files in dir with their contents.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string() : ReadFile(entry.path());
    }
    return files;
}

TEST(ExportRefusal, BadInputsAreRefusedWithNothingLeftBehind)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}, {"533946", 2, 1, Pattern::Ramp}}, 2, 1);
    const std::string dir = finished.dir.path();
    const std::string points = finished.path("points.txt"), quads = finished.path("quads.txt"),
                      counts = finished.path("counts.txt");
    const std::string pointsText = ReadFile(points), quadsText = ReadFile(quads), countsText = ReadFile(counts);
    const std::string job = finished.job, jobText = ReadFile(job);
    const std::string quadTotal = Lines(countsText).at(1);
    const std::size_t quadCount = static_cast<std::size_t>(ParseInt(quadTotal));
    // Lines of the job file (a header line, two mesh lines, the reference).
    const std::string pointsLine = job + ":5: ", quadsLine = job + ":6: ", countsLine = job + ":7: ";

    // Line n (from 1) of text replaced by with ("" removes it).
    const auto replaceLine = [](const std::string& text, std::size_t n, const std::string& with) {
        std::vector<std::string> lines = Lines(text);
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i + 1 == n && with.empty()) continue;
            out += (i + 1 == n ? with : lines[i]) + "\n";
        }
        return out;
    };
    const auto line = [](const std::string& text, std::size_t n) { return Lines(text)[n - 1]; };

    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::vector<std::string> args;  // before the job file and the outputs ("" for none of them)
        std::string message;
    };
    const std::string lastPoint = line(pointsText, 80001);
    // Every quadrilateral with its grid x and y swapped.
    std::string swapped;
    for (const std::string& l : Lines(quadsText)) {
        std::vector<std::string> f = Fields(l);
        if (l[0] == '#') {
            swapped += l + "\n";
            continue;
        }
        std::swap(f[1], f[2]);
        for (std::size_t i = 0; i < f.size(); ++i) swapped += f[i] + (i + 1 < f.size() ? " " : "\n");
    }
    const std::vector<Case> cases = {
        {"points file missing", [&] { fs::remove(points); }, {},
         pointsLine + "expected the points file that meshjoin writes for this job, found '" + points +
             "': No such file or directory"},
        {"quadrilaterals file missing", [&] { fs::remove(quads); }, {},
         quadsLine + "expected the quadrilaterals file that meshjoin writes for this job, found '" + quads +
             "': No such file or directory"},
        {"counts file missing", [&] { fs::remove(counts); }, {},
         countsLine + "expected the counts file that meshjoin writes for this job, found '" + counts +
             "': No such file or directory"},
        {"points file a directory", [&] { fs::remove(points); fs::create_directory(points); }, {},
         pointsLine + "expected the points file that meshjoin writes for this job, found '" + points +
             "': Is a directory"},
        {"points cut at a line's end", [&] { WriteFile(points, replaceLine(pointsText, 80001, "")); }, {},
         points + ":80001: expected point 80000 of 80000, found end of file"},
        {"points cut in a line", [&] { WriteFile(points, pointsText.substr(0, pointsText.size() - 10)); }, {},
         points + ":80001: expected a line that ends in a line feed, found end of file after '" +
             lastPoint.substr(0, lastPoint.size() - 9) + "'"},
        {"points out of order",
         [&] { WriteFile(points, replaceLine(replaceLine(pointsText, 3, line(pointsText, 4)), 4, line(pointsText, 3))); },
         {}, points + ":3: expected point 2 (points are numbered from 1 in order), found '" + line(pointsText, 4) + "'"},
        {"points field with garbage", [&] { WriteFile(points, replaceLine(pointsText, 3, line(pointsText, 3) + "x")); },
         {}, points + ":3: expected point 2 as NUMBER X Y ELEVATION, each a finite number, found '" +
                 line(pointsText, 3) + "x'"},
        {"points value not finite", [&] { WriteFile(points, replaceLine(pointsText, 3, "2 0.1 0.2 nan")); }, {},
         points + ":3: expected point 2 as NUMBER X Y ELEVATION, each a finite number, found '2 0.1 0.2 nan'"},
        {"points field missing", [&] { WriteFile(points, replaceLine(pointsText, 3, "2 0.1 0.2")); }, {},
         points + ":3: expected point 2 as NUMBER X Y ELEVATION, each a finite number, found '2 0.1 0.2'"},
        {"points beyond the job's", [&] { WriteFile(points, pointsText + "80001 1 2 3\n"); }, {},
         points + ":80002: expected end of file after point 80000, the job's last, found '80001 1 2 3'"},
        {"points header missing", [&] { WriteFile(points, replaceLine(pointsText, 1, "")); }, {},
         points + ":1: expected the header line of a points file (starting with #), found '" + line(pointsText, 2) +
             "'"},
        {"points file empty", [&] { WriteFile(points, ""); }, {},
         points + ":1: expected the header line of a points file (starting with #), found end of file"},
        {"quadrilaterals cut short", [&] { WriteFile(quads, replaceLine(quadsText, 3 + quadCount, "")); }, {},
         quads + ":" + std::to_string(3 + quadCount) + ": expected quadrilateral " + quadTotal + " of " + quadTotal +
             ", found end of file"},
        {"quadrilaterals out of order", [&] { WriteFile(quads, replaceLine(quadsText, 5, line(quadsText, 6))); }, {},
         quads + ":5: expected quadrilateral 2 (quadrilaterals are numbered from 1 in order), found '" +
             line(quadsText, 6) + "'"},
        {"corner without a point", [&] { WriteFile(quads, replaceLine(quadsText, 8, "5 5 199 5 205 206 80001")); }, {},
         quads + ":8: expected corner point numbers from 1 to 80000, found '5 5 199 5 205 206 80001'"},
        // Its corner 7 belongs to the next quadrilateral, which has it at 6 199.
        {"quadrilateral of another job", [&] { WriteFile(quads, replaceLine(quadsText, 8, "5 5 199 5 205 206 7")); },
         {}, quads + ":9: expected quadrilateral 6 with its corners where the earlier corners put them (point 7 "
                     "lies at grid point 5 199), found '" + line(quadsText, 9) + "'"},
        {"a corner twice", [&] { WriteFile(quads, replaceLine(quadsText, 8, "5 5 199 5 205 5 6")); }, {},
         quads + ":8: expected quadrilateral 5 with its corners where the earlier corners put them (point 5 lies "
                 "at grid point 4 199), found '5 5 199 5 205 5 6'"},
        {"grid x and y swapped on every line", [&] { WriteFile(quads, swapped); }, {},
         quads + ":5: expected quadrilateral 2 with its corners where the earlier corners put them (point 2 lies "
                 "at grid point 199 1), found '2 199 2 2 202 203 3'"},
        {"grid x beyond the surface", [&] { WriteFile(quads, replaceLine(quadsText, 8, "5 400 199 5 205 206 6")); },
         {}, quads + ":8: expected quadrilateral 5 at grid coordinates from 1 1 to 399 199, the job's surface, "
                     "found '5 400 199 5 205 206 6'"},
        {"grid y below the surface", [&] { WriteFile(quads, replaceLine(quadsText, 8, "5 5 0 5 205 206 6")); }, {},
         quads + ":8: expected quadrilateral 5 at grid coordinates from 1 1 to 399 199, the job's surface, "
                 "found '5 5 0 5 205 206 6'"},
        // A single pass meets the points file's fault first.
        {"points and quadrilaterals both bad",
         [&] {
             WriteFile(points, replaceLine(pointsText, 3, "2 0.1 0.2"));
             WriteFile(quads, replaceLine(quadsText, 8, "5 5 199 5 205 206 80001"));
         },
         {}, points + ":3: expected point 2 as NUMBER X Y ELEVATION, each a finite number, found '2 0.1 0.2'"},
        {"quadrilaterals header short", [&] { WriteFile(quads, replaceLine(quadsText, 3, "")); }, {},
         quads + ":3: expected the three header lines of a quadrilaterals file (starting with #), found '" +
             line(quadsText, 4) + "'"},
        {"counts below the points'",
         [&] { WriteFile(counts, "40000\n" + line(countsText, 2) + "\n"); }, {},
         points + ":40002: expected end of file after point 40000, the job's last, found '" +
             line(pointsText, 40002) + "'"},
        {"counts below the quadrilaterals'", [&] { WriteFile(counts, "80000\n79400\n"); }, {},
         quads + ":79404: expected end of file after quadrilateral 79400, the job's last, found '" +
             line(quadsText, 79404) + "'"},
        {"counts beyond what the job's surface holds", [&] { WriteFile(counts, "80001\n" + quadTotal + "\n"); }, {},
         counts + ":1: expected the point total of the job's 2 meshes, a whole number from 0 to 80000, found "
                  "'80001'"},
        {"counts not a number", [&] { WriteFile(counts, "80000\n-1\n"); }, {},
         counts + ":2: expected the quadrilateral total of the job, a whole number from 0 to 79401, found '-1'"},
        {"counts cut short", [&] { WriteFile(counts, "80000\n"); }, {},
         counts + ":2: expected the quadrilateral total of the job, a whole number from 0 to 79401, found end of "
                  "file"},
        {"counts with more", [&] { WriteFile(counts, countsText + "0\n"); }, {},
         counts + ":3: expected end of file after the two totals, found '0'"},
        {"points line too long", [&] { WriteFile(points, replaceLine(pointsText, 3, std::string(5000, '7'))); }, {},
         points + ":3: expected a line of at most 4096 characters, found '" + std::string(60, '7') + "'..."},
        // The job changed after its run: the points' header says what they are.
        {"coordinates plane added after the run", [&] { WriteFile(job, jobText + "coordinates plane\n"); }, {},
         points + ":1: expected the header of points in m in the plane (coordinates plane) in plane utm, as " + job +
             " sets, found one of points in km from the reference point (coordinates reference) in plane utm: "
             "written for other settings, run meshjoin on the job again"},
        {"a plane zone set after the run", [&] { WriteFile(job, jobText + "plane jprcs 9\n"); }, {},
         points + ":1: expected the header of points in km from the reference point (coordinates reference) in "
                  "plane jprcs 9, as " + job + " sets, found one of points in km from the reference point "
                  "(coordinates reference) in plane utm: written for other settings, run meshjoin on the job again"},
        {"another plane zone, and bad quadrilaterals",
         [&] {
             WriteFile(job, jobText + "plane jprcs 10\ncoordinates plane\n");
             const std::string header = PointsHeader(true, 9);
             WriteFile(points, replaceLine(pointsText, 1, header.substr(0, header.size() - 1)));
             WriteFile(quads, replaceLine(quadsText, 8, "5 5 199 5 205 206 80001"));
         },
         {}, points + ":1: expected the header of points in m in the plane (coordinates plane) in plane jprcs 10, as " +
                 job + " sets, found one of points in m in the plane (coordinates plane) in plane jprcs 9: "
                       "written for other settings, run meshjoin on the job again"},
        {"reference mesh in no zone",
         [&] {
             std::string text = jobText;
             text.replace(text.find("\n533945\n"), 8, "\n531945\n");
             WriteFile(job, text);
         },
         {}, job + ":4: expected a reference mesh from 120 to 156 degrees east, as meshjoin needs, found '531945'"},
        {"a job without meshes",
         [&] { WriteFile(job, "0 2 1\n533945\n" + points + "\n" + quads + "\n" + counts + "\n"); }, {},
         job + ": expected a job with meshes to export, found none"},
        // Every cell without a value (open sea): nothing to show.
        {"a surface without points",
         [&] {
             WriteFile(points, Lines(pointsText).at(0) + "\n");
             WriteFile(quads, Lines(quadsText).at(0) + "\n" + Lines(quadsText).at(1) + "\n" + Lines(quadsText).at(2) + "\n");
             WriteFile(counts, "0\n0\n");
         },
         {}, counts + ":1: expected a surface with points to export, found '0'"},
        {"an output is an input", [&] { fs::create_symlink(points, finished.path("a.msh")); }, {},
         pointsLine + "expected an OUTPUT that is none of the job's files, found '" + finished.path("a.msh") +
             "', its points file"},
        {"an output twice", [] {}, {"", job, finished.path("a.vtu"), finished.path("a.vtu")},
         "meshjoin-export: '" + finished.path("a.vtu") + "' names an OUTPUT given before; each output is written once"},
        {"unknown extension, before the job is read", [&] { fs::remove(job); }, {"", job, finished.path("a.xyz")},
         "meshjoin-export: cannot tell the format of OUTPUT '" + finished.path("a.xyz") +
             "': expected " + OutputExtensions() + ", see --help"},
        {"no output", [] {}, {"", job}, OUTPUTS_USAGE},
        {"size not a number", [] {}, {"--size", "big"},
         "meshjoin-export: --size expects a whole number of pixels from 1 to 16384, found 'big', see --help"},
        {"size too large", [] {}, {"--size=16385"},
         "meshjoin-export: --size expects a whole number of pixels from 1 to 16384, found '16385', see --help"},
        {"nodata not finite", [] {}, {"--nodata", "inf"},
         "meshjoin-export: --nodata expects a finite number, found 'inf', see --help"},
    };
    // With a picture the points reach the writers in order; a .vtu and a
    // .msh alone take them from two parts of the points file read side by
    // side: the refusals are the same.
    for (const bool picture : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(picture ? "with a picture" : ".vtu and .msh alone");
        std::error_code ec;
        fs::remove(finished.path("a.msh"), ec);
        if (fs::is_directory(points)) fs::remove(points);
        WriteFile(job, jobText);
        WriteFile(points, pointsText);
        WriteFile(quads, quadsText);
        WriteFile(counts, countsText);
        // An output of an earlier run, which must stay as it was.
        WriteFile(finished.path("a.vtu"), "earlier");
        c.spoil();
        const std::map<std::string, std::string> before = Snapshot(dir);
        TempDir tmp;
        const ScopedTmpdir scopedTmp(tmp.path());

        std::vector<std::string> args;
        if (c.args.empty() || c.args[0] != "") {
            args = c.args;
            args.insert(args.end(), {job, finished.path("a.vtu"), finished.path("a.msh")});
            if (picture) args.push_back(finished.path("a.png"));
        } else {
            args.assign(c.args.begin() + 1, c.args.end());
        }
        const RunResult run = Export(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message + "\n");
        EXPECT_TRUE(Snapshot(dir) == before) << "the run left something behind or changed a file";
        EXPECT_TRUE(ListDir(tmp.path()).empty());
    }
}

// Totals the counts file claims are not memory taken before the files prove
// them: a claim of far more quadrilaterals or points than the files hold is
// refused at the end of the file that falls short, the process having grown
// by no more than the job's real surface needs (the claims below would take
// hundreds of megabytes if sized up front).
TEST(ExportRefusal, ClaimedTotalsTakeNoMemoryBeforeTheFilesProveThem)
{
    // One mesh in an arrangement of 400 x 400 positions: room for billions.
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}}, 400, 400);
    const struct {
        const char* counts;
        std::string file;
        long line;
        const char* expected;
    } cases[] = {
        {"40000\n4000000000\n", "quads.txt", 39605, "expected quadrilateral 39602 of 4000000000"},
        {"200000000\n39601\n", "points.txt", 40002, "expected point 40001 of 200000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counts);
        WriteFile(finished.path("counts.txt"), c.counts);
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        const RunResult r = Export({finished.job, finished.path("a.vtu")});
        ::getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, finished.path(c.file) + ":" + std::to_string(c.line) + ": " + c.expected + ", found end of file\n");
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 150 * 1024) << "kB grown";
        EXPECT_FALSE(Exists(finished.path("a.vtu")));
    }
}

// Both inputs bad: the failure named is the one a single pass in file order
// meets first, the points file's, however far into it it lies and however
// early the quadrilaterals file's is found on its own thread.
TEST(ExportRefusal, OfTwoBadInputsThePointsFileIsNamed)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}, {"533946", 2, 1, Pattern::Ramp}}, 2, 1);
    const std::string points = finished.path("points.txt"), quads = finished.path("quads.txt");
    std::string pointsText = ReadFile(points), quadsText = ReadFile(quads);
    pointsText.insert(pointsText.size() - 1, "x");   // the last point
    quadsText.insert(quadsText.find("\n1 ") + 1, "x");  // the first quadrilateral
    WriteFile(points, pointsText);
    WriteFile(quads, quadsText);
    const std::string last = Lines(pointsText).back();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const RunResult r = Export({finished.job, finished.path("a.vtu"), finished.path("a.msh")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, points + ":80001: expected point 80000 as NUMBER X Y ELEVATION, each a finite number, found '" +
                             last + "'\n");
        EXPECT_FALSE(Exists(finished.path("a.vtu")));
    }
}

// A file size limit (ulimit -f) is a failed write like a full disk, also
// where only the last piece of an output crosses it: "Cannot write NAME",
// status 1, and nothing left, instead of the end of the process by a signal
// or a cut output put in place.
TEST(ExportFault, FileSizeLimitIsAFailedWrite)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}}, 1, 1);
    const std::string vtu = finished.path("a.vtu");
    const RunResult whole = RunProgram(EXPORT_BINARY, {finished.job, vtu});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::uintmax_t size = fs::file_size(vtu);
    ASSERT_GT(size, std::uintmax_t{1} << 21);  // more than the buffers of an output hold at once
    fs::remove(vtu);
    const std::map<std::string, std::string> before = Snapshot(finished.dir.path());
    for (const std::uintmax_t limit : {std::uintmax_t{100000}, size - 1}) {
        SCOPED_TRACE(limit);
        const RunResult r =
            RunProgram(EXPORT_BINARY, {finished.job, vtu}, "prlimit --fsize=" + std::to_string(limit));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cannot write " + vtu + "\n");
        EXPECT_TRUE(Snapshot(finished.dir.path()) == before) << "the run left something behind";
    }
}

// A writer that fails stops the feeding of the others. One fed the
// quadrilaterals beside the points (the .stl as the run goes) is cancelled
// then, while the points are still taken to the end: else the run's
// quadrilaterals wait for ever for points it will never get, and the run
// never reaches the failure it is to report.
TEST(ExportFault, AFailedWriterCancelsTheOneFedQuadrilaterals)
{
    struct Failing : ExportWriter {
        void Points(const PointRow*, std::size_t) override { throw JobError("Cannot write f.tif", "f.tif"); }
        void Finish() override {}
        OutputFile& Output() override { throw std::logic_error("a failed writer has no output"); }
    };
    struct QuadFed : QuadFedWriter {
        void Points(const PointRow*, std::size_t) override {}
        void Finish() override {}
        OutputFile& Output() override { throw std::logic_error("a cancelled writer has no output"); }
        void Quads(const QuadRun&) override {}
        void Cancel() override
        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
            changed.notify_all();
        }
        bool Cancelled()
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(30), [this] { return cancelled; });
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };
    std::vector<std::unique_ptr<ExportWriter>> writers;
    writers.push_back(std::make_unique<Failing>());
    auto quadFed = std::make_unique<QuadFed>();
    QuadFed& stl = *quadFed;
    writers.push_back(std::move(quadFed));
    SurfaceProgress quiet;
    bool cancelledWhileFed = false;
    try {
        FeedWriters(writers, quiet, [&](const std::function<PointBatch&()>& take, const std::function<void()>& give) {
            PointBatch& batch = take();
            batch.rows[0] = PointRow{1, {}, {}, {}};
            batch.count = 1;
            give();
            cancelledWhileFed = stl.Cancelled();
        });
        ADD_FAILURE() << "the writer's failure was not thrown";
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write f.tif");
    }
    EXPECT_TRUE(cancelledWhileFed);
}

// ---------------------------------------------------------------------------
// Outputs are put in place as meshjoin puts its own

TEST(ExportPlacement, LinksAreFollowedDevicesWrittenDirectly)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}}, 1, 1);
    const std::string target = finished.path("target.vtu"), link = finished.path("link.vtu");
    WriteFile(target, "earlier");
    fs::create_symlink(target, link);
    fs::create_symlink("/dev/null", finished.path("null.msh"));
    const std::map<std::string, std::string> before = Snapshot(finished.dir.path());

    const RunResult run = Export({finished.job, link, finished.path("null.msh"), finished.path("a.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(target).substr(0, 21), "<?xml version=\"1.0\"?>");
    EXPECT_TRUE(fs::is_symlink(finished.path("null.msh")));
    std::map<std::string, std::string> after = Snapshot(finished.dir.path());
    EXPECT_EQ(after.erase("a.png"), 1u);
    after["target.vtu"] = "earlier";
    EXPECT_TRUE(after == before) << "temporary files or other changes left behind";
}

TEST(ExportBinary, StatusesAndHelp)
{
    FinishedJob finished({{"533945", 1, 1, Pattern::Ramp}}, 1, 1);
    const RunResult ok = RunProgram(EXPORT_BINARY, {finished.job, finished.path("a.vtu")});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out + ok.err, "");
    const RunResult refused = RunProgram(EXPORT_BINARY, {finished.job, finished.path("a.dxf")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(Lines(refused.err).size(), 1u);
    const RunResult help = RunProgram(EXPORT_BINARY, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(Lines(help.out).at(0), std::string("usage: ") + EXPORT_BINARY + " [options] JOBFILE OUTPUT...");
    const RunResult version = RunProgram(EXPORT_BINARY, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("meshjoin-export ", 0), 0u);
}

}  // namespace

// The .vtu names the plane of the points on the data's datum: the legacy
// format's Bessel UTM, GRS80 and the EPSG code for JGD2011 data, and a plane
// zone when the job chooses one; JGD2024 data by the compound CRS of the
// zone with JGD2024 heights, or JGD2011's code where there is none (UTM).
TEST(ExportDatum, VtuNamesThePlaneAndItsEpsgCode)
{
    struct Case {
        const char* what;
        bool gml;
        std::string settings;
        std::string plane;
        Datum datum = Datum::JGD2011;
    };
    const std::vector<Case> cases = {
        {"legacy meshes", false, "",
         "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=bessel +units=km +no_defs (EPSG:3095), "
         "datum Tokyo"},
        {"5 m files of JGD2011", true, "",
         "+proj=tmerc +lat_0=0 +lon_0=135 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs (EPSG:6690), "
         "datum JGD2011"},
        {"5 m files in plane zone 6", true, "plane jprcs 6\n",
         "+proj=tmerc +lat_0=36 +lon_0=136 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=km +no_defs (EPSG:6674), "
         "datum JGD2011"},
        {"5 m files of JGD2024 in plane zone 6", true, "plane jprcs 6\n",
         "+proj=tmerc +lat_0=36 +lon_0=136 +k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=km +no_defs (EPSG:11324), "
         "datum JGD2024",
         Datum::JGD2024},
        {"5 m files of JGD2024", true, "",
         "+proj=tmerc +lat_0=0 +lon_0=135 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs (EPSG:6690), "
         "datum JGD2024",
         Datum::JGD2024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DemOptions options;
        options.datum = c.datum;
        const std::string job = c.gml ? WriteDemBlockJob(dir.path(), 1, 1, "51357633", DemJobKind::Xml5, options)
                                      : WriteBlockJob(dir.path(), 1, 1, "533945", MeshOptions{});
        WriteFile(job, ReadFile(job) + c.settings);
        ASSERT_EQ(RunInProcess(job).status, 0);
        const RunResult r = Export({job, dir / "s.vtu"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(ReadFile(dir / "s.vtu").find("coordinates in the plane " + c.plane + "\n"), std::string::npos)
            << ReadFile(dir / "s.vtu").substr(0, 600);
    }
}

// ---------------------------------------------------------------------------
// coordinates plane: metres in the plane's CRS

namespace {

// A one-mesh job around 533945 of legacy meshes or 10 m files of a datum,
// clipped to a small region, in a plane, with coordinates plane, its outputs
// in dir; the centres of the cells it keeps (longitude, latitude), rows from
// the north, each from the west, as its points must come.
struct PlaneJob {
    std::string job;
    std::vector<std::pair<double, double>> centres;
};

PlaneJob WritePlaneJob(const TempDir& dir, bool legacy, Datum datum, const std::string& plane)
{
    PlaneJob p;
    DemOptions options;
    options.datum = datum;
    p.job = legacy ? WriteBlockJob(dir.path(), 1, 1, "533945", MeshOptions{})
                   : WriteDemBlockJob(dir.path(), 1, 1, "533945", DemJobKind::Xml10, options);
    WriteFile(p.job, ReadFile(p.job) + "region 35.7 139.65 35.71 139.66\n" + plane + "coordinates plane\n");
    const GridKind& kind = legacy ? KIND_LEGACY : KIND_DEM10;
    Mas south = 0, west = 0;
    CodeSouthWest("533945", south, west);
    // In half milliarcseconds every centre and these edges are whole numbers.
    const Mas lowLat = 2 * 128520000, highLat = 2 * 128556000, lowLon = 2 * 502740000, highLon = 2 * 502776000;
    for (int r = 0; r < kind.rows; ++r)
        for (int c = 0; c < kind.cols; ++c) {
            const Mas lat = 2 * (south + kind.MeshLat()) - (2 * Mas{r} + 1) * kind.cellLat;
            const Mas lon = 2 * west + (2 * Mas{c} + 1) * kind.cellLon;
            if (lat < lowLat || lat > highLat || lon < lowLon || lon > highLon) continue;
            p.centres.emplace_back(static_cast<double>(lon) / (2.0 * MAS_PER_DEGREE),
                                   static_cast<double>(lat) / (2.0 * MAS_PER_DEGREE));
        }
    return p;
}

// The value of the .vtu's field data array name (ascii), "" without one.
std::string VtuField(const std::string& vtu, const std::string& name)
{
    const std::size_t at = vtu.find("Name=\"" + name + "\"");
    if (at == std::string::npos) return "";
    const std::size_t begin = vtu.find('>', at) + 1;
    return vtu.substr(begin, vtu.find('<', begin) - begin);
}

}  // namespace

// Every point of a job with coordinates plane is where PROJ puts its cell
// centre for the EPSG code the .vtu names, within 1 mm: UTM and a plane zone,
// on legacy meshes (Tokyo datum, Bessel 1841), JGD2011 and JGD2000 10 m
// files. The points file says (m) in its header, and its plane; x and y are
// absolute.
TEST(ExportCoordinates, PlanePointsEqualProjForTheNamedEpsgCode)
{
    struct Case {
        const char* what;
        bool legacy;
        Datum datum;
        std::string plane;
        int epsg;
    };
    const std::vector<Case> cases = {
        {"legacy meshes in UTM", true, Datum::Tokyo, "", 3095},
        {"legacy meshes in plane zone 9", true, Datum::Tokyo, "plane jprcs 9\n", 30169},
        {"JGD2011 10 m in UTM", false, Datum::JGD2011, "", 6691},
        {"JGD2011 10 m in plane zone 9", false, Datum::JGD2011, "plane jprcs 9\n", 6677},
        {"JGD2000 10 m in UTM", false, Datum::JGD2000, "", 3100},
        {"JGD2000 10 m in plane zone 9", false, Datum::JGD2000, "plane jprcs 9\n", 2451},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const PlaneJob p = WritePlaneJob(dir, c.legacy, c.datum, c.plane);
        WriteFile(p.job, ReadFile(p.job) + "output " + (dir / "s.vtu") + "\n");
        const RunResult run = RunInProcess(p.job);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(VtuField(ReadFile(dir / "s.vtu"), "epsg"), std::to_string(c.epsg));
        const std::vector<std::string> lines = Lines(ReadFile(dir / "points.txt"));
        ASSERT_EQ(lines.size(), p.centres.size() + 1);
        // The header names the plane of a plane zone in the place of UTM.
        EXPECT_EQ(lines[0] + "\n", c.plane.empty() ? std::string(POINTS_HEADER_METRES)
                                                   : ToShiftJis("# 点番号  平面直角座標系第9系 座標(東方向の座標値(m)  "
                                                                "北方向の座標値(m))  標高(0.1m)\n"));
        {
            std::ofstream in(dir / "geo.txt");
            in.precision(17);
            in << "set " << c.epsg << " +proj=tmerc +ellps=GRS80\n";  // the definition is not compared here
            for (const auto& [lon, lat] : p.centres) in << lon << " " << lat << "\n";
        }
        std::string why;
        if (!ProjReference(dir / "geo.txt", dir / "proj.txt", why)) {
            if (std::getenv("MESHJOIN_REQUIRE_REFERENCE")) FAIL() << why << "; MESHJOIN_REQUIRE_REFERENCE is set";
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(why.empty()) << why;
        const std::vector<std::string> proj = Lines(ReadFile(dir / "proj.txt"));
        ASSERT_EQ(proj.size(), p.centres.size() + 1);
        double worst = 0;
        for (std::size_t k = 0; k < p.centres.size(); ++k) {
            const std::vector<std::string> ours = Fields(lines[k + 1]), theirs = Fields(proj[k + 1]);
            worst = std::max({worst, std::fabs(ParseDouble(ours[1]) - ParseDouble(theirs[0])),
                              std::fabs(ParseDouble(ours[2]) - ParseDouble(theirs[1]))});
        }
        EXPECT_LT(worst, 0.001);
    }
}

// With coordinates plane the .vtu, the .msh and the volume hold x and y as
// the points file (metres in the plane) and z in metres, as meshio reads
// them; the .vtu names the coordinates, the .msh says so in a section Gmsh
// and meshio skip; meshjoin-export writes the bytes the run wrote; and the
// .stl holds the metres as Float32.
TEST(ExportCoordinates, PlaneMetresInEveryOutputAsMeshioReadsThem)
{
    if (!MeshioAvailable()) {
        if (std::getenv("MESHJOIN_REQUIRE_MESHIO")) FAIL() << "meshio is required";
        GTEST_SKIP() << "the system's python3 cannot import meshio: install Debian's python3-meshio";
    }
    for (const bool volume : {false, true}) {
        SCOPED_TRACE(volume ? "volume" : "surface");
        TempDir dir;
        const PlaneJob p = WritePlaneJob(dir, false, Datum::JGD2011, "plane jprcs 9\n");
        std::string settings = volume ? "volume -100 2\n" : "";
        const std::vector<std::string> formats = {"vtu", "msh", "stl", "png", "tif"};
        for (const std::string& ext : formats) settings += "output " + (dir / ("inrun." + ext)) + "\n";
        WriteFile(p.job, ReadFile(p.job) + settings);
        const RunResult run = RunInProcess(p.job);
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> exportArgs = {p.job};
        for (const std::string& ext : formats) exportArgs.push_back(dir / ("exported." + ext));
        const RunResult exported = Export(exportArgs);
        ASSERT_EQ(exported.status, 0) << exported.err;
        for (const std::string& ext : formats)
            EXPECT_TRUE(ReadFile(dir / ("inrun." + ext)) == ReadFile(dir / ("exported." + ext))) << ext;

        std::vector<TextPoint> points;
        const std::vector<std::string> lines = Lines(ReadFile(dir / "points.txt"));
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            points.push_back({ParseInt(f[0]), ParseDouble(f[1]), ParseDouble(f[2]), ParseDouble(f[3])});
        }
        ASSERT_EQ(points.size(), p.centres.size());
        const std::size_t nodes = volume ? 3 : 1;  // a line of nodes a point: the surface, a boundary, the bottom
        for (const std::string ext : {"vtu", "msh"}) {
            SCOPED_TRACE(ext);
            const MeshioDump dump = ReadWithMeshio(dir / ("inrun." + ext), dir);
            ASSERT_EQ(dump.points.size(), nodes * points.size());
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const std::vector<double>& top = dump.points[i * nodes];
                const std::vector<double>& bottom = dump.points[i * nodes + nodes - 1];
                wrong += SameDouble(top[0], points[i].x) && SameDouble(top[1], points[i].y) &&
                                 SameDouble(top[2], points[i].value / 10) && SameDouble(bottom[0], points[i].x) &&
                                 (!volume || SameDouble(bottom[2], -100))
                             ? 0
                             : 1;
            }
            EXPECT_EQ(wrong, 0u);
        }
        const std::string vtu = ReadFile(dir / "inrun.vtu");
        EXPECT_EQ(VtuField(vtu, "coordinates"), "112 108 97 110 101 32 109");  // "plane m"
        const std::string note = "easting and northing in m in the plane +proj=tmerc +lat_0=36 +lon_0=139.83333333333334 "
                                 "+k_0=0.9999 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs (EPSG:6677), datum JGD2011, "
                                 "elevation in m";
        EXPECT_NE(vtu.find("Points: " + note + ".\n"), std::string::npos) << vtu.substr(0, 600);
        EXPECT_NE(ReadFile(dir / "inrun.msh").find("$EndMeshFormat\n$Comments\nCoordinates: " + note + ".\n$EndComments\n"),
                  std::string::npos);

        const std::string stl = ReadFile(dir / "inrun.stl");
        ASSERT_GE(stl.size(), 84u + 50u);
        EXPECT_EQ(stl.substr(0, 36), "meshjoin surface in m, x y in EPSG:6");
        // The first triangle starts at the north-west corner of quadrilateral 1: point 1.
        EXPECT_TRUE(SameFloat(LoadFloat(stl, 84 + 12), static_cast<float>(points[0].x)));
        EXPECT_TRUE(SameFloat(LoadFloat(stl, 84 + 16), static_cast<float>(points[0].y)));
    }
}

// Debian's ParaView (pvpython), VTK (python3-vtk9) and meshio read the .vtu
// of a 2 x 2 block of 10 m meshes alike, far past the 4 KB after which those
// VTK versions lose appended data: the surface in km, in metres in the
// plane, and the volume; every point, cell, array and field data value.
// Skipped where ParaView or VTK's python modules are missing, unless
// MESHJOIN_REQUIRE_PARAVIEW is set.
TEST(ExportVtu, ParaviewVtkAndMeshioReadEveryValueAlike)
{
    const std::string vtkPython = "'" + MeshioPython() + "'";
    std::vector<std::pair<std::string, std::string>> readers;  // name, command
    // pvpython as the PATH finds it when the test runs: Debian's
    // python3-paraview cannot be installed beside python3-vtk9, so it may be
    // unpacked elsewhere (tools/setup.sh).
    if (std::system("command -v pvpython >/dev/null 2>&1") == 0)
        readers.emplace_back("ParaView", "pvpython '" VTK_READER "' paraview");
    if (MeshioAvailable() && std::system((vtkPython + " -c 'import vtkmodules.vtkIOXML' 2>/dev/null").c_str()) == 0)
        readers.emplace_back("VTK", vtkPython + " '" VTK_READER "' vtk");
    if (readers.size() < 2) {
        const char* required = std::getenv("MESHJOIN_REQUIRE_PARAVIEW");
        const std::string why = "needs pvpython (Debian's python3-paraview) on the PATH, python3-vtk9 and python3-meshio";
        if (required && *required && std::string(required) != "0") FAIL() << why << ": MESHJOIN_REQUIRE_PARAVIEW is set";
        GTEST_SKIP() << why;
    }
    const std::string km = "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=km +no_defs";
    struct Case {
        const char* settings;
        bool volume;
        const char* proj;  // the field data's, as text; none for the volume
    };
    const Case cases[] = {
        {"", false, km.c_str()},
        {"coordinates plane\n", false, "+proj=tmerc +lat_0=0 +lon_0=141 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 "
                                       "+units=m +no_defs"},
        {"volume -100 2\n", true, nullptr},
    };
    TempDir dir;
    std::vector<std::string> files;
    std::vector<MeshioDump> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string folder = dir / std::to_string(files.size());
        fs::create_directory(folder);
        DemOptions options;
        options.count = 4500;  // the first 4 rows of each mesh: a hole between them
        const std::string job = WriteDemBlockJob(folder, 2, 2, "533945", DemJobKind::Xml10, options);
        files.push_back(folder + "/s.vtu");
        WriteFile(job, ReadFile(job) + c.settings + "output " + files.back() + "\n");
        const RunResult run = RunInProcess(job);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> counts = Lines(ReadFile(folder + "/counts.txt"));
        const std::size_t n = static_cast<std::size_t>(ParseInt(counts[0])), q = static_cast<std::size_t>(ParseInt(counts[1]));

        // What meshio reads, checked against the run's counts and settings.
        const MeshioDump& read = expected.emplace_back(ReadWithMeshio(files.back(), dir));
        std::set<std::string> names;
        for (const auto& data : {read.pointData, read.cellData})
            for (const auto& entry : data) names.insert(entry.first);
        std::string proj;
        if (read.fieldData.count("proj"))
            for (const std::string& code : read.fieldData.at("proj")) proj += static_cast<char>(ParseInt(code));
        if (c.volume) {
            ASSERT_EQ(read.points.size(), 3 * n);
            ASSERT_EQ(read.cells.at("hexahedron").size(), 2 * q);
            EXPECT_GT(read.cells.at("quad").size(), 2 * q);  // the top, the bottom and the walls
            EXPECT_EQ(names, (std::set<std::string>{"group"}));
            EXPECT_EQ(read.fieldData.at("ground"), std::vector<std::string>{"8"});
            EXPECT_EQ(proj, "");
        } else {
            ASSERT_EQ(read.points.size(), n);
            ASSERT_EQ(read.cells.at("quad").size(), q);
            const std::size_t lines = read.cells.at("line").size();
            EXPECT_GT(lines, 4 * 1124u);  // around the meshes' rows and the hole between them
            EXPECT_EQ(names, (std::set<std::string>{"elevation", "point", "quadrilateral", "grid_x", "grid_y", "boundary"}));
            EXPECT_EQ(read.cellData.at("boundary").size(), q + lines);
            EXPECT_EQ(proj, c.proj);
            EXPECT_EQ(read.fieldData.at("epsg"), std::vector<std::string>{"6691"});
            EXPECT_EQ(read.fieldData.at("reference_mesh"), std::vector<std::string>{"533945"});
            EXPECT_EQ(read.fieldData.count("reference_point_km"), std::string(c.settings).empty() ? 1u : 0u);
            EXPECT_EQ(read.fieldData.count("coordinates"), std::string(c.settings).empty() ? 0u : 1u);
        }
        EXPECT_GT(fs::file_size(files.back()), 100000u);
    }

    // Every other reader reads the same values.
    for (const auto& [name, reader] : readers) {
        SCOPED_TRACE(name);
        const std::vector<MeshioDump> dumps = ReadDumps(reader, files, dir);
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(cases[i].settings);
            EXPECT_EQ(dumps[i].points.size(), expected[i].points.size());
            EXPECT_TRUE(dumps[i].points == expected[i].points);
            EXPECT_TRUE(dumps[i].cells == expected[i].cells);
            EXPECT_TRUE(dumps[i].pointData == expected[i].pointData);
            EXPECT_TRUE(dumps[i].cellData == expected[i].cellData);
            EXPECT_EQ(dumps[i].fieldData, expected[i].fieldData);
        }
    }
}
