// The adaptive surface of a job as its writers take it (write_tin.hpp):
// the points gathered as they arrive, the lattice triangulated by tiles
// (tin_tiles.hpp) on every worker, and the chosen points, triangles and
// boundary edges kept in spill files until each output reads them in turn.
//
// Memory: a bit and a count per 64 points for the chosen points, one
// tile's values and points per worker while the tiles are built, and with
// an STL output 12 bytes per chosen point; the rest is on disk, beside the
// first output (else in the temporary folder): 24 bytes per point, 16 per
// lattice point of every block of lattice squares of a tile that holds a
// point, 24 per triangle, 40 per chosen point, 16 per boundary edge.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/spill_file.hpp"
#include "writers/surface_sink.hpp"

class TinSurface {
public:
    // context complete (its quadrilaterals place the points); spills made
    // beside spillBeside.
    TinSurface(const ExportContext& context, const std::string& spillBeside, std::int64_t tileSquares);
    ~TinSurface();
    TinSurface(const TinSurface&) = delete;
    TinSurface& operator=(const TinSurface&) = delete;

    // The points in file order, every one once.
    void Gather(const PointRow* rows, std::size_t count);
    // Triangulates within maxError on workers; with stlCorners the chosen
    // points' STL coordinates are kept in memory (StlCorner).
    void Build(double maxError, unsigned workers, bool stlCorners);

    // After Build: the chosen points, the triangles, the boundary edges.
    std::int64_t ChosenPoints() const { return chosen_; }
    std::int64_t Triangles() const { return triangles_; }
    std::int64_t Edges(int code) const { return edges_[code - 1]; }
    std::int64_t EdgeTotal() const;
    // The chosen points in the order of their numbers, in batches.
    void ForEachPoint(const std::function<void(const PlacedPoint* points, std::size_t count)>& f) const;
    // The triangles, by the numbers of their corners in the points file.
    using Triangle = std::array<std::int64_t, 3>;
    void ForEachTriangle(const std::function<void(const Triangle* triangles, std::size_t count)>& f) const;
    // The boundary edges of group code (NORTH to HOLE), by point numbers.
    using Edge = std::pair<std::int64_t, std::int64_t>;
    void ForEachEdge(int code, const std::function<void(const Edge* edges, std::size_t count)>& f) const;
    // The node (from 1, among the chosen points in the order of their
    // numbers, then the added points) of chosen point number; an added
    // point's number follows the points file's last.
    std::int64_t Node(std::int64_t number) const;
    // With stlCorners: the STL coordinates (x and y in metres, the
    // elevation in metres, as floats) of the chosen point at node.
    const float* StlCorner(std::int64_t node) const { return &stl_[static_cast<std::size_t>(3 * (node - 1))]; }
    // The largest vertical distance of a lattice point from the triangles.
    double Worst() const { return worst_; }

private:
    class Lattice;

    // With a smallest angle (tin E angle A): the whole lattice triangulated
    // and refined in one piece (tin_refine.hpp), the added points numbered
    // on from the last point and placed after the chosen points.
    void BuildRefined(double maxError, double angle, bool stlCorners);
    // The chosen points' records in the order of their numbers, then added.
    void KeepChosen(bool stlCorners, const std::vector<PlacedPoint>& added);

    const ExportContext& context_;
    std::string spillBeside_;
    std::int64_t tileSquares_;
    std::unique_ptr<Lattice> lattice_;
    SpillFile points_;  // x, y and the value of every point by number
    std::int64_t gathered_ = 0;
    std::unique_ptr<SpillFile> chosenPoints_, triangleSpill_, edgeSpill_[5];
    std::vector<std::uint64_t> chosenBits_;    // by number
    std::vector<std::int64_t> chosenBefore_;   // chosen points before each word of chosenBits_
    std::int64_t chosen_ = 0, triangles_ = 0, edges_[5] = {};
    std::int64_t latticeChosen_ = 0;  // the chosen points that are points of the points file
    std::vector<float> stl_;
    double worst_ = 0;
};
