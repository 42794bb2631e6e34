// The zip reader: members read with zip_fread into the XML reader's pieces,
// the third-order files of a 5 m zip put together into one grid.
#include "dem_zip.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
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
        return static_cast<std::size_t>(n);
    }

    std::string name_;
    const MemberStream* carrier_;
    ZipFile file_;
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

    DemHeader Read(Mode mode, DemGrid* grid);
    // The members that are meshes when the zip holds several; none when it
    // is one mesh.
    std::vector<ZipMember> Meshes();
    // The member named member, read as the file it holds.
    DemHeader ReadMember(const std::string& member, Mode mode, DemGrid* grid);

private:
    std::string MemberName(const ZipMember& m) const { return name_ + "(" + m.shown + ")"; }
    std::vector<ZipMember> Members();
    std::vector<ZipMember> XmlMeshes(const std::vector<ZipMember>& members);
    DemHeader ReadInner(const ZipMember& m, Mode mode, DemGrid* grid);
    DemHeader ReadXml(const ZipMember& m, Mode mode, DemGrid* grid);
    void Belongs(const DemHeader& h, const ZipMember& m, const std::vector<ZipMember>& members);
    JobError SeveralMeshes(const std::vector<ZipMember>& members) const;

    zip_t* archive_;
    std::string name_;
    const MemberStream* carrier_;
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
        const MeshFormat format = IdentifyMesh(m.prefix());
        const bool zip = format == MeshFormat::Zip || EndsWithNoCase(member, ".zip");
        if (zip && carrier_)
            throw Refused(name_, 0, "GML DEM XML files in a zip inside a zip",
                                    "the zip '" + shown + "' in it (zips are read two deep at most): unpack " +
                                        carrier_->outer() + " first");
        if (!zip && format != MeshFormat::GmlXml) continue;
        members.push_back({i, member, shown, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, Stored(st), zip});
        if (zip && !firstZip) firstZip = &members.back();
        if (!zip && !firstXml) firstXml = &members.back();
    }
    if (members.empty()) throw Refused(name_, 0, "GML DEM XML files", "none");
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
    // A zip is of 10 m or 5 m files; one of 1 m files is not assembled here.
    if (h.kind == &KIND_DEM1) throw Refused(name, h.codeLine, "a 10 m or 5 m file", "a 1 m file");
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
DemHeader ZipReader::ReadInner(const ZipMember& m, Mode mode, DemGrid* grid)
{
    const std::string name = MemberName(m);
    if (m.claimed > static_cast<zip_uint64_t>(MaxInnerZipBytes()))
        throw Refused(name, 0, "at most " + std::to_string(MaxInnerZipBytes()) + " bytes of a zip inside a zip",
                               "a member of " + std::to_string(m.claimed) + " bytes");
    MemberStream stream(archive_, m.index, m.claimed, m.stored, name, name_);
    const ZipArchive inner = OpenSource(
        [&stream](zip_error_t* error) { return zip_source_function_create(&MemberStream::Callback, &stream, error); },
        name, &stream);
    return ZipReader(inner.get(), name, &stream).Read(mode, grid);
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
    const MeshFormat format = IdentifyMesh(prefix);
    if (format == MeshFormat::Legacy)
        throw Refused(name, 1, "a GML DEM XML file or a zip of them", QuoteFound(prefix.substr(0, prefix.find('\n'))));
    const ZipMember m{i, member, Printable(member.c_str()), (st.valid & ZIP_STAT_SIZE) ? st.size : 0, Stored(st),
                      format == MeshFormat::Zip};
    return m.zip ? ReadInner(m, mode, grid) : ReadXml(m, mode, grid);
}

DemHeader ZipReader::Read(Mode mode, DemGrid* grid)
{
    const std::vector<ZipMember> members = Members();
    if (members.front().zip) {
        if (members.size() > 1) throw SeveralMeshes(members);
        return ReadInner(members.front(), mode, grid);
    }
    std::int64_t valued = 0;
    DemGrid part;  // one third-order mesh of a 5 m zip
    if (grid) grid->notes.clear();
    for (const ZipMember& m : members) {
        const std::string name = MemberName(m);
        if (m.claimed > static_cast<zip_uint64_t>(MaxDemBytes()))
            throw TooLarge(name, MaxDemBytes(), m.claimed);
        DemHeader h;
        {
            Member member(archive_, m.index, name, carrier_);
            h = ReadDemXmlHeader(member.Source(), name, mode == Mode::Count);
        }
        Belongs(h, m, members);
        if (mode == Mode::Count) valued += h.valued;
        if (mode != Mode::Values) continue;
        Member member(archive_, m.index, name, carrier_);
        if (h.kind == &KIND_DEM10) {
            ReadDemXml(member.Source(), name, *grid);
            continue;
        }
        ReadDemXml(member.Source(), name, part);
        if (&m == &members.front()) grid->value.assign(static_cast<std::size_t>(KIND_DEM5_ZIP.Cells()), NO_VALUE);
        // Third-order row r counts from the south, the grid's rows from the north.
        const int r = part.code[6] - '0', c = part.code[7] - '0';
        const int top = (9 - r) * KIND_DEM5.rows, left = c * KIND_DEM5.cols;
        for (int row = 0; row < KIND_DEM5.rows; ++row) {
            const double* from = part.value.data() + std::size_t(row) * KIND_DEM5.cols;
            std::copy_n(from, KIND_DEM5.cols,
                        grid->value.data() + std::size_t(top + row) * KIND_DEM5_ZIP.cols + left);
        }
        valued += part.valued;
        grid->notes.insert(grid->notes.end(), part.notes.begin(), part.notes.end());
    }
    DemHeader result = first_;
    if (first_.kind->codeDigits == 8) {
        result.kind = ZipKindOf(*first_.kind);
        result.code = first_.code.substr(0, 6);
    }
    result.valued = mode == Mode::Count ? valued : -1;
    if (mode == Mode::Values && result.kind != first_.kind) {
        grid->kind = result.kind;
        grid->datum = result.datum;
        grid->code = result.code;
        CodeSouthWest(grid->code, grid->south, grid->west);
        grid->valued = valued;
    }
    return result;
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

void ReadDemZip(const std::string& path, DemGrid& grid)
{
    const ZipArchive archive = OpenPath(path);
    ZipReader(archive.get(), path).Read(Mode::Values, &grid);
}

DemHeader ReadDemZipHeader(const std::string& path, bool countValued)
{
    const ZipArchive archive = OpenPath(path);
    return ZipReader(archive.get(), path).Read(countValued ? Mode::Count : Mode::Header, nullptr);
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

void ParseDemZip(std::string_view bytes, const std::string& name, DemGrid& grid)
{
    const ZipArchive archive = OpenBytes(bytes, name);
    ZipReader(archive.get(), name).Read(Mode::Values, &grid);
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
