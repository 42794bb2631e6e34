// The adaptive surface's outputs (write_tin.hpp). The points arrive in file
// order and are gathered (tin_surface.hpp); once all are in, the lattice is
// triangulated by tiles on every worker and the outputs written one after
// the other from what the triangulation spilled, each in text but the STL:
//
//   .txt  a header line, then per triangle its number and its three points
//         by their numbers in the points file, counter-clockwise seen from
//         above; with a smallest angle, the added points numbered on from
//         the points file's last, and a section of them (number, x, y,
//         elevation in m)
//   .msh  Gmsh MSH 4.1 text: the chosen points as nodes 1 to n in the
//         order of their numbers in the points file, then the added points
//         (tin_refine.hpp) in their order, 3-node triangles on
//         surface 1 (physical group "surface", tag 1), then the boundary
//         edges as 2-node lines on one curve per group (physical groups
//         north 1, south 2, east 3, west 4, hole 5); the view "elevation"
//   .vtu  VTK XML, ascii: the same nodes, the triangles then the boundary
//         edges as line cells, point data elevation (m) and point (the
//         number in the points file), cell data boundary (0 for a triangle)
//   .stl  binary STL of the triangles, as the quadrilaterals' STL is
//   with volume, the .msh and .vtu are the prisms under the triangles
//         (write_volume.hpp)
//   .obj  Wavefront OBJ: comment lines, then "v X Y Z" a chosen point (as
//         the .msh's nodes, in their order), then "f A B C" a triangle,
//         counter-clockwise from above
//
// Memory: what TinSurface holds; nothing grows with the lattice.
#include "writers/write_tin.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>

#include "base/job_error.hpp"
#include "base/tasks.hpp"
#include "model/surface_quads.hpp"
#include "model/tin_tiles.hpp"
#include "writers/tin_surface.hpp"
#include "writers/write_volume.hpp"

struct TinOutputs::State {
    const ExportContext& context;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<TinFormat> formats;
    std::unique_ptr<TinSurface> surface;  // made beside the first output when the points start

    explicit State(const ExportContext& c) : context(c) {}

    void Start()
    {
        const std::string beside = files.empty() ? std::string() : files.front()->name();
        surface = std::make_unique<TinSurface>(context, beside, TIN_TILE_SQUARES);
    }
    void Write();
};

namespace {

// Each chosen point, in the order of the nodes.
void ForEachChosen(const TinSurface& tin, const std::function<void(const PlacedPoint& p)>& f)
{
    tin.ForEachPoint([&](const PlacedPoint* points, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) f(points[i]);
    });
}

// The triangles file: the triangles by the numbers of their corners, then
// the points a smallest angle added (numbered on from the points file's
// last, points of them), if any.
void WriteTriangles(OutputFile& out, const TinSurface& tin, std::int64_t points)
{
    out.Write("# triangle and its three points (numbers of the points file), counter-clockwise seen from above\n");
    std::int64_t number = 0;
    tin.ForEachTriangle([&](const TinSurface::Triangle* triangles, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            out.WriteInt(++number);
            for (std::int64_t v : triangles[i]) {
                out.Write(' ');
                out.WriteInt(v);
            }
            out.Write('\n');
        }
    });
    bool added = false;
    ForEachChosen(tin, [&](const PlacedPoint& p) {
        if (p.number <= points) return;
        if (!added)
            out.Write("# added point (numbered on from the points file's last) and its x and y (as the points file's) "
                      "and elevation in m\n");
        added = true;
        out.WriteInt(p.number);
        out.Write(" " + ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.metres) + "\n");
    });
}

// Each triangle by the nodes of its corners.
void ForEachTriangleNodes(const TinSurface& tin, const std::function<void(const std::int64_t (&nodes)[3])>& f)
{
    tin.ForEachTriangle([&](const TinSurface::Triangle* triangles, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t nodes[3] = {tin.Node(triangles[i][0]), tin.Node(triangles[i][1]), tin.Node(triangles[i][2])};
            f(nodes);
        }
    });
}
// Each boundary edge of group code by its nodes.
void ForEachEdgeNodes(const TinSurface& tin, int code, const std::function<void(std::int64_t a, std::int64_t b)>& f)
{
    tin.ForEachEdge(code, [&](const TinSurface::Edge* edges, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) f(tin.Node(edges[i].first), tin.Node(edges[i].second));
    });
}

}  // namespace

