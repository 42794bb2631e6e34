// The zip reader: members read with zip_fread into the XML reader's pieces,
// the third-order files of a 5 m zip put together into one grid.
#include "readers/dem_zip.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "readers/dem_file.hpp"
#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/tasks.hpp"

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
// The most files one mesh of the service has: the third-order meshes of a
// second-order mesh.
constexpr std::int64_t FILES_PER_MESH_MAX = 100;
// The first bytes of a member that tell what it holds.
constexpr std::size_t PREFIX = 16;
// A member name in messages: the first characters only.
constexpr std::size_t NAME_SHOWN = 120;

enum class Mode { Values, Header, Count };

// The kind of a zip of the files of a second-order mesh's third-order meshes
// of kind.
const GridKind* ZipKindOf(const GridKind& kind) { return &kind == &KIND_DEM1 ? &KIND_DEM1_ZIP : &KIND_DEM5_ZIP; }

// A member held without compression, which can be read from anywhere.
bool Stored(const zip_stat_t& st)
{
    return (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
           (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE);
}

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

// A zip inside a zip is read through a MemberStream over its member of the
// outer zip; a failure there (a CRC error of the outer member) shows in the
// inner zip only as a read error, and is named as the outer member's.
class MemberStream;
[[noreturn]] void CarrierFailed(const MemberStream& carrier);
bool Failed(const MemberStream* carrier);

// The refusal of a member that libzip cannot read, from its error.
[[noreturn]] void MemberUnreadable(const std::string& memberName, zip_error_t* error,
                                   const MemberStream* carrier = nullptr)
{
    if (Failed(carrier)) CarrierFailed(*carrier);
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
    Member(zip_t* archive, zip_uint64_t index, std::string name, const MemberStream* carrier)
        : name_(std::move(name)), carrier_(carrier)
    {
        file_.reset(zip_fopen_index(archive, index, 0));
        if (!file_) MemberUnreadable(name_, zip_get_error(archive), carrier_);
        // Progress counts the archive's bytes, a member's share of them as
        // it is inflated.
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) &&
            st.size > 0)
            share_ = static_cast<double>(st.comp_size) / static_cast<double>(st.size);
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
        if (n < 0) MemberUnreadable(name_, zip_file_get_error(file_.get()), carrier_);
        inflated_ += n;
        const auto archived = static_cast<std::int64_t>(static_cast<double>(inflated_) * share_);
        ProgressAdvance(archived - reported_);
        reported_ = archived;
        return static_cast<std::size_t>(n);
    }

    std::string name_;
    const MemberStream* carrier_;
    ZipFile file_;
    double share_ = 0;            // archive bytes per byte of the member
    std::int64_t inflated_ = 0;   // the member's bytes read
    std::int64_t reported_ = 0;   // archive bytes reported of them
    std::string prefix_;
    std::size_t used_ = 0;
};

// The bytes of one member of an open archive as a seekable libzip source: a
// zip inside a zip is opened where it lies, nothing of it unpacked to disk or
// held whole in memory. A stored member seeks; a compressed one is read again
// from its start to go back, and read ahead to go forward.
class MemberStream {
public:
    // name: the member's in messages; outer: the file's.
    MemberStream(zip_t* archive, zip_uint64_t index, zip_uint64_t size, bool stored, std::string name,
                 std::string outer)
        : archive_(archive), index_(index), size_(size), stored_(stored), name_(std::move(name)),
          outer_(std::move(outer))
    {
        zip_error_init(&error_);
    }
    ~MemberStream() { zip_error_fini(&error_); }
    MemberStream(const MemberStream&) = delete;
    MemberStream& operator=(const MemberStream&) = delete;

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        MemberStream& s = *static_cast<MemberStream*>(state);
        try {
            return s.Command(data, len, cmd);
        } catch (const std::bad_alloc&) {
            return s.Fail(ZIP_ER_MEMORY);
        }
    }

    const std::string& outer() const { return outer_; }
    bool failed() const { return failure_ != 0; }
    [[noreturn]] void Throw() const
    {
        zip_error_t error;
        zip_error_init_with_code(&error, failure_);
        MemberUnreadable(name_, &error);
    }

