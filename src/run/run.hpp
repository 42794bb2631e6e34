// The run's conversion of a mesh into its points and report lines, and the
// text formats of its three output files (the run's stages: job_run.hpp).
// Nothing here prints or ends the process.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <string>

#include "base/file_io.hpp"
#include "model/grid.hpp"
#include "model/holes.hpp"
#include "job/job.hpp"
#include "readers/mesh_source.hpp"
#include "geodesy/plane.hpp"
#include "base/spill_file.hpp"
#include "model/surface.hpp"
#include "writers/surface_text.hpp"  // the points file's header lines

class OutputFile;

// The header lines of the quadrilaterals file (Shift_JIS).
extern const char QUADS_HEADER[];

// Writes the mesh echo and the occupancy listing.
void PrintJob(const Job& job, std::ostream& out);

// Text built in memory without zero-filling what is about to be written.
class TextBuffer {
public:
    // Room for n characters at the end, filled directly and kept by Commit.
    char* Reserve(std::size_t n);
    void Commit(char* end) { size_ = static_cast<std::size_t>(end - pages_.data()); }
    void Clear() { size_ = 0; }
    std::string_view View() const { return {pages_.data(), size_}; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return pages_.size(); }
    // The end of the room reserved.
    char* Limit() const { return pages_.data() + pages_.size(); }

private:
    PageBuffer pages_;
    std::size_t size_ = 0;
};

// One mesh converted in memory, as OutputCoord hands it out, and the
// storage it was made in (reused from mesh to mesh).
struct MeshText {
    std::string corners;     // the four report lines of the header's corners
    TextBuffer points;       // the point lines (those not yet handed on)
    // When set, ConvertKept hands the point lines to it in pieces (the
    // lines of a chunk of rows, about 0.8 MB), in order; it may take the
    // piece's storage. When not set, points holds the mesh's lines whole.
    std::function<void(TextBuffer& points)> hand;
    std::string coords;      // the four report lines of the corners projected
    std::int64_t next = 0;   // the number for the next mesh's first point
    ReadStorage read;        // the legacy mesh text as read, and its file's bytes
    DemGrid dem;             // the kept cells of the mesh as read (ConvertKept)
    MeshPoints kept;         // which kept cells hold a point (ConvertKept)
    // When set, ConvertKept gives it kept once its points are numbered
    // (before they are made), when no plan numbered them.
    std::function<void(const MeshPoints& kept)> numbered;
    // When set, a mesh read a band at a time without a plan is read once:
    // its points are numbered band by band as they are read, first(0) gives
    // its first number (no later mesh waits for its count), and its notes
    // and kept cells are known once it is converted.
    bool readOnce = false;
    std::vector<std::string> notes;  // the reader's notes on the mesh, for standard error
    // The points' numbers as written, for the writers of further formats
    // (when it has a target); all handed on when the conversion returns.
    PointRecorder record;
};

// Reads the elevation mesh file ifname into text: the corner lines always,
// the points (numbered from totalcount) and the projected corners when
// projection is given. Throws JobError for a file that cannot be opened or
// read and for a refused mesh file.
void ConvertMesh(const char* ifname, std::int64_t totalcount, const Projection* projection, MeshText& text);

// What ConvertKept needs of the job beside the mesh itself.
struct KeptJob {
    const SurfaceLayout& layout;
    const JobSettings& settings;
    const JobPlane& plane;
};


// Reads mesh (of the format source says) into text, keeping the cells the
// layout keeps: the corner lines, the points of the kept cells that hold a
// value (handed on in pieces when text.hand is set) and the projected
// corners; text.kept says which cells hold a point. Only the kept cells are
// held: memory grows with them, not with the mesh.
// first(count) gives the number of the mesh's first point once the mesh is
// known to have count points (it may wait for the meshes before). Throws
// JobError for a file that cannot be read and for a refused mesh file.
// plan, when given (a job with fill or orphans settings), says which kept
// cells get a point and the values of the filled ones.
void ConvertKept(const MapInfo& mesh, const MeshSource& source, const KeptJob& job,
                 const std::function<std::int64_t(std::int64_t count)>& first, MeshText& text,
                 const MeshPlan* plan = nullptr);

// Converts the elevation mesh file ifname. Its points get the numbers
// totalcount, totalcount + 1, ... and are written to points, relative to the
// reference point (lg, lt) (decimal degrees) and projected with the central
// meridian of the zone of lg; the points file's header line goes first when
// totalcount is 1. Writes eight report lines on standard output. Returns the
// number for the next mesh's first point. Throws JobError for a file that
// cannot be opened, read or written, for a refused mesh file, and (silently)
// for an lg in no zone.
std::int64_t OutputCoord(const char* ifname, std::int64_t totalcount, OutputFile& points, double lg, double lt,
                         std::ostream& report);

// Writes the lines of run to quads: number, grid coordinates x and y, corner
// point numbers north-west, south-west, south-east, north-east.
void WriteQuadRun(OutputFile& quads, const QuadRun& run);

// Writes the three header lines and every quadrilateral given by each
// (ForEachQuad of a surface) to quads; returns the number of quadrilaterals.
// beforeRun, when given, is called before every run of quadrilaterals (and
// may throw to stop the writing).
std::int64_t WriteQuadrilaterals(const QuadSource& each, OutputFile& quads, const std::function<void()>& beforeRun = {});
