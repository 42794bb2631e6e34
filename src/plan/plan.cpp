// The planner: the mesh files' headers read, a job planned from them, and a
// job file checked against them.
#include "plan/plan.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/text.hpp"
#include "geodesy/geodesy.hpp"
#include "geodesy/projection.hpp"
#include "job/arrangement.hpp"
#include "job/dfstream.hpp"
#include "job/settings.hpp"
#include "model/surface.hpp"
#include "readers/dem_zip.hpp"
#include "readers/mesh_file.hpp"
#include "writers/output_formats.hpp"
#include "writers/surface_writers.hpp"

const std::string JOB_WORD_EXPECTED = "a job line can carry: no white space, '#' or quotes, at most ";

// Why name cannot stand as a word on a line of a job file, or nothing when
// it can: white space would split it, '#' would start a comment, a quote
// would run on to the next one, and a line holds at most MAXLINE characters.
std::optional<std::string> Uncarriable(const std::string& name, std::size_t longest)
{
    if (name.empty()) return std::string("an empty name");
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (IsSpace(c) || c == '#' || c == '\'' || c == '"')
            return QuoteFound(std::string(1, c)) + " at character " + std::to_string(i + 1);
    }
    if (name.size() > longest) return std::to_string(name.size()) + " characters";
    return std::nullopt;
}

// A file name as a message shows it: quoted when it holds control bytes
// (a line feed would break the message's line).
std::string Shown(const std::string& name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return QuoteFound(name);
    return name;
}

namespace {

// The longest mesh file name a job line "NAME M N" can carry for meshes of
// kind: the grid of second-order meshes is 800 columns by 800 rows, so M and
// N have at most three digits; that of third-order meshes ten times as many,
// four digits.
std::size_t LongestMeshName(const GridKind& kind) { return MAXLINE - 2 * (1 + (kind.codeDigits == 8 ? 4 : 3)); }
// Names up to this length are lined up in a column in the written job.
constexpr std::size_t ALIGNED_NAME = 40;

// ---- Mesh files ----------------------------------------------------------

// The place of the mesh code of kind.
MeshPlace PlaceOf(const std::string& code, const GridKind& kind)
{
    Mas south = 0, west = 0;
    CodeSouthWest(code, south, west);
    MeshPlace place;
    place.code = code;
    place.row = static_cast<long>(south / kind.MeshLat());
    place.column = static_cast<long>((west - 100 * MAS_PER_DEGREE) / kind.MeshLon());
    place.kind = &kind;
    return place;
}

// The code of the mesh of kind at row and column of its grid (see
// MeshPlace); empty where no code names one.
std::optional<std::string> CodeAt(const GridKind& kind, long row, long column)
{
    const long per = kind.codeDigits == 8 ? 10 : 1;  // meshes of the kind per second-order mesh, each way
    if (row < 0 || column < 0) return std::nullopt;
    std::optional<std::string> code =
        CornerCode(ArcSeconds{row / per * MESH_LAT_SECONDS, 100 * 3600 + column / per * MESH_LON_SECONDS});
    if (code && per == 10) *code += std::string{static_cast<char>('0' + row % 10), static_cast<char>('0' + column % 10)};
    return code;
}

// "10 m, JGD2011", as meshjoin names a mesh's kind and datum.
std::string KindText(const MeshPlace& place)
{
    MeshSource source;
    source.kind = place.kind;
    source.datum = place.datum;
    return Describe(source);
}

// The mesh of the file name (shown as shown in messages; a member of a zip
// written ZIP(MEMBER), see SplitMeshName), from its header
// record, or for a GML DEM XML file or zip from its mesh code (the file read
// whole to count the cells holding a value). Returns nothing for a legacy
// file whose first line holds no corner fields when notMeshIsSkipped (a file
// found in a folder); throws JobError for a file that cannot be read, a
// header that is not a whole second-order mesh, a first data record whose
// mesh code contradicts the header, and the GML readers' refusals; a
// NotElevationFile for a file that holds no elevation data at all.
std::optional<MeshPlace> ReadMeshPlace(const std::string& name, const std::string& shown, bool notMeshIsSkipped)
{
    // A GML DEM XML file or a zip of them is read whole, to count the cells
    // that hold a value.
    const MeshSource source = ReadInputHeader(name, shown, true);
    if (source.headerless && notMeshIsSkipped) return std::nullopt;
    if (source.corner.state != StatedCorner::State::Stated && source.headerless)
        throw NotElevationFile(JobError(source.corner.refusal, shown, 1));
    if (source.corner.state != StatedCorner::State::Stated) throw JobError(source.corner.refusal, shown, 1);
    if (source.recordRefusal) throw JobError(*source.recordRefusal, shown);
    MeshPlace place = PlaceOf(source.corner.code, *source.kind);
    place.datum = source.datum;
    place.valued = source.valued;
    place.note = source.note;
    return place;
}

// ---- Text ----------------------------------------------------------------

std::string Plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Arrangement(long maxm, long maxn) { return std::to_string(maxm) + " x " + std::to_string(maxn); }

// The share part of whole as a percentage to a tenth: "96.2 %"; "0 %" and
// "100 %" only when exact, "under 0.1 %" and "over 99.9 %" near them.
std::string ShareText(std::int64_t part, std::int64_t whole)
{
    if (part <= 0) return "0 %";
    if (part >= whole) return "100 %";
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    if (percent < 0.05) return "under 0.1 %";
    if (percent >= 99.95) return "over 99.9 %";
    return FormatFixed(percent, 1) + " %";
}

// ---- Settings ------------------------------------------------------------

// The shortest decimal that reads back as value.
std::string Shortest(double value)
{
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) throw std::logic_error("a double that does not fit 32 characters");
    return std::string(text, end);
}

