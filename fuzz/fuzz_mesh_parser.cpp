// Fuzz target: the elevation mesh file's header and data records.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/job_error.hpp"
#include "readers/mesh_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const MeshGrid mesh = ParseMesh(text, "m.mesh");
        // An accepted mesh is complete and holds only finite numbers.
        if (mesh.altivalue.size() != static_cast<std::size_t>(DATAVAL) * DATAVAL) std::abort();
        for (double v : mesh.altivalue)
            if (!std::isfinite(v)) std::abort();
    } catch (const JobError& e) {
        const std::string message = e.what();
        if (message.rfind("m.mesh:", 0) != 0 || message.find('\n') != std::string::npos) std::abort();
    }
    return 0;
}
