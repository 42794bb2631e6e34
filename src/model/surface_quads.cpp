// The quadrilaterals read once and checked, the points' lattice places, and
// the boundary edges of the surface.
#include "model/surface_quads.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/stepped_line.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"

namespace {

// Quadrilaterals or edges handed over at once.
constexpr std::size_t BATCH = 4096;

// Indexed by boundary code: entry 0 is the surface itself and the boundary groups follow, so the
// order here must match the codes. Arrays that hold groups alone are indexed by code - 1.
const char* const NAMES[] = {"surface", "north", "south", "east", "west", "hole"};

// Carriage return counts as blank, so a line that arrives with one at its end still parses.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The integer field at p (after blanks); p moves past it. meshjoin's digits
// are read here; anything longer or odd is left to ParseInt64.
bool NextInteger(const char*& p, const char* end, std::int64_t& value)
{
    while (p < end && IsBlank(*p)) ++p;
    const char* const start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    std::uint64_t v = 0;
    // A character below '0' wraps to a large unsigned value, so one comparison rejects both sides
    // of the digit range. Stopping at 18 digits keeps v at most 10^18 - 1, which fits the signed
    // result with either sign.
    while (p < end && static_cast<unsigned char>(*p - '0') < 10 && p - digits < 18)
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
    // The short path holds only if the digits end at a blank or at the end. "12x" and a 19-digit
    // number both stop at a non-blank, so the whole token is rescanned from start and handed to
    // ParseInt64.
    if (p > digits && (p == end || IsBlank(*p))) {
        value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        return true;
    }
    while (p < end && !IsBlank(*p)) ++p;
    // An empty token leaves p at start, so a line with too few fields fails here without a call to
    // ParseInt64.
    return p > start && ParseInt64(std::string_view(start, static_cast<std::size_t>(p - start)), value);
}

bool OnlyBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p)) ++p;
    return p == end;
}

std::string Found(std::string_view line) { return QuoteFound(std::string(line)); }

// Reads fixed-size records of a sealed spill file in order, a buffer at a
// time.
class RecordReader {
public:
    // Holds a reference to file, which must outlive the reader. Each reader keeps its own offset
    // from 0, so a file can be read again by making another one.
    RecordReader(const SpillFile& file, std::size_t recordBytes, std::uint64_t records)
        : file_(file), bytes_(recordBytes), left_(records), buffer_(BATCH * recordBytes)
    {
    }
    // The next up to BATCH records; 0 at the end.
    std::size_t Next(const char*& data)
    {
        // The last batch may be short: 10000 records come as 4096, 4096 and 1808, and the next
        // call returns 0.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, BATCH));
        if (count == 0) return 0;
        file_.Read(offset_, buffer_.data(), count * bytes_);
        offset_ += count * bytes_;
        left_ -= count;
        // Points into the reader's own buffer, which the following call to Next overwrites.
        data = buffer_.data();
        return count;
    }

private:
    const SpillFile& file_;
    std::size_t bytes_;
    std::uint64_t left_;
    std::uint64_t offset_ = 0;
    std::vector<char> buffer_;
};

}  // namespace

// The upper bound is inclusive because entry 0 is not a group; any other code gives "?" instead of
// reading outside the table.
const char* BoundaryName(int code) { return code >= 0 && code <= BOUNDARY_GROUPS ? NAMES[code] : "?"; }

// Upper bounds rather than exact counts: a grid of 3 x 2 with at most two meshes at one position
// gives 4 * 3 * 2 = 24 points and 3 * 2 * 2 = 12 quadrilaterals.
void SurfaceLimits(const Job& job, const QuadGrid& grid, std::int64_t& points, std::int64_t& quads)
{
    std::vector<std::pair<int, int>> positions;
    for (const MapInfo& mesh : job.minfo) positions.emplace_back(mesh.m, mesh.n);
    // Sorting brings meshes at the same position together, so the length of the longest equal run
    // is the deepest stack of meshes.
    std::sort(positions.begin(), positions.end());
    std::int64_t most = 0;
    for (std::size_t i = 0, j = 0; i < positions.size(); i = j) {
        while (j < positions.size() && positions[j] == positions[i]) ++j;
        most = std::max(most, static_cast<std::int64_t>(j - i));
    }
    // Saturating: an arrangement too large for the numbers holds no limit.
    const auto times = [](std::int64_t a, std::int64_t b) {
        // The test a > 0 keeps the division from dividing by zero; with a = 0 the plain product is
        // 0.
        return a > 0 && b > INT64_MAX / a ? INT64_MAX : a * b;
    };
    const std::int64_t columns = std::max<std::int64_t>(grid.columns, 0), rows = std::max<std::int64_t>(grid.rows, 0);
    points = times(times(columns + 1, rows + 1), most);
    quads = times(times(columns, rows), most);
}

