// .vtu: a VTK XML UnstructuredGrid, little-endian, UInt64 block headers, raw
// appended data.
//
// The cells are the quadrilaterals (VTK_QUAD) in file order, then the
// boundary edges (VTK_LINE) group by group: north, south, east, west, hole,
// each running with the surface on its left. Cell data "boundary" names the
// part a cell belongs to by its code (0 surface, 1 north, 2 south, 3 east,
// 4 west, 5 hole), and field data arrays named "surface", "north" ... "hole"
// hold the codes; "quadrilateral", "grid_x" and "grid_y" are those of the
// quadrilateral itself or, for an edge, of the quadrilateral whose side it
// is.
//
// Every array's size follows from the totals and the checked
// quadrilaterals, so the XML part with all the offsets is written first. The
// appended data then holds the points, written as the points file is read,
// then the cells from the checked quadrilaterals, the elevations, kept in a
// spill file meanwhile, and the arrays that follow from the numbering.
// Connectivity and offsets are Int32 while the point total and the
// connectivity's length allow, Int64 beyond.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "spill_file.hpp"
#include "surface_quads.hpp"
#include "surface_sink.hpp"
#include "file_io.hpp"

namespace {

// Cell type codes as VTK defines them; Finish writes one per cell into the UInt8 "types" array.
constexpr unsigned char VTK_LINE = 3;
constexpr unsigned char VTK_QUAD = 9;

// The arrays of the appended data, in the order they lie there.
enum Array {
    // These values index the size and offset tables, so the order here, the order of the sizes
    // listed in Start and the order of the BlockHeader calls in Finish must stay the same. Moving
    // one alone makes the offsets in the XML point at another array's bytes.
    POINTS,
    CONNECTIVITY,
    ELEVATION,
    POINT,
    OFFSETS,
    TYPES,
    QUADRILATERAL,
    GRID_X,
    GRID_Y,
    BOUNDARY,
    FILLED,  // with a fill setting only
    // Not an array: the count, which sizes the tables.
    ARRAYS
};

// One inline field data array of a single tuple. The values go in as given, without escaping, so
// the caller passes plain numbers separated by spaces, as many as there are components.
std::string FieldArray(const char* type, const char* name, int components, const std::string& values)
{
    std::string xml = std::string("      <DataArray type=\"") + type + "\" Name=\"" + name + "\"";
    if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
    return xml + " NumberOfTuples=\"1\" format=\"ascii\">" + values + "</DataArray>\n";
}

// Writes the file front to back in one pass: Start fixes every size and writes the XML, Points
// appends rows as they arrive, Finish adds the remaining blocks. Each row carries a position and
// an elevation, but the elevations belong in a later block, so they wait in elevation_ until the
// connectivity is written. The calls must come in that order, since each leaves the output where
// the next continues.
class VtuWriter : public ExportWriter {
public:
    VtuWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace), elevation_(name)
    {
    }

