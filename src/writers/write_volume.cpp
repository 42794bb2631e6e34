// The volume drivers: .msh (Gmsh MSH 4.1 ASCII) and .vtu (VTK XML
// UnstructuredGrid, each array inline as base64, vtu_base64.hpp), fed like
// the surface writers.
//
// Coordinates are km like the surface's: x and y as in the points file, z
// the elevation in km (with coordinates plane all three in m), so the solid
// is true to scale. Node (P, K) lies at
// the point's x and y; K 0 is the surface point at its elevation, K LAYERS
// the bottom, and the boundaries between at the fractions of the way down
// that the layers' thicknesses give (volume_layers.hpp).
//
// Every hexahedron lists its lower face first, then its upper face, each
// counter-clockwise seen from above (north-west, south-west, south-east,
// north-east corner of its quadrilateral), as Gmsh and VTK order a
// hexahedron of positive volume. Faces run counter-clockwise seen from
// outside: the top as its quadrilateral, the bottom reversed, a wall from
// the edge's first point down, along the edge at the lower boundary, and up.
//
// The node and element numbers follow from the surface's numbers, so both
// files are written front to back as the points file is read: the nodes as
// each point arrives, the elements from the checked quadrilaterals and
// boundary edges after the last point. Nothing of the volume is held.
#include "writers/write_volume.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/spill_file.hpp"
#include "model/surface_quads.hpp"
#include "model/volume_layers.hpp"
#include "writers/vtu_base64.hpp"

const char* VolumeGroupName(int code)
{
    switch (code) {
    case VOLUME_TOP: return "top";
    case VOLUME_BOTTOM: return "bottom";
    case VOLUME_GROUND: return "ground";
    default: return BoundaryName(code);
    }
}

JobError VolumeBottomRefusal(const ExportContext& context, std::int64_t point, double value, bool above)
{
    const std::string where = "point " + std::to_string(point) + " at " + ShortestText(value / 10) + " m";
    const ResolvedSurface::Layers& layers = context.resolved.layers;
    return JobError::Refusal(context.jobName, layers.line,
                             above ? "expected a volume BOTTOM far enough below every point for every layer to have a "
                                     "thickness (the lowest too close is " + where + ")"
                                   : "expected a volume BOTTOM below every point of the surface (the lowest is " +
                                         where + ")",
                             QuoteFound(layers.text));
}

std::string VolumeMshHead(const ExportContext& context, const std::vector<int>& groups, std::int64_t nodes)
{
    std::string text = "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n" + MshComments(context) + "$PhysicalNames\n" +
                       std::to_string(1 + groups.size()) + "\n3 " + std::to_string(VOLUME_GROUND) + " \"" +
                       VolumeGroupName(VOLUME_GROUND) + "\"\n";
    for (const int code : groups) text += "2 " + std::to_string(code) + " \"" + VolumeGroupName(code) + "\"\n";
    // numPoints numCurves numSurfaces numVolumes, then each entity: tag,
    // bounding box, physical tags (count, tags), bounding entities (none).
    text += "$EndPhysicalNames\n$Entities\n0 0 " + std::to_string(groups.size()) + " 1\n";
    for (const int code : groups) text += std::to_string(code) + " 0 0 0 0 0 0 1 " + std::to_string(code) + " 0\n";
    // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
    // entityDim entityTag parametric numNodesInBlock.
    const std::string n = std::to_string(nodes);
    return text + "1 0 0 0 0 0 0 1 " + std::to_string(VOLUME_GROUND) + " 0\n$EndEntities\n$Nodes\n1 " + n + " 1 " + n +
           "\n3 1 0 " + n + "\n";
}

void VolumeGroupTexts(std::string& tags, std::string& fieldData)
{
    for (int code = NORTH; code <= VOLUME_GROUND; ++code) {
        tags += std::string(code == NORTH ? "" : ", ") + std::to_string(code) + " " + VolumeGroupName(code);
        fieldData += std::string("      <DataArray type=\"Int32\" Name=\"") + VolumeGroupName(code) +
                     "\" NumberOfTuples=\"1\" format=\"ascii\">" + std::to_string(code) + "</DataArray>\n";
    }
}

