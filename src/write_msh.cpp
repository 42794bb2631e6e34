// .msh: Gmsh's MSH 4.1 in ASCII.
//
//   $PhysicalNames  "surface" (dimension 2, tag 1) and, for each group of
//                   boundary edges there is, its name (dimension 1, tag the
//                   group's code: north 1, south 2, east 3, west 4, hole 5)
//   $Entities       surface 1 and one curve per group (tag the code), each
//                   carrying its physical group; their bounding boxes are
//                   zeros, as readers take the extent from the nodes
//   $Nodes          one block on surface 1: the node tags are the point
//                   numbers, then the coordinates: x and y in km as in the
//                   points file, z the elevation in km, each in the shortest
//                   text that reads back as the same double
//   $Elements       4-node quadrangles (type 3) on surface 1 tagged with the
//                   quadrilateral numbers, corners in the file's order; then
//                   per group a block of 2-node lines (type 1) on its curve,
//                   tagged on from the last quadrilateral's number
//   $NodeData       the view "elevation": the elevation in metres, one value
//                   per node, which Gmsh colours the surface by
//
// Everything before the coordinates follows from the totals and the checked
// quadrilaterals, and the elements are read back from them, so the file is
// written front to back as the points file is read; the elevations wait in
// a spill file for the view.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "spill_file.hpp"
#include "surface_quads.hpp"
#include "stepped_line.hpp"
#include "surface_sink.hpp"
#include "file_io.hpp"

namespace {

// Room for one double in its shortest form ("-2.2250738585072014e-308"),
// and for a plain decimal of 15 digits with a sign, "0." and zeros.
constexpr std::size_t NUMBER_MAX_CHARS = 48;

// 10^k for k = 0 to 15.
constexpr std::uint64_t POWERS_OF_TEN[] = {1,
                                           10,
                                           100,
                                           1000,
                                           10000,
                                           100000,
                                           1000000,
                                           10000000,
                                           100000000,
                                           1000000000,
                                           10000000000,
                                           100000000000,
                                           1000000000000,
                                           10000000000000,
                                           100000000000000,
                                           1000000000000000};

// Writes the decimal digits / 10^scale (scale 0 to 15) without leading
// zeros and without trailing zeros after the point: the shortest text of the
// double it reads as when digits has at most 15 digits. A minus sign stays,
// also on zero: -0 is a double of its own.
char* PutDecimal(char* p, bool negative, std::uint64_t digits, int scale)
{
    if (negative) *p++ = '-';
    const std::uint64_t unit = POWERS_OF_TEN[scale];
    p = detail::PutDigits(p, digits / unit);
    std::uint64_t fraction = digits % unit;
    if (fraction == 0) return p;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --scale;
    }
    *p++ = '.';
    char* const end = p + scale;
    for (char* d = end; d > p; fraction /= 10) *--d = static_cast<char>('0' + fraction % 10);
    return end;
}

// A plain decimal as above; any other number in its shortest text.
char* PutShortest(char* p, double v) { return std::to_chars(p, p + NUMBER_MAX_CHARS, v).ptr; }
char* PutPlain(char* p, const Number& number)
{
    return number.plain ? PutDecimal(p, number.negative, number.digits, number.scale)
                        : PutShortest(p, number.converted);
}

// The elevation value (0.1 m) divided by 10^places (4 for km, 1 for m). A
// whole value is its decimal exactly, so the division's nearest double is
// that of the decimal with the point moved places to the left, and that
// decimal is its shortest text.
char* PutScaledDown(char* p, const Number& number, int places)
{
    const double divisor = EXACT_POWERS_OF_TEN[places];
    if (!number.plain) return PutShortest(p, number.converted / divisor);
    const std::uint64_t unit = POWERS_OF_TEN[number.scale];
    if (number.digits % unit != 0) return PutShortest(p, number.Value() / divisor);
    return PutDecimal(p, number.negative, number.digits / unit, places);
}

