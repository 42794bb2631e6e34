// .vtu: a VTK XML UnstructuredGrid, little-endian, UInt64 block headers, raw
// appended data.
//
// Every array's size follows from the totals, so the XML part with all the
// offsets is written first. The appended data then holds, in this order:
// the points (written as the points file is read), the connectivity
// (written as the quadrilaterals file is read), and after both the arrays
// that were kept in spill files meanwhile (elevation, grid_x, grid_y) or
// follow from the numbering alone (point, offsets, types, quadrilateral).
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.hpp"
#include "export_binary.hpp"
#include "export_sink.hpp"
#include "file_io.hpp"

namespace {

// Writes the surface in one forward pass, with each array's place stated in the XML before its
// data exists. Points and Quads put out their main array at once and set side values aside;
// EndPoints opens the second block between them, and Finish checks the totals, appends the
// remaining arrays and closes the file. Calls must therefore come as points, EndPoints, quads,
// Finish and then Install, with blocks in the order of Array and of the computed sizes.
constexpr unsigned char VTK_QUAD = 9;

// The arrays of the appended data, in the order they lie there.
enum Array { POINTS, CONNECTIVITY, ELEVATION, POINT, OFFSETS, TYPES, QUADRILATERAL, GRID_X, GRID_Y, ARRAYS };

// Field data of a single tuple, written inline as text: values must already be separated by
// spaces, and components must equal how many there are.
std::string FieldArray(const char* type, const char* name, int components, const std::string& values)
{
    std::string xml = std::string("      <DataArray type=\"") + type + "\" Name=\"" + name + "\"";
    if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
    return xml + " NumberOfTuples=\"1\" format=\"ascii\">" + values + "</DataArray>\n";
}

class VtuWriter : public ExportWriter {
public:
    VtuWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace), elevation_(name), gridX_(name), gridY_(name)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(context.points);
        const std::uint64_t q = static_cast<std::uint64_t>(context.quads);
        // Listed in the order of Array, so a change to the enum needs the same change here. A
        // point takes three doubles, 24 bytes; a cell takes four 8-byte corners, 32 bytes, but
        // only one byte for its type.
        const std::uint64_t bytes[ARRAYS] = {24 * n, 32 * q, 8 * n, 8 * n, 8 * q, q, 8 * q, 8 * q, 8 * q};
        std::uint64_t offset[ARRAYS];
        std::uint64_t at = 0;
        for (int a = 0; a < ARRAYS; ++a) {
            bytes_[a] = bytes[a];
            offset[a] = at;
            // Each block is an 8-byte length and then its data. With 4 points and 1 cell, the
            // points start at 0, the connectivity at 8 + 96 = 104 and the elevation at 104 + 8 +
            // 32 = 144.
            at += 8 + bytes[a];
        }
        const auto appended = [&](const char* type, const char* arrayName, Array a, int components = 1) {
            std::string xml = std::string("<DataArray type=\"") + type + "\" Name=\"" + arrayName + "\"";
            if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
            return xml + " format=\"appended\" offset=\"" + std::to_string(offset[a]) + "\"/>\n";
        };

        const Projection& plane = context.projection;
        const std::string proj = ProjDefinition(plane.clg);
        std::string projCodes;
        // The definition goes in as decimal character codes, one tuple each: "+p" becomes 43 112.
        for (const char c : proj) projCodes += (projCodes.empty() ? "" : " ") + std::to_string(static_cast<int>(c));