std::string VolumeVtuHead(const ExportContext& context, const std::string& what, const char* cells,
                          std::int64_t nodes, std::int64_t cellCount)
{
    std::string tags, fieldData;
    VolumeGroupTexts(tags, fieldData);
    return "<?xml version=\"1.0\"?>\n"
           "<!-- The volume under the " + what + ", written by " + context.producer + ".\n" +
           (context.PlaneMetres()
                ? "     Points: " + CoordinatesNote(context) + ".\n"
                : std::string("     Points: easting and northing in km relative to the reference point, elevation in km.\n")) +
           "     Cells: the " + cells + ", then the boundary faces, outward.\n"
           "     Cell data group: " + tags + ". -->\n"
           "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
           "  <UnstructuredGrid>\n"
           "    <FieldData>\n" + CoordinatesField(context) + fieldData +
           "    </FieldData>\n"
           "    <Piece NumberOfPoints=\"" + std::to_string(nodes) + "\" NumberOfCells=\"" + std::to_string(cellCount) + "\">\n"
           "      <Points>\n";
}

namespace {

constexpr unsigned char VTK_QUAD = 9;
constexpr unsigned char VTK_HEXAHEDRON = 12;

// Room for one double in its shortest form.
constexpr std::size_t NUMBER_CHARS = 32;

// What both drivers share: the layers, the nodes of a point as it arrives,
// and the elements by formula from the quadrilaterals and boundary edges.
class VolumeWriter : public ExportWriter {
public:
    VolumeWriter(const std::string& name, const ExportContext& context)
        : context_(context),
          out_(name, OutputFile::Mode::Replace),
          layers_(context.resolved.layers.count),
          fractions_(LayerFractions(layers_, context.resolved.layers.ratio)),
          bottom_(context.resolved.layers.bottom / context.XyMetres()),  // m to km (or m)
          z_(fractions_.size())
    {
        if (fractions_.empty()) throw std::logic_error("volume writer for a job without a volume setting");
    }

    void Start() override
    {
        if (context_.quads == 0) Refuse("expected a surface with quadrilaterals for the volume to stand under");
        StartFile();
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            // 0.1 m to km (or m), as the surface's z
            const double value = row.value.Value();
            const double top = context_.Z(value);
            for (std::size_t k = 0; k < z_.size(); ++k) z_[k] = LayerElevation(top, bottom_, fractions_, k);
            for (std::size_t k = 1; k < z_.size(); ++k) {
                if (z_[k] < z_[k - 1]) continue;
                // The refusal waits for the last point, so that it names the
                // lowest point that stands in the way: the one a new BOTTOM
                // must clear, not merely the first (the first of equals).
                if (lowest_ == 0 || value < lowestValue_) {
                    lowest_ = row.number;
                    lowestValue_ = value;
                    lowestAbove_ = top > bottom_;
                }
                break;
            }
            if (lowest_ == 0) Node(row.x.Value(), row.y.Value());  // else the file is given up
        }
        pointsSeen_ += static_cast<std::int64_t>(count);
        if (lowest_ != 0 && pointsSeen_ >= context_.points)
            throw VolumeBottomRefusal(context_, lowest_, lowestValue_, lowestAbove_);
    }

    OutputFile& Output() override { return out_; }

protected:
    virtual void StartFile() = 0;
    // The nodes of the point at x, y: z_ from the surface down.
    virtual void Node(double x, double y) = 0;

    [[noreturn]] void Refuse(const std::string& expected) const
    {
        const ResolvedSurface::Layers& layers = context_.resolved.layers;
        throw JobError::Refusal(context_.jobName, layers.line, expected, QuoteFound(layers.text));
    }