    // Needs only the totals, not the rows: the sizes of all blocks follow from the numbers of
    // points, quadrilaterals and edges. It ends inside the points block, with its header written
    // and its data still to come.
    void Start() override
    {
        const ExportContext& context = context_;
        const SurfaceQuads& surface = *context.surface;
        const std::uint64_t n = static_cast<std::uint64_t>(context.points);
        const std::uint64_t q = static_cast<std::uint64_t>(context.quads);
        const std::uint64_t e = static_cast<std::uint64_t>(surface.EdgeTotal());
        // A quadrilateral lists 4 corners and an edge 2 ends. Two quadrilaterals sharing a side
        // have 6 boundary edges, which gives 8 cells and 4 * 2 + 2 * 6 = 20 ids.
        const std::uint64_t cells = q + e, ids = 4 * q + 2 * e;
        // Connectivity holds point positions from 0, and the last entry of the offsets equals ids,
        // so both limits count. One width serves both arrays, and Sequence reads the same flag
        // when it writes them.
        wide_ = context.points > INT32_MAX - 1 || ids > INT32_MAX;
        const std::uint64_t id = wide_ ? 8 : 4;
        // Block sizes in bytes, in the order of the enum. With 4-byte ids, the 8 cells and 20 ids
        // of the example above take 80 bytes of connectivity and 32 of offsets. Without a fill
        // setting the last size is 0 and no tag refers to it.
        const std::uint64_t bytes[ARRAYS] = {24 * n,    id * ids,  8 * n,     8 * n,     id * cells,
                                             cells,     8 * cells, 8 * cells, 8 * cells, 4 * cells,
                                             context.filled ? n : 0};
        std::uint64_t offset[ARRAYS];
        // Leaves in bytes_ the sizes that BlockHeader writes later, and in offset the positions
        // quoted by the XML tags. It must run before any tag is built and before the first block
        // header.
        AppendedOffsets(bytes, bytes_, offset);
        // Builds the tag of an array that lies in the appended data. Tags find their data by
        // offset alone, so they may stand in another order than the blocks: Points is named after
        // the cell data although its block comes first.
        const auto appended = [&](const char* type, const char* arrayName, Array a, int components = 1) {
            std::string xml = std::string("<DataArray type=\"") + type + "\" Name=\"" + arrayName + "\"";
            if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
            return xml + " format=\"appended\" offset=\"" + std::to_string(offset[a]) + "\"/>\n";
        };
        const char* const idType = wide_ ? "Int64" : "Int32";

        const JobPlane& plane = *context.plane;
        const std::string proj = ProjString(plane.OnDatum(), plane.Which(), context.PlaneMetres());
        const std::optional<int> epsg = EpsgCode(plane.OnDatum(), plane.Which());
        const double meridian = PlaneParams(plane.OnDatum(), plane.Which()).centralMeridian;
        std::string projCodes;
        // The string is stored as its character codes in a UInt8 array, so "+p" would become "43
        // 112". One code per character keeps the count equal to proj.size(), which the tag states
        // as its number of tuples.
        for (const char c : proj) projCodes += (projCodes.empty() ? "" : " ") + std::to_string(static_cast<int>(c));

        std::string codes, codeArrays;
        // Relies on the codes running without a gap from SURFACE to HOLE, as do the edge loops in
        // Finish.
        for (int code = SURFACE; code <= HOLE; ++code) {
            codes += std::string(code == SURFACE ? "" : ", ") + std::to_string(code) + " " + BoundaryName(code);
            codeArrays += FieldArray("Int32", BoundaryName(code), 1, std::to_string(code));
        }

        std::string xml =
            "<?xml version=\"1.0\"?>\n"
            "<!-- The surface of a meshjoin job, written by " + context.producer +
            ".\n" +
            (context.PlaneMetres()
                 ? "     Points: " + CoordinatesNote(context) + ".\n"
                 : "     Points: easting and northing in km relative to the reference point, elevation in km.\n"
                   "     Add reference_point_km for coordinates in the plane " + proj +
                       (epsg ? " (EPSG:" + std::to_string(*epsg) + ")" : std::string()) + ", datum " +
                       std::string(DatumName(plane.OnDatum())) + "\n") +
            "     Cells: the quadrilaterals, then the boundary edges as lines, the surface on their left.\n"
            "     Cell data boundary: " + codes + ". -->\n"
            "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
            "  <UnstructuredGrid>\n"
            "    <FieldData>\n" +
            FieldArray("Int64", "reference_mesh", 1, context.job->refmesh) +
            (context.PlaneMetres() ? CoordinatesField(context)
                                 : FieldArray("Float64", "reference_point_km", 2,
                                              ShortestText(plane.Origin().x()) + " " + ShortestText(plane.Origin().y()))) +
            FieldArray("Float64", "central_meridian", 1, ShortestText(meridian)) +
            (epsg ? FieldArray("Int32", "epsg", 1, std::to_string(*epsg)) : std::string()) +
            "      <DataArray type=\"UInt8\" Name=\"proj\" NumberOfTuples=\"" + std::to_string(proj.size()) +
            "\" format=\"ascii\">" + projCodes + "</DataArray>\n" +
            codeArrays +
            "    </FieldData>\n"
            "    <Piece NumberOfPoints=\"" + std::to_string(n) + "\" NumberOfCells=\"" + std::to_string(cells) + "\">\n"
            "      <PointData Scalars=\"elevation\">\n"
            "        " + appended("Float64", "elevation", ELEVATION) +
            "        " + appended("Int64", "point", POINT) +
            (context.filled ? "        " + appended("UInt8", "filled", FILLED) : std::string()) +
            "      </PointData>\n"
            "      <CellData>\n"
            "        " + appended("Int64", "quadrilateral", QUADRILATERAL) +
            "        " + appended("Int64", "grid_x", GRID_X) +
            "        " + appended("Int64", "grid_y", GRID_Y) +
            "        " + appended("Int32", "boundary", BOUNDARY) +
            "      </CellData>\n"
            "      <Points>\n"
            "        " + appended("Float64", "Points", POINTS, 3) +
            "      </Points>\n"
            "      <Cells>\n"
            "        " + appended(idType, "connectivity", CONNECTIVITY) +
            "        " + appended(idType, "offsets", OFFSETS) +
            "        " + appended("UInt8", "types", TYPES) +
            "      </Cells>\n"
            "    </Piece>\n"
            "  </UnstructuredGrid>\n"
            "  <AppendedData encoding=\"raw\">\n"
            "   _";
        // The XML ends with the underscore that marks the start of raw appended data. Offsets
        // count from the byte after it, so nothing may be written between it and the first block
        // header.
        out_.Write(xml);
        BlockHeader(POINTS);
    }

