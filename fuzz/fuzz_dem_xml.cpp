// Fuzz target: the GML DEM XML reader. The first byte chooses the size of
// the pieces the document is handed over in (1 to 255 bytes, or 64 KiB for
// 0), so that tuples and tags are cut everywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "dem_check.hpp"
#include "readers/dem_gml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? 65536 : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t at = 0;
    const ByteSource source = [&](char* buffer, std::size_t room) {
        const std::size_t n = std::min({room, piece, text.size() - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return n;
    };
    DemGrid grid;
    try {
        ReadDemXml(source, "d.xml", grid);
        CheckDemGrid(grid);
        CheckDemNotes(grid, "d.xml");
        // The header read agrees with the whole read.
        const DemHeader h = ReadDemXmlHeader(TextSource(text), "d.xml", true);
        if (h.kind != grid.kind || h.code != grid.code || h.datum != grid.datum || h.valued != grid.valued ||
            h.note != (grid.notes.empty() ? "" : grid.notes.front()))
            std::abort();
    } catch (const JobError& e) {
        CheckDemRefusal(e, "d.xml");
    }
    return 0;
}