    std::int64_t NodeNumber(std::int64_t point, int boundary) const
    {
        return (point - 1) * (layers_ + 1) + boundary + 1;
    }
    std::int64_t Nodes() const { return context_.points * (layers_ + 1); }
    std::int64_t Hexahedra() const { return context_.quads * layers_; }
    // Faces of a group: walls under its boundary edges, or a face per
    // quadrilateral at the top and at the bottom.
    std::int64_t Faces(int code) const
    {
        return code >= VOLUME_TOP ? context_.quads : context_.surface->EdgeCount(code) * layers_;
    }
    std::int64_t FaceTotal() const { return 2 * context_.quads + context_.surface->EdgeTotal() * layers_; }

    // Each hexahedron in number order, its 8 node numbers to f.
    template <typename F>
    void ForEachHexahedron(F f) const
    {
        context_.surface->ForEachQuad([&](const SurfaceQuad* quads, std::size_t count) {
            std::int64_t nodes[8];
            for (std::size_t i = 0; i < count; ++i)
                for (int k = 0; k < layers_; ++k) {
                    for (int c = 0; c < 4; ++c) {
                        nodes[c] = NodeNumber(quads[i].corner[c], k + 1);
                        nodes[4 + c] = NodeNumber(quads[i].corner[c], k);
                    }
                    f(nodes);
                }
        });
    }

    // The faces of group code in order, their 4 node numbers to f.
    template <typename F>
    void ForEachFace(int code, F f) const
    {
        const SurfaceQuads& surface = *context_.surface;
        std::int64_t nodes[4];
        if (code >= VOLUME_TOP) {
            const bool top = code == VOLUME_TOP;
            surface.ForEachQuad([&](const SurfaceQuad* quads, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) {
                    for (int c = 0; c < 4; ++c)
                        nodes[c] = top ? NodeNumber(quads[i].corner[c], 0)
                                       : NodeNumber(quads[i].corner[3 - c], layers_);
                    f(nodes);
                }
            });
            return;
        }
        surface.ForEachEdge(code, [&](const BoundaryEdge* edges, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                for (int k = 0; k < layers_; ++k) {
                    nodes[0] = NodeNumber(edges[i].from, k);
                    nodes[1] = NodeNumber(edges[i].from, k + 1);
                    nodes[2] = NodeNumber(edges[i].to, k + 1);
                    nodes[3] = NodeNumber(edges[i].to, k);
                    f(nodes);
                }
        });
    }

    void CheckFed(const char* format) const
    {
        if (pointsSeen_ != context_.points)
            throw std::logic_error(std::string("the volume's ") + format + " writer was not fed the job's points");
    }

    const ExportContext& context_;
    OutputFile out_;
    const int layers_;
    const std::vector<double> fractions_;
    const double bottom_;       // km (or m)
    std::vector<double> z_;     // the elevations of the point being written, km (or m)
    std::int64_t pointsSeen_ = 0;
    // The lowest point where the layers would have no thickness (0 for
    // none so far), its elevation value (0.1 m) and whether it stands above
    // the bottom.
    std::int64_t lowest_ = 0;
    double lowestValue_ = 0;
    bool lowestAbove_ = false;
};

// .msh:
//   $PhysicalNames  "ground" (dimension 3) and the face groups there are
//                   (dimension 2), tags as VolumeGroup
//   $Entities       volume 1 and one surface per face group (tag the group's),
//                   each carrying its physical group; bounding boxes zeros
//   $Nodes          one block on volume 1, tags 1 to the node total
//   $Elements       the 8-node hexahedra (type 5) on volume 1, then per
//                   group a block of 4-node quadrangles (type 3) on its
//                   surface, tagged on from the last hexahedron
class VolumeMsh : public VolumeWriter {
public:
    using VolumeWriter::VolumeWriter;

