// The outputs of the adaptive surface (a job's tin setting): the lattice of
// the finished surface gathered from the points, triangulated once
// (tin.hpp), and written as .msh, .vtu, .stl, .obj and a text file of
// triangles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "writers/surface_sink.hpp"

// The STL parts the quadrilateral and adaptive surfaces share
// (write_stl.cpp): the 80-byte header, and a triangle of three vertices
// (x, y, z) with its normal.
void StlHeader(OutputFile& out, const ExportContext& context);
void StlTriangle(OutputFile& out, const float* const (&v)[3]);

enum class TinFormat { Msh, Vtu, Stl, Obj, Triangles };

// The adaptive surface's outputs of one pass: made once the quadrilaterals
// are read and checked (context complete), each output opened under a
// temporary name as it is added.
class TinOutputs {
public:
    explicit TinOutputs(const ExportContext& context);
    ~TinOutputs();
    // Adds an output; its file is opened now.
    void Add(const std::string& name, TinFormat format);
    // The writer to feed the points: it gathers the lattice, and its
    // Finish triangulates it and writes every output added.
    std::unique_ptr<ExportWriter> Feeder();
    // A writer that only holds the k-th output added (complete once the
    // feeder's Finish has run), to be put in place with the others; it
    // keeps what the outputs need alive.
    std::unique_ptr<ExportWriter> Holder(std::size_t k);
    // The outputs added.
    std::size_t Count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
