// The output formats, as drivers in one registry: what each is called, the
// extensions that name it, its lines in the help texts, its writer and
// whether meshjoin writes it as the run makes the surface. The help texts,
// the extensions in messages and docs/outputs.md come from it; a format is
// a module that defines its OutputFormat and a line in output_formats.def.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "writers/surface_sink.hpp"
#include "writers/write_tin.hpp"

struct OutputFormat {
    const char* name;  // "Wavefront OBJ", for messages and tests
    // The extensions that name it, lower case without the dot, the usual
    // one first; the rest null.
    const char* extensions[3];
    // Its line in meshjoin --help and docs/outputs.md.
    const char* summary;
    // Its lines in meshjoin-export --help, after the extension, a line feed
    // between lines.
    const char* help;
    // The writer fed the points in number order once the quadrilaterals are
    // read and checked: by meshjoin after its run, by meshjoin-export from
    // the run's text outputs (the same bytes either way).
    std::unique_ptr<ExportWriter> (*make)(const std::string& name, const ExportContext& context);
    // The writer fed as the run makes the surface, for a format whose every
    // part's place follows from the totals (written during the run, see
    // PlacedDuringRun); null for a format written after the run.
    std::unique_ptr<PlacedWriter> (*placed)(const std::string& name, const ExportContext& context,
                                            const EdgeCounts& edges);
    // The writer fed during meshjoin's run the points in number order, as
    // the run writes them, and (a QuadFedWriter) the quadrilaterals as the
    // run makes them; null for a format written otherwise.
    std::unique_ptr<ExportWriter> (*fed)(const std::string& name, const ExportContext& context);
    // With a fill setting it carries the point array "filled".
    bool marksFilled;
    // With a tin setting the adaptive surface in this format; none for a
    // format that writes the same with tin as without.
    std::optional<TinFormat> tin;
    // Written only with a tin setting.
    bool needsTin;
    // Written from the points alone, each at its lattice point (a raster):
    // the quadrilaterals are not needed (FromPointsAlone).
    bool fromPointsAlone;
    // A lattice image that one classic TIFF must hold, refused before the
    // run when it would not (CheckRasterOutputs).
    bool oneTiff;
};

// Every format, in the order of the help texts.
const std::vector<const OutputFormat*>& OutputFormats();
// The format that name's extension names (case-insensitive); null for
// another or no extension.
const OutputFormat* OutputFormatOf(const std::string& name);
// The extensions, for messages: ".vtu, .msh, ... or .txt (with tin)".
const std::string& OutputExtensions();
// meshjoin-export --help's list of formats: a line "  .EXT   HELP" each,
// the help's further lines indented to it.
std::string OutputFormatsHelp();
// meshjoin --help's list: "  .EXT, .EXT  SUMMARY" a line each, the summary
// at column.
std::string OutputFormatsSummary(std::size_t column);
