// The zip reader: members read with zip_fread into the XML reader's pieces,
// the third-order files of a 5 m or 1 m zip put together into one grid, one
// file at a time.
#include "dem_zip.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "dem_file.hpp"
#include "file_io.hpp"
#include "job_error.hpp"

namespace {

// Opening a zip converts its members' times with mktime, which reads the
// time zone anew on every call. The C library guards that with a lock of its
// own that ThreadSanitizer cannot see; one lock of ours around the opening
// (a small part of reading a zip) keeps meshes read on several threads free
// of a reported race.
std::mutex& ZipOpening()
{
    static std::mutex opening;
    return opening;
}

// More members than any zip of the service holds (up to 100 files): a zip of
// more is refused before any member is read.
constexpr zip_int64_t MEMBERS_MAX = 1000;
// The first bytes of a member that tell what it holds.
constexpr std::size_t PREFIX = 16;
// A member name in messages: the first characters only.
constexpr std::size_t NAME_SHOWN = 120;

enum class Mode { Values, Header, Count };

struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// A member's name as messages show it: control bytes as \xNN, cut after
// NAME_SHOWN characters.
std::string Printable(const char* name)
{
    std::string out;
    for (const char* p = name; *p && out.size() < NAME_SHOWN; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    if (std::char_traits<char>::length(name) > out.size() && out.size() >= NAME_SHOWN) out += "...";
    return out;
}

bool EndsWithNoCase(const std::string& s, const char* suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// "NAME[:LINE]: expected EXPECTED, found FOUND".
JobError Refused(const std::string& name, long line, const std::string& expected, const std::string& found)
{
    return JobError::Refusal(name, line, "expected " + expected, found);
}

JobError Damaged(const std::string& zipName) { return Refused(zipName, 0, "a zip archive", "a damaged one"); }

JobError TooLarge(const std::string& memberName, std::int64_t most, zip_uint64_t claimed)
{
    return Refused(memberName, 0,
                   "at most " + std::to_string(most) + " bytes of XML (" + std::to_string(DEM_BYTES_PER_CELL) +
                       " per cell)",
                   "a member of " + std::to_string(claimed) + " bytes");
}

// The refusal of a member that libzip cannot read, from its error.
[[noreturn]] void MemberUnreadable(const std::string& memberName, zip_error_t* error)
{
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    const char* what = code == ZIP_ER_CRC                                        ? "a CRC error"
                       : code == ZIP_ER_COMPNOTSUPP                              ? "an unknown compression method"
                       : code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_NOPASSWD ||
                               code == ZIP_ER_WRONGPASSWD                        ? "an encrypted member"
                                                                                 : "damaged data";
    throw Refused(memberName, 0, "a readable zip member", what);
}

// One member open for reading; its first bytes read ahead to tell what it is.
class Member {
public:
    Member(zip_t* archive, zip_uint64_t index, std::string name) : name_(std::move(name))
    {
        file_.reset(zip_fopen_index(archive, index, 0));
        if (!file_) MemberUnreadable(name_, zip_get_error(archive));
        prefix_.resize(PREFIX);
        std::size_t got = 0;
        while (got < PREFIX) {
            const std::size_t n = Fread(&prefix_[got], PREFIX - got);
            if (n == 0) break;
            got += n;
        }
        prefix_.resize(got);
    }
    const std::string& prefix() const { return prefix_; }
    // Its bytes, the first bytes included.
    ByteSource Source()
    {
        return [this](char* buffer, std::size_t size) {
            if (used_ < prefix_.size()) {
                const std::size_t n = std::min(size, prefix_.size() - used_);
                std::copy_n(prefix_.data() + used_, n, buffer);
                used_ += n;
                return n;
            }
            return Fread(buffer, size);
        };
    }

private:
    std::size_t Fread(char* buffer, std::size_t size)
    {
        const zip_int64_t n = zip_fread(file_.get(), buffer, size);
        if (n < 0) MemberUnreadable(name_, zip_file_get_error(file_.get()));
        return static_cast<std::size_t>(n);
    }

    std::string name_;
    ZipFile file_;
    std::string prefix_;
    std::size_t used_ = 0;
};

struct XmlMember {
    zip_uint64_t index;
    std::string shown;  // its name in messages
    zip_uint64_t claimed;  // its size as the archive claims it
};

class ZipReader {
public:
    ZipReader(zip_t* archive, const std::string& name) : archive_(archive), name_(name) {}
    // A second reader of the same zip: with it, Read reads the files of a
    // zip with a pick on two threads.
    ZipReader(zip_t* archive, const std::string& name, std::function<ZipArchive()> reopen)
        : archive_(archive), name_(name), reopen_(std::move(reopen))
    {
    }

    // With holding, no values are kept: holding->held gets which picked
    // cells hold a point.
    DemHeader Read(Mode mode, DemGrid* grid, const CellPick* pick = nullptr, const DemHolding* holding = nullptr);
    void ReadBands(DemGrid& grid, const CellPick& pick, const DemBand& band);

private:
    std::string MemberName(const XmlMember& m) const { return name_ + "(" + m.shown + ")"; }
    std::vector<XmlMember> XmlMembers();
    void Belongs(const DemHeader& h, const XmlMember& m);
    DemHeader Header(const XmlMember& m, Mode mode);
    void ReadPicked(const std::vector<XmlMember>& members, const std::vector<DemHeader>& headers,
                    const std::vector<std::size_t>& files, const CellPick& pick, DemGrid& grid);

    zip_t* archive_;
    const std::string& name_;
    std::function<ZipArchive()> reopen_;
    DemHeader first_;
    std::string firstShown_;
    std::string owner_[100];  // the member of each third-order mesh r * 10 + c, once read
};

// The XML members, in archive order; a zip inside, or no XML file, is refused.
std::vector<XmlMember> ZipReader::XmlMembers()
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) throw Damaged(name_);
    if (count > MEMBERS_MAX)
        throw Refused(name_, 0, "at most " + std::to_string(MEMBERS_MAX) + " members in the zip",
                                std::to_string(count));
    std::vector<XmlMember> members;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) throw Damaged(name_);
        const std::string member = st.name;
        if (!member.empty() && member.back() == '/') continue;  // a folder
        const std::string shown = Printable(st.name);
        Member m(archive_, i, name_ + "(" + shown + ")");
        const MeshFormat format = IdentifyMesh(m.prefix());
        if (format == MeshFormat::Zip || EndsWithNoCase(member, ".zip"))
            throw Refused(name_, 0, "GML DEM XML files",
                                    "the zip '" + shown + "' in it: unpack " + name_ + " first");
        if (format != MeshFormat::GmlXml) continue;
        members.push_back({i, shown, (st.valid & ZIP_STAT_SIZE) ? st.size : 0});
    }
    if (members.empty()) throw Refused(name_, 0, "GML DEM XML files", "none");
    return members;
}