// The origin of a plane zone, whole milliarcseconds.
ArrangementOrigin ZoneOrigin(int zone)
{
    const JprcsOrigin& o = JprcsZoneOrigin(zone);
    return {o.latitudeDeg * MAS_PER_DEGREE, o.longitudeDeg * MAS_PER_DEGREE + o.longitudeMin * 60 * MAS_PER_SECOND};
}

// "plane zone 9 (origin 36d00'00"N 139d50'00"E)".
std::string PlaneZoneText(int zone)
{
    const ArrangementOrigin o = ZoneOrigin(zone);
    return "plane zone " + std::to_string(zone) + " (origin " + PlaceText(o.south, o.west) + ")";
}

// The plane of a job's points for a summary line: its plane zone, or the UTM
// zone of the reference longitude lg.
std::string PlaneOfJob(const JobSettings& settings, double lg)
{
    if (settings.jprcs) return PlaneZoneText(settings.planeZone);
    const std::optional<double> clg = CentralMeridian(lg);
    return clg ? ZoneText(*clg) : "no zone";
}

// How far a plane zone's own area reaches from its origin: no zone's area
// (the prefectures and islands the official table assigns it) reaches
// farther than about 1.6 degrees of longitude or 6 degrees of latitude.
constexpr Mas ZONE_REACH_LON = 2 * MAS_PER_DEGREE;
constexpr Mas ZONE_REACH_LAT = 7 * MAS_PER_DEGREE;

// Seconds of arc as short as they are exact: "1.5", "0.2".
std::string SecondsText(Mas angle) { return Shortest(static_cast<double>(angle) / MAS_PER_SECOND); }

struct SettingNote {
    long line;          // the setting's line in the job file
    std::string text;
};