GridOccupancy::GridOccupancy(const QuadGrid& grid)
    : columns_(std::max<std::int64_t>(grid.columns, 0)), rows_(std::max<std::int64_t>(grid.rows, 0))
{
    // Rounded up, so a partly filled tile at the east or north side still gets a place.
    tileColumns_ = (columns_ + TILE - 1) / TILE;
    const std::size_t tiles = static_cast<std::size_t>(tileColumns_ * ((rows_ + TILE - 1) / TILE));
    groups_.resize((tiles + GROUP - 1) / GROUP);
}

// Works on 64 columns at once: a set bit whose neighbour bit is clear is an open side. Counts are
// added to groups, which the caller must have zeroed. The result is complete only once all
// positions are marked.
void GridOccupancy::CountBoundary(std::int64_t (&groups)[BOUNDARY_GROUPS]) const
{
    const std::int64_t tileRows = (rows_ + TILE - 1) / TILE;
    // Bit k of a word at column x0 + k: the one of those at column x.
    const auto bitAt = [](std::int64_t x, std::int64_t x0) {
        // The range test also keeps the shift below 64, as a longer one would be undefined. A
        // column outside the word gives no bit.
        return x >= x0 && x < x0 + 64 ? std::uint64_t{1} << (x - x0) : 0;
    };
    for (std::int64_t ty = 0; ty < tileRows; ++ty)
        for (std::int64_t tx = 0; tx < tileColumns_; ++tx) {
            const std::uint64_t* tile = TileAt(tx, ty);
            // A null tile holds no marked position, so it has no sides to count; its neighbours
            // see it as empty.
            if (!tile) continue;
            const std::uint64_t* west = TileAt(tx - 1, ty);
            const std::uint64_t* east = TileAt(tx + 1, ty);
            const std::uint64_t* south = TileAt(tx, ty - 1);
            const std::uint64_t* north = TileAt(tx, ty + 1);
            // Grid coordinates start at 1, hence the + 1: bit 0 of the first tile's first row is
            // position (1, 1).
            const std::int64_t x0 = tx * TILE + 1, y0 = ty * TILE + 1;
            for (std::int64_t r = 0; r < TILE; ++r) {
                const std::uint64_t* row = tile + 2 * r;
                if ((row[0] | row[1]) == 0) continue;
                const std::int64_t gy = y0 + r;
                // The rows across the south and north sides.
                const std::uint64_t* below = r > 0 ? tile + 2 * (r - 1) : south ? south + 2 * (TILE - 1) : nullptr;
                const std::uint64_t* above = r < TILE - 1 ? tile + 2 * (r + 1) : north;
                // The columns across the west and east ends of the row.
                const std::uint64_t westEnd = west ? west[2 * r + 1] >> 63 : 0;
                const std::uint64_t eastEnd = east ? east[2 * r] & 1 : 0;
                for (int h = 0; h < 2; ++h) {
                    const std::uint64_t m = row[h];
                    if (m == 0) continue;
                    const std::int64_t wx0 = x0 + 64 * h;  // the column of bit 0
                    // Shifting left puts each position's western neighbour on its own bit, and the
                    // bit carried in comes from the word before. With m = 0110 and no carry,
                    // westOf is 1100 and m & ~westOf is 0010: just the westernmost of the two is
                    // open to the west.
                    const std::uint64_t westOf = (m << 1) | (h == 0 ? westEnd : row[0] >> 63);
                    const std::uint64_t eastOf = (m >> 1) | ((h == 0 ? row[1] & 1 : eastEnd) << 63);
                    const std::uint64_t southOf = below ? below[h] : 0, northOf = above ? above[h] : 0;
                    // Open sides on a side of the grid count in its group,
                    // the others are hole edges.
                    const auto count = [&](std::uint64_t open, std::uint64_t onSide, int side) {
                        groups[side - 1] += __builtin_popcountll(open & onSide);
                        groups[HOLE - 1] += __builtin_popcountll(open & ~onSide);
                    };
                    count(m & ~westOf, bitAt(1, wx0), WEST);
                    count(m & ~eastOf, bitAt(columns_, wx0), EAST);
                    // North and south sides concern a whole row, so the mask is all ones or none,
                    // unlike the single column bit for west and east.
                    count(m & ~southOf, gy == 1 ? ~std::uint64_t{0} : 0, SOUTH);
                    count(m & ~northOf, gy == rows_ ? ~std::uint64_t{0} : 0, NORTH);
                }
            }
        }
}

