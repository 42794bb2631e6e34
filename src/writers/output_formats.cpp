// The registry of output formats, and the formats whose writers came before
// it (their modules write; their registry entries are here).
#include "writers/output_formats.hpp"

#include <stdexcept>

#include "writers/write_volume.hpp"

namespace {

// With a volume setting a .vtu or .msh is the volume (write_volume.hpp).
std::unique_ptr<ExportWriter> MakeVtuOrVolume(const std::string& name, const ExportContext& context)
{
    return context.resolved.volume ? MakeVolumeVtuWriter(name, context) : MakeVtuWriter(name, context);
}

std::unique_ptr<ExportWriter> MakeMshOrVolume(const std::string& name, const ExportContext& context)
{
    return context.resolved.volume ? MakeVolumeMshWriter(name, context) : MakeMshWriter(name, context);
}

// The triangles file is the adaptive surface's alone (TinOutputs writes it).
std::unique_ptr<ExportWriter> MakeNoTriangles(const std::string& name, const ExportContext&)
{
    throw std::logic_error("a triangles file " + name + " without a tin setting");
}

}  // namespace

extern const OutputFormat VTU_FORMAT = {
    "VTK XML unstructured grid",
    {"vtu"},
    "VTK XML unstructured grid (ParaView); with volume, the volume",
    "VTK XML unstructured grid (ParaView): a quadrilateral cell each,\n"
    "then the surface's boundary edges as line cells; point data\n"
    "elevation (m) and point, cell data quadrilateral, grid_x, grid_y\n"
    "and boundary (0 surface, 1 north, 2 south, 3 east, 4 west,\n"
    "5 hole), field data placing the surface in its plane",
    MakeVtuOrVolume,        // make
    MakePlacedVtuWriter,    // placed (written during the run)
    nullptr,                // fed (in number order during the run)
    true,                   // marksFilled
    TinFormat::Vtu,         // tin
    false,                  // needsTin
    false,                  // fromPointsAlone
    false,                  // oneTiff
};

extern const OutputFormat MSH_FORMAT = {
    "Gmsh MSH 4.1",
    {"msh"},
    "Gmsh MSH 4.1 binary (Gmsh, meshio); with volume, the volume",
    "Gmsh MSH 4.1 binary: nodes tagged with the point numbers, 4-node\n"
    "quadrangles tagged with the quadrilateral numbers, boundary\n"
    "lines in the physical groups north, south, east, west and hole,\n"
    "and the elevation (m) as the view \"elevation\"",
    MakeMshOrVolume,        // make
    MakePlacedMshWriter,    // placed (written during the run)
    nullptr,                // fed (in number order during the run)
    true,                   // marksFilled
    TinFormat::Msh,         // tin
    false,                  // needsTin
    false,                  // fromPointsAlone
    false,                  // oneTiff
};

extern const OutputFormat PNG_FORMAT = {
    "PNG picture",
    {"png"},
    "the surface seen from above, coloured and shaded",
    "the surface seen from above, north up, true to scale, coloured\n"
    "by elevation and shaded as lit from the north-west, with a\n"
    "legend of the elevations and a scale bar; no data is transparent",
    MakePngWriter,          // make
    nullptr,                // placed (written during the run)
    MakePngWriter,          // fed (in number order during the run)
    false,                  // marksFilled
    std::nullopt,           // tin
    false,                  // needsTin
    true,                   // fromPointsAlone
    false,                  // oneTiff
};

extern const OutputFormat TIFF_FORMAT = {
    "GeoTIFF",
    {"tif", "tiff"},
    "GeoTIFF of the kept lattice (QGIS, GDAL)",
    "GeoTIFF (also .tiff): the kept lattice in the datum's geographic\n"
    "CRS, Float32 elevations in metres, no data -9999, tiled,\n"
    "deflated, with overviews",
    MakeTiffWriter,         // make
    nullptr,                // placed (written during the run)
    MakeTiffWriter,         // fed (in number order during the run)
    false,                  // marksFilled
    std::nullopt,           // tin
    false,                  // needsTin
    true,                   // fromPointsAlone
    true,                   // oneTiff
};

extern const OutputFormat STL_FORMAT = {
    "binary STL",
    {"stl"},
    "binary STL, two triangles a quadrilateral (CFD meshers)",
    "binary STL: two triangles a quadrilateral, normals up, x and y\n"
    "metres from the reference point, z elevation in metres",
    MakeStlWriter,          // make
    nullptr,                // placed (written during the run)
    MakeRunStlWriter,       // fed (in number order during the run)
    false,                  // marksFilled
    TinFormat::Stl,         // tin
    false,                  // needsTin
    false,                  // fromPointsAlone
    false,                  // oneTiff
};

extern const OutputFormat TRIANGLES_FORMAT = {
    "triangles",
    {"txt"},
    "with tin: the adaptive surface's triangles",
    "with the job's setting tin E: the adaptive surface's triangles by\n"
    "the points file's numbers; .msh, .vtu and .stl are then that\n"
    "surface of triangles (see docs/tin.md)",
    MakeNoTriangles,        // make
    nullptr,                // placed (written during the run)
    nullptr,                // fed (in number order during the run)
    false,                  // marksFilled
    TinFormat::Triangles,   // tin
    true,                   // needsTin
    false,                  // fromPointsAlone
    false,                  // oneTiff
};

// The formats, in the order of the help texts: a line each in
// output_formats.def, their definitions in their modules (or above).
#define OUTPUT_FORMAT(format) extern const OutputFormat format;
#include "writers/output_formats.def"
#undef OUTPUT_FORMAT

const std::vector<const OutputFormat*>& OutputFormats()
{
    static const std::vector<const OutputFormat*> formats = {
#define OUTPUT_FORMAT(format) &format,
#include "writers/output_formats.def"
#undef OUTPUT_FORMAT
    };
    return formats;
}

const OutputFormat* OutputFormatOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const OutputFormat* format : OutputFormats())
        for (const char* known : format->extensions)
            if (known && ext == known) return format;
    return nullptr;
}

const std::string& OutputExtensions()
{
    static const std::string text = [] {
        std::vector<std::string> names;
        for (const OutputFormat* format : OutputFormats())
            for (const char* ext : format->extensions)
                if (ext) names.push_back(std::string(".") + ext + (format->needsTin ? " (with tin)" : ""));
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i)
            list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
        return list;
    }();
    return text;
}

std::string OutputFormatsHelp()
{
    constexpr std::size_t COLUMN = 9;  // "  .vtu   "
    std::string text;
    for (const OutputFormat* format : OutputFormats()) {
        std::string key = std::string("  .") + format->extensions[0];
        key.resize(COLUMN, ' ');
        text += key;
        for (const char* p = format->help; *p; ++p) {
            text += *p;
            if (*p == '\n') text += std::string(COLUMN, ' ');
        }
        text += '\n';
    }
    return text;
}

std::string OutputFormatsSummary(std::size_t column)
{
    std::string text;
    for (const OutputFormat* format : OutputFormats()) {
        std::string key = " ";
        for (const char* ext : format->extensions)
            if (ext) key += std::string(key.size() > 1 ? ", ." : " .") + ext;
        key += "  ";
        if (key.size() < column) key.resize(column, ' ');
        text += key + format->summary + "\n";
    }
    return text;
}