// What makes no sense in the settings of job, whose meshes are of kind and
// placed as check found (corners: what each mesh file states): a region that
// holds none of the meshes or no cell centre of them, a step larger than a
// mesh, nodata on meshes that are not legacy mesh files, and a plane zone
// whose origin lies beyond any zone's own area from the meshes (those the
// region keeps, or all when it keeps none). Reads no file.
std::vector<SettingNote> SettingsNotes(const Job& job, const GridKind& kind, const std::vector<StatedCorner>& corners,
                                       const ArrangementCheck& check)
{
    const JobSettings& s = job.settings;
    std::vector<SettingNote> notes;
    if (job.minfo.empty() || !s.Any()) return notes;
    const ArrangementOrigin origin = OriginOf(check, job);
    std::optional<SurfaceLayout> layout;
    if (s.hasRegion) layout.emplace(job, kind, origin.south, origin.west);
    // The meshes of the job, one per position, as the job places them.
    struct Box {
        std::size_t index;
        Mas south, west, north, east;
    };
    std::vector<Box> boxes;
    for (std::size_t i = 0; i < job.minfo.size(); ++i) {
        const MapInfo& info = job.minfo[i];
        if (&job.MeshAt(info.m, info.n) != &info) continue;
        const Mas south = origin.south + (info.n - 1) * kind.MeshLat(), west = origin.west + (info.m - 1) * kind.MeshLon();
        boxes.push_back({i, south, west, south + kind.MeshLat(), west + kind.MeshLon()});
    }
    const auto degrees = [](Mas angle) { return static_cast<double>(angle) / MAS_PER_DEGREE; };

    if (s.hasRegion) {
        std::int64_t kept = 0;
        bool overlaps = false;
        for (const Box& b : boxes) {
            kept += layout->KeptCells(job.minfo[b.index].m, job.minfo[b.index].n);
            overlaps = overlaps || (s.south < degrees(b.north) && s.north > degrees(b.south) && s.west < degrees(b.east) &&
                                    s.east > degrees(b.west));
        }
        if (kept == 0) {
            const Mas north = origin.south + job.maxn * kind.MeshLat(), east = origin.west + job.maxm * kind.MeshLon();
            notes.push_back({s.regionLine,
                             overlaps ? "the region holds no cell centre of the job's meshes (cells of " +
                                            SecondsText(kind.cellLat) + "\" by " + SecondsText(kind.cellLon) +
                                            "\"); meshjoin would write no point"
                                      : "the region holds none of the job's meshes (the arrangement spans " +
                                            PlaceText(origin.south, origin.west) + " to " + PlaceText(north, east) +
                                            "); meshjoin would write no point"});
        }
    }
    if (s.step > kind.rows || s.step > kind.cols) {
        const char* most = s.step > kind.rows && s.step > kind.cols ? "one cell" : s.step > kind.rows ? "one row of its cells" : "one column of its cells";
        notes.push_back({s.stepLine, "step " + std::to_string(s.step) + " is larger than a mesh (" + kind.name + ": " +
                                         std::to_string(kind.rows) + " rows by " + std::to_string(kind.cols) +
                                         " columns), so a mesh keeps " + most + " at most"});
    }
    if (s.hasNodata && &kind != &KIND_LEGACY)
        notes.push_back({s.nodataLine, std::string("nodata is for legacy mesh files, which have no mark of a cell without a "
                                                   "value; the job's meshes are ") +
                                           kind.name + " GML files, which mark such cells themselves"});
    if (s.jprcs) {
        const ArrangementOrigin zone = ZoneOrigin(s.planeZone);
        // The meshes the region keeps; all of them when it keeps none.
        bool anyKept = !layout;
        for (const Box& b : boxes)
            anyKept = anyKept || layout->KeptCells(job.minfo[b.index].m, job.minfo[b.index].n) > 0;
        std::size_t far = 0;
        const Box* farthest = nullptr;
        Mas farLon = 0, farLat = 0, score = -1;
        for (const Box& b : boxes) {
            if (layout && anyKept && layout->KeptCells(job.minfo[b.index].m, job.minfo[b.index].n) == 0) continue;
            const Mas lon = std::max(std::llabs(b.west - zone.west), std::llabs(b.east - zone.west));
            const Mas lat = std::max(std::llabs(b.south - zone.south), std::llabs(b.north - zone.south));
            if (lon <= ZONE_REACH_LON && lat <= ZONE_REACH_LAT) continue;
            ++far;
            // Beyond the reach in either direction, as a share of that reach.
            const Mas beyond = std::max(lon * (ZONE_REACH_LAT / MAS_PER_DEGREE), lat * (ZONE_REACH_LON / MAS_PER_DEGREE));
            if (beyond > score) {
                score = beyond;
                farthest = &b;
                farLon = lon;
                farLat = lat;
            }
        }
        if (farthest) {
            const StatedCorner* c = farthest->index < corners.size() ? &corners[farthest->index] : nullptr;
            const std::string& name = job.minfo[farthest->index].dname;
            notes.push_back({s.planeLine,
                             PlaneZoneText(s.planeZone) + " lies far from the meshes: " +
                                 Plural(far, "mesh reaches", "meshes reach") +
                                 " more than 2 degrees of longitude or 7 of latitude from the origin, beyond any "
                                 "zone's own area; the farthest, " +
                                 (c && c->state == StatedCorner::State::Stated && !c->code.empty() ? c->code + " (" + name + ")" : name) +
                                 ", reaches " + DegreesText(degrees(farLon)) + " degrees of longitude and " +
                                 DegreesText(degrees(farLat)) + " of latitude"});
        }
    }
    std::stable_sort(notes.begin(), notes.end(), [](const SettingNote& a, const SettingNote& b) { return a.line < b.line; });
    return notes;
}

// What a special file is, for a message.
const char* FileKind(const struct stat& st)
{
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "neither";
}

// The regular files and everything else of folder, names in byte order.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) throw JobError::CannotOpen(Shown(folder));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The name of entry of folder as reached from the current folder.
std::string InFolder(std::string folder, const std::string& entry)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == ".") return entry;
    return folder == "/" ? "/" + entry : folder + "/" + entry;
}