void SurfaceQuads::Places::Reset(std::uint64_t latticePoints)
{
    // An index + 1 and the shown bit must fit.
    wide_ = latticePoints >= (std::uint64_t{1} << 31) - 1;
    narrow_.clear();
    wide64_.clear();
}

// The arguments points and quads are limits for Check and Read; Complete replaces them with the
// real totals when quadrilaterals come through Add.
SurfaceQuads::SurfaceQuads(const QuadGrid& grid, std::int64_t points, std::int64_t quads,
                           const std::string& spillBeside)
    : grid_(grid), points_(points), quads_(quads), spillBeside_(spillBeside), occupied_(grid)
{
    if (grid_.columns < 0) grid_.columns = 0;
    if (grid_.rows < 0) grid_.rows = 0;
    const std::uint64_t lattice =
        static_cast<std::uint64_t>(grid_.columns + 1) * static_cast<std::uint64_t>(grid_.rows + 1);
    places_.Reset(lattice);
    // Fixed before the first record is written, since all records in the file must have one width.
    // Complete changes points_ but leaves this alone.
    wideCorners_ = static_cast<std::uint64_t>(points_) > UINT32_MAX;
    corners_ = std::make_unique<SpillFile>(spillBeside_);
}

SurfaceQuads::~SurfaceQuads() = default;

std::int64_t SurfaceQuads::EdgeTotal() const
{
    std::int64_t total = 0;
    for (const std::int64_t count : edgeCount_) total += count;
    return total;
}

// One of two ways to fill the object: Read takes a file and finishes by itself, while Add is
// called per quadrilateral and needs Complete at the end. Both pass through Check. done receives
// the number of quadrilaterals since its previous call, not a running total.
void SurfaceQuads::Read(LineReader& in, const std::function<void(std::size_t count)>& done)
{
    std::string_view line;
    for (long header = 1; header <= 3; ++header) {
        if (!in.Next(line) || line.empty() || line[0] != '#')
            throw JobError::Refusal(in.name(), header,
                                    "expected the three header lines of a quadrilaterals file (starting with #)",
                                    in.line() < header ? std::string("end of file") : Found(line));
    }

    const std::string total = std::to_string(quads_);
    // meshjoin writes quadrilaterals in runs along a row, each line the one
    // before with every field but the grid row one more: a line that is the
    // one guessed so needs no parsing.
    constexpr bool STEPS[7] = {true, true, false, true, true, true, true};
    std::int64_t v[7] = {0, 0, 0, 0, 0, 0, 0};
    SteppedLine<7> guess(v, STEPS);
    std::size_t pending = 0;
    for (std::int64_t number = 1; number <= quads_; ++number) {
        if (!in.Next(line))
            throw JobError::Refusal(in.name(), in.line() + 1,
                                    "expected quadrilateral " + std::to_string(number) + " of " + total, "end of file");
        guess.Step();
        const std::string_view guessed = guess.text();
        // The guess carries one character at its end that line lacks, so it is cut off before
        // comparing.
        if (line == guessed.substr(0, guessed.size() - 1)) {
            for (int f = 0; f < 7; ++f) v[f] = guess.value(f);
        } else {
            const char* p = line.data();
            const char* const end = p + line.size();
            bool parsed = true;
            for (int f = 0; f < 7 && parsed; ++f) parsed = NextInteger(p, end, v[f]);
            if (!parsed || !OnlyBlanks(p, end))
                throw JobError::Refusal(in.name(), in.line(),
                                        "expected quadrilateral " + std::to_string(number) +
                                            " as NUMBER GX GY NW SW SE NE, each an integer",
                                        Found(line));
            // Restarts the guess from the fields just parsed, so the next line of the same run can
            // match again.
            guess = SteppedLine<7>(v, STEPS);
        }
        Check(v, number, in.name(), in.line(), line);
        if (++pending >= EXPORT_BATCH) {
            done(pending);
            pending = 0;
        }
    }
    if (pending > 0) done(pending);
    if (in.Next(line))
        throw JobError::Refusal(in.name(), in.line(),
                                "expected end of file after quadrilateral " + total + ", the job's last", Found(line));
    corners_->Seal();
    FindEdges();
}

