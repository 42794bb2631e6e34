// Elevation files told apart by content; GML DEM XML files read from their
// descriptor in pieces, zips handed to the zip reader.
#include "readers/dem_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "readers/dem_zip.hpp"
#include "base/job_error.hpp"
#include "base/progress.hpp"
#include "base/run_stop.hpp"

namespace {

// A file open for reading, closed when it goes.
class InputFile {
public:
    explicit InputFile(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0) throw JobError::CannotOpen(path_);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to size bytes at buffer; 0 at the end of the file.
    std::size_t Read(char* buffer, std::size_t size)
    {
        ThrowIfStopped();
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0) {
                ProgressAdvance(n);  // bytes of a mesh file read
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) throw JobError::CannotOpen(path_);
        }
    }

    // The first IDENTIFY_BYTES bytes, or all there are.
    std::string Start()
    {
        std::string start(IDENTIFY_BYTES, '\0');
        std::size_t got = 0;
        while (got < start.size()) {
            const std::size_t n = Read(&start[got], start.size() - got);
            if (n == 0) break;
            got += n;
        }
        start.resize(got);
        return start;
    }

private:
    std::string path_;
    int fd_;
};

// The rest of the file after start, which was read from it, as one source.
ByteSource FileSource(InputFile& file, const std::string& start)
{
    return [&file, &start, used = std::size_t{0}](char* buffer, std::size_t size) mutable {
        if (used < start.size()) {
            const std::size_t n = std::min(size, start.size() - used);
            std::memcpy(buffer, start.data() + used, n);
            used += n;
            return n;
        }
        return file.Read(buffer, size);
    };
}

// Whether path is a regular file holding a zip.
bool IsZipFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    try {
        InputFile file(path);
        return IsZip(file.Start());
    } catch (const JobError&) {
        return false;
    }
}

// The XML file whose first bytes start were read from file, into grid.
void ReadXml(InputFile& file, const std::string& start, const std::string& path, DemGrid& grid, const CellPick* pick)
{
    ReadDemXml(FileSource(file, start), path, grid);
    if (pick) KeepPicked(grid, *pick);
}

[[noreturn]] void NotDem(const std::string& path, const std::string& start)
{
    const std::string firstLine = start.substr(0, start.find('\n'));
    throw JobError::Refusal(path, 1, "expected a GML DEM XML file or a zip of them", QuoteFound(firstLine));
}

}  // namespace

MeshName SplitMeshName(const std::string& name)
{
    struct stat st;
    if (name.size() < 3 || name.back() != ')' || ::stat(name.c_str(), &st) == 0) return {name, ""};
    for (std::size_t open = name.find('('); open != std::string::npos && open + 2 < name.size();
         open = name.find('(', open + 1)) {
        if (open > 0 && IsZipFile(name.substr(0, open)))
            return {name.substr(0, open), name.substr(open + 1, name.size() - open - 2)};
    }
    return {name, ""};
}

void ReadDem(const std::string& path, DemGrid& grid, const CellPick* pick)
{
    if (!SplitMeshName(path).member.empty()) return ReadDemZipFile(path, grid, pick);
    InputFile file(path);
    const std::string start = file.Start();
    if (IsGmlXml(start)) return ReadXml(file, start, path, grid, pick);
    if (IsZip(start)) return ReadDemZip(path, grid, pick);
    NotDem(path, start);
}

DemHeader ReadDemHeader(const std::string& path, bool countValued)
{
    if (!SplitMeshName(path).member.empty()) return ReadDemZipFileHeader(path, countValued);
    InputFile file(path);
    const std::string start = file.Start();
    if (IsGmlXml(start)) return ReadDemXmlHeader(FileSource(file, start), path, countValued);
    if (IsZip(start)) return ReadDemZipHeader(path, countValued);
    NotDem(path, start);
}

void ReadDemXmlFile(const std::string& path, DemGrid& grid, const CellPick* pick)
{
    InputFile file(path);
    ReadXml(file, file.Start(), path, grid, pick);
}

DemHeader ReadDemXmlFileHeader(const std::string& path, bool countValued)
{
    InputFile file(path);
    const std::string start = file.Start();
    return ReadDemXmlHeader(FileSource(file, start), path, countValued);
}

void ReadDemZipFile(const std::string& path, DemGrid& grid, const CellPick* pick)
{
    if (const MeshName n = SplitMeshName(path); !n.member.empty()) {
        // A member of a zip of several meshes is read whole, then picked.
        ReadDemZipMember(n.file, n.member, grid);
        if (pick) KeepPicked(grid, *pick);
        return;
    }
    ReadDemZip(path, grid, pick);
}

DemHeader ReadDemZipFileHeader(const std::string& path, bool countValued)
{
    if (const MeshName n = SplitMeshName(path); !n.member.empty())
        return ReadDemZipMemberHeader(n.file, n.member, countValued);
    return ReadDemZipHeader(path, countValued);
}