// Groups of meshes joined side to side (meshjoin joins seams only between
// side neighbours) in the arrangement's occupancy.
std::size_t CountGroups(const std::vector<PlannedMesh>& meshes, int maxm, int maxn)
{
    const auto cell = [maxn](int m, int n) { return static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(maxn) + static_cast<std::size_t>(n - 1); };
    std::vector<unsigned char> state(static_cast<std::size_t>(maxm) * static_cast<std::size_t>(maxn), 0);  // 1 occupied, 2 reached
    for (const PlannedMesh& mesh : meshes) state[cell(mesh.m, mesh.n)] = 1;
    std::size_t groups = 0;
    std::vector<std::pair<int, int>> stack;
    for (const PlannedMesh& mesh : meshes) {
        if (state[cell(mesh.m, mesh.n)] != 1) continue;
        ++groups;
        state[cell(mesh.m, mesh.n)] = 2;
        stack.assign(1, {mesh.m, mesh.n});
        while (!stack.empty()) {
            const auto [m, n] = stack.back();
            stack.pop_back();
            const std::pair<int, int> next[] = {{m - 1, n}, {m + 1, n}, {m, n - 1}, {m, n + 1}};
            for (const auto& [nm, nn] : next) {
                if (nm < 1 || nm > maxm || nn < 1 || nn > maxn || state[cell(nm, nn)] != 1) continue;
                state[cell(nm, nn)] = 2;
                stack.push_back({nm, nn});
            }
        }
    }
    return groups;
}

// The mesh line "NAME M N" with the mesh code as a comment, names lined up in
// a column of width characters where the line has room for it.
std::string MeshLine(const PlannedMesh& mesh, std::size_t width, std::size_t mWidth, std::size_t nWidth)
{
    const std::string m = std::to_string(mesh.m), n = std::to_string(mesh.n);
    std::string comment = mesh.place.code;
    if (mesh.place.valued >= 0)
        comment += ", " + ShareText(mesh.place.kind->Cells() - mesh.place.valued, mesh.place.kind->Cells()) + " without a value";
    std::string line = mesh.name;
    if (line.size() < width) line.append(width - line.size(), ' ');
    line += "  " + std::string(mWidth - m.size(), ' ') + m + "  " + std::string(nWidth - n.size(), ' ') + n;
    line += "    # " + comment;
    if (line.size() <= MAXLINE) return line + "\n";
    return "# " + comment + "\n" + mesh.name + " " + m + " " + n + "\n";
}

// The job text as meshjoin's own reader reads it; a text it refuses is
// refused here, naming the job as it would be written.
Job ReadPlannedJob(const std::string& text, const std::string& jobName, const std::string& program)
{
    std::vector<long> lineStarts;
    std::istringstream plain(CopyWithoutComments(text, &lineStarts));
    try {
        return ReadJob(plain, jobName, [&lineStarts](long line) {
            const std::size_t k = static_cast<std::size_t>(line - 1);
            return k < lineStarts.size() ? lineStarts[k] : line;
        });
    } catch (const JobError& e) {
        throw JobError(program + ": the planned job would be refused: " + e.what());
    }
}

}  // namespace

// The settings of the options named in the settings' table: each option's
// value, its separators read as spaces, makes the words of a setting line
// that meshjoin's own reader of settings takes or refuses ("meshjoin-plan:
// option --step: expected step K with K a whole number of at least 1, found
// '0'"). Of an option given twice the last counts, but for a repeatable one.
PlanSettings ReadSettingOptions(const std::vector<std::pair<std::string, std::string>>& options,
                                const std::string& program)
{
    PlanSettings plan;
    JobSettings settings;
    for (const SettingRule& rule : SettingRules()) {
        std::vector<std::string> values;
        for (const auto& [name, value] : options)
            if (name == rule.option) values.push_back(value);
        if (rule.seen && values.size() > 1) values.erase(values.begin(), values.end() - 1);
        for (const std::string& value : values) {
            std::string spaced = value;
            for (char& c : spaced)
                if (std::string_view(rule.separators).find(c) != std::string_view::npos) c = ' ';
            std::vector<std::string> words = Words(spaced);
            // '#' would start a comment of the job line, a quote a quoted run.
            for (const std::string& word : words)
                if (const std::optional<std::string> why = Uncarriable(word, MAXLINE))
                    throw JobError::Refusal(program + ": option --" + rule.option, 0,
                                            "expected a value that " + JOB_WORD_EXPECTED + std::to_string(MAXLINE) +
                                                " characters",
                                            *why);
            words.insert(words.begin(), rule.keyword);
            std::string line;
            for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
            const std::size_t before = settings.text.size(), outputs = settings.outputs.size();
            const SettingSource at{program + ": option --" + rule.option, 0, line, QuoteFound(value)};
            ReadSetting(at, words, settings);
            // An output's format follows from its name: refused here, as
            // meshjoin would refuse it before its run.
            if (settings.outputs.size() > outputs && !OutputFormatOf(settings.outputs.back().name))
                throw JobError::Refusal(at.file, at.line, SurfaceNameExpected(), at.shown);
            // Written as the reader normalises it ("step 7" of "+7"), where it does.
            plan.lines.push_back({settings.text.size() > before ? settings.text.back() : line, rule.help});
        }
    }
    plan.jprcs = settings.jprcs;
    plan.zone = settings.planeZone;
    return plan;
}

