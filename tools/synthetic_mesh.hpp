// Synthetic elevation mesh files and jobs, for the tests, the example job and
// the benchmarks. Every file is a complete mesh: a header record with the
// corners of its mesh code and 200 data records of 200 values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Pattern {
    Constant,  // every value the same
    Ramp,      // record number + column
    Hills,     // smooth hills, continuous across neighbouring meshes
    Noise,     // seeded pseudo-random values
};

struct MeshOptions {
    Pattern pattern = Pattern::Constant;
    int value = 257;         // the value of Constant
    std::uint32_t seed = 1;  // for Noise
    bool crlf = false;       // carriage return before every line feed
};

// Parses "constant", "ramp", "hills" or "noise"; false for anything else.
bool ParsePattern(const std::string& word, Pattern& pattern);

// The text of an elevation mesh file for the six-digit mesh code.
std::string SyntheticMesh(const std::string& code, const MeshOptions& options);

// A file name and position of one mesh of a generated job.
struct JobMesh {
    std::string file;
    std::string code;
    int m, n;
};

// Writes a job of cols x rows meshes whose south-west mesh is swcode into
// dir: the mesh files and job.txt, whose outputs are points.txt, quads.txt
// and counts.txt in dir. Returns the job file's path.
std::string WriteBlockJob(const std::string& dir, int cols, int rows, const std::string& swcode,
                          const MeshOptions& options);

// Writes dir/job.txt: the header and mesh lines meshLines, the reference
// swcode and the outputs points.txt, quads.txt and counts.txt in dir.
// Returns its path.
std::string FinishBlockJob(const std::string& dir, const std::string& meshLines, const std::string& swcode);
