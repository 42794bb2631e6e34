// The adaptive surface's outputs (write_tin.hpp). The points arrive in file
// order; each that the quadrilaterals show at a lattice point takes its
// place there (its elevation in metres for the builder, its coordinates as
// the outputs hold them). Once all are in, the lattice is triangulated and
// the outputs written, each in text but the STL (the adaptive surface is
// small):
//
//   .txt  a header line, then per triangle its number and its three points
//         by their numbers in the points file, counter-clockwise seen from
//         above
//   .msh  Gmsh MSH 4.1 text: the chosen points as nodes 1 to n in the
//         order of their numbers in the points file, 3-node triangles on
//         surface 1 (physical group "surface", tag 1), then the boundary
//         edges as 2-node lines on one curve per group (physical groups
//         north 1, south 2, east 3, west 4, hole 5); the view "elevation"
//   .vtu  VTK XML, ascii: the same nodes, the triangles then the boundary
//         edges as line cells, point data elevation (m) and point (the
//         number in the points file), cell data boundary (0 for a triangle)
//   .stl  binary STL of the triangles, as the quadrilaterals' STL is
//   .obj  Wavefront OBJ: comment lines, then "v X Y Z" a chosen point (as
//         the .msh's nodes, in their order), then "f A B C" a triangle,
//         counter-clockwise from above
//
// Memory: 16 bytes a lattice point and 32 a point, until the outputs are
// written.
#include "writers/write_tin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/job_error.hpp"
#include "model/surface_quads.hpp"
#include "model/tin.hpp"

namespace {

// The most lattice points the adaptive surface takes in one piece (16 bytes
// each, whether they hold a point or not: an arrangement of a few meshes far
// apart is refused rather than held).
constexpr std::int64_t MOST_LATTICE_POINTS = std::int64_t{1} << 26;

}  // namespace

struct TinOutputs::State {
    const ExportContext& context;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<TinFormat> formats;
    std::int64_t columns = 0, rows = 0;
    std::vector<double> z;                 // a lattice point's elevation in metres, NaN for none
    std::vector<std::int64_t> pointAt;     // a lattice point's number in the points file
    std::vector<PlacedPoint> points;       // by number - 1

    explicit State(const ExportContext& c) : context(c) {}

    void Gather(const PointRow* batch, std::size_t count)
    {
        const SurfaceQuads& surface = *context.surface;
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = batch[i];
            points[static_cast<std::size_t>(row.number - 1)] = PlacedOf(row, context);
            std::int64_t column = 0, line = 0;
            if (!surface.Shown(row.number, column, line)) continue;
            const std::size_t at = static_cast<std::size_t>(line * columns + column);
            z[at] = row.value.Value() / 10.0;
            pointAt[at] = row.number;
        }
    }

    void Write();
};

namespace {

// The edges of the triangles that no other triangle shares, by group, each
// running with the surface on its left; lattice indices.
using Edge = std::pair<std::int64_t, std::int64_t>;
std::vector<Edge> BoundaryOf(const std::vector<std::array<std::int64_t, 3>>& triangles, std::int64_t columns,
                             std::int64_t rows, std::vector<Edge> (&groups)[BOUNDARY_GROUPS])
{
    std::vector<Edge> edges;
    edges.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (int i = 0; i < 3; ++i) edges.emplace_back(t[i], t[(i + 1) % 3]);
    std::sort(edges.begin(), edges.end());
    for (const Edge& e : edges) {
        if (std::binary_search(edges.begin(), edges.end(), Edge{e.second, e.first})) continue;
        const std::int64_t c0 = e.first % columns, r0 = e.first / columns;
        const std::int64_t c1 = e.second % columns, r1 = e.second / columns;
        const int code = r0 == rows - 1 && r1 == rows - 1 ? NORTH
                         : r0 == 0 && r1 == 0             ? SOUTH
                         : c0 == columns - 1 && c1 == columns - 1 ? EAST
                         : c0 == 0 && c1 == 0             ? WEST
                                                          : HOLE;
        groups[code - 1].push_back(e);
    }
    return edges;
}

void WriteTriangles(OutputFile& out, const std::vector<std::array<std::int64_t, 3>>& triangles,
                    const std::vector<std::int64_t>& pointAt)
{
    out.Write("# triangle and its three points (numbers of the points file), counter-clockwise seen from above\n");
    std::int64_t number = 0;
    for (const auto& t : triangles) {
        out.WriteInt(++number);
        for (std::int64_t v : t) {
            out.Write(' ');
            out.WriteInt(pointAt[static_cast<std::size_t>(v)]);
        }
        out.Write('\n');
    }
}

}  // namespace

