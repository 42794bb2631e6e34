// Binary STL: the surface as triangles for CFD meshers, in metres.
//
// An 80-byte header, the triangle count (UInt32), then per triangle its
// normal and three vertices (Float32 x, y, z each) and an attribute of 0
// (UInt16), all little-endian. Each quadrilateral that is the surface at its
// grid position (the first there) becomes two triangles split along its
// north-west to south-east diagonal, north-west, south-west, south-east and
// north-west, south-east, north-east: counter-clockwise seen from above, so
// the normals point up. x and y are the points file's easting and northing
// times 1000 (metres relative to the reference point), or with coordinates
// plane as they are (metres in the plane, absolute: Float32 keeps them to
// 0.25-0.5 m, as the header says), z the elevation in metres (the value in
// 0.1 m divided by ten).
//
// The points' coordinates wait in memory (12 bytes a point) until the
// quadrilaterals are written.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/job_error.hpp"
#include "geodesy/plane.hpp"
#include "base/progress.hpp"
#include "base/spill_file.hpp"
#include "model/surface_quads.hpp"
#include "writers/surface_sink.hpp"
#include "writers/write_tin.hpp"

namespace {

char* PutFloat(char* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return PutLE32(p, bits);
}

class StlWriter : public ExportWriter {
public:
    StlWriter(const std::string& name, const ExportContext& context)
        : context_(context), out_(name, OutputFile::Mode::Replace)
    {
    }

    // The points come in order, 1 first: kept as they come.
    void Points(const PointRow* rows, std::size_t count) override
    {
        for (std::size_t i = 0; i < count; ++i) {
            xyz_.push_back(static_cast<float>(rows[i].x.Value() * unit_));
            xyz_.push_back(static_cast<float>(rows[i].y.Value() * unit_));
            xyz_.push_back(static_cast<float>(rows[i].value.Value() / 10));
        }
    }

    void Finish() override
    {
        const SurfaceQuads& surface = *context_.surface;
        std::uint64_t quads = 0;
        surface.ForEachQuad([&](const SurfaceQuad* q, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) quads += q[i].first ? 1 : 0;
        });
        if (2 * quads > UINT32_MAX) throw JobError(out_.name() + ": more triangles than a binary STL can count");
        StlHeader(out_, context_);
        char count[4];
        PutLE32(count, static_cast<std::uint32_t>(2 * quads));
        out_.Write(std::string_view(count, sizeof count));
        ProgressExpect(static_cast<std::int64_t>(quads));  // progress counts the quadrilaterals
        surface.ForEachQuad([&](const SurfaceQuad* q, std::size_t n) {
            std::int64_t written = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (!q[i].first) continue;
                const std::int64_t nw = q[i].corner[0], sw = q[i].corner[1], se = q[i].corner[2], ne = q[i].corner[3];
                Triangle(nw, sw, se);
                Triangle(nw, se, ne);
                ++written;
            }
            ProgressAdvance(written);
        });
        out_.Close();
    }

    OutputFile& Output() override { return out_; }

private:
    const float* Vertex(std::int64_t point) const { return &xyz_[static_cast<std::size_t>(point - 1) * 3]; }

    void Triangle(std::int64_t a, std::int64_t b, std::int64_t c)
    {
        const float* v[3] = {Vertex(a), Vertex(b), Vertex(c)};
        StlTriangle(out_, v);
    }

    const ExportContext& context_;
    const double unit_ = context_.XyMetres();  // metres in one unit of x and y
    OutputFile out_;
    std::vector<float> xyz_;
};

}  // namespace

void StlHeader(OutputFile& out, const ExportContext& context)
{
    char header[80] = {};
    const std::optional<int> epsg = EpsgCode(context.plane->OnDatum(), context.plane->Which());
    const std::string text =
        (context.PlaneMetres() ? "meshjoin surface in m, x y in " +
                                     (epsg ? "EPSG:" + std::to_string(*epsg) : std::string("the plane")) +
                                     " (Float32: 0.5 m); "
                               : std::string("meshjoin surface, metres: x, y from the reference point, z elevation; ")) +
        context.producer;
    std::memcpy(header, text.data(), std::min(text.size(), sizeof header));
    out.Write(std::string_view(header, sizeof header));
}

void StlTriangle(OutputFile& out, const float* const (&v)[3])
{
    // The normal of the vertices as written.
    const double u[3] = {double{v[1][0]} - v[0][0], double{v[1][1]} - v[0][1], double{v[1][2]} - v[0][2]};
    const double w[3] = {double{v[2][0]} - v[0][0], double{v[2][1]} - v[0][1], double{v[2][2]} - v[0][2]};
    double normal[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    for (double& n : normal) n = length > 0 ? n / length : 0;
    char* p = out.Reserve(50);
    for (const double n : normal) p = PutFloat(p, static_cast<float>(n));
    for (const float* vertex : v)
        for (int k = 0; k < 3; ++k) p = PutFloat(p, vertex[k]);
    *p++ = 0;
    *p++ = 0;
    out.Commit(p);
}

std::unique_ptr<ExportWriter> MakeStlWriter(const std::string& name, const ExportContext& context)
{
    return std::make_unique<StlWriter>(name, context);
}
