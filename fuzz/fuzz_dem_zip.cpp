// Fuzz target: the zip reader of GML DEM files, on a zip held in memory: as
// one mesh, and, for a zip of several meshes (a zip of per-mesh zips, a
// repacked zip), member by member as job lines name them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dem_check.hpp"
#include "readers/dem_zip.hpp"

namespace {

// The members read of a zip of several meshes, at most.
constexpr std::size_t MEMBERS_READ = 4;

void CheckSame(const DemHeader& h, const DemGrid& grid)
{
    if (h.kind != grid.kind || h.code != grid.code || h.datum != grid.datum || h.valued != grid.valued) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    DemGrid grid;
    try {
        ParseDemZip(bytes, "d.zip", grid);
        CheckDemGrid(grid);
        CheckDemNotes(grid, "d.zip");
        if (grid.kind->codeDigits == 8) std::abort();  // a zip's third-order files make one second-order grid
        // Every third row and fifth column, read alone, are those of the whole grid.
        std::vector<int> rows, cols;
        for (int r = 1; r < grid.kind->rows; r += 3) rows.push_back(r);
        for (int c = 2; c < grid.kind->cols; c += 5) cols.push_back(c);
        DemGrid picked;
        const CellPick pick{rows, cols};
        ParseDemZip(bytes, "d.zip", picked, &pick);
        if (picked.kind != grid.kind || picked.value.size() != rows.size() * cols.size()) std::abort();
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = 0; j < cols.size(); ++j) {
                const double a = picked.value[i * cols.size() + j];
                const double b = grid.value[std::size_t(rows[i]) * std::size_t(grid.kind->cols) + std::size_t(cols[j])];
                if (HasValue(a) != HasValue(b) || (HasValue(a) && a != b)) std::abort();
            }
        const DemHeader h = ParseDemZipHeader(bytes, "d.zip", true);
        if (h.kind != grid.kind || h.code != grid.code || h.datum != grid.datum || h.valued != grid.valued)
            std::abort();
    } catch (const JobError& e) {
        CheckDemRefusal(e, "d.zip");
    }
    std::vector<std::string> members;
    try {
        members = ParseZipMeshMembers(bytes, "d.zip");
    } catch (const JobError& e) {
        CheckDemRefusal(e, "d.zip");
    }
    // A zip of one mesh lists none, one of several at least two.
    if (members.size() == 1) std::abort();
    for (std::size_t k = 0; k < std::min(members.size(), MEMBERS_READ); ++k) {
        try {
            ParseDemZipMember(bytes, "d.zip", members[k], grid);
            CheckDemGrid(grid);
            CheckSame(ParseDemZipMemberHeader(bytes, "d.zip", members[k], true), grid);
        } catch (const JobError& e) {
            CheckDemRefusal(e, "d.zip(");
        }
    }
    return 0;
}