private:
    zip_int64_t Fail(int code)
    {
        if (failure_ == 0) failure_ = code;
        zip_error_set(&error_, ZIP_ER_READ, 0);
        return -1;
    }

    // Reads up to len bytes of the member from position_: from the history
    // when they were read lately, else from file_, brought there first.
    zip_int64_t Read(char* data, zip_uint64_t len)
    {
        const zip_uint64_t want = std::min(len, size_ - std::min(size_, position_));
        if (want == 0) return 0;
        if (position_ < at_ && at_ - position_ <= filled_) {
            const zip_uint64_t n = std::min(want, at_ - position_);
            const std::size_t from = static_cast<std::size_t>(position_ % HISTORY);
            const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(n), HISTORY - from);
            std::memcpy(data, history_.data() + from, first);
            std::memcpy(data + first, history_.data(), static_cast<std::size_t>(n) - first);
            position_ += n;
            return static_cast<zip_int64_t>(n);
        }
        if (file_ && at_ > position_) file_.reset();
        if (!file_) {
            file_.reset(zip_fopen_index(archive_, index_, 0));
            if (!file_) return Fail(zip_error_code_zip(zip_get_error(archive_)));
            at_ = 0;
            filled_ = 0;
        }
        if (stored_ && at_ < position_ && zip_fseek(file_.get(), static_cast<zip_int64_t>(position_), SEEK_SET) == 0) {
            at_ = position_;
            filled_ = 0;
        }
        char skipped[16 * 1024];
        while (at_ < position_)
            if (Next(skipped, std::min<zip_uint64_t>(sizeof skipped, position_ - at_)) < 0) return -1;
        const zip_int64_t n = Next(data, want);
        position_ = at_;
        return n;
    }

    // Reads up to len bytes from file_, keeping them in the history.
    zip_int64_t Next(char* data, zip_uint64_t len)
    {
        const zip_int64_t n = zip_fread(file_.get(), data, len);
        if (n <= 0) return Fail(n < 0 ? zip_error_code_zip(zip_file_get_error(file_.get())) : ZIP_ER_INCONS);
        history_.resize(HISTORY);
        const std::size_t count = static_cast<std::size_t>(n);
        const std::size_t keep = std::min(count, HISTORY);  // the last bytes of data
        const std::size_t to = static_cast<std::size_t>((at_ + count - keep) % HISTORY);
        const std::size_t first = std::min(keep, HISTORY - to);
        std::memcpy(history_.data() + to, data + count - keep, first);
        std::memcpy(history_.data(), data + count - keep + first, keep - first);
        at_ += count;
        filled_ = std::min<zip_uint64_t>(HISTORY, filled_ + count);
        return n;
    }

    zip_int64_t Command(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return Read(static_cast<char*>(data), len);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (len < sizeof(zip_stat_t)) return Fail(ZIP_ER_INVAL);
            zip_stat_t* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = size_;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(position_, size_, data, len, &error_);
            if (to < 0) return -1;
            position_ = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(position_);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                                  ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_t* archive_;
    zip_uint64_t index_;
    zip_uint64_t size_;
    bool stored_;
    std::string name_;
    std::string outer_;
    zip_error_t error_;
    int failure_ = 0;           // the libzip error of a failed read of the member
    ZipFile file_;
    zip_uint64_t at_ = 0;        // where file_ reads next
    zip_uint64_t position_ = 0;  // where the source reads next
    // The last bytes file_ read, byte p at p % HISTORY: libzip goes back to
    // a member's start after reading its first bytes, which a compressed
    // member could otherwise only do by reading again from its start.
    static constexpr std::size_t HISTORY = 1 << 20;
    std::vector<char> history_;
    zip_uint64_t filled_ = 0;    // bytes before at_ held there
};

bool Failed(const MemberStream* carrier) { return carrier && carrier->failed(); }
void CarrierFailed(const MemberStream& carrier) { carrier.Throw(); }

// The zip of the source create makes (reporting into its error argument),
// named name in messages; stream is what the source reads, if anything.
ZipArchive OpenSource(const std::function<zip_source_t*(zip_error_t*)>& create, const std::string& name,
                      const MemberStream* stream)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = create(&error);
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
    if (Failed(stream)) CarrierFailed(*stream);
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    throw Damaged(name);
}

// The bytes a zip inside a zip may take: as many as the most files a mesh
// has, each at the most any file may take, and their headers.
std::int64_t MaxInnerZipBytes() { return FILES_PER_MESH_MAX * (MaxDemBytes() + 4096); }

// A member that is a GML DEM XML file or a zip.
struct ZipMember {
    zip_uint64_t index;
    std::string name;      // as the archive names it
    std::string shown;     // its name in messages
    zip_uint64_t claimed;  // its size as the archive claims it
    bool stored;           // held without compression
    bool zip;              // a zip, not an XML file
};

class ZipReader {
public:
    // A zip opened from a file, or (inner) one inside the zip of carrier.
    ZipReader(zip_t* archive, std::string name, const MemberStream* carrier = nullptr)
        : archive_(archive), name_(std::move(name)), carrier_(carrier)
    {
    }
    // With a way to open more readers of the same zip file, Read with a pick
    // and ReadBands read its files on the workers side by side.
    ZipReader(zip_t* archive, std::string name, std::function<ZipArchive()> reopen)
        : archive_(archive), name_(std::move(name)), carrier_(nullptr), reopen_(std::move(reopen))
    {
    }