void TinOutputs::State::Write()
{
    bool stl = false;
    for (TinFormat f : formats) stl = stl || f == TinFormat::Stl;
    TinSurface& tin = *surface;
    tin.Build(context.resolved.tin.error, WorkerCount(), stl);
    std::int64_t groups[BOUNDARY_GROUPS];
    for (int code = NORTH; code <= HOLE; ++code) groups[code - 1] = tin.Edges(code);
    const std::int64_t edgeTotal = tin.EdgeTotal();
    const std::int64_t n = tin.ChosenPoints();
    const std::int64_t triangles = tin.Triangles();
    // With volume, the .msh and .vtu are the prisms under the triangles.
    const bool volume = context.resolved.layers.line != 0;

    for (std::size_t k = 0; k < files.size(); ++k) {
        OutputFile& out = *files[k];
        switch (formats[k]) {
        case TinFormat::Triangles: WriteTriangles(out, tin, context.points); break;
        case TinFormat::Stl: {
            if (triangles > std::int64_t{UINT32_MAX}) throw JobError(out.name() + ": more triangles than a binary STL can count");
            StlHeader(out, context);
            char count[4];
            PutLE32(count, static_cast<std::uint32_t>(triangles));
            out.Write(std::string_view(count, sizeof count));
            ForEachTriangleNodes(tin, [&](const std::int64_t (&nodes)[3]) {
                const float* const v[3] = {tin.StlCorner(nodes[0]), tin.StlCorner(nodes[1]), tin.StlCorner(nodes[2])};
                StlTriangle(out, v);
            });
            break;
        }
        case TinFormat::Obj: {
            out.Write("# " + context.producer + ": " + std::to_string(n) + " vertices (the chosen points), " +
                      std::to_string(triangles) + " faces (the triangles of tin " +
                      ShortestText(context.resolved.tin.error) + ", counter-clockwise from above)\n");
            out.Write(context.PlaneMetres() ? "# " + CoordinatesNote(context) + "\n"
                                            : std::string("# x and y in km from the reference point, z the elevation in km\n"));
            ForEachChosen(tin, [&](const PlacedPoint& p) {
                out.Write("v " + ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            });
            ForEachTriangleNodes(tin, [&](const std::int64_t (&nodes)[3]) {
                out.Write('f');
                for (std::int64_t v : nodes) {
                    out.Write(' ');
                    out.WriteInt(v);
                }
                out.Write('\n');
            });
            break;
        }
        case TinFormat::Msh: {
            if (volume) {
                WriteTinVolumeMsh(out, context, tin);
                break;
            }
            out.Write("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n");
            out.Write(MshComments(context));
            int named = 1;
            for (std::int64_t g : groups) named += g != 0;
            out.Write("$PhysicalNames\n" + std::to_string(named) + "\n2 1 \"surface\"\n");
            for (int code = NORTH; code <= HOLE; ++code)
                if (groups[code - 1] != 0)
                    out.Write("1 " + std::to_string(code) + " \"" + BoundaryName(code) + "\"\n");
            out.Write("$EndPhysicalNames\n$Entities\n0 " + std::to_string(named - 1) + " 1 0\n");
            for (int code = NORTH; code <= HOLE; ++code)
                if (groups[code - 1] != 0) out.Write(std::to_string(code) + " 0 0 0 0 0 0 1 " + std::to_string(code) + " 0\n");
            out.Write("1 0 0 0 0 0 0 1 1 0\n$EndEntities\n");
            out.Write("$Nodes\n1 " + std::to_string(n) + " 1 " + std::to_string(n) + "\n2 1 0 " + std::to_string(n) + "\n");
            for (std::int64_t i = 1; i <= n; ++i) {
                out.WriteInt(i);
                out.Write('\n');
            }
            ForEachChosen(tin, [&](const PlacedPoint& p) {
                out.Write(ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            });
            out.Write("$EndNodes\n$Elements\n" + std::to_string(named) + " " + std::to_string(triangles + edgeTotal) +
                      " 1 " + std::to_string(triangles + edgeTotal) + "\n2 1 2 " + std::to_string(triangles) + "\n");
            std::int64_t tag = 0;
            ForEachTriangleNodes(tin, [&](const std::int64_t (&nodes)[3]) {
                out.WriteInt(++tag);
                for (std::int64_t v : nodes) {
                    out.Write(' ');
                    out.WriteInt(v);
                }
                out.Write('\n');
            });
            for (int code = NORTH; code <= HOLE; ++code) {
                if (groups[code - 1] == 0) continue;
                out.Write("1 " + std::to_string(code) + " 1 " + std::to_string(groups[code - 1]) + "\n");
                ForEachEdgeNodes(tin, code, [&](std::int64_t a, std::int64_t b) {
                    out.WriteInt(++tag);
                    out.Write(' ');
                    out.WriteInt(a);
                    out.Write(' ');
                    out.WriteInt(b);
                    out.Write('\n');
                });
            }
            out.Write("$EndElements\n$NodeData\n1\n\"elevation\"\n1\n0\n3\n0\n1\n" + std::to_string(n) + "\n");
            std::int64_t i = 0;
            ForEachChosen(tin, [&](const PlacedPoint& p) { out.Write(std::to_string(++i) + " " + ShortestText(p.metres) + "\n"); });
            out.Write("$EndNodeData\n");
            break;
        }
        case TinFormat::Vtu: {
            if (volume) {
                WriteTinVolumeVtu(out, context, tin);
                break;
            }
            const std::int64_t cells = triangles + edgeTotal;
            out.Write("<?xml version=\"1.0\"?>\n<!-- meshjoin adaptive surface (tin " +
                      ShortestText(context.resolved.tin.error) + "): " + context.producer + ".\n");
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
            ForEachChosen(tin, [&](const PlacedPoint& p) { out.Write(ShortestText(p.metres) + "\n"); });
            out.Write("        </DataArray>\n        <DataArray type=\"Int64\" Name=\"point\" format=\"ascii\">\n");
            ForEachChosen(tin, [&](const PlacedPoint& p) {
                out.WriteInt(p.number);
                out.Write('\n');
            });
            out.Write("        </DataArray>\n      </PointData>\n      <CellData>\n"
                      "        <DataArray type=\"Int32\" Name=\"boundary\" format=\"ascii\">\n");
            for (std::int64_t t = 0; t < triangles; ++t) out.Write("0\n");
            for (int code = NORTH; code <= HOLE; ++code)
                for (std::int64_t e = 0; e < groups[code - 1]; ++e) out.Write(std::to_string(code) + "\n");
            out.Write("        </DataArray>\n      </CellData>\n      <Points>\n"
                      "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n");
            ForEachChosen(tin, [&](const PlacedPoint& p) {
                out.Write(ShortestText(p.x) + " " + ShortestText(p.y) + " " + ShortestText(p.z) + "\n");
            });
            out.Write("        </DataArray>\n      </Points>\n      <Cells>\n"
                      "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n");
            ForEachTriangleNodes(tin, [&](const std::int64_t (&nodes)[3]) {
                for (int i = 0; i < 3; ++i) {
                    out.WriteInt(nodes[i] - 1);
                    out.Write(i < 2 ? ' ' : '\n');
                }
            });
            for (int code = NORTH; code <= HOLE; ++code)
                ForEachEdgeNodes(tin, code, [&](std::int64_t a, std::int64_t b) {
                    out.WriteInt(a - 1);
                    out.Write(' ');
                    out.WriteInt(b - 1);
                    out.Write('\n');
                });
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
    void Start() override { state_->Start(); }
    void Points(const PointRow* rows, std::size_t count) override { state_->surface->Gather(rows, count); }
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

TinOutputs::TinOutputs(const ExportContext& context) : state_(std::make_shared<State>(context)) {}

TinOutputs::~TinOutputs() = default;

void TinOutputs::Add(const std::string& name, TinFormat format)
{
    state_->files.push_back(std::make_unique<OutputFile>(name, OutputFile::Mode::Replace));
    state_->formats.push_back(format);
}

std::unique_ptr<ExportWriter> TinOutputs::Feeder() { return std::make_unique<::Feeder>(state_); }

std::unique_ptr<ExportWriter> TinOutputs::Holder(std::size_t k) { return std::make_unique<::Holder>(state_, k); }

std::size_t TinOutputs::Count() const { return state_->files.size(); }
