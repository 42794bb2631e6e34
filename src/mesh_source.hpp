// Mesh sources: what the mesh files of a job say of themselves before they are
// read whole (their format, kind, datum and where their mesh lies), and the
// job's kind, datum and arrangement that follow from them.
#pragma once

#include <string>
#include <vector>

#include "arrangement.hpp"
#include "dem_file.hpp"
#include "grid.hpp"
#include "job.hpp"
#include "surface.hpp"

struct MeshSource {
    MeshFormat format = MeshFormat::Legacy;
    const GridKind* kind = &KIND_LEGACY;
    Datum datum = Datum::Tokyo;
    StatedCorner corner;   // where the file says its mesh lies
};

// Reads the start of the mesh file name. A FIFO or a device is not read
// here (its data would be gone when its turn comes): it is taken as a
// legacy mesh file whose corner is Unread. Throws JobError "Cannot open NAME"
// when the file cannot be read, and the readers' refusals.
MeshSource ReadMeshSource(const std::string& name);

// The kind and datum of a mesh source for messages: "10 m, JGD2011".
std::string Describe(const MeshSource& s);

// The meshes of a job as their files describe them.
struct JobMeshes {
    const GridKind* kind = &KIND_LEGACY;   // the kind of every mesh
    Datum datum = Datum::Tokyo;             // the datum of every mesh
    std::vector<MeshSource> sources;        // table order
    std::vector<StatedCorner> Corners() const;
};

// Reads the start of every mesh file of job. Meshes of another kind or datum
// than the first are refused at their job line, naming both.
JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname);

// The south-west corner of arrangement position (1, 1) as the check found
// it, or, when no mesh states a corner, the reference mesh's.
ArrangementOrigin OriginOf(const ArrangementCheck& check, const Job& job);

// What a finished job's surface is, as its mesh files and settings make it:
// for the programs that read meshjoin's outputs.
struct JobSurface {
    JobMeshes meshes;
    SurfaceLayout layout;
    ArrangementOrigin origin;  // where the meshes place position (1, 1)
};
// Reads the start of every mesh file of job (read from jobname), as meshjoin
// does, and lays out its surface. Throws what ReadJobMeshes throws.
JobSurface ReadJobSurface(const Job& job, const std::string& jobname);