    // With a pick, only the picked cells; with holding, no values are kept:
    // holding->held gets which picked cells hold a point.
    DemHeader Read(Mode mode, DemGrid* grid, const CellPick* pick = nullptr, const DemHolding* holding = nullptr);
    void ReadBands(DemGrid& grid, const CellPick& pick, const DemBand& band);
    // The members that are meshes when the zip holds several; none when it
    // is one mesh.
    std::vector<ZipMember> Meshes();
    // The member named member, read as the file it holds.
    DemHeader ReadMember(const std::string& member, Mode mode, DemGrid* grid);

private:
    std::string MemberName(const ZipMember& m) const { return name_ + "(" + m.shown + ")"; }
    std::vector<ZipMember> Members();
    std::vector<ZipMember> XmlMeshes(const std::vector<ZipMember>& members);
    DemHeader ReadInner(const ZipMember& m, Mode mode, DemGrid* grid, const CellPick* pick = nullptr,
                        const DemHolding* holding = nullptr, const DemBand* band = nullptr);
    DemHeader Header(const ZipMember& m, Mode mode, const std::vector<ZipMember>& members);
    std::vector<DemHeader> Headers(const std::vector<ZipMember>& members, Mode mode);
    void ReadPicked(const std::vector<ZipMember>& members, const std::vector<DemHeader>& headers,
                    const std::vector<std::size_t>& files, const CellPick& pick, DemGrid* grid,
                    const DemHolding* holding, std::vector<std::string>& notes);
    unsigned Helpers(std::size_t files) const;
    void OnEveryReader(std::size_t files, const std::function<void()>& stop, const std::function<void(zip_t*)>& work);
    DemHeader ReadXml(const ZipMember& m, Mode mode, DemGrid* grid);
    void Belongs(const DemHeader& h, const ZipMember& m, const std::vector<ZipMember>& members);
    JobError SeveralMeshes(const std::vector<ZipMember>& members) const;

    zip_t* archive_;
    std::string name_;
    const MemberStream* carrier_;
    std::function<ZipArchive()> reopen_;
    DemHeader first_;
    std::string firstShown_;
    std::string owner_[100];  // the member of each third-order mesh r * 10 + c, once read
};

// The XML and zip members, in archive order. Refused: a zip of neither, one
// of both, and a zip inside a zip inside a zip.
std::vector<ZipMember> ZipReader::Members()
{
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0) throw Damaged(name_);
    if (count > MEMBERS_MAX)
        throw Refused(name_, 0, "at most " + std::to_string(MEMBERS_MAX) + " members in the zip",
                                std::to_string(count));
    std::vector<ZipMember> members;
    const ZipMember* firstXml = nullptr;
    const ZipMember* firstZip = nullptr;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) throw Damaged(name_);
        const std::string member = st.name;
        if (!member.empty() && member.back() == '/') continue;  // a folder
        const std::string shown = Printable(st.name);
        Member m(archive_, i, name_ + "(" + shown + ")", carrier_);
        const bool zip = IsZip(m.prefix()) || EndsWithNoCase(member, ".zip");
        if (zip && carrier_)
            throw Refused(name_, 0, "GML DEM XML files in a zip inside a zip",
                                    "the zip '" + shown + "' in it (zips are read two deep at most): unpack " +
                                        carrier_->outer() + " first");
        if (!zip && !IsGmlXml(m.prefix())) continue;
        members.push_back({i, member, shown, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, Stored(st), zip});
        if (zip && !firstZip) firstZip = &members.back();
        if (!zip && !firstXml) firstXml = &members.back();
    }
    if (members.empty()) throw NotElevationFile(Refused(name_, 0, "GML DEM XML files", "none"));
    for (const ZipMember& m : members) {
        if (m.zip == members.front().zip) continue;
        const ZipMember& xml = members.front().zip ? m : members.front();
        const ZipMember& zip = members.front().zip ? members.front() : m;
        throw Refused(name_, 0, "GML DEM XML files or zips of them, not both",
                                "the XML file '" + xml.shown + "' and the zip '" + zip.shown + "'");
    }
    return members;
}

// The XML members, when each is a mesh of its own: 10 m files, or files of
// third-order meshes of more than one second-order mesh; none when they make
// one mesh. Files of two kinds are refused, naming the first of each.
std::vector<ZipMember> ZipReader::XmlMeshes(const std::vector<ZipMember>& members)
{
    if (members.size() < 2) return {};
    DemHeader first;
    bool apart = false;  // third-order meshes of two second-order meshes
    for (const ZipMember& m : members) {
        const std::string name = MemberName(m);
        if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) throw TooLarge(name, MaxDemBytes(), m.claimed);
        Member member(archive_, m.index, name, carrier_);
        const DemHeader h = ReadDemXmlHeader(member.Source(), name, false);
        if (&m == &members.front()) first = h;
        if (h.kind != first.kind)
            throw Refused(name, 0, std::string("a ") + first.kind->name + " file like '" + members.front().shown + "'",
                          std::string("a ") + h.kind->name + " file");
        apart = apart || h.code.compare(0, 6, first.code, 0, 6) != 0;
    }
    if (first.kind->codeDigits == 6 || apart) return members;
    return {};
}

