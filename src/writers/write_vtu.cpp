// .vtu: a VTK XML UnstructuredGrid, little-endian, each array inline as
// base64 of its UInt64 length and its bytes (format="binary", see
// vtu_base64.hpp), which every VTK reader reads.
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
// Every array's size follows from the totals (points, quadrilaterals and
// boundary edges by group), and so does the length of its base64 text: every
// character has its place before the first point is known. The XML between
// the arrays is written first, then the points, the cells, the elevations
// and the arrays that follow from the numbering, each encoded at its place
// as it comes. Connectivity and offsets are Int32 while the point total and
// the connectivity's length allow, Int64 beyond.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/spill_file.hpp"
#include "writers/vtu_base64.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "base/file_io.hpp"

namespace {

constexpr unsigned char VTK_LINE = 3;
constexpr unsigned char VTK_QUAD = 9;

// The arrays, in the order they lie in the file.
enum Array {
    ELEVATION,
    POINT,
    FILLED,  // with a fill setting only
    QUADRILATERAL,
    GRID_X,
    GRID_Y,
    BOUNDARY,
    POINTS,
    CONNECTIVITY,
    OFFSETS,
    TYPES,
    ARRAYS
};

std::string FieldArray(const char* type, const char* name, int components, const std::string& values)
{
    std::string xml = std::string("      <DataArray type=\"") + type + "\" Name=\"" + name + "\"";
    if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
    return xml + " NumberOfTuples=\"1\" format=\"ascii\">" + values + "</DataArray>\n";
}

class VtuWriter : public PlacedWriter {
public:
    VtuWriter(const std::string& name, const ExportContext& context, const EdgeCounts& edges)
        : context_(context), edges_(edges), out_(name, OutputFile::Mode::Replace), file_(out_)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(context.points);
        const std::uint64_t q = static_cast<std::uint64_t>(context.quads);
        const std::uint64_t e = static_cast<std::uint64_t>(edges.Total());
        const std::uint64_t cells = q + e, ids = 4 * q + 2 * e;
        wide_ = context.points > INT32_MAX - 1 || ids > INT32_MAX;
        id_ = wide_ ? 8 : 4;
        const std::uint64_t bytes[ARRAYS] = {8 * n,     8 * n,     context.filled ? n : 0, 8 * cells,
                                             8 * cells, 8 * cells, 4 * cells,              24 * n,
                                             id_ * ids, id_ * cells, cells};
        std::copy(bytes, bytes + ARRAYS, bytes_);
        std::int64_t before = 0;
        for (int code = NORTH; code <= HOLE; ++code) {
            edgesBefore_[code - 1] = before;
            before += edges.group[code - 1];
        }
        Layout();
    }

    void Start() override
    {
        const std::int64_t n = context_.points, q = context_.quads, e = edges_.Total();
        for (const auto& [at, text] : texts_) file_.Write(at, text);
        for (int a = 0; a < ARRAYS; ++a)
            if (text_[a]) text_[a]->Write(0, VtuArrayHeader(bytes_[a]).data(), 8);
        // The arrays that follow from the numbering alone.
        Int64s(POINT, 0, n, [](std::int64_t i) { return i + 1; });
        Ids(OFFSETS, 0, q, [](std::int64_t i) { return 4 * (i + 1); });
        Ids(OFFSETS, q, e, [q](std::int64_t i) { return 4 * q + 2 * (i - q + 1); });  // i from q on
        Put(TYPES, 0, q + e, 1, [q](std::int64_t i, char* p) {
            *p = static_cast<char>(i < q ? VTK_QUAD : VTK_LINE);
            return p + 1;
        });
        Int64s(QUADRILATERAL, 0, q, [](std::int64_t i) { return i + 1; });
        Put(BOUNDARY, 0, q + e, 4, [&](std::int64_t i, char* p) {
            return PutLE32(p, static_cast<std::uint32_t>(i < q ? SURFACE : EdgeGroup(i - q)));
        });
        if (const std::vector<bool>* filled = context_.filled)
            Put(FILLED, 0, n, 1, [filled](std::int64_t i, char* p) {
                const std::size_t number = static_cast<std::size_t>(i + 1);
                *p = number < filled->size() && (*filled)[number] ? 1 : 0;
                return p + 1;
            });
        fed_.started = true;
    }

