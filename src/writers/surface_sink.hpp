// What a surface writer (.vtu, .msh, .png, .tif, .stl) is given and how it is
// fed: the job's context (ExportContext), the points as the points file's
// text reads them (Number, PointRow, PlacedPoint), ExportWriter, fed a
// finished job's points in file order in batches and its checked
// quadrilaterals (SurfaceQuads), and PlacedWriter, fed during the run at
// places (points in any order, from several threads); and each writer's
// factory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "job/job.hpp"
#include "geodesy/plane.hpp"
#include "model/surface.hpp"

// Powers of ten that are exact doubles.
inline constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A number of the points file as read, and its text (valid while the rows
// are handed over; empty for numbers handed over by the run itself). A plain decimal ([-]digits[.digits], at most 15 digits)
// keeps its digits: digits and 10^scale are exact doubles, so one division
// gives the double nearest to the decimal, as a full conversion would, and
// its text is the exact decimal of that double's reading. Any other form is
// converted when read.
struct Number {
    std::string_view text;
    std::uint64_t digits = 0;
    int scale = 0;
    bool negative = false;
    bool plain = false;
    double converted = 0;  // when not plain

    double Value() const
    {
        if (!plain) return converted;
        const double v = static_cast<double>(digits) / EXACT_POWERS_OF_TEN[scale];
        return negative ? -v : v;
    }
};

// The number that code (of ToFixed6) stands for, as ReadPoints reads the
// text ToFixed6 wrote with it; its text is not kept.
inline Number NumberOfCode(std::uint64_t code)
{
    Number number;
    if ((code >> 62 & 1) != 0) {
        std::memcpy(&number.converted, &code, sizeof code);
        return number;
    }
    number.plain = true;
    number.digits = code >> 1;
    number.scale = 6;
    number.negative = (code & 1) != 0;
    return number;
}

// One line of the points file: number, easting and northing (km, relative to
// the reference point; with coordinates plane m in the plane) and the
// elevation value as written (units of 0.1 m).
struct PointRow {
    std::int64_t number;
    Number x, y, value;
};

// The row of point number whose three codes (x, y, elevation) are at codes.
inline PointRow RowOfCodes(std::int64_t number, const std::uint64_t* codes)
{
    return {number, NumberOfCode(codes[0]), NumberOfCode(codes[1]), NumberOfCode(codes[2])};
}

class SurfaceQuads;
class RunMeshPoints;

// A mesh of the job's table as the lattice places it: its arrangement
// position, and whether it is the first of the table there (the surface
// there; a later one's points are not drawn).
struct MeshSlot {
    int m = 0, n = 0;
    bool first = true;
};
// The job's table of meshes in table order, as slots.
std::vector<MeshSlot> MeshSlots(const Job& job);

// What the writers are told of the job, resolved from its settings once
// (ResolveSurface, surface_writers.hpp): the units and plane of the points, the reference mesh,
// the lattice's step, the arrangement and its table of meshes. The .vtu,
// .msh, .png, .tif, .stl and .obj writers read nothing else of the job.
struct ResolvedSurface {
    // The points' x and y as the points file holds them: km from the
    // reference point, or with coordinates plane metres in the plane,
    // absolute. z in .vtu, .msh and the volume follows them (km or m).
    bool planeMetres = false;
    bool volume = false;          // with a volume setting: .vtu and .msh are the volume
    std::string referenceMesh;    // the reference mesh code, as the job gives it
    std::int64_t step = 1;        // the lattice keeps every step-th cell
    int maxm = 0, maxn = 0;       // the arrangement's columns and rows of positions
    std::vector<MeshSlot> meshes;  // the job's table
    // With a volume setting: the layers under the surface (write_volume.hpp),
    // a flat bottom in metres and each layer ratio times as thick as the one
    // above; the setting's line and text, for refusals.
    struct Layers {
        long line = 0;
        double bottom = 0;
        int count = 0;
        double ratio = 1;
        std::string text;
    } layers;
    // With a tin setting (line 0 without): the adaptive surface's largest
    // vertical error and smallest angle (write_tin.hpp).
    struct Tin {
        long line = 0;
        double error = 0;
        double angle = 0;
    } tin;
};

// What every writer knows before the first point: the surface, resolved,
// its plane, the totals of the counts file and the quadrilaterals, read and
// checked.
struct ExportContext {
    // The job, for the passes that read its text outputs; the writers read
    // resolved.
    const Job* job = nullptr;
    ResolvedSurface resolved;
    std::string jobName;        // the job file as given
    const JobPlane* plane = nullptr;  // the plane of the points and its datum
    std::int64_t points = 0;    // the point total
    std::int64_t quads = 0;     // the quadrilateral total
    const SurfaceQuads* surface = nullptr;  // the quadrilaterals and the boundary
    const SurfaceLayout* layout = nullptr;  // the kept cells of the job's surface
    Mas originSouth = 0, originWest = 0;     // the south-west corner of arrangement position (1, 1)
    double nodata = -9999;      // the elevation value that marks no data
    int size = 2048;            // the longest side of a picture, pixels
    std::string producer;       // the program and version a file names as its writer
    bool enlarge = false;       // a smaller picture is enlarged to size (--size given)
    // The points' x and y in metres in the plane (ResolvedSurface).
    bool PlaneMetres() const { return resolved.planeMetres; }
    // Metres in one unit of x and y.
    double XyMetres() const { return PlaneMetres() ? 1.0 : 1000.0; }
    // An elevation value (0.1 m) in the unit of x and y: divided by 10^4
    // for km, by 10 for m.
    double Z(double value) const { return value / EXACT_POWERS_OF_TEN[PlaneMetres() ? 1 : 4]; }
    // With a fill setting: which points (by number, from 1) are filled cells;
    // the .vtu and .msh writers then add a point array "filled".
    const std::vector<bool>* filled = nullptr;
    // Which kept cells of each mesh (table order) got a point, numbered over
    // the job: where given, the raster outputs (.tif, .png) place every
    // point by it (PointLattice), lone points included.
    const std::vector<MeshPoints>* meshPoints = nullptr;
    // Where given instead: the meshes' points as the run numbers them, for
    // the raster outputs written as the run goes.
    const RunMeshPoints* numberedMeshes = nullptr;
    // Where no meshPoints are given: reads them from the meshes, for the
    // raster outputs of a surface whose quadrilaterals do not place every
    // point; none where the meshes are not at hand.
    std::function<std::vector<MeshPoints>()> readMeshPoints;
};

// With coordinates plane, what the points of an output are, for its
// comments: "easting and northing in m in the plane +proj=... (EPSG:N),
// datum D, elevation in m".
std::string CoordinatesNote(const ExportContext& context);
// With coordinates plane, the .msh section that says what the coordinates
// are ("$Comments", the note, "$EndComments", a line each); empty without
// it. Readers skip sections they do not know.
std::string MshComments(const ExportContext& context);
// The field data array of a .vtu (six blanks in front) that names the
// coordinates with coordinates plane: "coordinates", the text "plane m" as
// character codes; empty without the setting.
std::string CoordinatesField(const ExportContext& context);

// An output being written. It is opened by its maker (under a temporary
// name, see OutputFile::Mode::Replace), started once the quadrilaterals are
// read and checked (ExportContext::surface), fed the points in order,
// completed by Finish and put in place with the others
// (OutputFile::InstallTogether). Dropped before that, it leaves nothing
// behind. Finish may run on a thread of its own, beside other writers'.
class ExportWriter {
public:
    virtual ~ExportWriter() = default;

    // Before the first point, on the thread that feeds the writer.
    virtual void Start() {}
    virtual void Points(const PointRow* rows, std::size_t count) = 0;
    // After the last point: writes the rest and closes; a failure throws
    // JobError.
    virtual void Finish() = 0;
    // The finished output, to be put in place with the others.
    virtual OutputFile& Output() = 0;
};

// A writer fed during the run: the points in number order as ExportWriter
// is, from one thread, and beside them, from another, the quadrilaterals as
// the run makes them (Quads, in order); the .stl. Finish comes after both.
class QuadFedWriter : public ExportWriter {
public:
    // A run of quadrilaterals; may wait while the points it needs are
    // behind.
    virtual void Quads(const QuadRun& run) = 0;
    // The file will not be completed (a failure elsewhere): a Quads waiting
    // returns, and later ones do nothing. From any thread.
    virtual void Cancel() = 0;
};

// The boundary edges of a surface: how many there are in each group (NORTH
// to HOLE, at [code - 1]).
struct EdgeCounts {
    std::int64_t group[5] = {};
    std::int64_t Total() const { return group[0] + group[1] + group[2] + group[3] + group[4]; }
};

struct SurfaceQuad;
struct BoundaryEdge;

// A point as the .vtu and .msh hold it: x and y as the points file's
// numbers read, z the elevation in the unit of x and y
// (ExportContext::Z), and the elevation in metres (the value / 10).
struct PlacedPoint {
    std::int64_t number;
    double x, y, z, metres;
};
// The point of row, as context's outputs hold it.
inline PlacedPoint PlacedOf(const PointRow& row, const ExportContext& context)
{
    const double value = row.value.Value();
    return {row.number, row.x.Value(), row.y.Value(), context.Z(value), value / 10.0};
}

// An output whose layout follows from the totals alone (the context's point
// and quadrilateral totals and the edges): every part has its place in the
// file before it is written, so the parts may come in any order, as the run
// makes them. Started once, then fed every point, quadrilateral and edge
// exactly once; Finish checks that and closes the file. Dropped before that,
// it leaves nothing behind.
class PlacedWriter {
public:
    virtual ~PlacedWriter() = default;

    // Writes every part that follows from the totals. May run on a thread
    // of its own while the other parts are fed.
    virtual void Start() = 0;
    // count points from points[0].number on; from any thread.
    virtual void Points(const PlacedPoint* points, std::size_t count) = 0;
    // count quadrilaterals numbered from quads[0].number on; one thread.
    virtual void Quads(const SurfaceQuad* quads, std::size_t count) = 0;
    // count edges of group code from its index-th on (from 0); one thread.
    virtual void Edges(int code, std::int64_t index, const BoundaryEdge* edges, std::size_t count) = 0;
    // After Start and every part: completes and closes the file; a failure
    // throws JobError.
    virtual void Finish() = 0;
    virtual OutputFile& Output() = 0;
    // The file will not be completed (a failure elsewhere): a Start running
    // meanwhile ends early. From any thread.
    virtual void Cancel() = 0;
};

// What a placed writer has been fed (points from any thread), for Finish to
// check against the totals: every part exactly once.
struct PlacedFeed {
    bool started = false;
    std::atomic<std::int64_t> points{0};
    std::int64_t quads = 0;
    std::int64_t edges[5] = {};

    // Throws std::logic_error naming what (".vtu") unless the whole surface
    // of context and edges was fed.
    void CheckWhole(const ExportContext& context, const EdgeCounts& counts, const char* what) const
    {
        bool whole = started && points == context.points && quads == context.quads;
        for (int g = 0; g < 5; ++g) whole = whole && edges[g] == counts.group[g];
        if (!whole) throw std::logic_error(std::string("the ") + what + " writer was not fed the whole surface");
    }
};

// The .vtu and .msh writers: context gives the totals and edges the edge
// counts; name is the output as the user named it.
std::unique_ptr<PlacedWriter> MakePlacedVtuWriter(const std::string& name, const ExportContext& context,
                                                  const EdgeCounts& edges);
std::unique_ptr<PlacedWriter> MakePlacedMshWriter(const std::string& name, const ExportContext& context,
                                                  const EdgeCounts& edges);

// The writers, by format. name is the output as the user named it.
std::unique_ptr<ExportWriter> MakeVtuWriter(const std::string& name, const ExportContext& context);
std::unique_ptr<ExportWriter> MakeMshWriter(const std::string& name, const ExportContext& context);
std::unique_ptr<ExportWriter> MakePngWriter(const std::string& name, const ExportContext& context);
std::unique_ptr<ExportWriter> MakeTiffWriter(const std::string& name, const ExportContext& context);

// The bytes of the values of a GeoTIFF of a lattice of width x height
// points: its image and its overviews (write_tiff.cpp), in whole tiles.
std::uint64_t TiffValueBytes(std::int64_t width, std::int64_t height);
// The most that TiffValueBytes may be: a classic TIFF addresses 4 GiB, less
// 64 MiB for its tags, its tiles' offsets and what deflate may add to
// values it cannot shrink.
constexpr std::uint64_t TIFF_MOST_BYTES = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 26);
std::unique_ptr<ExportWriter> MakeStlWriter(const std::string& name, const ExportContext& context);
// The .stl written as the run goes: its points kept in a file without a
// name at their places, each quadrilateral's triangles written once its
// corners are there.
std::unique_ptr<ExportWriter> MakeRunStlWriter(const std::string& name, const ExportContext& context);


// Shortest decimal text of v that reads back as the same double.
std::string ShortestText(double v);