std::vector<ZipMember> ZipReader::Meshes()
{
    const std::vector<ZipMember> members = Members();
    std::vector<ZipMember> meshes =
        members.front().zip ? (members.size() > 1 ? members : std::vector<ZipMember>{}) : XmlMeshes(members);
    // Named by their names, two members of one name would be one mesh.
    std::set<std::string> names;
    for (const ZipMember& m : meshes)
        if (!names.insert(m.name).second)
            throw Refused(name_, 0, "members of different names", "'" + m.shown + "' twice");
    return meshes;
}

// The refusal of a zip of several meshes read as one: members are its
// members that are XML files or zips.
JobError ZipReader::SeveralMeshes(const std::vector<ZipMember>& members) const
{
    if (carrier_)
        return Refused(name_, 0, "a zip of one mesh inside a zip",
                       "one of several meshes: unpack " + carrier_->outer() + " first");
    return Refused(name_, 0, "a zip of one mesh",
                   "one of several meshes: name each as " + name_ + "(MEMBER), e.g. " + name_ + "(" +
                       members.front().shown + "), as meshjoin-plan does");
}

// A member after the first must be a file of a third-order mesh of the same
// second-order mesh, kind and datum, not seen yet; members that are meshes
// of their own (see XmlMeshes) are refused together, as a zip of several.
void ZipReader::Belongs(const DemHeader& h, const ZipMember& m, const std::vector<ZipMember>& members)
{
    const std::string name = MemberName(m);
    if (firstShown_.empty()) {
        first_ = h;
        firstShown_ = m.shown;
    } else {
        const std::string like = " like '" + firstShown_ + "'";
        if (h.kind != first_.kind)
            throw Refused(name, 0, std::string("a ") + first_.kind->name + " file" + like,
                                    std::string("a ") + h.kind->name + " file");
        // Another 10 m file, or a file of another second-order mesh: each
        // file is a mesh of its own.
        if (h.kind->codeDigits == 6 || h.code.compare(0, 6, first_.code, 0, 6) != 0) throw SeveralMeshes(members);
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

// The zip member m, read where it lies as a zip of one mesh.
DemHeader ZipReader::ReadInner(const ZipMember& m, Mode mode, DemGrid* grid, const CellPick* pick,
                               const DemHolding* holding, const DemBand* band)
{
    const std::string name = MemberName(m);
    if (m.claimed > static_cast<zip_uint64_t>(MaxInnerZipBytes()))
        throw Refused(name, 0, "at most " + std::to_string(MaxInnerZipBytes()) + " bytes of a zip inside a zip",
                               "a member of " + std::to_string(m.claimed) + " bytes");
    MemberStream stream(archive_, m.index, m.claimed, m.stored, name, name_);
    const ZipArchive inner = OpenSource(
        [&stream](zip_error_t* error) { return zip_source_function_create(&MemberStream::Callback, &stream, error); },
        name, &stream);
    ZipReader reader(inner.get(), name, &stream);
    if (band) {
        reader.ReadBands(*grid, *pick, *band);
        return {};
    }
    return reader.Read(mode, grid, pick, holding);
}

// The XML member m, read as a file of its own.
DemHeader ZipReader::ReadXml(const ZipMember& m, Mode mode, DemGrid* grid)
{
    const std::string name = MemberName(m);
    if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) throw TooLarge(name, MaxDemBytes(), m.claimed);
    DemHeader h;
    {
        Member member(archive_, m.index, name, carrier_);
        h = ReadDemXmlHeader(member.Source(), name, mode == Mode::Count);
    }
    if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes(*h.kind))) throw TooLarge(name, MaxDemBytes(*h.kind), m.claimed);
    if (mode == Mode::Values) {
        Member member(archive_, m.index, name, carrier_);
        ReadDemXml(member.Source(), name, *grid);
    }
    if (mode != Mode::Count) h.valued = -1;
    return h;
}

DemHeader ZipReader::ReadMember(const std::string& member, Mode mode, DemGrid* grid)
{
    const zip_int64_t index = zip_name_locate(archive_, member.c_str(), 0);
    const std::string name = name_ + "(" + Printable(member.c_str()) + ")";
    zip_stat_t st;
    zip_stat_init(&st);
    if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || member.back() == '/')
        throw Refused(name, 0, "a member of the zip " + name_ + " of that name", "none");
    const zip_uint64_t i = static_cast<zip_uint64_t>(index);
    std::string prefix;
    {
        Member m(archive_, i, name, carrier_);
        prefix = m.prefix();
    }
    const bool zip = IsZip(prefix);
    if (!zip && !IsGmlXml(prefix))
        throw Refused(name, 1, "a GML DEM XML file or a zip of them", QuoteFound(prefix.substr(0, prefix.find('\n'))));
    const ZipMember m{i, member, Printable(member.c_str()), (st.valid & ZIP_STAT_SIZE) ? st.size : 0, Stored(st),
                      zip};
    return m.zip ? ReadInner(m, mode, grid) : ReadXml(m, mode, grid);
}

