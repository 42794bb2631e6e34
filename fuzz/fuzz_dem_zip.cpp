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
#include "dem_zip.hpp"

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
        if (grid.kind == &KIND_DEM5) std::abort();  // a zip's 5 m files make one second-order grid
        CheckSame(ParseDemZipHeader(bytes, "d.zip", true), grid);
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
