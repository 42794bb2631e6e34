// Mesh sources: what the mesh files of a job say of themselves before they are
// read whole (their format, kind, datum and where their mesh lies), and the
// job's kind, datum and arrangement that follow from them.
#pragma once

#include <string>
#include <vector>

#include "dem_gml.hpp"
#include "grid.hpp"
#include "job.hpp"

struct MeshSource {
    MeshFormat format = MeshFormat::Legacy;
    const GridKind* kind = &KIND_LEGACY;
    Datum datum = Datum::Tokyo;
    std::string code;      // GML DEM files: the mesh code they name
    bool placed = false;   // south and west are known
    Mas south = 0;         // the south-west corner the file states
    Mas west = 0;
};

// Reads the start of the mesh file name. A FIFO or a device is not read
// here (its data would be gone when its turn comes): it is taken as a
// legacy mesh file that states no place. Throws JobError "Cannot open NAME"
// when the file cannot be read, and the readers' refusals.
MeshSource ReadMeshSource(const std::string& name);

// The meshes of a job as their files describe them.
struct JobMeshes {
    const GridKind* kind = &KIND_LEGACY;   // the kind of every mesh
    Datum datum = Datum::Tokyo;             // the datum of every mesh
    std::vector<MeshSource> sources;        // table order
    Mas south = 0;                          // south-west corner of position (1, 1)
    Mas west = 0;
};

// Reads the start of every mesh file of job. Meshes of another kind or datum
// than the first are refused at their job line, naming both.
JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname);