// A member after the first must be a 5 m file of the same second-order mesh
// and datum, and of a third-order mesh not seen yet.
void ZipReader::Belongs(const DemHeader& h, const XmlMember& m)
{
    const std::string name = MemberName(m);
    if (firstShown_.empty()) {
        first_ = h;
        firstShown_ = m.shown;
    } else {
        const std::string like = " like '" + firstShown_ + "'";
        if (first_.kind == &KIND_DEM10)
            throw Refused(name, 0, "no XML file beside the 10 m file '" + firstShown_ + "'", "another");
        if (h.kind != first_.kind)
            throw Refused(name, 0, std::string("a ") + first_.kind->name + " file" + like,
                          std::string("a ") + h.kind->name + " file");
        if (h.code.compare(0, 6, first_.code, 0, 6) != 0)
            throw Refused(name, h.codeLine, "a third-order mesh of " + first_.code.substr(0, 6) + like,
                                    QuoteFound(h.code));
        if (h.datum != first_.datum)
            throw Refused(name, h.datumLine, "srsName " + std::string(SrsName(first_.datum)) + like,
                                    QuoteFound(std::string(SrsName(h.datum))));
    }
    if (h.kind->codeDigits == 8) {
        std::string& owner = owner_[(h.code[6] - '0') * 10 + (h.code[7] - '0')];
        if (!owner.empty())
            throw Refused(name, h.codeLine, "one file per third-order mesh",
                                    QuoteFound(h.code) + " again (also in '" + owner + "')");
        owner = m.shown;
    }
    if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes(*h.kind)))
        throw TooLarge(name, MaxDemBytes(*h.kind), m.claimed);
}

