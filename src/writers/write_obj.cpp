// Wavefront OBJ: the surface for Blender, 3D printing and other mesh tools,
// a vertex a point and a face a quadrilateral.
//
// Comment lines (#) say what the numbers are; then "v X Y Z" a point, in
// number order, so that a vertex's index (OBJ counts from 1) is its point
// number; then "f NW SW SE NE" a quadrilateral, in number order, its corners
// north-west, south-west, south-east, north-east: counter-clockwise seen
// from above, so the faces' normals point up. Every quadrilateral is a face
// (a later mesh's at a grid position already taken too), as in the .vtu.
// x and y are the points file's (km from the reference point, or with
// coordinates plane m in the plane), z the elevation in the same unit
// (ExportContext::Z), each the shortest decimal that reads back as the
// double the .vtu holds. The vertices are written as the points come and
// the faces from the checked quadrilaterals: nothing is held.
#include <charconv>
#include <stdexcept>
#include <string>

#include "writers/output_formats.hpp"
#include "geodesy/plane.hpp"
#include "geodesy/projection.hpp"
#include "model/surface_quads.hpp"

namespace {

// Room for one number in its shortest form.
constexpr std::size_t NUMBER_CHARS = 32;

char* PutShortest(char* p, double v) { return std::to_chars(p, p + NUMBER_CHARS, v).ptr; }

class ObjWriter : public ExportWriter {
public:
    ObjWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    void Start() override
    {
        const JobPlane& plane = *context_.plane;
        out_.Write("# " + context_.producer + ": " + std::to_string(context_.points) + " vertices (the points), " +
                   std::to_string(context_.quads) + " faces (the quadrilaterals, counter-clockwise from above)\n");
        out_.Write(context_.PlaneMetres()
                       ? "# " + CoordinatesNote(context_) + "\n"
                       : "# x and y in km from the reference point in the plane " +
                             ProjString(plane.OnDatum(), plane.Which()) + ", z the elevation in km\n");
    }

    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            char* p = out_.Reserve(3 * NUMBER_CHARS + 8);
            *p++ = 'v';
            *p++ = ' ';
            p = PutShortest(p, rows[i].x.Value());
            *p++ = ' ';
            p = PutShortest(p, rows[i].y.Value());
            *p++ = ' ';
            p = PutShortest(p, context_.Z(rows[i].value.Value()));
            *p++ = '\n';
            out_.Commit(p);
        }
        pointsSeen_ += static_cast<std::int64_t>(count);
    }

    void Finish() override
    {
        if (pointsSeen_ != context_.points) throw std::logic_error("the .obj writer was not fed the job's points");
        context_.surface->ForEachQuad([&](const SurfaceQuad* quads, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) {
                char* p = out_.Reserve(4 * (INT_MAX_CHARS + 1) + 2);
                *p++ = 'f';
                for (const std::int64_t corner : quads[i].corner) {
                    *p++ = ' ';
                    p = PutInt(p, corner);
                }
                *p++ = '\n';
                out_.Commit(p);
            }
        });
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    const ExportContext& context_;
    OutputFile out_;
    std::int64_t pointsSeen_ = 0;
};

std::unique_ptr<ExportWriter> MakeObjWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<ObjWriter>(name, context);
}

}  // namespace

extern const OutputFormat OBJ_FORMAT = {
    "Wavefront OBJ",
    {"obj"},
    "Wavefront OBJ, a face a quadrilateral (Blender, 3D printing)",
    "Wavefront OBJ (Blender, 3D printing): a vertex a point, x and y\n"
    "as in the points file and z the elevation in their unit, then a\n"
    "face a quadrilateral, corners counter-clockwise from above",
    MakeObjWriter,          // make
    nullptr,                // placed (written during the run)
    nullptr,                // fed (in number order during the run)
    false,                  // marksFilled
    TinFormat::Obj,         // tin
    false,                  // needsTin
    false,                  // fromPointsAlone
    false,                  // oneTiff
};
