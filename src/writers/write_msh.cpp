// .msh: Gmsh's MSH 4.1, binary (little-endian, size_t of 8 bytes): the
// sections' names and counts of tags stay text, their data are binary.
//
//   $Comments       (text) with coordinates plane only: what the coordinates
//                   are (readers skip a section they do not know)
//   $PhysicalNames  (text) "surface" (dimension 2, tag 1) and, for each group
//                   of boundary edges there is, its name (dimension 1, tag
//                   the group's code: north 1, south 2, east 3, west 4, hole 5)
//   $Entities       surface 1 and one curve per group (tag the code), each
//                   carrying its physical group; their bounding boxes are
//                   zeros, as readers take the extent from the nodes
//   $Nodes          one block on surface 1: the node tags, which are the
//                   point numbers, then the coordinates: x and y in km as in
//                   the points file, z the elevation in km (with coordinates plane all
//                   three in m), each the double
//                   the points file's number reads as (its elevation / 10^4, or / 10 in m)
//   $Elements       4-node quadrangles (type 3) on surface 1 tagged with the
//                   quadrilateral numbers, corners in the file's order; then
//                   per group a block of 2-node lines (type 1) on its curve,
//                   tagged on from the last quadrilateral's number
//   $NodeData       the view "elevation": the elevation in metres, one value
//                   per node (node tags as 4-byte integers, so at most
//                   2^31 - 1 points), which Gmsh colours the surface by;
//                   with fill a second view "filled": 1 for a filled cell, else 0
//
// Every part's place follows from the totals (points, quadrilaterals and
// boundary edges by group), so each is written at its place as it comes:
// the sections' heads and the node tags first, then the coordinates and the
// view's entries with the points, the elements with the quadrilaterals and
// edges.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/spill_file.hpp"
#include "model/surface_quads.hpp"
#include "base/job_error.hpp"
#include "writers/surface_sink.hpp"
#include "base/file_io.hpp"

namespace {

constexpr std::int64_t MOST_VIEW_NODES = INT32_MAX;

// The bytes of a part of the file: text, and binary values as the file
// holds them.
class Bytes {
public:
    Bytes& Text(std::string_view text)
    {
        bytes_ += text;
        return *this;
    }
    Bytes& Int32(std::int32_t v)
    {
        char b[4];
        PutLE32(b, static_cast<std::uint32_t>(v));
        bytes_.append(b, 4);
        return *this;
    }
    Bytes& Double(double v)
    {
        char b[8];
        PutLE64(b, v);
        bytes_.append(b, 8);
        return *this;
    }
    Bytes& Sizes(std::initializer_list<std::uint64_t> values)
    {
        for (const std::uint64_t v : values) {
            char b[8];
            PutLE64(b, v);
            bytes_.append(b, 8);
        }
        return *this;
    }
    // entityDim entityTag third (parametric or elementType) count.
    Bytes& BlockHeader(int dim, int tag, int third, std::uint64_t count)
    {
        return Int32(dim).Int32(tag).Int32(third).Sizes({count});
    }
    const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

class MshWriter : public PlacedWriter {
public:
    MshWriter(const std::string& name, const ExportContext& context, const EdgeCounts& edges)
        : context_(context), edges_(edges), name_(name), out_(name, OutputFile::Mode::Replace), file_(out_)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(context.points), q = static_cast<std::uint64_t>(context.quads);
        // Up to the node tags.
        Bytes head;
        head.Text("$MeshFormat\n4.1 1 8\n").Int32(1);  // the 1 tells readers the byte order
        head.Text("\n$EndMeshFormat\n" + MshComments(context));
        // The surface and the groups of boundary edges there are.
        std::vector<int> groups;
        for (int code = NORTH; code <= HOLE; ++code)
            if (edges.group[code - 1] > 0) groups.push_back(code);
        std::string text = "$PhysicalNames\n" + std::to_string(1 + groups.size()) + "\n2 1 \"surface\"\n";
        for (const int code : groups) text += "1 " + std::to_string(code) + " \"" + BoundaryName(code) + "\"\n";
        head.Text(text + "$EndPhysicalNames\n$Entities\n");
        // numPoints numCurves numSurfaces numVolumes, then each entity: tag,
        // bounding box, physical tags (count, tags), bounding entities (none).
        head.Sizes({0, groups.size(), 1, 0});
        const auto entity = [&head](int tag) {
            head.Int32(tag);
            for (int i = 0; i < 6; ++i) head.Double(0);
            head.Sizes({1}).Int32(tag).Sizes({0});
        };
        for (const int code : groups) entity(code);
        entity(1);
        head.Text("\n$EndEntities\n$Nodes\n");
        // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
        // entityDim entityTag parametric numNodesInBlock, the tags, the
        // coordinates.
        head.Sizes({1, n, 1, n}).BlockHeader(2, 1, 0, n);
        head_ = head.str();
        tags_ = head_.size();
        coordinates_ = tags_ + 8 * n;

