// Mesh sources: the start of every mesh file of a job.
#include "mesh_source.hpp"

#include "file_io.hpp"
#include "job_error.hpp"
#include "mesh_file.hpp"

MeshSource ReadMeshSource(const std::string& name)
{
    MeshSource source;
    if (!IsRegularFile(name)) return source;
    const std::string start = ReadMeshStart(name);
    source.format = IdentifyMesh(start);
    if (source.format == MeshFormat::Legacy) {
        const std::optional<ArcSeconds> sw = HeaderMesh(ParseMeshHeader(start, name));
        if (sw) {
            source.placed = true;
            source.south = sw->lat * MAS_PER_SECOND;
            source.west = sw->lon * MAS_PER_SECOND;
        }
        return source;
    }
    DemGrid grid;
    ReadDemHeader(name, grid);
    source.kind = grid.kind;
    source.datum = grid.datum;
    source.code = grid.code;
    source.placed = true;
    source.south = grid.south;
    source.west = grid.west;
    return source;
}

namespace {

std::string Describe(const MeshSource& s)
{
    return std::string(s.kind->name) + ", " + std::string(DatumName(s.datum));
}

}  // namespace

JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname)
{
    JobMeshes meshes;
    meshes.sources.reserve(job.minfo.size());
    bool placed = false;
    for (const MapInfo& mesh : job.minfo) {
        MeshSource source = ReadMeshSource(mesh.dname);
        if (meshes.sources.empty()) {
            meshes.kind = source.kind;
            meshes.datum = source.datum;
        } else if (source.kind != meshes.kind || source.datum != meshes.datum) {
            throw JobError::Refusal(jobname, mesh.line,
                                    "expected a mesh of the job's kind (" + Describe(meshes.sources.front()) + ")",
                                    QuoteFound(mesh.dname) + " (" + Describe(source) + ")");
        }
        if (!placed && source.placed) {
            placed = true;
            meshes.south = source.south - (mesh.n - 1) * meshes.kind->MeshLat();
            meshes.west = source.west - (mesh.m - 1) * meshes.kind->MeshLon();
        }
        meshes.sources.push_back(std::move(source));
    }
    if (!placed) {
        // Nothing states a place: the reference mesh stands at (1, 1).
        meshes.south = static_cast<Mas>(job.lt * MAS_PER_DEGREE + 0.5);
        meshes.west = static_cast<Mas>(job.lg * MAS_PER_DEGREE + 0.5);
    }
    return meshes;
}