// Validates one quadrilateral, then records it in the occupancy, the point places and the corner
// file. Order matters: the range tests on corners and grid coordinates come before those values
// are used as indexes.
void SurfaceQuads::Check(const std::int64_t (&v)[7], std::int64_t number, const std::string& file, long line,
                         std::string_view text)
{
    const std::int64_t X = grid_.columns, Y = grid_.rows;
    const std::uint64_t shown = places_.ShownBit();
    // The line as read, or as meshjoin writes it.
    const auto found = [&] {
        if (!text.empty()) return Found(text);
        std::string written;
        for (const std::int64_t f : v) written += (written.empty() ? "" : " ") + std::to_string(f);
        return Found(written);
    };
    if (v[0] != number)
        throw JobError::Refusal(file, line,
                                "expected quadrilateral " + std::to_string(number) +
                                    " (quadrilaterals are numbered from 1 in order)",
                                found());
    for (int f = 3; f < 7; ++f)
        if (v[f] < 1 || v[f] > points_)
            throw JobError::Refusal(file, line,
                                    "expected corner point numbers from 1 to " + std::to_string(points_),
                                    found());
    const std::int64_t gx = v[1], gy = v[2];
    if (gx < 1 || gx > X || gy < 1 || gy > Y)
        throw JobError::Refusal(file, line,
                                "expected quadrilateral " + std::to_string(number) +
                                    " at grid coordinates from 1 1 to " + std::to_string(X) + " " +
                                    std::to_string(Y) + ", the job's surface",
                                found());

    // The first quadrilateral at a position is the surface there.
    const bool first = occupied_.Mark(gx, gy);
    const std::uint64_t q = static_cast<std::uint64_t>(number - 1);
    if (q % 64 == 0) first_.push_back(0);  // grown as the file proves quadrilaterals
    if (first) first_[q / 64] |= std::uint64_t{1} << (q % 64);

    // Each corner where the earlier quadrilaterals put it.
    const std::int64_t columns[4] = {gx - 1, gx - 1, gx, gx};
    const std::int64_t rows[4] = {gy, gy - 1, gy - 1, gy};
    for (int c = 0; c < 4; ++c) {
        const std::int64_t point = v[3 + c];
        // Lattice index plus 1, leaving 0 to mean that the point has no place yet. With X = 3 and
        // a quadrilateral at (2, 1), the corners NW, SW, SE, NE get places 6, 2, 3 and 7.
        const std::uint64_t place = static_cast<std::uint64_t>(rows[c] * (X + 1) + columns[c]) + 1;
        const std::uint64_t before = places_.Get(point - 1);
        if (before == 0) {
            places_.Set(point - 1, first ? place | shown : place);
            if (first) ++shownPoints_;
            continue;
        }
        const std::uint64_t was = before & ~shown;
        // Also catches a point number repeated within one quadrilateral, because its four corners
        // have four different places. Two different points may share a place, as overlapping
        // meshes need.
        if (was != place) {
            const std::int64_t index = static_cast<std::int64_t>(was - 1);
            throw JobError::Refusal(file, line,
                                    "expected quadrilateral " + std::to_string(number) +
                                        " with its corners where the earlier corners put them (point " +
                                        std::to_string(point) + " lies at grid point " +
                                        std::to_string(index % (X + 1)) + " " + std::to_string(index / (X + 1)) +
                                        ")",
                                    found());
        }
        // A point placed earlier by an overlapping quadrilateral becomes shown when a first one
        // uses it; the bit ensures that it is counted once.
        if (first && (before & shown) == 0) {
            places_.Set(point - 1, before | shown);
            ++shownPoints_;
        }
    }

    // Just the corners are stored, in 32 or 16 bytes. Number and grid position are left out
    // because ForEachQuad derives them from the record order and the north-east corner's place.
    if (wideCorners_) {
        char* r = corners_->Reserve(32);
        for (int c = 0; c < 4; ++c) r = PutLE64(r, v[3 + c]);
        corners_->Commit(r);
    } else {
        char* r = corners_->Reserve(16);
        for (int c = 0; c < 4; ++c) r = PutLE32(r, static_cast<std::uint32_t>(v[3 + c]));
        corners_->Commit(r);
    }
}

