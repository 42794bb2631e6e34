// The adaptive surface of a lattice of any size, by tiles with fixed shared
// edges, built side by side: only the tiles in hand are held.
//
// The lattice is cut into tiles of TIN_TILE_SQUARES x TIN_TILE_SQUARES
// lattice squares from its south-west corner (the last ones smaller), fixed
// by the lattice alone. Neighbouring tiles share the lattice line between
// them. The points of a shared line that are vertices on both sides are
// decided from the line alone (its values and the squares of surface on its
// two sides), so each tile finds the same ones as its neighbour without
// waiting for it: the ends of every stretch of the line along which the
// squares on either side do not change (the tile corners, and where the
// outer edge or a hole's rim meets or leaves the line), and within each
// stretch with surface the points a greedy insertion along the line keeps
// so that every lattice point of the line lies within the bound of the
// segment between its neighbours there. Each tile is then triangulated
// (tin.hpp) with those points fixed and no other point of its shared lines
// inserted: the triangles of two tiles meet at the same vertices along the
// line, with no T-junction, and every cell lies within the bound.
//
// The tiles are handed over in a fixed order whatever the number of
// workers, so the result is the same on one core or many; a lattice within
// one tile is triangulated whole, as BuildTin does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// Lattice squares a side of a tile: about 8 MB of values a tile in hand.
constexpr std::int64_t TIN_TILE_SQUARES = 1024;
// The bytes the tiles in hand may take, however many workers build them:
// a tile is begun only where it leaves the tiles being built and those
// waiting to be handed over within this (one at least is always built).
constexpr std::size_t TIN_TILES_BYTES = std::size_t{768} << 20;

// One tile's triangles, as handed over.
struct TinTile {
    std::int64_t column = 0, row = 0;  // the tile's place among the tiles, from the south-west
    // The triangles by the ids of their corners, counter-clockwise, each
    // from its corner of smallest lattice index, in the order of their
    // corners' lattice indices.
    std::vector<std::array<std::int64_t, 3>> triangles;
    // The boundary edges of the surface (the surface on their left) by
    // group: north, south, east, west (the lattice's sides) and hole, at
    // [code - 1] of BoundaryCode; by ids, in the order of their lattice
    // indices. A tile's side shared with a neighbour's surface is none.
    std::vector<std::pair<std::int64_t, std::int64_t>> edges[5];
    double worst = 0;  // the largest vertical distance of a lattice point from the triangles
};

// Reads count lattice points from (column, row) eastwards: their values
// (NaN for none) into z, their ids into id. From any thread.
using TinRowReader =
    std::function<void(std::int64_t row, std::int64_t column, std::int64_t count, double* z, std::int64_t* id)>;

struct TinTiling {
    std::int64_t columns = 0, rows = 0;  // lattice points
    double maxError = 0;                 // metres, above 0
    std::int64_t tileSquares = TIN_TILE_SQUARES;
    unsigned workers = 1;  // threads building tiles, the calling thread one of them
    TinRowReader read;
    // False for a tile that holds no square of surface (none of its points
    // is read); not given, every tile may.
    std::function<bool(std::int64_t tileColumn, std::int64_t tileRow)> mayHold;
};

// The tiles along each side of the lattice.
std::int64_t TinTileColumns(const TinTiling& tiling);
std::int64_t TinTileRows(const TinTiling& tiling);

// Builds the tiles of tiling and hands each to emit on the calling thread,
// rows of tiles from the south, each from the west; a tile without a
// triangle is handed over too. A failure (of a tile, of the reader or of
// emit, or a stop asked for) stops the workers and is rethrown: the first
// in tile order.
void BuildTinTiles(const TinTiling& tiling, const std::function<void(TinTile& tile)>& emit);
