// .msh: Gmsh's MSH 4.1 in ASCII. One node block on surface entity 1 (its
// node tags the point numbers, then the coordinates: x and y in km as in the
// points file, z the elevation in km, each in the shortest text that reads
// back as the same double) and one element block of 4-node quadrangles
// (type 3) tagged with the quadrilateral numbers, corners in the file's order.
//
// The node tags come before the coordinates but are known from the totals
// alone, so the file is written front to back as the inputs are read.
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "export_sink.hpp"
#include "file_io.hpp"

namespace {

// Room for one double in its shortest form ("-2.2250738585072014e-308").
constexpr std::size_t DOUBLE_MAX_CHARS = 32;

class MshWriter : public ExportWriter {
public:
    MshWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
        const std::int64_t n = context.points;
        out_.Write("$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Nodes\n");
        // numEntityBlocks numNodes minNodeTag maxNodeTag, then the block:
        // entityDim entityTag parametric numNodesInBlock.
        WriteInts({1, n, 1, n});
        WriteInts({2, 1, 0, n});
        for (std::int64_t tag = 1; tag <= n; ++tag) {
            char* p = out_.Reserve(INT_MAX_CHARS + 1);
            p = PutInt(p, tag);
            *p++ = '\n';
            out_.Commit(p);
        }
    }

    bool NeedsQuads() const override { return true; }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            const double xyz[3] = {row.x, row.y, row.value / 10000.0};  // elevation: 0.1 m to km
            char* p = out_.Reserve(3 * (DOUBLE_MAX_CHARS + 1));
            for (int c = 0; c < 3; ++c) {
                p = std::to_chars(p, p + DOUBLE_MAX_CHARS, xyz[c]).ptr;
                *p++ = c < 2 ? ' ' : '\n';
            }
            out_.Commit(p);
        }
        pointsSeen_ += static_cast<std::int64_t>(count);
    }

    void EndPoints() override
    {
        const std::int64_t q = context_.quads;
        out_.Write("$EndNodes\n$Elements\n");
        // numEntityBlocks numElements minElementTag maxElementTag, then the
        // block: entityDim entityTag elementType numElementsInBlock.
        WriteInts({1, q, 1, q});
        WriteInts({2, 1, 3, q});
    }

    void Quads(const QuadRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const QuadRow& row = rows[i];
            WriteInts({row.number, row.corner[0], row.corner[1], row.corner[2], row.corner[3]});
        }
        quadsSeen_ += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        if (pointsSeen_ != context_.points || quadsSeen_ != context_.quads)
            throw std::logic_error("the .msh writer was not fed the job's totals");
        out_.Write("$EndElements\n");
        out_.Close();
    }

    void Install() override { out_.Install(); }

private:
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
    std::int64_t pointsSeen_ = 0, quadsSeen_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<MshWriter>(name, context);
}