class MshWriter : public ExportWriter {
public:
    MshWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace), elevation_(name)
    {
    }

    void Start() override
    {
        const SurfaceQuads& surface = *context_.surface;
        const std::int64_t n = context_.points;
        out_.Write("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n");

        // The surface and the groups of boundary edges there are.
        std::vector<int> groups;
        for (int code = NORTH; code <= HOLE; ++code)
            if (surface.EdgeCount(code) > 0) groups.push_back(code);
        std::string text = "$PhysicalNames\n" + std::to_string(1 + groups.size()) + "\n2 1 \"surface\"\n";
        for (const int code : groups) text += "1 " + std::to_string(code) + " \"" + BoundaryName(code) + "\"\n";
        // numPoints numCurves numSurfaces numVolumes, then each entity: tag,
        // bounding box, physical tags (count, tags), bounding entities (none).
        text += "$EndPhysicalNames\n$Entities\n0 " + std::to_string(groups.size()) + " 1 0\n";
        for (const int code : groups) text += std::to_string(code) + " 0 0 0 0 0 0 1 " + std::to_string(code) + " 0\n";
        text += "1 0 0 0 0 0 0 1 1 0\n$EndEntities\n";
        out_.Write(text);

        out_.Write("$Nodes\n");
        // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
        // entityDim entityTag parametric numNodesInBlock.
        WriteInts({1, n, 1, n});
        WriteInts({2, 1, 0, n});
        SteppedLine<1> tag({1}, {true});
        WriteLines(tag, n);
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            char* p = out_.Reserve(3 * (NUMBER_MAX_CHARS + 1));
            p = PutPlain(p, row.x);
            *p++ = ' ';
            p = PutPlain(p, row.y);
            *p++ = ' ';
            p = PutScaledDown(p, row.value, 4);  // 0.1 m to km
            *p++ = '\n';
            out_.Commit(p);
            // The view's line: node tag and the elevation in metres.
            char* e = elevation_.Reserve(INT_MAX_CHARS + NUMBER_MAX_CHARS + 2);
            e = PutInt(e, row.number);
            *e++ = ' ';
            e = PutScaledDown(e, row.value, 1);
            *e++ = '\n';
            elevation_.Commit(e);
        }
        pointsSeen_ += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        if (pointsSeen_ != context_.points) throw std::logic_error("the .msh writer was not fed the job's points");
        const SurfaceQuads& surface = *context_.surface;
        const std::int64_t n = context_.points, q = context_.quads;
        const std::int64_t elements = q + surface.EdgeTotal();
        std::int64_t blocks = 1;
        for (int code = NORTH; code <= HOLE; ++code) blocks += surface.EdgeCount(code) > 0 ? 1 : 0;
        out_.Write("$EndNodes\n$Elements\n");
        // numEntityBlocks numElements minElementTag maxElementTag, then each
        // block: entityDim entityTag elementType numElementsInBlock.
        WriteInts({blocks, elements, 1, elements});
        WriteInts({2, 1, 3, q});
        surface.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                const SurfaceQuad& quad = quads[i];
                char* p = out_.Reserve(5 * (INT_MAX_CHARS + 1));
                p = PutInt(p, quad.number);
                for (const std::int64_t corner : quad.corner) {
                    *p++ = ' ';
                    p = PutInt(p, corner);
                }
                *p++ = '\n';
                out_.Commit(p);
            }
        });
        std::int64_t tag = q;
        for (int code = NORTH; code <= HOLE; ++code) {
            if (surface.EdgeCount(code) == 0) continue;
            WriteInts({1, code, 1, surface.EdgeCount(code)});
            surface.ForEachEdge(code, [this, &tag](const BoundaryEdge* edges, std::size_t count) {
                for (std::size_t i = 0; i < count; ++i) {
                    char* p = out_.Reserve(3 * (INT_MAX_CHARS + 1));
                    p = PutInt(p, ++tag);
                    *p++ = ' ';
                    p = PutInt(p, edges[i].from);
                    *p++ = ' ';
                    p = PutInt(p, edges[i].to);
                    *p++ = '\n';
                    out_.Commit(p);
                }
            });
        }
        // A view of one value per node: string tags (its name), real tags
        // (the time), integer tags (time step, components, values).
        out_.Write("$EndElements\n$NodeData\n1\n\"elevation\"\n1\n0\n3\n0\n1\n");
        WriteInts({n});
        elevation_.CopyTo(out_);
        out_.Write("$EndNodeData\n");
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    // Writes count lines of line, stepping it after each.
    template <int FIELDS>
    void WriteLines(SteppedLine<FIELDS>& line, std::int64_t count)
    {
        constexpr std::int64_t CHUNK = 1024;
        for (std::int64_t k = 0; k < count;) {
            const std::int64_t lines = std::min(count - k, CHUNK);
            char* p = out_.Reserve(static_cast<std::size_t>(lines) * SteppedLine<FIELDS>::CAPACITY);
            for (std::int64_t i = 0; i < lines; ++i, line.Step()) p = line.CopyTo(p);
            out_.Commit(p);
            k += lines;
        }
    }

    // Writes the numbers as one line, separated by blanks.
    void WriteInts(std::initializer_list<std::int64_t> values)
    {
        char* p = out_.Reserve(values.size() * (INT_MAX_CHARS + 1));
        for (const std::int64_t v : values) {
            p = PutInt(p, v);
            *p++ = ' ';
        }
        p[-1] = '\n';
        out_.Commit(p);
    }

    const ExportContext& context_;
    OutputFile out_;
    SpillFile elevation_;  // the view's lines
    std::int64_t pointsSeen_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<MshWriter>(name, context);
}