// A member's header, checked against the members before it.
DemHeader ZipReader::Header(const XmlMember& m, Mode mode)
{
    const std::string name = MemberName(m);
    if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) throw TooLarge(name, MaxDemBytes(), m.claimed);
    DemHeader h;
    {
        Member member(archive_, m.index, name);
        h = ReadDemXmlHeader(member.Source(), name, mode == Mode::Count);
    }
    Belongs(h, m);
    return h;
}

// The grid a zip of a kind's third-order files makes.
const GridKind* ZipKindOf(const GridKind* third)
{
    return third == &KIND_DEM1 ? &KIND_DEM1_ZIP : &KIND_DEM5_ZIP;
}

// The positions [begin, end) of the picked indices (ascending) in [from, to).
std::pair<std::size_t, std::size_t> PickedIn(const std::vector<int>& picked, int from, int to)
{
    const auto begin = std::lower_bound(picked.begin(), picked.end(), from);
    const auto end = std::lower_bound(begin, picked.end(), to);
    return {static_cast<std::size_t>(begin - picked.begin()), static_cast<std::size_t>(end - picked.begin())};
}

// Reads the members one by one. The third-order files of a zip are read one
// at a time into part and copied into their place in the zip's grid (with a
// pick, only their picked cells); a file of which no cell is picked is read
// only to the end of its header.
DemHeader ZipReader::Read(Mode mode, DemGrid* grid, const CellPick* pick, const DemHolding* holding)
{
    const std::vector<XmlMember> members = XmlMembers();
    std::int64_t valued = 0;
    DemGrid part;  // one third-order mesh
    std::vector<std::string>* const notes = grid ? &grid->notes : holding ? &holding->notes : nullptr;
    if (notes) notes->clear();
    const auto noteOf = [&](const DemGrid& read) {
        if (notes && &read.notes != notes) notes->insert(notes->end(), read.notes.begin(), read.notes.end());
    };
    // On two threads, the tuples of the files with picked cells are read
    // once the headers are: a header refused is reported after the files
    // before it, as one at a time.
    const bool twoThreads = reopen_ && mode == Mode::Values && pick && !holding;
    std::vector<DemHeader> headers(members.size());
    std::vector<std::size_t> deferred;
    std::exception_ptr headerFailure;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const XmlMember& m = members[k];
        const std::string name = MemberName(m);
        DemHeader& h = headers[k];
        if (!twoThreads) {
            h = Header(m, mode);
        } else {
            try {
                h = Header(m, mode);
            } catch (...) {
                headerFailure = std::current_exception();
                break;
            }
        }
        if (mode == Mode::Count) valued += h.valued;
        if (mode != Mode::Values) continue;
        if (h.kind->codeDigits == 6) {  // the one file of a second-order mesh
            DemGrid& target = holding ? part : *grid;
            Member member(archive_, m.index, name);
            ReadDemXml(member.Source(), name, target);
            noteOf(target);
            if (pick) KeepPicked(target, *pick);
            if (holding) {
                holding->held.resize(target.value.size());
                for (std::size_t c = 0; c < target.value.size(); ++c) holding->held[c] = holding->holds(target.value[c]);
            }
            continue;
        }
        const GridKind& third = *h.kind;
        const GridKind& whole = *ZipKindOf(&third);
        if (&m == &members.front()) {
            if (holding) holding->held.assign(pick->rows.size() * pick->cols.size(), false);
            else
                grid->value.assign(pick ? pick->rows.size() * pick->cols.size() : static_cast<std::size_t>(whole.Cells()),
                                   NO_VALUE);
        }
        // Third-order row r counts from the south, the grid's rows from the north.
        const int r = h.code[6] - '0', c = h.code[7] - '0';
        const int top = (9 - r) * third.rows, left = c * third.cols;
        const std::size_t cols = static_cast<std::size_t>(third.cols);
        if (!pick) {
            Member member(archive_, m.index, name);
            ReadDemXml(member.Source(), name, part);
            for (int row = 0; row < third.rows; ++row)
                std::copy_n(part.value.data() + std::size_t(row) * cols, cols,
                            grid->value.data() + std::size_t(top + row) * std::size_t(whole.cols) + std::size_t(left));
            valued += part.valued;
            noteOf(part);
            continue;
        }
        const auto [rowBegin, rowEnd] = PickedIn(pick->rows, top, top + third.rows);
        const auto [colBegin, colEnd] = PickedIn(pick->cols, left, left + third.cols);
        if (rowBegin == rowEnd || colBegin == colEnd) continue;  // none of its cells kept
        if (twoThreads) {
            deferred.push_back(k);
            continue;
        }
        Member member(archive_, m.index, name);
        ReadDemXml(member.Source(), name, part);
        const std::size_t picked = pick->cols.size();
        for (std::size_t i = rowBegin; i < rowEnd; ++i) {
            const double* from = part.value.data() + std::size_t(pick->rows[i] - top) * cols;
            if (holding) {
                for (std::size_t j = colBegin; j < colEnd; ++j)
                    holding->held[i * picked + j] = holding->holds(from[pick->cols[j] - left]);
                continue;
            }
            double* to = grid->value.data() + i * picked;
            for (std::size_t j = colBegin; j < colEnd; ++j) to[j] = from[pick->cols[j] - left];
        }
        noteOf(part);
    }
    if (!deferred.empty()) ReadPicked(members, headers, deferred, *pick, *grid);
    if (headerFailure) std::rethrow_exception(headerFailure);
    DemHeader result = first_;
    if (first_.kind->codeDigits == 8) {
        result.kind = ZipKindOf(first_.kind);
        result.code = first_.code.substr(0, 6);
    }
    result.valued = mode == Mode::Count ? valued : -1;
    if (mode == Mode::Values && result.kind != first_.kind && !holding) {
        if (pick) valued = std::count_if(grid->value.begin(), grid->value.end(), HasValue);
        grid->kind = result.kind;
        grid->datum = result.datum;
        grid->code = result.code;
        CodeSouthWest(grid->code, grid->south, grid->west);
        grid->valued = valued;
    }
    return result;
}