// The bytes of the GML files and zips among paths and their folders'
// entries: what reading them whole counts in progress (the others are read
// only to their first lines).
std::int64_t PathBytes(const std::vector<std::string>& paths)
{
    std::int64_t bytes = 0;
    const auto add = [&bytes](const std::string& name) {
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        try {
            const InputFormat* format = IdentifyInput(ReadMeshStart(name));
            if (format && format != &MeshTextFormat()) bytes += st.st_size;
        } catch (const JobError&) {
            // Refused when its turn comes.
        }
    };
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            try {
                for (const std::string& entry : FolderEntries(path)) add(InFolder(path, entry));
            } catch (const JobError&) {
                // Refused when its meshes are collected, in its turn.
            }
        } else {
            add(MeshFileOf(path));
        }
    }
    return bytes;
}

// The mesh files of paths, in the order given, each folder's in name order.
// notes receives a line for every entry of a folder that was passed over,
// and for every file that holds no elevation data when the paths name more
// than one file (a README, a PDF, a zip of buildings among the downloads);
// the only file named is refused as such.
std::vector<PlannedMesh> CollectMeshes(const std::vector<std::string>& paths, std::vector<std::string>& notes)
{
    // The files the paths name: a lone one is not passed over.
    std::size_t files = 0;
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string& entry : FolderEntries(path)) {
                struct stat est;
                files += ::stat(InFolder(path, entry).c_str(), &est) == 0 && S_ISREG(est.st_mode);
            }
        } else {
            ++files;
        }
    }
    const bool passOver = files > 1;
    std::vector<PlannedMesh> meshes;
    std::map<std::string, std::size_t> byCode;
    // Runs read, or notes the file name as passed over where read finds no
    // elevation data in it.
    const auto orSkip = [&](const std::string& name, const std::function<void()>& read) {
        try {
            read();
        } catch (const NotElevationFile& e) {
            if (!passOver) throw;
            notes.push_back("skipped " + Shown(name) + ": no elevation data (" + e.what() + ")");
        }
    };
    const auto addMesh = [&](const std::string& name, bool inFolder) {
        const std::optional<MeshPlace> place = ReadMeshPlace(name, Shown(name), inFolder);
        if (!place) {
            notes.push_back("skipped " + Shown(name) + ": no mesh header");
            return;
        }
        if (!place->note.empty()) notes.push_back(place->note);
        const std::size_t longest = LongestMeshName(*place->kind);
        if (const std::optional<std::string> why = Uncarriable(name, longest))
            throw JobError::Refusal(Shown(name), 0,
                                    "expected a file name that " + JOB_WORD_EXPECTED + std::to_string(longest) + " characters",
                                    *why);
        // One kind and one datum: the first mesh's.
        if (!meshes.empty() &&
            (place->kind != meshes.front().place.kind || !OneJobDatum(place->datum, meshes.front().place.datum)))
            throw JobError::Refusal(Shown(name), 0,
                                    "expected a mesh of the kind of " + Shown(meshes.front().name) + " (" +
                                        KindText(meshes.front().place) + ")",
                                    KindText(*place));
        const auto [at, fresh] = byCode.emplace(place->code, meshes.size());
        if (!fresh)
            throw JobError::Refusal(name, 1, "expected one file per mesh",
                                    "mesh " + place->code + " again (first in " + meshes[at->second].name + ")");
        meshes.push_back({name, *place});
    };
    // A zip of several meshes (the bulk download, a repacked zip) is taken
    // as a folder of its members.
    const auto add = [&](const std::string& name, bool inFolder) {
        std::string start;
        try {
            start = ReadMeshStart(name);
        } catch (const JobError&) {
            throw JobError::CannotOpen(Shown(name));
        }
        orSkip(name, [&] {
            const InputFormat* format = IdentifyInput(start);
            const std::vector<std::string> members =
                format && format->members ? format->members(name) : std::vector<std::string>{};
            if (members.empty()) return addMesh(name, inFolder);
            for (const std::string& member : members) orSkip(name + "(" + member + ")", [&] { addMesh(name + "(" + member + ")", false); });
        });
    };
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (SplitMeshName(path).member.empty()) throw JobError::CannotOpen(Shown(path));
            addMesh(path, false);  // a member of a zip
        } else if (S_ISREG(st.st_mode)) {
            add(path, false);
        } else if (S_ISDIR(st.st_mode)) {
            for (const std::string& entry : FolderEntries(path)) {
                const std::string name = InFolder(path, entry);
                struct stat est;
                const bool found = ::stat(name.c_str(), &est) == 0;
                if (found && S_ISREG(est.st_mode)) add(name, true);
                else if (found && S_ISDIR(est.st_mode)) notes.push_back("skipped " + Shown(name) + ": a folder (folders are not searched)");
                else notes.push_back("skipped " + Shown(name) + ": not a regular file");
            }
        } else {
            throw JobError::Refusal(Shown(path), 0, "expected a mesh file or a folder", FileKind(st));
        }
    }
    return meshes;
}

