// (placeholder until the GML reader lands)
#pragma once
#include <string>
#include <string_view>
#include "grid.hpp"
enum class MeshFormat { Legacy, GmlXml, Zip };
MeshFormat IdentifyMesh(std::string_view firstBytes);
void ReadDem(const std::string& path, DemGrid& grid);
void ReadDemHeader(const std::string& path, DemGrid& grid);