    void Finish() override
    {
        CheckFed(".msh");
        out_.Write("$EndNodes\n$Elements\n");
        const std::vector<int> groups = Groups();
        const std::int64_t elements = Hexahedra() + FaceTotal();
        // numEntityBlocks numElements minElementTag maxElementTag, then each
        // block: entityDim entityTag elementType numElementsInBlock.
        out_.Write(Line({static_cast<std::int64_t>(1 + groups.size()), elements, 1, elements}));
        out_.Write(Line({3, 1, 5, Hexahedra()}));
        std::int64_t tag = 0;
        const auto element = [&](const std::int64_t* nodes, int count) {
            char* p = out_.Reserve(9 * (INT_MAX_CHARS + 1));
            p = PutInt(p, ++tag);
            for (int c = 0; c < count; ++c) {
                *p++ = ' ';
                p = PutInt(p, nodes[c]);
            }
            *p++ = '\n';
            out_.Commit(p);
        };
        ForEachHexahedron([&](const std::int64_t* nodes) { element(nodes, 8); });
        for (const int code : groups) {
            out_.Write(Line({2, code, 3, Faces(code)}));
            ForEachFace(code, [&](const std::int64_t* nodes) { element(nodes, 4); });
        }
        out_.Write("$EndElements\n");
        out_.Close();
    }

private:
    // The face groups with faces, in tag order.
    std::vector<int> Groups() const
    {
        std::vector<int> groups;
        for (int code = NORTH; code <= VOLUME_BOTTOM; ++code)
            if (Faces(code) > 0) groups.push_back(code);
        return groups;
    }

    static std::string Line(std::initializer_list<std::int64_t> values)
    {
        std::string text;
        for (const std::int64_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
        return text + "\n";
    }

    void StartFile() override
    {
        const std::int64_t n = Nodes();
        out_.Write(VolumeMshHead(context_, Groups(), n));
        for (std::int64_t tag = 1; tag <= n; ++tag) {
            char* p = out_.Reserve(INT_MAX_CHARS + 1);
            p = PutInt(p, tag);
            *p++ = '\n';
            out_.Commit(p);
        }
    }

    void Node(double x, double y) override
    {
        char prefix[2 * NUMBER_CHARS + 2];
        char* end = std::to_chars(prefix, prefix + NUMBER_CHARS, x).ptr;
        *end++ = ' ';
        end = std::to_chars(end, end + NUMBER_CHARS, y).ptr;
        *end++ = ' ';
        const std::size_t length = static_cast<std::size_t>(end - prefix);
        for (const double z : z_) {
            char* p = out_.Reserve(length + NUMBER_CHARS + 1);
            std::memcpy(p, prefix, length);
            p = std::to_chars(p + length, p + length + NUMBER_CHARS, z).ptr;
            *p++ = '\n';
            out_.Commit(p);
        }
    }
};

// .vtu: the cells are the hexahedra (VTK_HEXAHEDRON), then the faces
// (VTK_QUAD) group by group as in the .msh, cell i there being element i + 1
// of the .msh. Cell data "group" gives each cell's group by its tag; field
// data arrays named by the groups hold the tags. The arrays lie in the order
// they are written: the points as the points file is read, then the cells
// and their groups.
class VolumeVtu : public VolumeWriter {
public:
    using VolumeWriter::VolumeWriter;

    void Finish() override
    {
        CheckFed(".vtu");
        const std::int64_t hexahedra = Hexahedra(), faces = FaceTotal();
        const auto ids = [this](const std::int64_t* nodes, int count) {
            char data[8 * 8];
            char* p = data;
            for (int c = 0; c < count; ++c)
                p = wide_ ? PutLE64(p, nodes[c] - 1) : PutLE32(p, static_cast<std::uint32_t>(nodes[c] - 1));
            text_.Write(data, static_cast<std::size_t>(p - data));
        };
        Begin(CONNECTIVITY);
        ForEachHexahedron([&](const std::int64_t* nodes) { ids(nodes, 8); });
        for (int code = NORTH; code <= VOLUME_BOTTOM; ++code)
            ForEachFace(code, [&](const std::int64_t* nodes) { ids(nodes, 4); });
        Begin(OFFSETS);
        for (std::int64_t i = 1; i <= hexahedra + faces; ++i) {
            const std::int64_t end = i <= hexahedra ? 8 * i : 8 * hexahedra + 4 * (i - hexahedra);
            char data[8];
            text_.Write(data, static_cast<std::size_t>((wide_ ? PutLE64(data, end)
                                                             : PutLE32(data, static_cast<std::uint32_t>(end))) -
                                                       data));
        }
        Begin(TYPES);
        for (std::int64_t i = 0; i < hexahedra + faces; ++i) {
            const char type = static_cast<char>(i < hexahedra ? VTK_HEXAHEDRON : VTK_QUAD);
            text_.Write(&type, 1);
        }
        Begin(GROUP);
        Int32s(hexahedra, VOLUME_GROUND);
        for (int code = NORTH; code <= VOLUME_BOTTOM; ++code) Int32s(Faces(code), code);
        text_.End();
        out_.Write("</DataArray>\n      </CellData>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n");
        out_.Close();
    }

private:
    enum Array { POINTS, CONNECTIVITY, OFFSETS, TYPES, GROUP, ARRAYS };