JobPlan PlanJob(std::vector<PlannedMesh> meshes, const PlanRequest& request)
{
    JobPlan plan;
    // The smallest arrangement holding every mesh; rows from the south, each
    // row west to east.
    long firstRow = LONG_MAX, lastRow = LONG_MIN, firstColumn = LONG_MAX, lastColumn = LONG_MIN;
    for (const PlannedMesh& mesh : meshes) {
        firstRow = std::min(firstRow, mesh.place.row);
        lastRow = std::max(lastRow, mesh.place.row);
        firstColumn = std::min(firstColumn, mesh.place.column);
        lastColumn = std::max(lastColumn, mesh.place.column);
    }
    const long columns = lastColumn - firstColumn + 1, rows = lastRow - firstRow + 1;
    if (columns * rows > MAXCELLS)
        throw JobError(std::string(request.program) + ": expected an arrangement of at most " + std::to_string(MAXCELLS) +
                       " positions (MAXM x MAXN), found " + Arrangement(columns, rows));
    const int maxm = static_cast<int>(columns), maxn = static_cast<int>(rows);
    for (PlannedMesh& mesh : meshes) {
        mesh.m = static_cast<int>(mesh.place.column - firstColumn + 1);
        mesh.n = static_cast<int>(mesh.place.row - firstRow + 1);
    }
    std::stable_sort(meshes.begin(), meshes.end(), [](const PlannedMesh& a, const PlannedMesh& b) {
        return a.n != b.n ? a.n < b.n : a.m < b.m;
    });

    // The meshes' kind and datum, the first mesh's (the others' agree, or
    // are of JGD2011 and JGD2024 mixed).
    const GridKind& kind = *meshes.front().place.kind;
    const Datum datum = meshes.front().place.datum;
    const bool mixed = std::any_of(meshes.begin(), meshes.end(),
                                   [&](const PlannedMesh& m) { return m.place.datum != datum; });

    // The reference: as given, else the mesh at column 1, row 1 (a code of
    // eight digits for third-order meshes).
    const std::string corner = *CodeAt(kind, firstRow, firstColumn);
    const std::string ref = request.reference.empty() ? corner : request.reference;
    double lg = 0, lt = 0;
    Mas refSouth = 0, refWest = 0;
    CodeSouthWest(ref, refSouth, refWest);
    if (IsMeshCode(ref)) {
        ReferencePoint(ref, lg, lt);
    } else {
        lg = static_cast<double>(refWest) / MAS_PER_DEGREE;
        lt = static_cast<double>(refSouth) / MAS_PER_DEGREE;
    }
    const std::optional<double> clg = CentralMeridian(lg);
    if (!clg && !request.settings.jprcs)
        throw JobError(std::string(request.program) + ": expected a reference mesh between 120 E and 156 E (UTM zones 51 to 56), found " +
                       ref + " at " + DegreesText(lg) + " E" + (!request.reference.empty() ? "" : ", the mesh at column 1, row 1 (choose another with -r)"));

    // The job, commented for a person; warnings go after the mesh lines.
    std::size_t width = 0;
    for (const PlannedMesh& mesh : meshes) width = std::max(width, mesh.name.size());
    if (width > ALIGNED_NAME) width = 0;
    const std::size_t mWidth = std::to_string(maxm).size(), nWidth = std::to_string(maxn).size();
    const std::size_t cells = static_cast<std::size_t>(maxm) * static_cast<std::size_t>(maxn);
    const bool legacy = &kind == &KIND_LEGACY;
    std::string head, tail;
    head += legacy ? "# meshjoin job planned by meshjoin-plan from the header records of the mesh files.\n"
                   : "# meshjoin job planned by meshjoin-plan from the GML DEM files.\n";
    head += "# " + Plural(meshes.size(), "mesh", "meshes") + " in an arrangement of " +
            Plural(static_cast<std::size_t>(maxm), "column", "columns") + " (west to east) by " +
            Plural(static_cast<std::size_t>(maxn), "row", "rows") + " (south to north)";
    head += cells > meshes.size() ? "; " + Plural(cells - meshes.size(), "position holds", "positions hold") + " no mesh.\n"
                                  : ".\n";
    if (!legacy) {
        std::int64_t without = 0;
        for (const PlannedMesh& mesh : meshes) without += kind.Cells() - mesh.place.valued;
        head += std::string("# Kind: ") + kind.name + " GML DEM, " + (kind.codeDigits == 8 ? "third" : "second") +
                "-order meshes of " + std::to_string(kind.rows) + " rows by " + std::to_string(kind.cols) +
                " columns of " + SecondsText(kind.cellLat) + "\" x " + SecondsText(kind.cellLon) + "\" cells,\n# on " +
                (mixed ? std::string("JGD2011 and JGD2024 (one horizontal datum)") : std::string(DatumName(datum))) +
                "; " +
                ShareText(without, kind.Cells() * static_cast<std::int64_t>(meshes.size())) +
                " of their cells hold no value (meshjoin writes no point for them).\n";
    }
    head += "# Mesh file names are as reached from the folder the job was planned in:\n";
    head += "# meshjoin opens them relative to its working folder, so run it from there.\n";
    head += "# meshes, columns, rows\n";
    head += std::to_string(meshes.size()) + " " + std::to_string(maxm) + " " + std::to_string(maxn) + "\n";
    head += "# mesh file, column, row; the comment gives the mesh code\n";
    for (const PlannedMesh& mesh : meshes) head += MeshLine(mesh, width, mWidth, nWidth);
    tail += "# Reference mesh " + ref + ", south-west corner " + PlaceText(refSouth, refWest);
    if (request.settings.jprcs)
        tail += ":\n# coordinates are kilometres from that corner, in zone " + std::to_string(request.settings.zone) +
                " of the Japan Plane\n# Rectangular Coordinate System (origin " +
                PlaceText(ZoneOrigin(request.settings.zone).south, ZoneOrigin(request.settings.zone).west) + ").\n";
    else
        tail += ":\n# coordinates are kilometres from that corner. Its longitude gives the central\n# meridian " +
                DegreesText(*clg) + " E (UTM zone " + std::to_string(ZoneOf(*clg)) + ").\n";
    tail += ref + "\n";
    tail += "# output files: points, quadrilaterals, counts\n";
    for (const std::string& name : request.outputs) tail += name + "\n";
    if (!request.settings.lines.empty()) {
        tail += "# settings, one a line\n";
        std::size_t settingWidth = 0;
        for (const auto& [line, comment] : request.settings.lines) settingWidth = std::max(settingWidth, line.size());
        for (const auto& [line, comment] : request.settings.lines)
            tail += line + std::string(settingWidth - line.size(), ' ') + "    # " + comment + "\n";
    }

    // What a person should know before running the job: what meshjoin-plan
    // --check would say of it, and seams that are not joined.
    const std::string shownJob = request.jobName == "-" ? "standard output" : request.jobName;
    std::vector<std::string>& warnings = plan.warnings;
    {
        const Job job = ReadPlannedJob(head + tail, shownJob, request.program);
        std::vector<StatedCorner> corners;
        for (const PlannedMesh& mesh : meshes) {
            StatedCorner& c = corners.emplace_back();
            c.state = StatedCorner::State::Stated;
            CodeSouthWest(mesh.place.code, c.south, c.west);
            c.code = mesh.place.code;
        }
        const ArrangementCheck check = CheckArrangement(job, shownJob, kind, corners);
        for (const ArrangementFinding& finding : check.findings) {
            if (finding.refusal) throw std::logic_error("the planned job is refused: " + finding.message);
            warnings.push_back(finding.text);
        }
        const std::size_t groups = CountGroups(meshes, maxm, maxn);
        if (groups > 1)
            warnings.push_back("the meshes form " + std::to_string(groups) +
                               " groups that share no side with one another; meshjoin joins no seam between them");
        for (const SettingNote& note : SettingsNotes(job, kind, corners, check)) warnings.push_back(note.text);
    }
    std::string& text = plan.text;
    text = head;
    for (const std::string& warning : warnings) text += "# WARNING: " + warning + ".\n";
    text += tail;
    const Job planned = ReadPlannedJob(text, shownJob, request.program);
    // Its output settings as meshjoin checks them before its run: none of
    // the job's own files, none named twice.
    try {
        JobSurfaceOutputs(planned, shownJob);
    } catch (const JobError& e) {
        throw JobError(std::string(request.program) + ": the planned job would be refused: " + e.what());
    }

    plan.summary = Plural(meshes.size(), "mesh", "meshes") + " planned, arrangement " + Arrangement(maxm, maxn) +
                   ", reference " + ref + ", " + PlaneOfJob(planned.settings, lg);
    return plan;
}