        // From the end of the nodes to the quadrilaterals.
        const std::uint64_t elements = q + static_cast<std::uint64_t>(edges.Total());
        // An empty block is left out: some readers cannot take one.
        std::uint64_t blocks = q > 0 ? 1 : 0;
        for (int code = NORTH; code <= HOLE; ++code) blocks += edges.group[code - 1] > 0 ? 1 : 0;
        Bytes elementsHead;
        // numEntityBlocks numElements minElementTag maxElementTag, then each
        // block: entityDim entityTag elementType numElementsInBlock, and its
        // elements: tag, nodes.
        elementsHead.Text("\n$EndNodes\n$Elements\n").Sizes({blocks, elements, 1, elements});
        if (q > 0) elementsHead.BlockHeader(2, 1, 3, q);
        elementsHead_ = elementsHead.str();
        std::uint64_t at = coordinates_ + 24 * n + elementsHead_.size();
        quads_ = at;
        at += 40 * q;
        // Each group's block: its head, then its edges.
        std::int64_t tag = context.quads;
        for (int code = NORTH; code <= HOLE; ++code) {
            const std::int64_t count = edges.group[code - 1];
            groupTag_[code - 1] = tag;
            tag += count;
            if (count == 0) continue;
            groupHead_[code - 1] = at;
            at += Bytes().BlockHeader(1, code, 1, static_cast<std::uint64_t>(count)).str().size();
            groupEdges_[code - 1] = at;
            at += 24 * static_cast<std::uint64_t>(count);
        }
        // A view of one value per node: string tags (its name), real tags
        // (the time), integer tags (time step, components, values).
        viewHead_ = at;
        at += ViewHead("elevation").size();
        view_ = at;
        at += 12 * n;
        if (context.filled) {
            // Which nodes are filled cells: 1, the others 0.
            filledHead_ = at;
            at += VIEW_END.size() + ViewHead("filled").size();
            filledView_ = at;
            at += 12 * n;
        }
        end_ = at;
    }

    void Start() override
    {
        const std::int64_t n = context_.points;
        if (n > MOST_VIEW_NODES)
            throw JobError("Cannot write " + name_ + ": a .msh holds at most " + std::to_string(MOST_VIEW_NODES) +
                           " points");
        file_.Write(0, head_);
        Run(tags_, 0, n, 8, [](std::int64_t i, char* p) { return PutLE64(p, i + 1); });
        file_.Write(coordinates_ + 24 * static_cast<std::uint64_t>(n), elementsHead_);
        for (int code = NORTH; code <= HOLE; ++code) {
            const std::int64_t count = edges_.group[code - 1];
            if (count > 0)
                file_.Write(groupHead_[code - 1],
                            Bytes().BlockHeader(1, code, 1, static_cast<std::uint64_t>(count)).str());
        }
        file_.Write(viewHead_, ViewHead("elevation"));
        if (const std::vector<bool>* filled = context_.filled) {
            file_.Write(filledHead_, std::string(VIEW_END) + ViewHead("filled"));
            Run(filledView_, 0, n, 12, [filled](std::int64_t i, char* p) {
                const std::size_t number = static_cast<std::size_t>(i + 1);
                p = PutLE32(p, static_cast<std::uint32_t>(number));
                return PutLE64(p, number < filled->size() && (*filled)[number] ? 1.0 : 0.0);
            });
        }
        file_.Write(end_, VIEW_END);
        fed_.started = true;
    }

