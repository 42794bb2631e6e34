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
// Everything before the coordinates follows from the totals and the checked
// quadrilaterals, and the elements are read back from them, so the file is
// written front to back as the points are fed; the elevations wait in a
// spill file for the view.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "spill_file.hpp"
#include "surface_quads.hpp"
#include "job_error.hpp"
#include "surface_sink.hpp"
#include "file_io.hpp"

namespace {

constexpr std::int64_t MOST_VIEW_NODES = INT32_MAX;

class MshWriter : public ExportWriter {
public:
    MshWriter(const std::string& name, const ExportContext& context)
        : context_(context), name_(name), out_(name, OutputFile::Mode::Replace), elevation_(name)
    {
    }

    void Start() override
    {
        const SurfaceQuads& surface = *context_.surface;
        const std::int64_t n = context_.points;
        if (n > MOST_VIEW_NODES)
            throw JobError("Cannot write " + name_ + ": a .msh holds at most " + std::to_string(MOST_VIEW_NODES) +
                           " points");
        out_.Write("$MeshFormat\n4.1 1 8\n");
        Int32(1);  // tells readers the byte order
        out_.Write("\n$EndMeshFormat\n" + MshComments(context_));

        // The surface and the groups of boundary edges there are.
        std::vector<int> groups;
        for (int code = NORTH; code <= HOLE; ++code)
            if (surface.EdgeCount(code) > 0) groups.push_back(code);
        std::string text = "$PhysicalNames\n" + std::to_string(1 + groups.size()) + "\n2 1 \"surface\"\n";
        for (const int code : groups) text += "1 " + std::to_string(code) + " \"" + BoundaryName(code) + "\"\n";
        out_.Write(text + "$EndPhysicalNames\n$Entities\n");
        // numPoints numCurves numSurfaces numVolumes, then each entity: tag,
        // bounding box, physical tags (count, tags), bounding entities (none).
        Sizes({0, groups.size(), 1, 0});
        const auto entity = [this](int tag) {
            Int32(tag);
            for (int i = 0; i < 6; ++i) Double(0);
            Sizes({1});
            Int32(tag);
            Sizes({0});
        };
        for (const int code : groups) entity(code);
        entity(1);
        out_.Write("\n$EndEntities\n$Nodes\n");
        // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
        // entityDim entityTag parametric numNodesInBlock, the tags, the
        // coordinates.
        const std::uint64_t count = static_cast<std::uint64_t>(n);
        Sizes({1, count, 1, count});
        BlockHeader(2, 1, 0, count);
        Run(count, 8, [](std::uint64_t i, char* p) { return PutLE64(p, i + 1); });
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        char* p = out_.Reserve(24 * count);
        char* e = elevation_.Reserve(12 * count);
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            const double value = row.value.Value();
            p = PutLE64(p, row.x.Value());
            p = PutLE64(p, row.y.Value());
            p = PutLE64(p, context_.Z(value));  // 0.1 m to km (or m)
            // The view's entry: node tag and the elevation in metres.
            e = PutLE32(e, static_cast<std::uint32_t>(row.number));
            e = PutLE64(e, value / 10.0);
        }
        out_.Commit(p);
        elevation_.Commit(e);
        pointsSeen_ += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        if (pointsSeen_ != context_.points) throw std::logic_error("the .msh writer was not fed the job's points");
        const SurfaceQuads& surface = *context_.surface;
        const std::uint64_t n = static_cast<std::uint64_t>(context_.points), q = static_cast<std::uint64_t>(context_.quads);
        const std::uint64_t elements = q + static_cast<std::uint64_t>(surface.EdgeTotal());
        // An empty block is left out: some readers cannot take one.
        std::uint64_t blocks = q > 0 ? 1 : 0;
        for (int code = NORTH; code <= HOLE; ++code) blocks += surface.EdgeCount(code) > 0 ? 1 : 0;
        out_.Write("\n$EndNodes\n$Elements\n");
        // numEntityBlocks numElements minElementTag maxElementTag, then each
        // block: entityDim entityTag elementType numElementsInBlock, and its
        // elements: tag, nodes.
        Sizes({blocks, elements, 1, elements});
        if (q > 0) BlockHeader(2, 1, 3, q);
        surface.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) {
            Run(count, 40, [quads](std::uint64_t i, char* p) {
                const SurfaceQuad& quad = quads[i];
                p = PutLE64(p, quad.number);
                for (const std::int64_t corner : quad.corner) p = PutLE64(p, corner);
                return p;
            });
        });
        std::int64_t tag = static_cast<std::int64_t>(q);
        for (int code = NORTH; code <= HOLE; ++code) {
            if (surface.EdgeCount(code) == 0) continue;
            BlockHeader(1, code, 1, static_cast<std::uint64_t>(surface.EdgeCount(code)));
            surface.ForEachEdge(code, [this, &tag](const BoundaryEdge* edges, std::size_t count) {
                Run(count, 24, [edges, &tag](std::uint64_t i, char* p) {
                    p = PutLE64(p, ++tag);
                    p = PutLE64(p, edges[i].from);
                    return PutLE64(p, edges[i].to);
                });
            });
        }
        // A view of one value per node: string tags (its name), real tags
        // (the time), integer tags (time step, components, values).
        out_.Write("\n$EndElements\n$NodeData\n1\n\"elevation\"\n1\n0\n3\n0\n1\n" + std::to_string(n) + "\n");
        elevation_.CopyTo(out_);
        out_.Write("\n$EndNodeData\n");
        if (const std::vector<bool>* filled = context_.filled) {
            // Which nodes are filled cells: 1, the others 0.
            out_.Write("$NodeData\n1\n\"filled\"\n1\n0\n3\n0\n1\n" + std::to_string(n) + "\n");
            Run(n, 12, [filled](std::uint64_t i, char* p) {
                const std::size_t number = static_cast<std::size_t>(i + 1);
                p = PutLE32(p, static_cast<std::uint32_t>(number));
                return PutLE64(p, number < filled->size() && (*filled)[number] ? 1.0 : 0.0);
            });
            out_.Write("\n$EndNodeData\n");
        }
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    void Int32(std::int32_t v) { out_.Commit(PutLE32(out_.Reserve(4), static_cast<std::uint32_t>(v))); }
    void Double(double v) { out_.Commit(PutLE64(out_.Reserve(8), v)); }
    void Sizes(std::initializer_list<std::uint64_t> values)
    {
        for (const std::uint64_t v : values) out_.Commit(PutLE64(out_.Reserve(8), v));
    }
    // entityDim entityTag third (parametric or elementType) count.
    void BlockHeader(int dim, int tag, int third, std::uint64_t count)
    {
        Int32(dim);
        Int32(tag);
        Int32(third);
        Sizes({count});
    }
    // count records of bytes each, record i written by put(i, p).
    template <typename F>
    void Run(std::uint64_t count, std::size_t bytes, F put)
    {
        constexpr std::uint64_t CHUNK = 1024;
        for (std::uint64_t k = 0; k < count;) {
            const std::uint64_t records = std::min(count - k, CHUNK);
            char* p = out_.Reserve(static_cast<std::size_t>(records) * bytes);
            for (std::uint64_t i = 0; i < records; ++i) p = put(k + i, p);
            out_.Commit(p);
            k += records;
        }
    }

    const ExportContext& context_;
    std::string name_;
    OutputFile out_;
    SpillFile elevation_;  // the view's entries
    std::int64_t pointsSeen_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<MshWriter>(name, context);
}