JobHeaders ReadJobHeaders(const Job& job, const std::string& jobfile)
{
    JobHeaders headers;
    std::vector<CheckProblem>& problems = headers.problems;
    const auto report = [&](long line, const std::string& text) {
        problems.push_back({line, jobfile + ":" + std::to_string(line) + ": " + text});
    };

    std::vector<StatedCorner>& corners = headers.corners;
    corners.resize(job.minfo.size());
    // The job's kind and datum: those of the first mesh read. A mesh of
    // another is named as meshjoin names it, and left out of the arrangement.
    std::optional<MeshSource>& jobKind = headers.kind;
    const auto sameKind = [&](const MapInfo& info, const MeshSource& source) {
        if (!jobKind) jobKind = source;
        if (source.kind == jobKind->kind && OneJobDatum(source.datum, jobKind->datum)) return true;
        report(info.line, "expected a mesh of the job's kind (" + Describe(*jobKind) + "), found " +
                              QuoteFound(info.dname) + " (" + Describe(source) + ")");
        return false;
    };
    for (std::size_t i = 0; i < job.minfo.size(); ++i) {
        const MapInfo& info = job.minfo[i];
        const std::string file = MeshFileOf(info.dname);  // a member's zip
        if (!Readable(file.c_str())) {
            report(info.line, "cannot open the mesh file " + info.dname);
            continue;
        }
        // A FIFO or a device is not opened: its first lines would be taken
        // from meshjoin, or the reading could wait for ever.
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            report(info.line, info.dname + " is " + FileKind(st) + ", whose header cannot be read without taking it from meshjoin");
            continue;
        }
        MeshSource source;
        try {
            source = ReadMeshSource(info.dname);
        } catch (const JobError& e) {
            report(info.line, e.what());
            continue;
        }
        if (!sameKind(info, source)) continue;
        corners[i] = source.corner;
        if (source.recordRefusal) report(info.line, *source.recordRefusal);
    }
    return headers;
}