        std::string xml =
            "<?xml version=\"1.0\"?>\n"
            "<!-- The surface of a meshjoin job, written by meshjoin-export " + std::string(MESHJOIN_VERSION_TEXT) +
            ".\n"
            "     Points: easting and northing in km relative to the reference point, elevation in km.\n"
            "     Add reference_point_km for coordinates in the plane " + proj + " -->\n"
            "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
            "  <UnstructuredGrid>\n"
            "    <FieldData>\n" +
            FieldArray("Int64", "reference_mesh", 1, context.job->refmesh) +
            FieldArray("Float64", "reference_point_km", 2,
                       ShortestText(plane.origin.x()) + " " + ShortestText(plane.origin.y())) +
            FieldArray("Float64", "central_meridian", 1, ShortestText(plane.clg)) +
            "      <DataArray type=\"UInt8\" Name=\"proj\" NumberOfTuples=\"" + std::to_string(proj.size()) +
            "\" format=\"ascii\">" + projCodes + "</DataArray>\n"
            "    </FieldData>\n"
            "    <Piece NumberOfPoints=\"" + std::to_string(n) + "\" NumberOfCells=\"" + std::to_string(q) + "\">\n"
            "      <PointData Scalars=\"elevation\">\n"
            "        " + appended("Float64", "elevation", ELEVATION) +
            "        " + appended("Int64", "point", POINT) +
            "      </PointData>\n"
            "      <CellData>\n"
            "        " + appended("Int64", "quadrilateral", QUADRILATERAL) +
            "        " + appended("Int64", "grid_x", GRID_X) +
            "        " + appended("Int64", "grid_y", GRID_Y) +
            "      </CellData>\n"
            "      <Points>\n"
            "        " + appended("Float64", "Points", POINTS, 3) +
            "      </Points>\n"
            "      <Cells>\n"
            "        " + appended("Int64", "connectivity", CONNECTIVITY) +
            "        " + appended("Int64", "offsets", OFFSETS) +
            "        " + appended("UInt8", "types", TYPES) +
            "      </Cells>\n"
            "    </Piece>\n"
            "  </UnstructuredGrid>\n"
            "  <AppendedData encoding=\"raw\">\n"
            "   _";
        // The text ends in the underscore after which VTK counts the offsets, so the first block
        // header must follow it with no byte between.
        out_.Write(xml);
        BlockHeader(POINTS);
    }

    bool NeedsQuads() const override { return true; }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            char* p = out_.Reserve(24);
            p = PutLE64(p, row.x);
            p = PutLE64(p, row.y);
            // Height shares the kilometres of x and y: a value of 1234 is 0.1234 here and 123.4 in
            // the elevation array.
            p = PutLE64(p, row.value / 10000.0);  // 0.1 m to km
            out_.Commit(p);
            // Set aside, because the points block is still open in the output.
            char* e = elevation_.Reserve(8);
            elevation_.Commit(PutLE64(e, row.value / 10.0));  // 0.1 m to m
        }
        pointsSeen_ += count;
    }

    // No point may come after this: its bytes would land in the connectivity block.
    void EndPoints() override { BlockHeader(CONNECTIVITY); }

    void Quads(const QuadRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            const QuadRow& row = rows[i];
            char* p = out_.Reserve(32);
            // Corners are numbered from 1 but VTK indexes points from 0, so corner 201 is written
            // as 200.
            for (const std::int64_t corner : row.corner) p = PutLE64(p, corner - 1);
            out_.Commit(p);
            gridX_.Commit(PutLE64(gridX_.Reserve(8), row.gx));
            gridY_.Commit(PutLE64(gridY_.Reserve(8), row.gy));
        }
        quadsSeen_ += count;
    }

    void Finish() override
    {
        // The sizes already stand in the XML and the block lengths, so a missing or extra row
        // would shift later arrays from their stated offsets. The throw comes before the file is
        // closed.
        if (pointsSeen_ != static_cast<std::uint64_t>(context_.points) ||
            quadsSeen_ != static_cast<std::uint64_t>(context_.quads))
            throw std::logic_error("the .vtu writer was not fed the job's totals");
        const std::int64_t n = context_.points, q = context_.quads;
        BlockHeader(ELEVATION);
        elevation_.CopyTo(out_);
        BlockHeader(POINT);
        Sequence(n, [](std::int64_t i) { return i + 1; });
        BlockHeader(OFFSETS);
        // VTK wants the end of each cell's corners in the connectivity: 4 for the first cell, 8
        // for the second.
        Sequence(q, [](std::int64_t i) { return 4 * (i + 1); });
        BlockHeader(TYPES);
        // Filled in runs to bound each reservation: 10000 cells go as 4096, 4096 and 1808 bytes,
        // and no cells write nothing.
        for (std::int64_t i = 0; i < q;) {
            const std::int64_t run = std::min<std::int64_t>(q - i, 4096);
            char* p = out_.Reserve(static_cast<std::size_t>(run));
            std::fill(p, p + run, static_cast<char>(VTK_QUAD));
            out_.Commit(p + run);
            i += run;
        }
        BlockHeader(QUADRILATERAL);
        Sequence(q, [](std::int64_t i) { return i + 1; });
        BlockHeader(GRID_X);
        gridX_.CopyTo(out_);
        BlockHeader(GRID_Y);
        gridY_.CopyTo(out_);
        out_.Write("\n  </AppendedData>\n</VTKFile>\n");
        out_.Close();
    }

    void Install() override { out_.Install(); }

private:
    // The length leaves out its own 8 bytes, and its width must agree with header_type in the XML.
    void BlockHeader(Array a) { out_.Commit(PutLE64(out_.Reserve(8), bytes_[a])); }

    // Writes value(0) to value(count - 1) as 8-byte integers, at most 512 at a time, so 1000
    // values take runs of 512 and 488.
    template <typename F>
    void Sequence(std::int64_t count, F value)
    {
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t run = std::min<std::int64_t>(count - i, 512);
            char* p = out_.Reserve(static_cast<std::size_t>(8 * run));
            for (std::int64_t k = 0; k < run; ++k) p = PutLE64(p, value(i + k));
            out_.Commit(p);
            i += run;
        }
    }

    // Held by reference, so the context must outlive the writer: Finish reads its totals.
    const ExportContext& context_;
    OutputFile out_;
    SpillFile elevation_, gridX_, gridY_;
    std::uint64_t bytes_[ARRAYS] = {};
    std::uint64_t pointsSeen_ = 0, quadsSeen_ = 0;
};

}  // namespace

std::unique_ptr<ExportWriter> MakeVtuWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<VtuWriter>(name, context);
}