// Reads the picked cells of the third-order files (indices into members, in
// archive order) into grid, on this thread and on one more with a second
// reader of the zip when there is one; throws what the first of them in
// archive order met, as a reading one file at a time would.
void ZipReader::ReadPicked(const std::vector<XmlMember>& members, const std::vector<DemHeader>& headers,
                           const std::vector<std::size_t>& files, const CellPick& pick, DemGrid& grid)
{
    std::vector<std::exception_ptr> failures(files.size());
    std::vector<std::vector<std::string>> notes(files.size());
    std::atomic<std::size_t> next{0};
    const std::size_t picked = pick.cols.size();
    const auto work = [&](zip_t* archive) {
        DemGrid part;
        for (std::size_t n = next++; n < files.size(); n = next++) {
            const XmlMember& m = members[files[n]];
            const DemHeader& h = headers[files[n]];
            try {
                const std::string name = MemberName(m);
                Member member(archive, m.index, name);
                ReadDemXml(member.Source(), name, part);
                notes[n] = part.notes;
                const GridKind& third = *h.kind;
                const int top = (9 - (h.code[6] - '0')) * third.rows, left = (h.code[7] - '0') * third.cols;
                const auto [rowBegin, rowEnd] = PickedIn(pick.rows, top, top + third.rows);
                const auto [colBegin, colEnd] = PickedIn(pick.cols, left, left + third.cols);
                for (std::size_t i = rowBegin; i < rowEnd; ++i) {
                    const double* from = part.value.data() + std::size_t(pick.rows[i] - top) * std::size_t(third.cols);
                    double* to = grid.value.data() + i * picked;
                    for (std::size_t j = colBegin; j < colEnd; ++j) to[j] = from[pick.cols[j] - left];
                }
            } catch (...) {
                failures[n] = std::current_exception();
            }
        }
    };
    ZipArchive second;
    std::thread helper;
    if (files.size() > 1) {
        try {
            second = reopen_();
            helper = std::thread(work, second.get());
        } catch (...) {
            // No second reader: this thread reads them all.
        }
    }
    work(archive_);
    if (helper.joinable()) helper.join();
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (failures[n]) std::rethrow_exception(failures[n]);
        grid.notes.insert(grid.notes.end(), notes[n].begin(), notes[n].end());
    }
}