    void Points(const PlacedPoint* points, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t first = points[0].number - 1;
        Put(POINTS, first, static_cast<std::int64_t>(count), 24, [&](std::int64_t i, char* p) {
            const PlacedPoint& point = points[i - first];
            p = PutLE64(p, point.x);
            p = PutLE64(p, point.y);
            return PutLE64(p, point.z);
        });
        Put(ELEVATION, first, static_cast<std::int64_t>(count), 8,
            [&](std::int64_t i, char* p) { return PutLE64(p, points[i - first].metres); });
        fed_.points += static_cast<std::int64_t>(count);
    }

    void Quads(const SurfaceQuad* quads, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t first = quads[0].number - 1, k = static_cast<std::int64_t>(count);
        Put(CONNECTIVITY, first, k, 4 * id_, [&](std::int64_t i, char* p) {
            for (const std::int64_t corner : quads[i - first].corner)
                p = wide_ ? PutLE64(p, corner - 1) : PutLE32(p, static_cast<std::uint32_t>(corner - 1));
            return p;
        });
        Int64s(GRID_X, first, k, [&](std::int64_t i) { return quads[i - first].gx; });
        Int64s(GRID_Y, first, k, [&](std::int64_t i) { return quads[i - first].gy; });
        fed_.quads += k;
    }

    void Edges(int code, std::int64_t index, const BoundaryEdge* edges, std::size_t count) override
    {
        if (count == 0) return;
        const std::int64_t q = context_.quads, k = static_cast<std::int64_t>(count);
        const std::int64_t first = edgesBefore_[code - 1] + index;  // among the edges
        // An edge's two ids follow the quadrilaterals' four each.
        Put(CONNECTIVITY, 2 * q + first, k, 2 * id_, [&](std::int64_t i, char* p) {
            const BoundaryEdge& edge = edges[i - 2 * q - first];
            for (const std::int64_t point : {edge.from, edge.to})
                p = wide_ ? PutLE64(p, point - 1) : PutLE32(p, static_cast<std::uint32_t>(point - 1));
            return p;
        });
        Int64s(QUADRILATERAL, q + first, k, [&](std::int64_t i) { return edges[i - q - first].quad; });
        Int64s(GRID_X, q + first, k, [&](std::int64_t i) { return edges[i - q - first].gx; });
        Int64s(GRID_Y, q + first, k, [&](std::int64_t i) { return edges[i - q - first].gy; });
        fed_.edges[code - 1] += k;
    }

    void Finish() override
    {
        fed_.CheckWhole(context_, edges_, ".vtu");
        for (const auto& text : text_)
            if (text && !text->Complete()) throw std::logic_error("the .vtu writer left part of an array unwritten");
        file_.Close(size_);
    }

    OutputFile& Output() override { return out_; }
    void Cancel() override { file_.Cancel(); }

private:
    // The group of the i-th edge (from 0) in the order of the cells.
    int EdgeGroup(std::int64_t i) const
    {
        int code = NORTH;
        while (code < HOLE && i >= edgesBefore_[code]) ++code;
        return code;
    }

    // count values of width bytes of array a, from entry first on, value i
    // written by put(i, p), which returns the end; after the array's 8-byte
    // length.
    template <typename F>
    void Put(Array a, std::int64_t first, std::int64_t count, std::uint64_t width, F put)
    {
        PutPlaced(*text_[a], 8, first, count, width, put);
    }
    template <typename F>
    void Int64s(Array a, std::int64_t first, std::int64_t count, F value)
    {
        Put(a, first, count, 8, [&value](std::int64_t i, char* p) { return PutLE64(p, value(i)); });
    }
    template <typename F>
    void Ids(Array a, std::int64_t first, std::int64_t count, F value)
    {
        Put(a, first, count, id_, [&](std::int64_t i, char* p) {
            const std::int64_t v = value(i);
            return wide_ ? PutLE64(p, v) : PutLE32(p, static_cast<std::uint32_t>(v));
        });
    }