void SurfaceQuads::Add(const std::int64_t (&v)[7], const std::string& quadsFile)
{
    ++added_;
    Check(v, added_, quadsFile, static_cast<long>(added_ + 3), {});
}

// Call once after the last Add: the edges are found from the quadrilaterals recorded by then.
void SurfaceQuads::Complete(std::int64_t points)
{
    points_ = points;
    quads_ = added_;
    corners_->Seal();
    FindEdges();
}

namespace {

std::uint64_t LoadLE(const char* p, int bytes)
{
    std::uint64_t v = 0;
    // Starts from the last byte, the most significant. The cast to unsigned char stops bytes above
    // 127 from being sign-extended into the higher bits.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

// The array passed to f is reused for the next batch, so f must copy what it wants to keep.
void SurfaceQuads::ForEachQuad(const std::function<void(const SurfaceQuad* quads, std::size_t count)>& f) const
{
    RecordReader reader(*corners_, RecordBytes(), static_cast<std::uint64_t>(quads_));
    const int width = wideCorners_ ? 8 : 4;
    const std::uint64_t shown = places_.ShownBit();
    const std::uint64_t lattice_columns = static_cast<std::uint64_t>(grid_.columns + 1);
    std::vector<SurfaceQuad> batch(BATCH);
    std::int64_t number = 0;
    const char* data = nullptr;
    for (std::size_t count; (count = reader.Next(data)) > 0;) {
        for (std::size_t i = 0; i < count; ++i, data += RecordBytes()) {
            SurfaceQuad& q = batch[i];
            q.number = ++number;
            for (int c = 0; c < 4; ++c) q.corner[c] = static_cast<std::int64_t>(LoadLE(data + c * width, width));
            // The grid position is the north-east corner's lattice point.
            const std::uint64_t index = (places_.Get(q.corner[3] - 1) & ~shown) - 1;
            q.gx = static_cast<std::int64_t>(index % lattice_columns);
            q.gy = static_cast<std::int64_t>(index / lattice_columns);
            const std::uint64_t k = static_cast<std::uint64_t>(q.number - 1);
            q.first = (first_[k / 64] >> (k % 64) & 1) != 0;
        }
        f(batch.data(), count);
    }
}

// A second pass is needed because a side is known to be open only after all positions are marked;
// a neighbour may come later in the file.
void SurfaceQuads::FindEdges()
{
    for (auto& edges : edges_) edges = std::make_unique<SpillFile>(spillBeside_);
    ForEachQuad([&](const SurfaceQuad* quads, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // Skipping overlapping quadrilaterals keeps the edges of one position from being
            // written more than once.
            if (!quads[i].first) continue;
            const auto occupied = [this](std::int64_t gx, std::int64_t gy) { return occupied_.Has(gx, gy); };
            BoundarySides(grid_, occupied, quads[i], [&](int code, const BoundaryEdge& edge) {
                SpillFile& file = *edges_[code - 1];
                char* r = file.Reserve(sizeof edge);
                // Edges are stored as raw bytes of the struct, and ForEachEdge copies them back
                // the same way, so BoundaryEdge must stay trivially copyable.
                std::memcpy(r, &edge, sizeof edge);
                file.Commit(r + sizeof edge);
                ++edgeCount_[code - 1];
            });
        }
    });
    for (auto& edges : edges_) edges->Seal();
}

void SurfaceQuads::ForEachEdge(int code, const std::function<void(const BoundaryEdge* edges, std::size_t count)>& f) const
{
    // Code 0, the surface itself, has no edge file, and code - 1 would index before the array.
    if (code < NORTH || code > HOLE) throw std::logic_error("no such boundary group");
    const SpillFile& file = *edges_[code - 1];
    RecordReader reader(file, sizeof(BoundaryEdge), static_cast<std::uint64_t>(edgeCount_[code - 1]));
    std::vector<BoundaryEdge> batch(BATCH);
    const char* data = nullptr;
    for (std::size_t count; (count = reader.Next(data)) > 0;) {
        // Copied into real BoundaryEdge objects because the reader's buffer is plain characters;
        // like the quadrilaterals, they last until f returns.
        std::memcpy(batch.data(), data, count * sizeof(BoundaryEdge));
        f(batch.data(), count);
    }
}
