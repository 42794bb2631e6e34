// Mesh sources: the start of every mesh file of a job.
#include "mesh_source.hpp"

#include "file_io.hpp"
#include "job_error.hpp"
#include "mesh_file.hpp"

MeshSource ReadMeshSource(const std::string& name)
{
    MeshSource source;
    // The default members are the result here: legacy format and kind, Tokyo datum.
    if (!IsRegularFile(name)) return source;
    const std::string start = ReadMeshStart(name);
    source.format = IdentifyMesh(start);
    // A legacy file sets only its corner; kind and datum keep their defaults.
    if (source.format == MeshFormat::Legacy) {
        source.corner = StatedHeaderCorner(start, name);
        return source;
    }
    const DemHeader header = ReadDemHeader(name, false);
    source.kind = header.kind;
    source.datum = header.datum;
    source.corner.state = StatedCorner::State::Stated;
    source.corner.code = header.code;
    // The corner is computed from the mesh code alone: 533945 gives south 128400000 (35 deg 40')
    // and west 502650000 (139 deg 37'30").
    CodeSouthWest(header.code, source.corner.south, source.corner.west);
    return source;
}

std::string Describe(const MeshSource& s)
{
    return std::string(s.kind->name) + ", " + std::string(DatumName(s.datum));
}

JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname)
{
    JobMeshes meshes;
    meshes.sources.reserve(job.minfo.size());
    for (const MapInfo& mesh : job.minfo) {
        MeshSource source = ReadMeshSource(mesh.dname);
        // True only for the first mesh, as each source is stored after its check; a job without
        // meshes keeps the defaults. Kinds compare by address, so a bare 5 m file and a 5 m zip do
        // not mix.
        if (meshes.sources.empty()) {
            meshes.kind = source.kind;
            meshes.datum = source.datum;
        } else if (source.kind != meshes.kind || source.datum != meshes.datum) {
            throw JobError::Refusal(jobname, mesh.line,
                                    "expected a mesh of the job's kind (" + Describe(meshes.sources.front()) + ")",
                                    QuoteFound(mesh.dname) + " (" + Describe(source) + ")");
        }
        meshes.sources.push_back(std::move(source));
    }
    return meshes;
}

// Corners keep the order of job.minfo, so an index means the same mesh in both.
std::vector<StatedCorner> JobMeshes::Corners() const
{
    std::vector<StatedCorner> corners;
    corners.reserve(sources.size());
    for (const MeshSource& s : sources) corners.push_back(s.corner);
    return corners;
}

ArrangementOrigin OriginOf(const ArrangementCheck& check, const Job& job)
{
    // Without an origin, lt and lg become south and west, with 0.5 added to round to the nearest
    // unit: 35.5 degrees gives 127800000.
    if (check.origin) return *check.origin;
    // Nothing states a place: the reference mesh stands at (1, 1).
    return {static_cast<Mas>(job.lt * MAS_PER_DEGREE + 0.5), static_cast<Mas>(job.lg * MAS_PER_DEGREE + 0.5)};
}

JobSurface ReadJobSurface(const Job& job, const std::string& jobname)
{
    JobMeshes meshes = ReadJobMeshes(job, jobname);
    // The check and the layout must read meshes before the return moves it away.
    const ArrangementOrigin origin = OriginOf(CheckArrangement(job, jobname, *meshes.kind, meshes.Corners()), job);
    SurfaceLayout layout(job, *meshes.kind, origin.south, origin.west);
    return {std::move(meshes), std::move(layout), origin};
}