    // The XML around the arrays, each piece at its place (texts_), every
    // array's text placed between (text_), and the file's size.
    void Layout()
    {
        const ExportContext& context = context_;
        const std::uint64_t n = static_cast<std::uint64_t>(context.points);
        const std::uint64_t cells = static_cast<std::uint64_t>(context.quads + edges_.Total());
        std::string xml;
        std::uint64_t at = 0;
        // An array's element, its base64 text between its tags.
        const auto inlined = [&](const char* type, const char* arrayName, Array a, int components = 1) {
            xml += std::string("        <DataArray type=\"") + type + "\" Name=\"" + arrayName + "\"";
            if (components > 1) xml += " NumberOfComponents=\"" + std::to_string(components) + "\"";
            xml += " format=\"binary\">";
            texts_.emplace_back(at, xml);
            at += xml.size();
            text_[a] = std::make_unique<PlacedBase64>(file_, at, 8 + bytes_[a]);
            at += Base64Length(8 + bytes_[a]);
            xml = "</DataArray>\n";
        };
        const char* const idType = wide_ ? "Int64" : "Int32";

        const JobPlane& plane = *context.plane;
        const std::string proj = ProjString(plane.OnDatum(), plane.Which(), context.PlaneMetres());
        const std::optional<int> epsg = EpsgCode(plane.OnDatum(), plane.Which());
        const double meridian = PlaneParams(plane.OnDatum(), plane.Which()).centralMeridian;
        std::string projCodes;
        for (const char c : proj) projCodes += (projCodes.empty() ? "" : " ") + std::to_string(static_cast<int>(c));

        std::string codes, codeArrays;
        for (int code = SURFACE; code <= HOLE; ++code) {
            codes += std::string(code == SURFACE ? "" : ", ") + std::to_string(code) + " " + BoundaryName(code);
            codeArrays += FieldArray("Int32", BoundaryName(code), 1, std::to_string(code));
        }

        xml =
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
            FieldArray("Int64", "reference_mesh", 1, context.resolved.referenceMesh) +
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
            "      <PointData Scalars=\"elevation\">\n";
        inlined("Float64", "elevation", ELEVATION);
        inlined("Int64", "point", POINT);
        if (context.filled) inlined("UInt8", "filled", FILLED);
        xml += "      </PointData>\n"
               "      <CellData>\n";
        inlined("Int64", "quadrilateral", QUADRILATERAL);
        inlined("Int64", "grid_x", GRID_X);
        inlined("Int64", "grid_y", GRID_Y);
        inlined("Int32", "boundary", BOUNDARY);
        xml += "      </CellData>\n"
               "      <Points>\n";
        inlined("Float64", "Points", POINTS, 3);
        xml += "      </Points>\n"
               "      <Cells>\n";
        inlined(idType, "connectivity", CONNECTIVITY);
        inlined(idType, "offsets", OFFSETS);
        inlined("UInt8", "types", TYPES);
        xml += "      </Cells>\n"
               "    </Piece>\n"
               "  </UnstructuredGrid>\n"
               "</VTKFile>\n";
        texts_.emplace_back(at, xml);
        size_ = at + xml.size();
    }

    const ExportContext& context_;
    const EdgeCounts edges_;
    std::int64_t edgesBefore_[BOUNDARY_GROUPS] = {};  // edges of the groups before each
    OutputFile out_;
    PlacedFile file_;
    bool wide_ = false;  // point ids as Int64
    std::uint64_t id_ = 4;
    std::uint64_t bytes_[ARRAYS] = {};  // each array's bytes, its length aside
    std::unique_ptr<PlacedBase64> text_[ARRAYS];  // each array's text (none for filled without fill)
    std::vector<std::pair<std::uint64_t, std::string>> texts_;  // the XML, piece by piece, at its places
    std::uint64_t size_ = 0;
    PlacedFeed fed_;
};

}  // namespace

std::unique_ptr<PlacedWriter> MakePlacedVtuWriter(const std::string& name, const ExportContext& context,
                                                  const EdgeCounts& edges)
{
    return std::make_unique<VtuWriter>(name, context, edges);
}