// A member's header, checked against the members before it.
DemHeader ZipReader::Header(const ZipMember& m, Mode mode, const std::vector<ZipMember>& members)
{
    const std::string name = MemberName(m);
    if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) throw TooLarge(name, MaxDemBytes(), m.claimed);
    DemHeader h;
    {
        Member member(archive_, m.index, name, carrier_);
        h = ReadDemXmlHeader(member.Source(), name, mode == Mode::Count);
    }
    Belongs(h, m, members);
    return h;
}

// Every member's header, each checked against the members before it, as
// Header one member after another gives them (with its refusals, the first
// in archive order); read on the workers side by side when the zip can be
// opened again.
std::vector<DemHeader> ZipReader::Headers(const std::vector<ZipMember>& members, Mode mode)
{
    std::vector<DemHeader> headers(members.size());
    std::vector<std::exception_ptr> failures(members.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&](zip_t* archive) {
        for (std::size_t k = next++; k < members.size(); k = next++) {
            const ZipMember& m = members[k];
            if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) continue;  // refused in order below
            try {
                const std::string name = MemberName(m);
                Member member(archive, m.index, name, carrier_);
                headers[k] = ReadDemXmlHeader(member.Source(), name, mode == Mode::Count);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    };
    OnEveryReader(members.size(), [&] { next = members.size(); }, work);
    for (std::size_t k = 0; k < members.size(); ++k) {
        const ZipMember& m = members[k];
        if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes())) throw TooLarge(MemberName(m), MaxDemBytes(), m.claimed);
        if (failures[k]) std::rethrow_exception(failures[k]);
        Belongs(headers[k], m, members);
    }
    return headers;
}

// The positions [begin, end) of the picked indices (ascending) in [from, to).
std::pair<std::size_t, std::size_t> PickedIn(const std::vector<int>& picked, int from, int to)
{
    const auto begin = std::lower_bound(picked.begin(), picked.end(), from);
    const auto end = std::lower_bound(begin, picked.end(), to);
    return {static_cast<std::size_t>(begin - picked.begin()), static_cast<std::size_t>(end - picked.begin())};
}

// The picked cells of picked rows [rowBegin, rowEnd) of the third-order
// file part of header h, into to (picked row i at (i - firstRow) * the
// picked columns); held instead, when given, gets holds(value) of each.
void CopyPicked(const DemGrid& part, const DemHeader& h, const CellPick& pick, std::size_t firstRow, double* to,
                const DemHolding* held = nullptr)
{
    const GridKind& third = *h.kind;
    const int top = (9 - (h.code[6] - '0')) * third.rows, left = (h.code[7] - '0') * third.cols;
    const auto [rowBegin, rowEnd] = PickedIn(pick.rows, top, top + third.rows);
    const auto [colBegin, colEnd] = PickedIn(pick.cols, left, left + third.cols);
    const std::size_t picked = pick.cols.size();
    for (std::size_t i = rowBegin; i < rowEnd; ++i) {
        const double* from = part.value.data() + std::size_t(pick.rows[i] - top) * std::size_t(third.cols);
        if (held) {
            for (std::size_t j = colBegin; j < colEnd; ++j) held->held[i * picked + j] = held->holds(from[pick.cols[j] - left]);
            continue;
        }
        double* row = to + (i - firstRow) * picked;
        for (std::size_t j = colBegin; j < colEnd; ++j) row[j] = from[pick.cols[j] - left];
    }
}

