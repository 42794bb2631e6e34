// Mesh sources: the start of every mesh file of a job.
#include "readers/mesh_source.hpp"

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"

// Settles what surface a job describes from its mesh headers alone. ReadJobSurface runs the steps
// in order: ReadJobMeshes fixes the kind and datum, CheckArrangement compares the stated corners
// with the job's positions, and OriginOf gives the corner on which the layout is built. Each step
// needs the result of the one before.
MeshSource ReadMeshSource(const std::string& name) { return ReadInputHeader(name, name, false); }

std::string Describe(const MeshSource& s)
{
    return std::string(s.kind->name) + ", " + std::string(DatumName(s.datum));
}

bool OneJobDatum(Datum a, Datum b)
{
    const auto shared = [](Datum d) { return d == Datum::JGD2011 || d == Datum::JGD2024; };
    return a == b || (shared(a) && shared(b));
}

JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname)
{
    JobMeshes meshes;
    meshes.sources.reserve(job.minfo.size());
    for (const MapInfo& mesh : job.minfo) {
        MeshSource source = ReadMeshSource(mesh.dname);
        // The first mesh sets the kind and datum. Later ones are held against the first source's
        // datum, as meshes.datum may change below.
        if (meshes.sources.empty()) {
            meshes.kind = source.kind;
            meshes.datum = source.datum;
        } else if (source.kind != meshes.kind || !OneJobDatum(source.datum, meshes.sources.front().datum)) {
            throw JobError::Refusal(jobname, mesh.line,
                                    "expected a mesh of the job's kind (" + Describe(meshes.sources.front()) + ")",
                                    QuoteFound(mesh.dname) + " (" + Describe(source) + ")");
        } else if (source.datum != meshes.datum) {
            // JGD2024 followed by JGD2011 ends here as JGD2011, mixed; a third mesh on JGD2024
            // comes here again and changes nothing.
            meshes.datum = Datum::JGD2011;
            meshes.mixedDatums = true;
        }
        meshes.sources.push_back(std::move(source));
    }
    return meshes;
}

std::vector<StatedCorner> JobMeshes::Corners() const
{
    std::vector<StatedCorner> corners;
    corners.reserve(sources.size());
    for (const MeshSource& s : sources) corners.push_back(s.corner);
    return corners;
}

// Adding 0.5 before the cast rounds the reference position to the nearest milliarcsecond instead
// of cutting it down.
ArrangementOrigin OriginOf(const ArrangementCheck& check, const Job& job)
{
    if (check.origin) return *check.origin;
    // Nothing states a place: the reference mesh stands at (1, 1).
    return {static_cast<Mas>(job.lt * MAS_PER_DEGREE + 0.5), static_cast<Mas>(job.lg * MAS_PER_DEGREE + 0.5)};
}

JobSurface ReadJobSurface(const Job& job, const std::string& jobname)
{
    JobMeshes meshes = ReadJobMeshes(job, jobname);
    ArrangementCheck arrangement = CheckArrangement(job, jobname, *meshes.kind, meshes.Corners());
    const ArrangementOrigin origin = OriginOf(arrangement, job);
    SurfaceLayout layout(job, *meshes.kind, origin.south, origin.west);
    // Moved only now: the layout and origin were made from both.
    return {std::move(meshes), std::move(layout), origin, std::move(arrangement)};
}
