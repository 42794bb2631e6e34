// The volume under the adaptive surface (write_volume.hpp): prisms under the
// triangles, in the layers and groups of the hexahedra under the
// quadrilaterals, as .msh (Gmsh MSH 4.1, text) and .vtu (VTK XML, ascii).
//
// Coordinates as the surface's: x and y as in the points file, z the
// elevation in their unit. A prism's corners are its triangle's at the
// lower boundary of its layer, then at the upper: counter-clockwise seen
// from above in the .msh (Gmsh's prism of positive volume), clockwise in the
// .vtu (VTK's wedge, whose first face faces out). Faces run
// counter-clockwise seen from outside: the top as its triangle, the bottom
// reversed, a wall from the edge's first point down, along the edge at the
// lower boundary, and up.
#include "writers/write_volume.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/surface_quads.hpp"
#include "model/volume_layers.hpp"
#include "writers/tin_surface.hpp"

namespace {

constexpr unsigned char VTK_TRIANGLE = 5, VTK_QUAD = 9, VTK_WEDGE = 13;

// What both files share: the layers, the nodes, the elements by formula.
class TinVolume {
public:
    TinVolume(const ExportContext& context, const TinSurface& tin)
        : context_(context), tin_(tin), layers_(context.resolved.layers.count),
          fractions_(LayerFractions(layers_, context.resolved.layers.ratio)),
          bottom_(context.resolved.layers.bottom / context.XyMetres())
    {
        CheckThickness();
    }

    std::int64_t Nodes() const { return tin_.ChosenPoints() * (layers_ + 1); }
    std::int64_t Prisms() const { return tin_.Triangles() * layers_; }
    std::int64_t Faces(int code) const
    {
        return code >= VOLUME_TOP ? tin_.Triangles() : tin_.Edges(code) * layers_;
    }
    std::int64_t FaceTotal() const { return 2 * tin_.Triangles() + tin_.EdgeTotal() * layers_; }
    // The face groups with faces, in tag order.
    std::vector<int> Groups() const
    {
        std::vector<int> groups;
        for (int code = NORTH; code <= VOLUME_BOTTOM; ++code)
            if (Faces(code) > 0) groups.push_back(code);
        return groups;
    }

    // Each node's coordinates, in number order.
    void ForEachNode(const std::function<void(double x, double y, double z)>& f) const
    {
        tin_.ForEachPoint([&](const PlacedPoint* points, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t k = 0; k < fractions_.size(); ++k)
                    f(points[i].x, points[i].y, LayerElevation(points[i].z, bottom_, fractions_, k));
        });
    }
    // Each prism in number order, its 6 node numbers to f, its lower
    // triangle counter-clockwise (gmsh) or clockwise (vtk) seen from above.
    void ForEachPrism(bool clockwise, const std::function<void(const std::int64_t* nodes)>& f) const
    {
        tin_.ForEachTriangle([&](const TinSurface::Triangle* triangles, std::size_t count) {
            std::int64_t nodes[6];
            for (std::size_t i = 0; i < count; ++i) {
                std::int64_t corner[3] = {tin_.Node(triangles[i][0]), tin_.Node(triangles[i][1]), tin_.Node(triangles[i][2])};
                if (clockwise) std::swap(corner[1], corner[2]);
                for (int k = 0; k < layers_; ++k) {
                    for (int c = 0; c < 3; ++c) {
                        nodes[c] = NodeNumber(corner[c], k + 1);
                        nodes[3 + c] = NodeNumber(corner[c], k);
                    }
                    f(nodes);
                }
            }
        });
    }
    // The faces of group code in order, their node numbers (4 for a wall,
    // 3 at the top and the bottom) to f.
    void ForEachFace(int code, const std::function<void(const std::int64_t* nodes, int count)>& f) const
    {
        std::int64_t nodes[4];
        if (code >= VOLUME_TOP) {
            const bool top = code == VOLUME_TOP;
            tin_.ForEachTriangle([&](const TinSurface::Triangle* triangles, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) {
                    for (int c = 0; c < 3; ++c)
                        nodes[c] = top ? NodeNumber(tin_.Node(triangles[i][c]), 0)
                                       : NodeNumber(tin_.Node(triangles[i][2 - c]), layers_);
                    f(nodes, 3);
                }
            });
            return;
        }
        tin_.ForEachEdge(code, [&](const TinSurface::Edge* edges, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const std::int64_t from = tin_.Node(edges[i].first), to = tin_.Node(edges[i].second);
                for (int k = 0; k < layers_; ++k) {
                    nodes[0] = NodeNumber(from, k);
                    nodes[1] = NodeNumber(from, k + 1);
                    nodes[2] = NodeNumber(to, k + 1);
                    nodes[3] = NodeNumber(to, k);
                    f(nodes, 4);
                }
            }
        });
    }