// Reads the members one by one. The third-order files of a zip are read one
// at a time into part and copied into their place in the zip's grid (with a
// pick, only their picked cells); a file of which no cell is picked is read
// only to the end of its header.
DemHeader ZipReader::Read(Mode mode, DemGrid* grid, const CellPick* pick, const DemHolding* holding)
{
    const std::vector<ZipMember> members = Members();
    if (members.front().zip) {
        if (members.size() > 1) throw SeveralMeshes(members);
        return ReadInner(members.front(), mode, grid, pick, holding);
    }
    std::int64_t valued = 0;
    DemGrid part;  // one third-order mesh
    std::vector<std::string>* const notes = grid ? &grid->notes : holding ? &holding->notes : nullptr;
    if (notes) notes->clear();
    const auto noteOf = [&](const DemGrid& read) {
        if (notes && &read.notes != notes) notes->insert(notes->end(), read.notes.begin(), read.notes.end());
    };
    // Side by side, the tuples of the files with picked cells are read once
    // the headers are: a header refused is reported after the files before
    // it, as one at a time.
    const bool twoThreads = reopen_ && mode == Mode::Values && pick;
    // Headers alone (or with their cells counted) are read side by side.
    const bool headersAhead = mode != Mode::Values;
    std::vector<DemHeader> headers = headersAhead ? Headers(members, mode) : std::vector<DemHeader>(members.size());
    std::vector<std::size_t> deferred;
    std::exception_ptr headerFailure;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const ZipMember& m = members[k];
        const std::string name = MemberName(m);
        DemHeader& h = headers[k];
        if (headersAhead) {
            // read above
        } else if (!twoThreads) {
            h = Header(m, mode, members);
        } else {
            try {
                h = Header(m, mode, members);
            } catch (...) {
                headerFailure = std::current_exception();
                break;
            }
        }
        if (mode == Mode::Count) valued += h.valued;
        if (mode != Mode::Values) continue;
        if (h.kind->codeDigits == 6) {  // the one file of a second-order mesh
            DemGrid& target = holding ? part : *grid;
            Member member(archive_, m.index, name, carrier_);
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
        const GridKind& whole = *ZipKindOf(third);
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
            Member member(archive_, m.index, name, carrier_);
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
        Member member(archive_, m.index, name, carrier_);
        ReadDemXml(member.Source(), name, part);
        CopyPicked(part, h, *pick, 0, holding ? nullptr : grid->value.data(), holding);
        noteOf(part);
    }
    if (!deferred.empty()) ReadPicked(members, headers, deferred, *pick, grid, holding, *notes);
    if (headerFailure) std::rethrow_exception(headerFailure);
    DemHeader result = first_;
    if (first_.kind->codeDigits == 8) {
        result.kind = ZipKindOf(*first_.kind);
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

// The threads beside this one that read files of the zip, each with a
// reader of its own: one fewer than the workers, at most one a file; none
// without a way to open another reader (a zip inside a zip, or in memory).
unsigned ZipReader::Helpers(std::size_t files) const
{
    if (!reopen_ || files < 2) return 0;
    return static_cast<unsigned>(std::min<std::size_t>(WorkerCount(), files) - 1);
}

// Runs work on this thread's reader and on Helpers(files) threads beside it,
// each with a reader of its own, until all return; stop ends the others'
// work early when one fails. A thread that cannot open a reader leaves its
// share to the others.
void ZipReader::OnEveryReader(std::size_t files, const std::function<void()>& stop,
                              const std::function<void(zip_t*)>& work)
{
    TaskGroup helpers(stop);
    for (unsigned h = Helpers(files); h > 0; --h)
        helpers.Spawn([&] {
            ZipArchive own;
            try {
                own = reopen_();
            } catch (...) {
                return;
            }
            work(own.get());
        });
    work(archive_);
    helpers.Wait();
}

// Reads the picked cells of the third-order files (indices into members, in
// archive order) into grid, or which hold a point into holding, on the
// workers side by side; notes gets their notes in archive order. Throws what
// the first of them in archive order met, as a reading one file at a time
// would (files after one that failed are not begun).
void ZipReader::ReadPicked(const std::vector<ZipMember>& members, const std::vector<DemHeader>& headers,
                           const std::vector<std::size_t>& files, const CellPick& pick, DemGrid* grid,
                           const DemHolding* holding, std::vector<std::string>& notes)
{
    std::vector<std::exception_ptr> failures(files.size());
    std::vector<std::vector<std::string>> fileNotes(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{files.size()};  // the first file known to have failed
    std::mutex holdingLock;  // held's bits of two files may share a word
    const auto work = [&](zip_t* archive) {
        DemGrid part;
        for (std::size_t n = next++; n < files.size() && n < failed.load(); n = next++) {
            const ZipMember& m = members[files[n]];
            try {
                const std::string name = MemberName(m);
                Member member(archive, m.index, name, carrier_);
                ReadDemXml(member.Source(), name, part);
                fileNotes[n] = part.notes;
                if (holding) {
                    const std::lock_guard<std::mutex> lock(holdingLock);
                    CopyPicked(part, headers[files[n]], pick, 0, nullptr, holding);
                } else {
                    CopyPicked(part, headers[files[n]], pick, 0, grid->value.data());
                }
            } catch (...) {
                failures[n] = std::current_exception();
                for (std::size_t seen = failed.load(); n < seen && !failed.compare_exchange_weak(seen, n);) {
                }
            }
        }
    };
    // Stopped early (this thread's reading cannot fail but for the threads),
    // the helpers take no further file.
    OnEveryReader(files.size(), [&] { failed = 0; }, work);
    for (std::size_t n = 0; n < files.size(); ++n) {
        if (failures[n]) std::rethrow_exception(failures[n]);
        notes.insert(notes.end(), fileNotes[n].begin(), fileNotes[n].end());
    }
}

// The bands of a zip read a band at a time and the files of each, read on
// the workers (this thread among them) a few bands ahead of the one handed
// out, into a band's storage of its own; each band is handed out once all
// its files are read, in order from the north, so that a failure is the
// one a reading one file at a time meets first.
class BandReading {
public:
    struct Band {
        std::size_t rowBegin, rowEnd;    // picked rows
        std::vector<std::size_t> files;  // indices into the members, in archive order
    };
    // A file read into band storage: reads file of band into values.
    using FileReader = std::function<void(zip_t* archive, DemGrid& part, std::size_t file, std::size_t firstRow,
                                        double* values)>;
    // Bands in storage at once: the one handed out and the next being read.
    static constexpr std::size_t SLOTS = 2;

    BandReading(std::vector<Band> bands, std::size_t picked, FileReader read)
        : bands_(std::move(bands)), picked_(picked), read_(std::move(read))
    {
        for (std::size_t b = 0; b < bands_.size(); ++b)
            for (std::size_t f = 0; f < bands_[b].files.size(); ++f) jobs_.push_back({b, f});
        for (std::size_t b = 0; b < std::min(SLOTS, bands_.size()); ++b) Prepare(b);
        prepared_ = std::min(SLOTS, bands_.size());
    }

    // Reads every band, handing each to band as grid.value, with helpers
    // threads beside this one, each with the archive open gives it.
    void Run(zip_t* archive, DemGrid& grid, const DemBand& band, unsigned helpers,
             const std::function<ZipArchive()>& open)
    {
        TaskGroup group([this] { Stop(); });
        for (unsigned h = 0; h < helpers; ++h)
            group.Spawn([this, &open] {
                ZipArchive own;
                try {
                    own = open();
                } catch (...) {
                    return;  // no reader of its own: the others read its share
                }
                DemGrid part;
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    changed_.wait(lock, [&] { return stopped_ || next_ == jobs_.size() || Ready(); });
                    if (stopped_ || next_ == jobs_.size()) return;
                    Take(own.get(), part, lock);
                }
            });
        DemGrid part;
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            Slot& slot = slots_[b % SLOTS];
            std::unique_lock<std::mutex> lock(mutex_);
            // This thread reads files too while its band is not complete.
            while (slot.remaining > 0) {
                if (Ready()) Take(archive, part, lock);
                else changed_.wait(lock);
            }
            for (const std::exception_ptr& failure : slot.failures)
                if (failure) std::rethrow_exception(failure);  // the group stops the helpers
            lock.unlock();
            grid.value.swap(slot.value);
            band(bands_[b].rowBegin, bands_[b].rowEnd);
            grid.value.swap(slot.value);
            if (b + SLOTS < bands_.size()) Prepare(b + SLOTS);
            lock.lock();
            ++prepared_;
            changed_.notify_all();
        }
        group.Wait();
    }

private:
    struct Slot {
        std::vector<double> value;  // the band's picked cells, row by row
        std::size_t remaining = 0;  // files not yet read
        std::vector<std::exception_ptr> failures;  // of each file, in archive order
    };
    struct Job {
        std::size_t band, file;  // the file-th file of band
    };

    // Slot storage for band b, which no one reads or writes meanwhile.
    void Prepare(std::size_t b)
    {
        Slot& slot = slots_[b % SLOTS];
        slot.value.assign((bands_[b].rowEnd - bands_[b].rowBegin) * picked_, NO_VALUE);
        slot.remaining = bands_[b].files.size();
        slot.failures.assign(bands_[b].files.size(), nullptr);
    }
    // Whether a file is there to read: the next one's band has storage.
    bool Ready() const { return next_ < jobs_.size() && jobs_[next_].band < prepared_; }
    // Reads the next file (lock held on entry and return, not while reading).
    void Take(zip_t* archive, DemGrid& part, std::unique_lock<std::mutex>& lock)
    {
        const Job job = jobs_[next_++];
        Slot& slot = slots_[job.band % SLOTS];
        const Band& band = bands_[job.band];
        lock.unlock();
        std::exception_ptr failure;
        try {
            read_(archive, part, band.files[job.file], band.rowBegin, slot.value.data());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        slot.failures[job.file] = failure;
        --slot.remaining;
        changed_.notify_all();
    }
    void Stop()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

    const std::vector<Band> bands_;
    const std::size_t picked_;
    const FileReader read_;
    std::vector<Job> jobs_;  // every band's files, band after band
    Slot slots_[SLOTS];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;      // the next job to take
    std::size_t prepared_ = 0;  // bands with storage
    bool stopped_ = false;
};

// The headers of every member first, then the third-order files a row of
// them at a time from the north, each row's picked cells into grid.
void ZipReader::ReadBands(DemGrid& grid, const CellPick& pick, const DemBand& band)
{
    const std::vector<ZipMember> members = Members();
    if (members.front().zip) {
        if (members.size() > 1) throw SeveralMeshes(members);
        ReadInner(members.front(), Mode::Values, &grid, &pick, nullptr, &band);
        return;
    }
    const std::vector<DemHeader> headers = Headers(members, Mode::Values);
    if (first_.kind->codeDigits == 6) {  // the one file of a second-order mesh
        Member member(archive_, members.front().index, MemberName(members.front()), carrier_);
        ReadDemXml(member.Source(), MemberName(members.front()), grid);
        KeepPicked(grid, pick);
        band(0, pick.rows.size());
        return;
    }
    const GridKind& third = *first_.kind;
    grid.kind = ZipKindOf(third);
    grid.datum = first_.datum;
    grid.code = first_.code.substr(0, 6);
    CodeSouthWest(grid.code, grid.south, grid.west);
    grid.valued = -1;
    std::vector<BandReading::Band> bands;
    std::size_t files = 0;
    for (int r = 9; r >= 0; --r) {
        const int top = (9 - r) * third.rows;
        const auto [rowBegin, rowEnd] = PickedIn(pick.rows, top, top + third.rows);
        if (rowBegin == rowEnd) continue;
        BandReading::Band& b = bands.emplace_back();
        b.rowBegin = rowBegin;
        b.rowEnd = rowEnd;
        for (std::size_t k = 0; k < members.size(); ++k) {
            const DemHeader& h = headers[k];
            if (h.code[6] - '0' != r) continue;
            const int left = (h.code[7] - '0') * third.cols;
            const auto [colBegin, colEnd] = PickedIn(pick.cols, left, left + third.cols);
            if (colBegin != colEnd) b.files.push_back(k);  // else none of its cells kept
        }
        files += b.files.size();
    }
    // Each file's notes in its place, so that they come in archive order
    // as a reading one file at a time gives them.
    std::vector<std::vector<std::string>> fileNotes(members.size());
    BandReading reading(std::move(bands), pick.cols.size(),
                        [&](zip_t* archive, DemGrid& part, std::size_t k, std::size_t firstRow, double* values) {
                            const std::string name = MemberName(members[k]);
                            Member member(archive, members[k].index, name, carrier_);
                            ReadDemXml(member.Source(), name, part);
                            CopyPicked(part, headers[k], pick, firstRow, values);
                            fileNotes[k] = part.notes;
                        });
    grid.notes.clear();
    reading.Run(archive_, grid, band, Helpers(files), reopen_);
    for (const std::vector<std::string>& notes : fileNotes) grid.notes.insert(grid.notes.end(), notes.begin(), notes.end());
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
    return OpenSource(
        [bytes](zip_error_t* error) { return zip_source_buffer_create(bytes.data(), bytes.size(), 0, error); }, name,
        nullptr);
}

}  // namespace

namespace {

std::vector<std::string> Names(const std::vector<ZipMember>& members)
{
    std::vector<std::string> names;
    for (const ZipMember& m : members) names.push_back(m.name);
    return names;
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
    return ZipReader(archive.get(), path, [&path] { return OpenPath(path); })
        .Read(countValued ? Mode::Count : Mode::Header, nullptr);
}

std::vector<std::string> ZipMeshMembers(const std::string& path)
{
    const ZipArchive archive = OpenPath(path);
    return Names(ZipReader(archive.get(), path).Meshes());
}

void ReadDemZipMember(const std::string& path, const std::string& member, DemGrid& grid)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path).ReadMember(member, Mode::Values, &grid);
}

