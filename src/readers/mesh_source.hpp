// Mesh sources: what the mesh files of a job say of themselves before they are
// read whole (their format, kind, datum and where their mesh lies), and the
// job's kind, datum and arrangement that follow from them.
#pragma once

#include <string>
#include <vector>

#include "job/arrangement.hpp"
#include "readers/dem_file.hpp"
#include "readers/readers.hpp"
#include "model/grid.hpp"
#include "job/job.hpp"
#include "model/surface.hpp"

// Reads the start of the mesh file name, which may name a member of a zip
// (see SplitMeshName): ReadInputHeader without counting the cells. A FIFO or
// a device is not read here (its data would be gone when its turn comes): it
// is taken as a legacy mesh file whose corner is Unread. Throws JobError
// "Cannot open NAME" when the file cannot be read, the refusal of a file of
// no known format, and the readers' refusals.
MeshSource ReadMeshSource(const std::string& name);

// The kind and datum of a mesh source for messages: "10 m, JGD2011".
std::string Describe(const MeshSource& s);

// Whether meshes on data a and b make one job: one datum, or JGD2011 and
// JGD2024, which share their horizontal coordinates (JGD2024 keeps
// JGD2011's, on GRS80), so that their meshes meet exactly. JGD2000 moved
// positions by up to metres against JGD2011 and stays apart.
bool OneJobDatum(Datum a, Datum b);

// The meshes of a job as their files describe them.
struct JobMeshes {
    const GridKind* kind = &KIND_LEGACY;   // the kind of every mesh
    // The datum of every mesh; JGD2011 for meshes of JGD2011 and JGD2024
    // mixed (mixedDatums): the positions are JGD2011's, the heights on two
    // vertical data.
    Datum datum = Datum::Tokyo;
    bool mixedDatums = false;
    std::vector<MeshSource> sources;        // table order
    std::vector<StatedCorner> Corners() const;
};

// Reads the start of every mesh file of job. Meshes of another kind than
// the first, or of a datum that is not OneJobDatum with its, are refused at
// their job line, naming both.
JobMeshes ReadJobMeshes(const Job& job, const std::string& jobname);

// The south-west corner of arrangement position (1, 1) as the check found
// it, or, when no mesh states a corner, the reference mesh's.
ArrangementOrigin OriginOf(const ArrangementCheck& check, const Job& job);

// What a job's surface is, as its mesh files and settings make it: for the
// run, and for the programs that read its outputs.
struct JobSurface {
    JobMeshes meshes;
    SurfaceLayout layout;
    ArrangementOrigin origin;  // where the meshes place position (1, 1)
    // The check of the job's positions against the corners the files state;
    // its refusals are the run's to make (the export reads a finished job).
    ArrangementCheck arrangement;
};
// Reads the start of every mesh file of job (read from jobname), as the run
// does, checks the arrangement and lays out the surface. Throws what
// ReadJobMeshes throws.
JobSurface ReadJobSurface(const Job& job, const std::string& jobname);