// The headers of every member first, then the third-order files a row of
// them at a time from the north, each row's picked cells into grid.
void ZipReader::ReadBands(DemGrid& grid, const CellPick& pick, const DemBand& band)
{
    const std::vector<XmlMember> members = XmlMembers();
    std::vector<DemHeader> headers;
    for (const XmlMember& m : members) {
        const std::string name = MemberName(m);
        if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes()))
            throw TooLarge(name, MaxDemBytes(), m.claimed);
        Member member(archive_, m.index, name);
        headers.push_back(ReadDemXmlHeader(member.Source(), name, false));
        Belongs(headers.back(), m);
    }
    if (first_.kind->codeDigits == 6) {  // the one file of a second-order mesh
        Member member(archive_, members.front().index, MemberName(members.front()));
        ReadDemXml(member.Source(), MemberName(members.front()), grid);
        KeepPicked(grid, pick);
        band(0, pick.rows.size());
        return;
    }
    const GridKind& third = *first_.kind;
    grid.kind = ZipKindOf(&third);
    grid.datum = first_.datum;
    grid.code = first_.code.substr(0, 6);
    CodeSouthWest(grid.code, grid.south, grid.west);
    grid.valued = -1;
    const std::size_t cols = static_cast<std::size_t>(third.cols), picked = pick.cols.size();
    DemGrid part;
    for (int r = 9; r >= 0; --r) {
        const int top = (9 - r) * third.rows;
        const auto [rowBegin, rowEnd] = PickedIn(pick.rows, top, top + third.rows);
        if (rowBegin == rowEnd) continue;
        grid.value.assign((rowEnd - rowBegin) * picked, NO_VALUE);
        for (std::size_t k = 0; k < members.size(); ++k) {
            const DemHeader& h = headers[k];
            if (h.code[6] - '0' != r) continue;
            const int left = (h.code[7] - '0') * third.cols;
            const auto [colBegin, colEnd] = PickedIn(pick.cols, left, left + third.cols);
            if (colBegin == colEnd) continue;  // none of its cells kept
            const std::string name = MemberName(members[k]);
            Member member(archive_, members[k].index, name);
            ReadDemXml(member.Source(), name, part);
            for (std::size_t i = rowBegin; i < rowEnd; ++i) {
                const double* from = part.value.data() + std::size_t(pick.rows[i] - top) * cols;
                double* to = grid.value.data() + (i - rowBegin) * picked;
                for (std::size_t j = colBegin; j < colEnd; ++j) to[j] = from[pick.cols[j] - left];
            }
        }
        band(rowBegin, rowEnd);
    }
}

ZipArchive OpenPath(const std::string& path)
{
    if (Readable(path.c_str()) && !IsRegularFile(path))
        throw Refused(path, 0, "a zip archive in a regular file", "another kind of file");
    int error = 0;
    zip_t* z = nullptr;
    {
        const std::lock_guard<std::mutex> lock(ZipOpening());
        z = zip_open(path.c_str(), ZIP_RDONLY, &error);
    }
    if (z) return ZipArchive(z);
    if (error == ZIP_ER_MEMORY) throw std::bad_alloc();
    if (error == ZIP_ER_NOENT || error == ZIP_ER_OPEN || error == ZIP_ER_READ) throw JobError::CannotOpen(path);
    throw Damaged(path);
}

ZipArchive OpenBytes(std::string_view bytes, const std::string& name)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    zip_t* z = nullptr;
    {
        const std::lock_guard<std::mutex> lock(ZipOpening());
        z = zip_open_from_source(source, ZIP_RDONLY, &error);
    }
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (z) return ZipArchive(z);
    zip_source_free(source);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    throw Damaged(name);
}

}  // namespace

void ReadDemZip(const std::string& path, DemGrid& grid, const CellPick* pick)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path, [&path] { return OpenPath(path); }).Read(Mode::Values, &grid, pick);
}

DemHeader ReadDemZipHeader(const std::string& path, bool countValued)
{
    const ZipArchive archive = OpenPath(path);
    return ZipReader(archive.get(), path).Read(countValued ? Mode::Count : Mode::Header, nullptr);
}

void ParseDemZip(std::string_view bytes, const std::string& name, DemGrid& grid, const CellPick* pick)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    ZipReader(archive.get(), name).Read(Mode::Values, &grid, pick);
}

DemHeader ParseDemZipHeader(std::string_view bytes, const std::string& name, bool countValued)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    return ZipReader(archive.get(), name).Read(countValued ? Mode::Count : Mode::Header, nullptr);
}

void ReadDemZipBands(const std::string& path, DemGrid& grid, const CellPick& pick, const DemBand& band)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path).ReadBands(grid, pick, band);
}

void ReadDemZipHolding(const std::string& path, const CellPick& pick, const DemHolding& holding)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path).Read(Mode::Values, nullptr, &pick, &holding);
}