private:
    std::int64_t NodeNumber(std::int64_t node, int boundary) const { return (node - 1) * (layers_ + 1) + boundary + 1; }

    // Refuses a bottom that leaves a node's layers without a thickness,
    // naming the lowest such (the first of equals).
    void CheckThickness() const
    {
        std::int64_t lowest = 0;
        double lowestValue = 0;
        bool lowestAbove = false;
        tin_.ForEachPoint([&](const PlacedPoint* points, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const PlacedPoint& p = points[i];
                double above = p.z;
                for (std::size_t k = 1; k < fractions_.size(); ++k) {
                    const double z = LayerElevation(p.z, bottom_, fractions_, k);
                    if (z < above) {
                        above = z;
                        continue;
                    }
                    if (lowest == 0 || p.metres * 10 < lowestValue) {
                        lowest = p.number;
                        lowestValue = p.metres * 10;
                        lowestAbove = p.z > bottom_;
                    }
                    break;
                }
            }
        });
        if (lowest != 0) throw VolumeBottomRefusal(context_, lowest, lowestValue, lowestAbove);
    }

    const ExportContext& context_;
    const TinSurface& tin_;
    const int layers_;
    const std::vector<double> fractions_;
    const double bottom_;  // in the elevations' unit
};

void WriteNumbers(OutputFile& out, const std::int64_t* nodes, int count, std::int64_t less)
{
    for (int c = 0; c < count; ++c) {
        if (c > 0) out.Write(' ');
        out.WriteInt(nodes[c] - less);
    }
    out.Write('\n');
}

}  // namespace

void WriteTinVolumeMsh(OutputFile& out, const ExportContext& context, const TinSurface& tin)
{
    const TinVolume volume(context, tin);
    const std::vector<int> groups = volume.Groups();
    const std::int64_t n = volume.Nodes();
    out.Write(VolumeMshHead(context, groups, n));
    for (std::int64_t tag = 1; tag <= n; ++tag) {
        out.WriteInt(tag);
        out.Write('\n');
    }
    volume.ForEachNode([&](double x, double y, double z) {
        out.Write(ShortestText(x) + " " + ShortestText(y) + " " + ShortestText(z) + "\n");
    });
    const std::int64_t elements = volume.Prisms() + volume.FaceTotal();
    out.Write("$EndNodes\n$Elements\n" + std::to_string(1 + groups.size()) + " " + std::to_string(elements) + " 1 " +
              std::to_string(elements) + "\n3 1 6 " + std::to_string(volume.Prisms()) + "\n");
    std::int64_t tag = 0;
    const auto element = [&](const std::int64_t* nodes, int count) {
        out.WriteInt(++tag);
        out.Write(' ');
        WriteNumbers(out, nodes, count, 0);
    };
    volume.ForEachPrism(false, [&](const std::int64_t* nodes) { element(nodes, 6); });
    for (const int code : groups) {
        // Quadrangles (type 3) on the walls, triangles (type 2) at the top
        // and the bottom.
        out.Write("2 " + std::to_string(code) + (code >= VOLUME_TOP ? " 2 " : " 3 ") + std::to_string(volume.Faces(code)) +
                  "\n");
        volume.ForEachFace(code, element);
    }
    out.Write("$EndElements\n");
}

void WriteTinVolumeVtu(OutputFile& out, const ExportContext& context, const TinSurface& tin)
{
    const TinVolume volume(context, tin);
    const std::int64_t prisms = volume.Prisms(), cells = prisms + volume.FaceTotal();
    const ResolvedSurface& settings = context.resolved;
    out.Write(VolumeVtuHead(context,
                            "adaptive surface of a meshjoin job (tin " + ShortestText(settings.tin.error) + ", " +
                                settings.layers.text + ")",
                            "prisms", volume.Nodes(), cells) +
              "        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n");
    volume.ForEachNode([&](double x, double y, double z) {
        out.Write(ShortestText(x) + " " + ShortestText(y) + " " + ShortestText(z) + "\n");
    });
    out.Write("        </DataArray>\n      </Points>\n      <Cells>\n"
              "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n");
    const std::vector<int> groups = volume.Groups();
    volume.ForEachPrism(true, [&](const std::int64_t* nodes) { WriteNumbers(out, nodes, 6, 1); });
    for (const int code : groups)
        volume.ForEachFace(code, [&](const std::int64_t* nodes, int count) { WriteNumbers(out, nodes, count, 1); });
    out.Write("        </DataArray>\n        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n");
    std::int64_t offset = 0;
    const auto offsets = [&](std::int64_t count, int size) {
        for (std::int64_t i = 0; i < count; ++i) {
            out.WriteInt(offset += size);
            out.Write('\n');
        }
    };
    offsets(prisms, 6);
    for (const int code : groups) offsets(volume.Faces(code), code >= VOLUME_TOP ? 3 : 4);
    out.Write("        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n");
    const auto repeat = [&](std::int64_t count, const std::string& line) {
        for (std::int64_t i = 0; i < count; ++i) out.Write(line);
    };
    repeat(prisms, std::to_string(VTK_WEDGE) + "\n");
    for (const int code : groups)
        repeat(volume.Faces(code), std::to_string(code >= VOLUME_TOP ? VTK_TRIANGLE : VTK_QUAD) + "\n");
    out.Write("        </DataArray>\n      </Cells>\n      <CellData Scalars=\"group\">\n"
              "        <DataArray type=\"Int32\" Name=\"group\" format=\"ascii\">\n");
    repeat(prisms, std::to_string(VOLUME_GROUND) + "\n");
    for (const int code : groups) repeat(volume.Faces(code), std::to_string(code) + "\n");
    out.Write("        </DataArray>\n      </CellData>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n");
}