void TinOutputs::State::Write()
{
    const Tin tin = BuildTin(TinLattice{columns, rows, z.data()}, context.job->settings.tinError);
    // The chosen points, numbered from 1 in the order of the points file.
    std::vector<std::int64_t> chosen;  // numbers in the points file
    for (std::int64_t v : tin.vertices) chosen.push_back(pointAt[static_cast<std::size_t>(v)]);
    std::sort(chosen.begin(), chosen.end());
    const auto node = [&](std::int64_t v) {
        const std::int64_t number = pointAt[static_cast<std::size_t>(v)];
        return static_cast<std::int64_t>(std::lower_bound(chosen.begin(), chosen.end(), number) - chosen.begin()) + 1;
    };
    const auto placed = [&](std::int64_t number) -> const PlacedPoint& {
        return points[static_cast<std::size_t>(number - 1)];
    };
    std::vector<Edge> groups[BOUNDARY_GROUPS];
    BoundaryOf(tin.triangles, columns, rows, groups);
    std::int64_t edgeTotal = 0;
    for (const auto& g : groups) edgeTotal += static_cast<std::int64_t>(g.size());
    const std::int64_t n = static_cast<std::int64_t>(chosen.size());
    const std::int64_t triangles = static_cast<std::int64_t>(tin.triangles.size());

    for (std::size_t k = 0; k < files.size(); ++k) {
        OutputFile& out = *files[k];
        switch (formats[k]) {
        case TinFormat::Triangles: WriteTriangles(out, tin.triangles, pointAt); break;
        case TinFormat::Stl: {
            if (triangles > std::int64_t{UINT32_MAX}) throw JobError(out.name() + ": more triangles than a binary STL can count");
            StlHeader(out, context);
            char count[4];
            PutLE32(count, static_cast<std::uint32_t>(triangles));
            out.Write(std::string_view(count, sizeof count));
            const double unit = context.XyMetres();
            for (const auto& t : tin.triangles) {
                float xyz[3][3];
                for (int i = 0; i < 3; ++i) {
                    const PlacedPoint& p = placed(pointAt[static_cast<std::size_t>(t[i])]);
                    xyz[i][0] = static_cast<float>(p.x * unit);
                    xyz[i][1] = static_cast<float>(p.y * unit);
                    xyz[i][2] = static_cast<float>(p.metres);
                }
                const float* const v[3] = {xyz[0], xyz[1], xyz[2]};
                StlTriangle(out, v);
            }
            break;
        }
        case TinFormat::Obj: {
            out.Write("# " + context.producer + ": " + std::to_string(n) + " vertices (the chosen points), " +
                      std::to_string(triangles) + " faces (the triangles of tin " +
                      ShortestText(context.job->settings.tinError) + ", counter-clockwise from above)\n");
            out.Write(context.PlaneMetres() ? "# " + CoordinatesNote(context) + "\n"
                                            : std::string("# x and y in km from the reference point, z the elevation in km\n"));
            for (std::int64_t number : chosen) {
                const PlacedPoint& p = placed(number);
                out.Write("v " + ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            }
            for (const auto& t : tin.triangles) {
                out.Write('f');
                for (std::int64_t v : t) {
                    out.Write(' ');
                    out.WriteInt(node(v));
                }
                out.Write('\n');
            }
            break;
        }
        case TinFormat::Msh: {
            out.Write("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n");
            out.Write(MshComments(context));
            int named = 1;
            for (const auto& g : groups) named += !g.empty();
            out.Write("$PhysicalNames\n" + std::to_string(named) + "\n2 1 \"surface\"\n");
            for (int code = NORTH; code <= HOLE; ++code)
                if (!groups[code - 1].empty())
                    out.Write("1 " + std::to_string(code) + " \"" + BoundaryName(code) + "\"\n");
            out.Write("$EndPhysicalNames\n$Entities\n0 " + std::to_string(named - 1) + " 1 0\n");
            for (int code = NORTH; code <= HOLE; ++code)
                if (!groups[code - 1].empty()) out.Write(std::to_string(code) + " 0 0 0 0 0 0 1 " + std::to_string(code) + " 0\n");
            out.Write("1 0 0 0 0 0 0 1 1 0\n$EndEntities\n");
            out.Write("$Nodes\n1 " + std::to_string(n) + " 1 " + std::to_string(n) + "\n2 1 0 " + std::to_string(n) + "\n");
            for (std::int64_t i = 1; i <= n; ++i) {
                out.WriteInt(i);
                out.Write('\n');
            }
            for (std::int64_t number : chosen) {
                const PlacedPoint& p = placed(number);
                out.Write(ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            }
            out.Write("$EndNodes\n$Elements\n" + std::to_string(named) + " " + std::to_string(triangles + edgeTotal) +
                      " 1 " + std::to_string(triangles + edgeTotal) + "\n2 1 2 " + std::to_string(triangles) + "\n");
            std::int64_t tag = 0;
            for (const auto& t : tin.triangles) {
                out.WriteInt(++tag);
                for (std::int64_t v : t) {
                    out.Write(' ');
                    out.WriteInt(node(v));
                }
                out.Write('\n');
            }
            for (int code = NORTH; code <= HOLE; ++code) {
                if (groups[code - 1].empty()) continue;
                out.Write("1 " + std::to_string(code) + " 1 " + std::to_string(groups[code - 1].size()) + "\n");
                for (const Edge& e : groups[code - 1]) {
                    out.WriteInt(++tag);
                    out.Write(' ');
                    out.WriteInt(node(e.first));
                    out.Write(' ');
                    out.WriteInt(node(e.second));
                    out.Write('\n');
                }
            }
            out.Write("$EndElements\n$NodeData\n1\n\"elevation\"\n1\n0\n3\n0\n1\n" + std::to_string(n) + "\n");
            std::int64_t i = 0;
            for (std::int64_t number : chosen) out.Write(std::to_string(++i) + " " + ShortestText(placed(number).metres) + "\n");
            out.Write("$EndNodeData\n");
            break;
        }
        case TinFormat::Vtu: {
            const std::int64_t cells = triangles + edgeTotal;
            out.Write("<?xml version=\"1.0\"?>\n<!-- meshjoin adaptive surface (tin " +
                      ShortestText(context.job->settings.tinError) + "): " + context.producer + ".\n");
            out.Write(context.PlaneMetres()
                          ? "     Points: " + CoordinatesNote(context) + ".\n"
                          : std::string("     Points: easting and northing in km relative to the reference point, elevation in km.\n"));
            out.Write("     Cells: the triangles, then the boundary edges as lines, the surface on their left.\n"
                      "     Cell data boundary: 0 surface, 1 north, 2 south, 3 east, 4 west, 5 hole. -->\n"
                      "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
                      "  <UnstructuredGrid>\n");
            const std::string field = CoordinatesField(context);
            if (!field.empty()) out.Write("    <FieldData>\n" + field + "    </FieldData>\n");
            out.Write("    <Piece NumberOfPoints=\"" + std::to_string(n) + "\" NumberOfCells=\"" + std::to_string(cells) +
                      "\">\n      <PointData Scalars=\"elevation\">\n"
                      "        <DataArray type=\"Float64\" Name=\"elevation\" format=\"ascii\">\n");
            for (std::int64_t number : chosen) out.Write(ShortestText(placed(number).metres) + "\n");
            out.Write("        </DataArray>\n        <DataArray type=\"Int64\" Name=\"point\" format=\"ascii\">\n");
            for (std::int64_t number : chosen) {
                out.WriteInt(number);
                out.Write('\n');
            }
            out.Write("        </DataArray>\n      </PointData>\n      <CellData>\n"
                      "        <DataArray type=\"Int32\" Name=\"boundary\" format=\"ascii\">\n");
            for (std::int64_t t = 0; t < triangles; ++t) out.Write("0\n");
            for (int code = NORTH; code <= HOLE; ++code)
                for (std::size_t e = 0; e < groups[code - 1].size(); ++e) out.Write(std::to_string(code) + "\n");
            out.Write("        </DataArray>\n      </CellData>\n      <Points>\n"
                      "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n");
            for (std::int64_t number : chosen) {
                const PlacedPoint& p = placed(number);
                out.Write(ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            }
            out.Write("        </DataArray>\n      </Points>\n      <Cells>\n"
                      "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n");
            for (const auto& t : tin.triangles) {
                for (int i = 0; i < 3; ++i) {
                    out.WriteInt(node(t[i]) - 1);
                    out.Write(i < 2 ? ' ' : '\n');
                }
            }
            for (const auto& g : groups)
                for (const Edge& e : g) {
                    out.WriteInt(node(e.first) - 1);
                    out.Write(' ');
                    out.WriteInt(node(e.second) - 1);
                    out.Write('\n');
                }
            out.Write("        </DataArray>\n        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n");
            std::int64_t offset = 0;
            for (std::int64_t c = 0; c < cells; ++c) {
                offset += c < triangles ? 3 : 2;
                out.WriteInt(offset);
                out.Write('\n');
            }
            out.Write("        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n");
            for (std::int64_t c = 0; c < cells; ++c) out.Write(c < triangles ? "5\n" : "3\n");
            out.Write("        </DataArray>\n      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n");
            break;
        }
        }
        out.Close();
    }
}

namespace {

class Feeder : public ExportWriter {
public:
    explicit Feeder(std::shared_ptr<TinOutputs::State> state) : state_(std::move(state)) {}
    void Points(const PointRow* rows, std::size_t count) override { state_->Gather(rows, count); }
    void Finish() override { state_->Write(); }
    OutputFile& Output() override { throw std::logic_error("the adaptive surface's feeder holds no output"); }

private:
    std::shared_ptr<TinOutputs::State> state_;
};

class Holder : public ExportWriter {
public:
    Holder(std::shared_ptr<TinOutputs::State> state, std::size_t k) : state_(std::move(state)), k_(k) {}
    void Points(const PointRow*, std::size_t) override {}
    void Finish() override {}
    OutputFile& Output() override { return *state_->files[k_]; }

private:
    std::shared_ptr<TinOutputs::State> state_;
    std::size_t k_;
};

}  // namespace

TinOutputs::TinOutputs(const ExportContext& context) : state_(std::make_shared<State>(context))
{
    const QuadGrid& grid = context.surface->grid();
    State& s = *state_;
    s.columns = grid.columns + 1;
    s.rows = grid.rows + 1;
    if (s.columns > MOST_LATTICE_POINTS / s.rows)
        throw JobError::Refusal(context.jobName, context.job->settings.tinLine,
                                "expected a surface of at most " + std::to_string(MOST_LATTICE_POINTS) +
                                    " lattice points for tin",
                                std::to_string(s.columns) + " x " + std::to_string(s.rows));
    const std::size_t lattice = static_cast<std::size_t>(s.columns * s.rows);
    s.z.assign(lattice, std::numeric_limits<double>::quiet_NaN());
    s.pointAt.assign(lattice, 0);
    s.points.resize(static_cast<std::size_t>(context.points));
}

TinOutputs::~TinOutputs() = default;

void TinOutputs::Add(const std::string& name, TinFormat format)
{
    state_->files.push_back(std::make_unique<OutputFile>(name, OutputFile::Mode::Replace));
    state_->formats.push_back(format);
}

std::unique_ptr<ExportWriter> TinOutputs::Feeder() { return std::make_unique<::Feeder>(state_); }

std::unique_ptr<ExportWriter> TinOutputs::Holder(std::size_t k) { return std::make_unique<::Holder>(state_, k); }

std::size_t TinOutputs::Count() const { return state_->files.size(); }
