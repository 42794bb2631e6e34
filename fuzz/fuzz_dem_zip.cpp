// Fuzz target: the zip reader of GML DEM files, on a zip held in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dem_check.hpp"
#include "dem_zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DemGrid grid;
    try {
        ParseDemZip(bytes, "d.zip", grid);
        CheckDemGrid(grid);
        CheckDemNotes(grid, "d.zip");
        if (grid.kind == &KIND_DEM5) std::abort();  // a zip's 5 m files make one second-order grid
        const DemHeader h = ParseDemZipHeader(bytes, "d.zip", true);
        if (h.kind != grid.kind || h.code != grid.code || h.datum != grid.datum || h.valued != grid.valued)
            std::abort();
    } catch (const JobError& e) {
        CheckDemRefusal(e, "d.zip");
    }
    return 0;
}
