// meshjoin-plan: writes a meshjoin job from the headers of elevation mesh
// files, and checks a job file written by hand against them.
//
// Planning (meshjoin-plan [options] PATH...): every PATH is a mesh file (the
// legacy mesh text, a GML DEM XML file or a zip of them) or a folder of them.
// Each mesh's place comes from its header record's corners or its mesh code;
// the job lists the meshes rows from the south, each row west to east, in the
// smallest arrangement of meshes of their kind that holds them all, with
// comments for a person, and the settings the options give (region, step,
// nodata, plane).
//
// Checking (meshjoin-plan --check JOBFILE): reads the job as meshjoin does,
// then every mesh file's header, and names on standard error what the
// arrangement check finds (see arrangement.hpp: what meshjoin refuses, and
// what it allows but a person should see), mesh files whose headers cannot
// be read or are of another kind than the job's, and settings that make no
// sense for the job's meshes.
#pragma once

// Runs the whole program on argv and returns the exit status: 0 when the
// job was written (or the checked job holds no problem), 1 otherwise, with a
// refusal as one line on standard error. A refused plan writes nothing.
int RunPlan(int argc, char** argv);
