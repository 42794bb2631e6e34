/*
 * Tells a mesh file's format from its leading bytes.
 */
#include "dem_gml.hpp"
#include "job_error.hpp"
// Empty or one-byte input is fine: substr(0, 2) clamps, so "P" gives Legacy.
MeshFormat IdentifyMesh(std::string_view b) { return b.substr(0, 2) == "PK" ? MeshFormat::Zip : b.substr(0, 1) == "<" ? MeshFormat::GmlXml : MeshFormat::Legacy; }
void ReadDem(const std::string& path, DemGrid&) { throw JobError("not yet: " + path); }
DemHeader ReadDemHeader(const std::string& path, bool) { throw JobError("not yet: " + path); }
