// The arrangement check: job positions against the corners the mesh files
// state.
#include "job/arrangement.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

#include "base/file_io.hpp"
#include "geodesy/geodesy.hpp"
#include "job/job.hpp"
#include "readers/mesh_file.hpp"

namespace {

// A reference up to this many meshes beyond the arrangement is taken as
// meant; farther out it is most likely a slip of the keyboard. Third-order
// meshes are counted in the second-order meshes they lie in (5' x 7'30"):
// a reference that names the second-order mesh of a block of third-order
// meshes lies in it, however many third-order meshes from its corner.
constexpr Mas NEAR_MESHES = 3;
constexpr Mas SECOND_ORDER_LAT = 300 * MAS_PER_SECOND;
constexpr Mas SECOND_ORDER_LON = 450 * MAS_PER_SECOND;
// How far from its central meridian the projection keeps its accuracy: the
// half width of a zone.
constexpr Mas MERIDIAN_REACH = 3 * MAS_PER_DEGREE;

// How a job counts its positions: columns from the west and rows from the
// south, as it must, or in reverse.
struct Frame {
    bool flipColumns = false;  // column 1 the easternmost
    bool flipRows = false;     // row 1 the northernmost
};
const Frame FRAMES[] = {{false, false}, {false, true}, {true, false}, {true, true}};

Mas FloorDiv(Mas a, Mas b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

std::string Plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Arrangement(const Job& job) { return std::to_string(job.maxm) + " x " + std::to_string(job.maxn); }

std::string Position(int m, int n) { return "column " + std::to_string(m) + ", row " + std::to_string(n); }

// The message line "FILE:LINE: text".
std::string At(const std::string& file, long line, const std::string& text)
{
    return file + ":" + std::to_string(line) + ": " + text;
}

// "expected ..., found ...", as a refusal words it.
std::string Expected(const std::string& expected, const std::string& found) { return expected + ", found " + found; }

class Checker {
public:
    Checker(const Job& job, const std::string& jobName, const GridKind& kind, const std::vector<StatedCorner>& corners)
        : job_(job), jobName_(jobName), kind_(kind), corners_(corners) {}

    // The corner of column 1, row 1 that mesh i's stated corner implies when
    // the job counts as frame says.
    ArrangementOrigin OriginOf(std::size_t i, const StatedCorner& c, Frame frame) const
    {
        const MapInfo& info = job_.minfo[i];
        const int m = frame.flipColumns ? job_.maxm + 1 - info.m : info.m;
        const int n = frame.flipRows ? job_.maxn + 1 - info.n : info.n;
        return {c.south - (n - 1) * kind_.MeshLat(), c.west - (m - 1) * kind_.MeshLon()};
    }

    struct Vote {
        ArrangementOrigin origin;
        std::size_t agree = 0;
    };

    // The origin most stated meshes imply in frame (ties: the one of the
    // earliest mesh), and how many imply it; nothing without stated meshes.
    std::optional<Vote> Count(Frame frame) const
    {
        std::map<ArrangementOrigin, std::pair<std::size_t, std::size_t>> votes;  // count, first mesh
        for (std::size_t i = 0; i < corners_.size(); ++i) {
            if (corners_[i].state != StatedCorner::State::Stated) continue;
            ++votes.emplace(OriginOf(i, corners_[i], frame), std::make_pair(0, i)).first->second.first;
        }
        if (votes.empty()) return std::nullopt;
        auto best = votes.begin();
        for (auto it = votes.begin(); it != votes.end(); ++it)
            if (it->second.first > best->second.first ||
                (it->second.first == best->second.first && it->second.second < best->second.second))
                best = it;
        return Vote{best->first, best->second.first};
    }

    // The refusal of mesh i, whose stated corner c implies another origin
    // than origin in frame, without "FILE:LINE: ".
    std::string Misplaced(std::size_t i, const StatedCorner& c, const ArrangementOrigin& origin, Frame frame) const
    {
        const MapInfo& info = job_.minfo[i];
        const Mas dLat = c.south - origin.south, dLon = c.west - origin.west;
        const Mas row = FloorDiv(dLat, kind_.MeshLat()) + 1, column = FloorDiv(dLon, kind_.MeshLon()) + 1;
        const bool onGrid = dLat % kind_.MeshLat() == 0 && dLon % kind_.MeshLon() == 0;
        std::string expected = "expected " + MeshName(info, c);
        if (onGrid && column >= 1 && column <= job_.maxm && row >= 1 && row <= job_.maxn) {
            const int m = frame.flipColumns ? job_.maxm + 1 - static_cast<int>(column) : static_cast<int>(column);
            const int n = frame.flipRows ? job_.maxn + 1 - static_cast<int>(row) : static_cast<int>(row);
            expected += " at " + Position(m, n) + ", where its file places it beside the other meshes";
        } else {
            expected += " where its file places it, at " + PlaceText(c.south, c.west) + ", outside the " +
                        Arrangement(job_) + " arrangement of the other meshes";
        }
        return Expected(expected, Position(info.m, info.n));
    }

    ArrangementCheck Run()
    {
        for (std::size_t i = 0; i < corners_.size(); ++i)
            if (corners_[i].state == StatedCorner::State::Refused)
                check_.findings.push_back({job_.minfo[i].line, corners_[i].refusal, corners_[i].refusal, true, true});
        Positions();
        Repeats();
        Reference();
        std::stable_sort(check_.findings.begin(), check_.findings.end(),
                         [](const ArrangementFinding& a, const ArrangementFinding& b) { return a.jobLine < b.jobLine; });
        return std::move(check_);
    }

    std::string MeshName(const MapInfo& info, const StatedCorner& c) const
    {
        return c.code.empty() ? "the mesh of " + info.dname : "mesh " + c.code + " (" + info.dname + ")";
    }

private:
    // A finding at line jobLine of the job file.
    void Add(long jobLine, const std::string& text, bool refusal)
    {
        check_.findings.push_back({jobLine, At(jobName_, jobLine, text), text, refusal, false});
    }
    void Note(long jobLine, const std::string& text) { Add(jobLine, text, false); }

    // Every stated mesh shares the offset most share; in a job that counts
    // its rows or columns in reverse, one line says so.
    void Positions()
    {
        std::optional<Vote> votes[4];
        for (int f = 0; f < 4; ++f) votes[f] = Count(FRAMES[f]);
        if (!votes[0]) return;
        std::size_t stated = 0;
        for (const StatedCorner& c : corners_) stated += c.state == StatedCorner::State::Stated ? 1 : 0;
        // Reversed rows or columns are taken as meant only where they explain
        // nearly every mesh: a hint that is wrong would mislead.
        int chosen = 0;
        for (int f = 1; f < 4; ++f)
            if (votes[f]->agree > votes[chosen]->agree && 4 * (stated - votes[f]->agree) <= stated) chosen = f;
        const Frame frame = FRAMES[chosen];
        const Vote& vote = *votes[chosen];
        check_.origin = vote.origin;
        check_.flipColumns = frame.flipColumns;
        check_.flipRows = frame.flipRows;
        if (chosen != 0) {
            static const char* const hints[] = {
                nullptr,
                "expected rows counted from the south (row 1 the southernmost), found rows that seem counted from "
                "the north: with the rows in reverse order ",
                "expected columns counted from the west (column 1 the westernmost), found columns that seem counted "
                "from the east: with the columns in reverse order ",
                "expected rows counted from the south and columns from the west, found both seemingly counted from "
                "the north and the east: with both in reverse order ",
            };
            const std::size_t off = stated - vote.agree;
            const long line = job_.headerLine > 0 ? job_.headerLine : 1;
            Add(line,
                hints[chosen] + (off == 0 ? std::string("every mesh agrees with its file")
                                          : "all but " + Plural(off, "mesh agree", "meshes agree") + " with their files"),
                true);
        }
        placed_.assign(corners_.size(), false);
        for (std::size_t i = 0; i < corners_.size(); ++i) {
            const StatedCorner& c = corners_[i];
            if (c.state != StatedCorner::State::Stated) continue;
            placed_[i] = OriginOf(i, c, frame) == vote.origin;
            if (!placed_[i]) Add(job_.minfo[i].line, Misplaced(i, c, vote.origin, frame), true);
        }
    }

    // A file listed again, a mesh in two files, two entries at one position:
    // allowed (both write their points, seams join the first) but worth a
    // look.
    void Repeats()
    {
        const std::size_t count = job_.minfo.size();
        std::vector<FileIdentity> ids;
        ids.reserve(count);
        std::map<ArrangementOrigin, std::size_t> byCorner;  // first mesh stating each corner
        std::map<std::pair<int, int>, std::size_t> byPosition;
        for (std::size_t i = 0; i < count; ++i) {
            const MapInfo& info = job_.minfo[i];
            const StatedCorner& c = corners_[i];
            const bool stated = c.state == StatedCorner::State::Stated;
            ids.emplace_back(info.dname);
            std::size_t sameFile = count;
            for (std::size_t j = 0; j < i && sameFile == count; ++j) {
                // Two stated corners that differ are two files.
                if (stated && corners_[j].state == StatedCorner::State::Stated &&
                    !(corners_[j].south == c.south && corners_[j].west == c.west))
                    continue;
                if (ids[i].Same(ids[j])) sameFile = j;
            }
            std::size_t sameMesh = count;
            if (stated) {
                const auto [at, fresh] = byCorner.emplace(ArrangementOrigin{c.south, c.west}, i);
                if (!fresh) sameMesh = at->second;
            }
            if (sameFile < count)
                Note(info.line, info.dname + " appears again (first on line " + std::to_string(job_.minfo[sameFile].line) + ")");
            else if (sameMesh < count)
                Note(info.line, info.dname + " holds " + (c.code.empty() ? "the mesh" : "mesh " + c.code) + ", as does " +
                                    job_.minfo[sameMesh].dname + " (line " + std::to_string(job_.minfo[sameMesh].line) +
                                    "): one file per mesh");
            const auto [at, fresh] = byPosition.emplace(std::make_pair(info.m, info.n), i);
            if (fresh) continue;
            const std::size_t j = at->second;
            if (sameFile == j || sameMesh == j) continue;  // named above
            Note(info.line, info.dname + " stands at " + Position(info.m, info.n) + " as " + job_.minfo[j].dname +
                                " (line " + std::to_string(job_.minfo[j].line) + ") does; meshjoin joins seams to the first only");
        }
    }

    // The mesh at column 1, row 1, for a message: its code where the kind
    // names meshes by second-order codes, else its place.
    std::string CornerText() const
    {
        if (!check_.origin) return "";
        const ArrangementOrigin& o = *check_.origin;
        if (kind_.codeDigits == 6 && o.south % MAS_PER_SECOND == 0 && o.west % MAS_PER_SECOND == 0)
            if (const std::optional<std::string> code =
                    CornerCode(ArcSeconds{static_cast<long>(o.south / MAS_PER_SECOND), static_cast<long>(o.west / MAS_PER_SECOND)}))
                return "; the mesh at column 1, row 1 is " + *code;
        return "; the mesh at column 1, row 1 lies at " + PlaceText(o.south, o.west);
    }

    // The reference: in a zone, near the meshes, in the zone of most of
    // them; and the meshes near its central meridian. A job in a plane zone
    // of its own choice (plane jprcs N) has no UTM zone: only the nearness
    // applies, and the planner notes a zone far from the meshes.
    void Reference()
    {
        if (job_.minfo.empty()) return;
        const bool utm = !job_.settings.jprcs;
        const std::optional<double> clg = CentralMeridian(job_.lg);
        if (utm && !clg) {
            Note(job_.refLine, "reference mesh " + job_.refmesh + " lies at " + DegreesText(job_.lg) +
                                   " E, in no UTM zone of meshjoin (120 E to 156 E), so meshjoin would stop without a "
                                   "message" + CornerText());
            return;
        }
        if (check_.origin) {
            Mas refSouth = 0, refWest = 0;  // six or eight digits
            CodeSouthWest(job_.refmesh, refSouth, refWest);
            // Meshes (of unit size) from the arrangement's span [first,
            // first + length) to the one holding at: negative south or west.
            const auto beyond = [](Mas at, Mas first, Mas length, Mas unit) {
                const Mas k = FloorDiv(at, unit), low = FloorDiv(first, unit), high = FloorDiv(first + length - 1, unit);
                return k < low ? k - low : k > high ? k - high : 0;
            };
            const bool third = kind_.codeDigits == 8;
            const Mas unitLat = third ? SECOND_ORDER_LAT : kind_.MeshLat(), unitLon = third ? SECOND_ORDER_LON : kind_.MeshLon();
            const Mas north = beyond(refSouth, check_.origin->south, job_.maxn * kind_.MeshLat(), unitLat);
            const Mas east = beyond(refWest, check_.origin->west, job_.maxm * kind_.MeshLon(), unitLon);
            if (std::llabs(north) > NEAR_MESHES || std::llabs(east) > NEAR_MESHES) {
                // Third-order meshes: "12 second-order meshes south and 4 west".
                std::string where;
                const auto part = [&](Mas k, const char* one, const char* many, const char* less, const char* more) {
                    if (k == 0) return;
                    const std::size_t n = static_cast<std::size_t>(std::llabs(k));
                    const bool first = where.empty();
                    if (!first) where += " and ";
                    where += !third ? Plural(n, one, many)
                                    : first ? Plural(n, "second-order mesh", "second-order meshes") : std::to_string(n);
                    where += k < 0 ? less : more;
                };
                part(north, "row", "rows", " south", " north");
                part(east, "column", "columns", " west", " east");
                Note(job_.refLine, "reference mesh " + job_.refmesh + " lies " + where + " of the arrangement, more than " +
                                       std::to_string(NEAR_MESHES) + (third ? " second-order" : "") + " meshes beyond it" +
                                       CornerText());
            }
        }
        if (!utm) return;
        // Zones of the meshes in their places (a misplaced one is named
        // above): a mesh lies wholly in one zone.
        std::map<double, std::size_t> zones;
        std::size_t stated = 0, reaching = 0;
        Mas farthest = 0;
        std::size_t far = 0;
        const Mas meridian = static_cast<Mas>(*clg) * MAS_PER_DEGREE;
        for (std::size_t i = 0; i < corners_.size(); ++i) {
            const StatedCorner& c = corners_[i];
            if (placed_.empty() || !placed_[i]) continue;
            ++stated;
            const double centre = static_cast<double>(c.west + kind_.MeshLon() / 2) / MAS_PER_DEGREE;
            if (const std::optional<double> zone = CentralMeridian(centre)) ++zones[*zone];
            const Mas off = std::max(std::llabs(c.west - meridian), std::llabs(c.west + kind_.MeshLon() - meridian));
            if (off <= MERIDIAN_REACH) continue;
            ++reaching;
            if (off > farthest) {
                farthest = off;
                far = i;
            }
        }
        auto most = zones.begin();
        for (auto it = zones.begin(); it != zones.end(); ++it)
            if (it->second > most->second) most = it;
        if (most != zones.end() && most->first != *clg && most->second > zones[*clg])
            Note(job_.refLine, "reference mesh " + job_.refmesh + " lies in " + ZoneText(*clg) + ", but " +
                                   std::to_string(most->second) + " of the " + Plural(stated, "mesh", "meshes") +
                                   " lie in " + ZoneText(most->first));
        if (reaching > 0)
            Note(job_.refLine, Plural(reaching, "mesh reaches", "meshes reach") +
                                   " more than 3 degrees of longitude from the central meridian " + DegreesText(*clg) +
                                   " E, where the projection loses accuracy; the farthest, " +
                                   (corners_[far].code.empty() ? job_.minfo[far].dname
                                                               : corners_[far].code + " (" + job_.minfo[far].dname + ")") +
                                   ", reaches " + DegreesText(static_cast<double>(farthest) / MAS_PER_DEGREE) + " degrees");
    }

    const Job& job_;
    const std::string& jobName_;
    const GridKind& kind_;
    const std::vector<StatedCorner>& corners_;
    ArrangementCheck check_;
    std::vector<bool> placed_;  // the meshes whose stated corners agree with the origin
};

}  // namespace

const ArrangementFinding* ArrangementCheck::FirstRefusal() const
{
    for (const ArrangementFinding& f : findings)
        if (f.refusal) return &f;
    return nullptr;
}

ArrangementCheck CheckArrangement(const Job& job, const std::string& jobName, const GridKind& kind,
                                  const std::vector<StatedCorner>& corners)
{
    if (corners.size() != job.minfo.size()) throw std::logic_error("a stated corner for every mesh of the job");
    return Checker(job, jobName, kind, corners).Run();
}

std::optional<std::string> CheckLateMesh(ArrangementCheck& check, const Job& job, const std::string& jobName,
                                         const GridKind& kind, std::size_t index, const StatedCorner& corner)
{
    if (corner.state == StatedCorner::State::Refused) return corner.refusal;
    if (corner.state != StatedCorner::State::Stated) return std::nullopt;
    const std::vector<StatedCorner> none;
    const Checker checker(job, jobName, kind, none);
    const Frame frame{check.flipColumns, check.flipRows};
    const ArrangementOrigin origin = checker.OriginOf(index, corner, frame);
    if (!check.origin) {
        check.origin = origin;
        return std::nullopt;
    }
    if (origin == *check.origin) return std::nullopt;
    return At(jobName, job.minfo[index].line, checker.Misplaced(index, corner, *check.origin, frame));
}

// ---- Words ------------------------------------------------------------------

std::string DmsText(Mas angle)
{
    const Mas seconds = angle / MAS_PER_SECOND, fraction = angle % MAS_PER_SECOND;
    const auto two = [](Mas v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string text = std::to_string(seconds / 3600) + "d" + two(seconds / 60 % 60) + "'" + two(seconds % 60);
    if (fraction != 0) {
        std::string digits = std::to_string(fraction + MAS_PER_SECOND).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + "\"";
}

std::string PlaceText(Mas south, Mas west) { return DmsText(south) + "N " + DmsText(west) + "E"; }

std::string DegreesText(double degrees)
{
    std::string text = FormatFixed(degrees, 3);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

int ZoneOf(double clg) { return static_cast<int>(clg + 3) / 6 + 30; }

std::string ZoneText(double clg)
{
    return "zone " + std::to_string(ZoneOf(clg)) + " (central meridian " + DegreesText(clg) + " E)";
}
