// The export of a finished job's surface for other tools: the job and its
// meshes read as the run reads them, the run's text outputs read back, and
// every output written and put in place together. Never prints.
#pragma once

#include <string>
#include <vector>

#include "writers/surface_writers.hpp"

// What an export asks beside its job.
struct ExportRequest {
    std::string jobName;                 // the job file as given
    std::vector<SurfaceOutput> outputs;  // each with its format, in a folder that takes it
    int size = 2048;                     // the longest side of a picture, pixels
    bool enlarge = false;                // a smaller picture is enlarged to size
    double nodata = -9999;               // the elevation value that marks no data in a picture
    std::string producer;                // the program and version a file names as its writer
    const char* program = "meshjoin-export";  // names the program in refusals
};

// Reads the job request.jobName names, its meshes' headers and the run's
// three text outputs, and writes request.outputs from them, byte for byte as
// the run writes them from the same job's output settings. Everything that
// can be checked is checked before any output is touched; the outputs are
// written under temporary names and put in place together. A failure throws
// (a JobError with the message to show), leaving the outputs as they were.
void ExportJob(const ExportRequest& request);