    // Appends a batch to the open points block and its elevations to the spill file. A row's place
    // in the sequence becomes its point id, so rows must arrive in ascending number order without
    // gaps, over however many batches.
    void Points(const PointRow* rows, std::size_t count) override
    {
        // Both buffers are reserved for the whole batch, 24 bytes a row for three doubles and 8
        // for the elevation. The Put calls return the advanced pointer, and Commit takes the final
        // one.
        char* p = out_.Reserve(24 * count);
        char* e = elevation_.Reserve(8 * count);
        for (std::size_t i = 0; i < count; ++i) {
            const PointRow& row = rows[i];
            const double value = row.value.Value();
            p = PutLE64(p, row.x.Value());
            p = PutLE64(p, row.y.Value());
            p = PutLE64(p, context_.Z(value));  // 0.1 m to km (or m)
            // The elevation array is in metres whatever unit the points use: a value of 1234 is
            // written as 123.4.
            e = PutLE64(e, value / 10.0);     // 0.1 m to m
        }
        out_.Commit(p);
        elevation_.Commit(e);
        pointsSeen_ += count;
    }

    // Writes the blocks after the points in the order of the enum. Each header must be followed by
    // exactly the number of bytes Start counted for it, or every later offset is wrong.
    void Finish() override
    {
        // The point total is already in the XML and in the offsets, so a row too few or too many
        // would shift all the blocks that follow.
        if (pointsSeen_ != static_cast<std::uint64_t>(context_.points))
            throw std::logic_error("the .vtu writer was not fed the job's points");
        const SurfaceQuads& surface = *context_.surface;
        const std::int64_t n = context_.points, q = context_.quads, e = surface.EdgeTotal();
        // The edges group by group, each batch handed to f.
        const auto forEachEdge = [&surface](const auto& f) {
            // Every array with a value per edge walks the groups in this order, so the same
            // position in each array means the same edge.
            for (int code = NORTH; code <= HOLE; ++code)
                surface.ForEachEdge(code, [&](const BoundaryEdge* edges, std::size_t count) { f(code, edges, count); });
        };

        BlockHeader(CONNECTIVITY);
        surface.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) {
            // Corners are numbered from 1 and VTK counts points from 0, so corner 1 becomes id 0.
            Sequence(static_cast<std::int64_t>(count), 4,
                     [quads](std::int64_t k, int c) { return quads[k].corner[c] - 1; });
        });
        forEachEdge([this](int, const BoundaryEdge* edges, std::size_t count) {
            // From comes before to, which keeps the direction of the edge and so the surface on
            // its left.
            Sequence(static_cast<std::int64_t>(count), 2,
                     [edges](std::int64_t k, int c) { return (c == 0 ? edges[k].from : edges[k].to) - 1; });
        });
        BlockHeader(ELEVATION);
        elevation_.CopyTo(out_);
        BlockHeader(POINT);
        // The point at position 0 gets number 1, the numbering the corners of the quadrilaterals
        // use.
        Int64s(n, [](std::int64_t i) { return i + 1; });
        BlockHeader(OFFSETS);
        // An offset is the position in the connectivity just past the cell's last id. With 2
        // quadrilaterals these are 4 and 8; the edges go on from there with 10, 12 and so on, and
        // the last one equals the total of ids.
        Sequence(q, 1, [](std::int64_t i, int) { return 4 * (i + 1); });
        Sequence(e, 1, [q](std::int64_t i, int) { return 4 * q + 2 * (i + 1); });
        BlockHeader(TYPES);
        Bytes(q, static_cast<char>(VTK_QUAD));
        Bytes(e, static_cast<char>(VTK_LINE));
        BlockHeader(QUADRILATERAL);
        Int64s(q, [](std::int64_t i) { return i + 1; });
        forEachEdge([this](int, const BoundaryEdge* edges, std::size_t count) {
            Int64s(static_cast<std::int64_t>(count), [edges](std::int64_t k) { return edges[k].quad; });
        });
        BlockHeader(GRID_X);
        // The quadrilaterals are walked again for each array, because the blocks lie one after
        // another and cannot be filled side by side.
        surface.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) {
            Int64s(static_cast<std::int64_t>(count), [quads](std::int64_t k) { return quads[k].gx; });
        });
        forEachEdge([this](int, const BoundaryEdge* edges, std::size_t count) {
            Int64s(static_cast<std::int64_t>(count), [edges](std::int64_t k) { return edges[k].gx; });
        });
        BlockHeader(GRID_Y);
        surface.ForEachQuad([this](const SurfaceQuad* quads, std::size_t count) {
            Int64s(static_cast<std::int64_t>(count), [quads](std::int64_t k) { return quads[k].gy; });
        });
        forEachEdge([this](int, const BoundaryEdge* edges, std::size_t count) {
            Int64s(static_cast<std::int64_t>(count), [edges](std::int64_t k) { return edges[k].gy; });
        });
        BlockHeader(BOUNDARY);
        Int32s(q, SURFACE);
        // Writes only counts, without visiting the edges, so the groups must follow the same order
        // as in forEachEdge.
        for (int code = NORTH; code <= HOLE; ++code) Int32s(surface.EdgeCount(code), code);
        if (const std::vector<bool>* filled = context_.filled) {
            BlockHeader(FILLED);
            // The flags are indexed by point number, so slot 0 is not read. A point beyond the end
            // of the vector counts as not filled and still gets its byte, which keeps the block at
            // n bytes.
            for (std::int64_t i = 1; i <= n; ++i) {
                char* p = out_.Reserve(1);
                *p = static_cast<std::size_t>(i) < filled->size() && (*filled)[static_cast<std::size_t>(i)] ? 1 : 0;
                out_.Commit(p + 1);
            }
        }
        out_.Write("\n  </AppendedData>\n</VTKFile>\n");
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    // The length of a block, as the UInt64 announced by header_type in the XML. Start must have
    // filled bytes_ first.
    void BlockHeader(Array a) { out_.Commit(PutLE64(out_.Reserve(8), bytes_[a])); }

    // count Int64 values value(0), value(1), ...
    template <typename F>
    void Int64s(std::int64_t count, F value)
    {
        // Works in runs so that the reserved buffer stays small for any count: 1200 values go out
        // as 512, 512 and 176. A count of 0 writes nothing. The function gets the index within the
        // whole call, not within the run.
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t run = std::min<std::int64_t>(count - i, 512);
            char* p = out_.Reserve(static_cast<std::size_t>(8 * run));
            for (std::int64_t k = 0; k < run; ++k) p = PutLE64(p, value(i + k));
            out_.Commit(p);
            i += run;
        }
    }

    // count bytes of value.
    void Bytes(std::int64_t count, char value)
    {
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t run = std::min<std::int64_t>(count - i, 4096);
            char* p = out_.Reserve(static_cast<std::size_t>(run));
            std::fill(p, p + run, value);
            out_.Commit(p + run);
            i += run;
        }
    }

    // count Int32 values, all value.
    void Int32s(std::int64_t count, std::int32_t value)
    {
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t run = std::min<std::int64_t>(count - i, 1024);
            char* p = out_.Reserve(static_cast<std::size_t>(4 * run));
            for (std::int64_t k = 0; k < run; ++k) p = PutLE32(p, static_cast<std::uint32_t>(value));
            out_.Commit(p);
            i += run;
        }
    }

    // count tuples of width point ids (Int32 or Int64) value(i, 0 .. width-1).
    template <typename F>
    void Sequence(std::int64_t count, int width, F value)
    {
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t run = std::min<std::int64_t>(count - i, 256);
            // Reserves for the wide case; with Int32 ids only half is used, and Commit takes just
            // the part up to p.
            char* p = out_.Reserve(static_cast<std::size_t>(8 * width * run));
            for (std::int64_t k = 0; k < run; ++k)
                for (int c = 0; c < width; ++c) {
                    const std::int64_t v = value(i + k, c);
                    // The narrowing loses nothing, because Start chose Int32 only when the largest
                    // id and the largest offset fit.
                    p = wide_ ? PutLE64(p, v) : PutLE32(p, static_cast<std::uint32_t>(v));
                }
            out_.Commit(p);
            i += run;
        }
    }

    // Held by reference and read in all three phases, so the context must outlive the writer.
    const ExportContext& context_;
    OutputFile out_;
    // Elevations in metres as little-endian doubles, in point order, ready to be copied unchanged
    // into their block.
    SpillFile elevation_;
    bool wide_ = false;  // point ids as Int64
    // Block sizes by Array value, zero until Start has run.
    std::uint64_t bytes_[ARRAYS] = {};
    // Rows received over all batches, compared with the job's total in Finish.
    std::uint64_t pointsSeen_ = 0;
};

}  // namespace

// The only way in from outside, since the class itself is local to this file. The context is not
// copied and must live as long as the returned writer.
std::unique_ptr<ExportWriter> MakeVtuWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<VtuWriter>(name, context);
}