DemHeader ReadDemZipMemberHeader(const std::string& path, const std::string& member, bool countValued)
{
    const ZipArchive archive = OpenPath(path);
    return ZipReader(archive.get(), path).ReadMember(member, countValued ? Mode::Count : Mode::Header, nullptr);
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

std::vector<std::string> ParseZipMeshMembers(std::string_view bytes, const std::string& name)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    return Names(ZipReader(archive.get(), name).Meshes());
}

void ParseDemZipMember(std::string_view bytes, const std::string& name, const std::string& member, DemGrid& grid)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    ZipReader(archive.get(), name).ReadMember(member, Mode::Values, &grid);
}

DemHeader ParseDemZipMemberHeader(std::string_view bytes, const std::string& name, const std::string& member,
                                  bool countValued)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    return ZipReader(archive.get(), name).ReadMember(member, countValued ? Mode::Count : Mode::Header, nullptr);
}

void ReadDemZipBands(const std::string& path, DemGrid& grid, const CellPick& pick, const DemBand& band)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path, [&path] { return OpenPath(path); }).ReadBands(grid, pick, band);
}

void ReadDemZipHolding(const std::string& path, const CellPick& pick, const DemHolding& holding)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path, [&path] { return OpenPath(path); }).Read(Mode::Values, nullptr, &pick, &holding);
}

bool IsZip(std::string_view first)
{
    return first.substr(0, 4) == std::string_view("PK\x03\x04", 4) || first.substr(0, 4) == std::string_view("PK\x05\x06", 4);
}
