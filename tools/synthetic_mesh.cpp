// Synthetic elevation mesh files: corners computed from the mesh code, values
// from a pattern.
#include "synthetic_mesh.hpp"

#include "readers/mesh_file.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace {

// Degrees take three digits, minutes and seconds two each, so a corner is seven characters: 128700
// seconds gives 0354500.
std::string Dms(long seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%03ld%02ld%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

// An unknown word leaves pattern as it was.
bool ParsePattern(const std::string& word, Pattern& pattern)
{
    if (word == "constant") pattern = Pattern::Constant;
    else if (word == "ramp") pattern = Pattern::Ramp;
    else if (word == "hills") pattern = Pattern::Hills;
    else if (word == "noise") pattern = Pattern::Noise;
    else return false;
    return true;
}

std::string SyntheticMesh(const std::string& code, const MeshOptions& options)
{
    if (!IsMeshCode(code)) throw std::invalid_argument("not a mesh code: " + code);
    const ArcSeconds corner = CodeCorner(code);
    const long latsec = corner.lat, lonsec = corner.lon;
    const char* eol = options.crlf ? "\r\n" : "\n";

    std::string text;
    // A data record with CR LF is 6 + 3 + 200 * 5 + 2 = 1011 characters; 202 of them leave room
    // for the header and 200 records without regrowth.
    text.reserve(202 * 1011);
    char lead[32];
    // Pads or cuts to exactly 29 characters, so that the four corner values start at a fixed
    // column.
    std::snprintf(lead, sizeof lead, "%-29.29s", (code + " SYNTHETIC MESHJOIN").c_str());
    text += lead;
    text += Dms(latsec) + Dms(lonsec) + Dms(latsec + MESH_LAT_SECONDS) + Dms(lonsec + MESH_LON_SECONDS);
    text += eol;

    // The state restarts from the seed on each call, so with Noise every mesh of a job gets the
    // same values.
    std::uint32_t state = options.seed * 2654435761u + 1;
    for (int r = 1; r <= 200; ++r) {
        char record[64];
        std::snprintf(record, sizeof record, "%s%3d", code.c_str(), r);
        text += record;
        for (int c = 1; c <= 200; ++c) {
            long value = options.value;
            switch (options.pattern) {
            case Pattern::Constant:
                break;
            case Pattern::Ramp:
                value = r + c;
                break;
            case Pattern::Hills: {
                // Cell centre in seconds of arc, so that neighbours join smoothly.
                const double lat = latsec + 300 - (r - 0.5) * 1.5;
                // Records run from north to south: r = 1 lies 0.75 seconds inside the north edge
                // and r = 200 as far inside the south edge, which keeps the 1.5 second spacing
                // across the border.
                const double lon = lonsec + (c - 0.5) * 2.25;
                value = std::lround(3000 + 2500 * std::sin(lat / 700.0) * std::cos(lon / 900.0) +
                                    400 * std::sin((lat + lon) / 150.0));
                break;
            }
            case Pattern::Noise:
                state = state * 1664525u + 1013904223u;
                // Takes the high 16 bits, which gives values from -1000 to 18999.
                value = static_cast<long>(state >> 16) % 20000 - 1000;
                break;
            }
            char field[64];
            // The width only pads: a value outside -9999 to 99999 would widen its field and shift
            // the rest of the record.
            std::snprintf(field, sizeof field, "%5ld", value);
            text += field;
        }
        text += eol;
    }
    return text;
}

std::string FinishBlockJob(const std::string& dir, const std::string& meshLines, const std::string& swcode)
{
    const std::string job =
        meshLines + swcode + "\n" + dir + "/points.txt\n" + dir + "/quads.txt\n" + dir + "/counts.txt\n";
    const std::string path = dir + "/job.txt";
    // Binary mode keeps the line ends as written on every platform.
    std::ofstream out(path, std::ios::binary);
    out << job;
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// The directory must exist already. A block that leaves the grid throws midway, and the mesh files
// written until then stay.
std::string WriteBlockJob(const std::string& dir, int cols, int rows, const std::string& swcode,
                          const MeshOptions& options)
{
    // The header is the mesh count, columns and rows: 3 x 2 meshes give "6 3 2".
    std::string job = std::to_string(cols * rows) + " " + std::to_string(cols) + " " + std::to_string(rows) +
                      "\n";
    for (int n = 1; n <= rows; ++n) {
        for (int m = 1; m <= cols; ++m) {
            // m counts east and n north from 1, while the offsets from swcode start at 0.
            const std::optional<std::string> neighbour = NeighbourCode(swcode, m - 1, n - 1);
            if (!neighbour) throw std::invalid_argument("the block leaves the mesh code grid");
            const std::string code = *neighbour;
            const std::string file = dir + "/" + code + ".mesh";
            std::ofstream out(file, std::ios::binary);
            out << SyntheticMesh(code, options);
            if (!out) throw std::runtime_error("cannot write " + file);
            job += file + " " + std::to_string(m) + " " + std::to_string(n) + "\n";
        }
    }
    return FinishBlockJob(dir, job, swcode);
}