JobCheck CheckJobHeaders(const Job& job, const std::string& jobfile, JobHeaders headers)
{
    JobCheck result;
    std::vector<CheckProblem>& problems = result.problems;
    problems = std::move(headers.problems);
    const auto report = [&](long line, const std::string& text) {
        problems.push_back({line, jobfile + ":" + std::to_string(line) + ": " + text});
    };
    const MeshSource kind = headers.kind ? *headers.kind : MeshSource{};
    const ArrangementCheck check = CheckArrangement(job, jobfile, *kind.kind, headers.corners);
    for (const ArrangementFinding& finding : check.findings) {
        if (finding.inMeshFile) report(finding.jobLine, finding.message);
        else problems.push_back({finding.jobLine, finding.message});
    }
    for (const SettingNote& note : SettingsNotes(job, *kind.kind, headers.corners, check)) report(note.line, note.text);

    std::stable_sort(problems.begin(), problems.end(),
                     [](const CheckProblem& a, const CheckProblem& b) { return a.line < b.line; });
    result.summary = Plural(job.minfo.size(), "mesh", "meshes") +
                     (kind.kind == &KIND_LEGACY ? "" : " (" + Describe(kind) + ")") + " checked, arrangement " +
                     Arrangement(job.maxm, job.maxn) + ", " + PlaneOfJob(job.settings, job.lg);
    return result;
}