    void StartFile() override
    {
        const std::uint64_t n = static_cast<std::uint64_t>(Nodes());
        const std::uint64_t hexahedra = static_cast<std::uint64_t>(Hexahedra());
        const std::uint64_t faces = static_cast<std::uint64_t>(FaceTotal());
        const std::uint64_t cells = hexahedra + faces, ids = 8 * hexahedra + 4 * faces;
        wide_ = n > INT32_MAX - 1 || ids > INT32_MAX;
        const std::uint64_t id = wide_ ? 8 : 4;
        const std::uint64_t bytes[ARRAYS] = {24 * n, id * ids, id * cells, cells, 4 * cells};
        std::copy(bytes, bytes + ARRAYS, bytes_);
        out_.Write(VolumeVtuHead(context_, "surface of a meshjoin job (" + context_.resolved.layers.text + ")",
                                 "hexahedra", static_cast<std::int64_t>(n), static_cast<std::int64_t>(cells)));
        Begin(POINTS);
    }

    void Node(double x, double y) override
    {
        char data[24];
        for (const double z : z_) {
            PutLE64(PutLE64(PutLE64(data, x), y), z);
            text_.Write(data, 24);
        }
    }

    // Ends the array before a (none before the points) and opens a's
    // element, its text starting with its length.
    void Begin(Array a)
    {
        static const char* const open[ARRAYS] = {
            "        <DataArray type=\"Float64\" Name=\"Points\" NumberOfComponents=\"3\" format=\"binary\">",
            "      <Cells>\n        <DataArray type=\"%\" Name=\"connectivity\" format=\"binary\">",
            "        <DataArray type=\"%\" Name=\"offsets\" format=\"binary\">",
            "        <DataArray type=\"UInt8\" Name=\"types\" format=\"binary\">",
            "      </Cells>\n      <CellData Scalars=\"group\">\n"
            "        <DataArray type=\"Int32\" Name=\"group\" format=\"binary\">"};
        if (a != POINTS) {
            text_.End();
            out_.Write(a == CONNECTIVITY ? "</DataArray>\n      </Points>\n" : "</DataArray>\n");
        }
        std::string element = open[a];
        const std::size_t mark = element.find('%');
        if (mark != std::string::npos) element.replace(mark, 1, wide_ ? "Int64" : "Int32");
        out_.Write(element);
        text_.Write(VtuArrayHeader(bytes_[a]).data(), 8);
    }
    void Int32s(std::int64_t count, std::int32_t value)
    {
        char data[4];
        PutLE32(data, static_cast<std::uint32_t>(value));
        for (std::int64_t i = 0; i < count; ++i) text_.Write(data, 4);
    }

    bool wide_ = false;
    std::uint64_t bytes_[ARRAYS] = {};
    StreamBase64 text_{out_};
};

}  // namespace

std::unique_ptr<ExportWriter> MakeVolumeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<VolumeMsh>(name, context);
}

std::unique_ptr<ExportWriter> MakeVolumeVtuWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<VolumeVtu>(name, context);
}
