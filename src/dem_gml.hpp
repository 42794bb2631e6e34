// (placeholder until the GML reader lands)
#pragma once
#include <string>
#include <string_view>
#include "grid.hpp"
enum class MeshFormat { Legacy, GmlXml, Zip };
MeshFormat IdentifyMesh(std::string_view firstBytes);
void ReadDem(const std::string& path, DemGrid& grid);
struct DemHeader {
    // Compared by address with the KIND_ objects, so it must point at one, not at a copy.
    const GridKind* kind = nullptr;
    Datum datum = Datum::JGD2011;
    std::string code;
    // -1 means not counted, while 0 is a real count.
    std::int64_t valued = -1;
};
DemHeader ReadDemHeader(const std::string& path, bool countValued);
