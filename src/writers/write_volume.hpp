// The volume under a surface, for a job with a volume setting: the drivers
// that write it as .msh and .vtu behind the surface sink (write_volume.cpp).
//
// One column of hexahedra stands under every quadrilateral, LAYERS high, its
// nodes on the vertical lines through the surface points: node (point P,
// boundary K), K 0 at the surface to LAYERS at the bottom, is number
// (P - 1) * (LAYERS + 1) + K + 1, and hexahedron (quadrilateral Q, layer K),
// K 0 at the top, number (Q - 1) * LAYERS + K + 1. The boundary faces follow,
// group by group, in the order of VOLUME_GROUPS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "writers/surface_sink.hpp"

class TinSurface;

// Groups of the volume, as the .msh's physical groups and the .vtu's cell
// data "group" give them: the walls under the surface's boundary edges keep
// the edges' codes (NORTH 1 ... HOLE 5, surface_quads.hpp), then the top and
// the bottom faces, then the hexahedra.
enum VolumeGroup : int { VOLUME_TOP = 6, VOLUME_BOTTOM = 7, VOLUME_GROUND = 8 };

// "north" ... "hole", "top", "bottom", "ground".
const char* VolumeGroupName(int code);

std::unique_ptr<ExportWriter> MakeVolumeMshWriter(const std::string& name, const ExportContext& context);
std::unique_ptr<ExportWriter> MakeVolumeVtuWriter(const std::string& name, const ExportContext& context);

// The refusal of a volume BOTTOM that leaves point (its elevation value in
// 0.1 m) no room for every layer: above, it stands above the bottom but too
// close to it; else it is not above it.
JobError VolumeBottomRefusal(const ExportContext& context, std::int64_t point, double value, bool above);

// What the .msh of every volume opens with, through the line that opens its
// block of nodes on volume 1: the physical groups (ground, then groups with
// faces), the entities.
std::string VolumeMshHead(const ExportContext& context, const std::vector<int>& groups, std::int64_t nodes);
// The .vtu's list of groups ("1 north, ...") and its field data arrays,
// appended.
void VolumeGroupTexts(std::string& tags, std::string& fieldData);
// What the .vtu of every volume opens with, through the line that opens its
// points: the comment naming what (e.g. "surface of a meshjoin job (...)")
// and its cells (e.g. "hexahedra"), the field data, the piece of nodes points
// and cells cells.
std::string VolumeVtuHead(const ExportContext& context, const std::string& what, const char* cells,
                          std::int64_t nodes, std::int64_t cellCount);

// The volume under the adaptive surface (tin with volume,
// write_tin_volume.cpp): one column of 6-node prisms under every triangle,
// LAYERS high, in the layers and groups of the hexahedra above. Node (N, K)
// for the surface's node N (its .msh node, tin_surface.hpp) and boundary K
// is number (N - 1) * (LAYERS + 1) + K + 1, prism (triangle T, layer K)
// number (T - 1) * LAYERS + K + 1; the boundary faces follow group by
// group: the walls (quadrangles), then the top and the bottom (triangles).
// Written whole from the built surface, in text.
void WriteTinVolumeMsh(OutputFile& out, const ExportContext& context, const TinSurface& tin);
void WriteTinVolumeVtu(OutputFile& out, const ExportContext& context, const TinSurface& tin);