    void Points(const PlacedPoint* points, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t first = points[0].number - 1, k = static_cast<std::int64_t>(count);
        Run(coordinates_, first, k, 24, [&](std::int64_t i, char* p) {
            const PlacedPoint& point = points[i - first];
            p = PutLE64(p, point.x);
            p = PutLE64(p, point.y);
            return PutLE64(p, point.z);
        });
        // The view's entry: node tag and the elevation in metres.
        Run(view_, first, k, 12, [&](std::int64_t i, char* p) {
            const PlacedPoint& point = points[i - first];
            p = PutLE32(p, static_cast<std::uint32_t>(point.number));
            return PutLE64(p, point.metres);
        });
        fed_.points += k;
    }

    void Quads(const SurfaceQuad* quads, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t first = quads[0].number - 1, k = static_cast<std::int64_t>(count);
        Run(quads_, first, k, 40, [&](std::int64_t i, char* p) {
            const SurfaceQuad& quad = quads[i - first];
            p = PutLE64(p, quad.number);
            for (const std::int64_t corner : quad.corner) p = PutLE64(p, corner);
            return p;
        });
        fed_.quads += k;
    }

    void Edges(int code, std::int64_t index, const BoundaryEdge* edges, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t tag = groupTag_[code - 1];  // the tag before the group's first
        Run(groupEdges_[code - 1], index, static_cast<std::int64_t>(count), 24, [&](std::int64_t i, char* p) {
            const BoundaryEdge& edge = edges[i - index];
            p = PutLE64(p, tag + i + 1);
            p = PutLE64(p, edge.from);
            return PutLE64(p, edge.to);
        });
        fed_.edges[code - 1] += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        fed_.CheckWhole(context_, edges_, ".msh");
        file_.Close(end_ + VIEW_END.size());
    }

    OutputFile& Output() override { return out_; }
    void Cancel() override { file_.Cancel(); }

private:
    static constexpr std::string_view VIEW_END = "\n$EndNodeData\n";

    std::string ViewHead(const char* view) const
    {
        return std::string(view == std::string_view("elevation") ? "\n$EndElements\n" : "") + "$NodeData\n1\n\"" +
               view + "\"\n1\n0\n3\n0\n1\n" + std::to_string(context_.points) + "\n";
    }

    // count records of bytes each, from record first on, of the part at
    // offset: record i written by put(i, p), which returns the end.
    template <typename F>
    void Run(std::uint64_t offset, std::int64_t first, std::int64_t count, std::uint64_t bytes, F put)
    {
        PutPlaced(file_, offset, first, count, bytes, put);
    }

    const ExportContext& context_;
    const EdgeCounts edges_;
    std::string name_;
    OutputFile out_;
    PlacedFile file_;
    std::string head_, elementsHead_;
    // Where the parts lie.
    std::uint64_t tags_ = 0, coordinates_ = 0, quads_ = 0, viewHead_ = 0, view_ = 0, filledHead_ = 0,
                  filledView_ = 0, end_ = 0;
    std::uint64_t groupHead_[BOUNDARY_GROUPS] = {}, groupEdges_[BOUNDARY_GROUPS] = {};
    std::int64_t groupTag_[BOUNDARY_GROUPS] = {};
    PlacedFeed fed_;
};

}  // namespace

std::unique_ptr<PlacedWriter> MakePlacedMshWriter(const std::string& name, const ExportContext& context,
                                                  const EdgeCounts& edges)
{
    return std::make_unique<MshWriter>(name, context, edges);
}
