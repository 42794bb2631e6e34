// Fuzz target: the job description reader, on a comment-free text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "run/run.hpp"
#include "base/job_error.hpp"

// Parses the bytes as a job and aborts if an accepted job contradicts itself or a refusal is not a
// single line starting with the job's name; any other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const Job job = ReadJob(in, "job.txt");
        // Whatever is accepted is within the arrangement.
        for (const MapInfo& mesh : job.minfo) {
            if (!job.Occupied(mesh.m, mesh.n)) std::abort();
            // Where entries 0 and 2 share a position, both may find entry 0, but entry 0 must not
            // find 2.
            if (&job.MeshAt(mesh.m, mesh.n) > &mesh) std::abort();
        }
        if (static_cast<int>(job.minfo.size()) != job.totalinput) std::abort();
    } catch (const JobError& e) {
        const std::string message = e.what();
        // Searching back from 0 can match only at the start.
        if (message.rfind("job.txt:", 0) != 0 || message.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
