// dfstream: the comment-stripping input stream and its temporary copy.
#include "job/dfstream.hpp"

#include "base/file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

long CountLines(std::string_view text)
{
    long lines = 0;
    for (char c : text) lines += (c == '\n');
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

}  // namespace

std::string CopyWithoutComments(std::string_view source, std::vector<long>* lineStarts)
{
    std::string copy;
    copy.reserve(source.size());
    long line = 1;           // line of source holding the byte being read
    bool copyAtLineStart = true;
    auto put = [&](char c, long fromLine) {
        if (copyAtLineStart && lineStarts) lineStarts->push_back(fromLine);
        copy += c;
        copyAtLineStart = (c == '\n');
    };

    char clast = '\n';
    std::size_t i = 0;
    const std::size_t size = source.size();
    while (i < size) {
        const char c = source[i++];
        if (c == '\'' || c == '"') {
            put(c, line);
            char last = c;
            while (i < size) {
                const char q = source[i++];
                put(q, line);
                if (q == '\n') ++line;
                last = q;
                if (q == c) break;
            }
            clast = last;
        } else if (c == '#') {
            char last = c;
            while (i < size) {
                last = source[i++];
                if (last == '\n') break;
            }
            if (last == '\n') {
                if (clast != '\n') put('\n', line);
                ++line;
            }
            clast = last;
        } else {
            put(c, line);
            if (c == '\n') ++line;
            clast = c;
        }
    }
    return copy;
}

dfstream::dfstream() : openFlag(0) {}

dfstream::dfstream(const char* name) : openFlag(0)
{
    open(name);
}

dfstream::~dfstream() = default;

void dfstream::open(const char* name)
{
    if (openFlag == 1) {  // a second open replaces the copy of the first
        openFlag = 0;
        std::ifstream::close();
    }
    temporaryError_ = 0;
    std::string source;
    if (!ReadWholeFile(name, source)) {
        setstate(std::ios::failbit);
        return;
    }
    // A UTF-8 byte-order mark at the very start (as Notepad writes one) is
    // not part of the first line.
    if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);

    sourceLines.clear();
    const std::string copy = CopyWithoutComments(source, &sourceLines);
    sourceLineCount = CountLines(source);

    // The copy has no name, so that nothing of it outlives the process: an
    // unnamed file in $TMPDIR (else /tmp), read through /proc. Where the
    // file system makes no unnamed files (or there is no /proc), a fresh
    // unguessable name made exclusively by mkstemp, removed as soon as the
    // stream has the file open.
    const std::string folder = TemporaryFolder();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (!WriteAll(fd, copy.data(), copy.size())) {
            temporaryError_ = errno;
            ::close(fd);
            setstate(std::ios::failbit);
            return;
        }
        std::ifstream::open("/proc/self/fd/" + std::to_string(fd), std::ios::in);
        ::close(fd);
        if (is_open()) {
            openFlag = 1;
            return;
        }
        clear();
    } else if (!UnnamedRefused(errno)) {
        temporaryError_ = errno;
        setstate(std::ios::failbit);
        return;
    }

    dfname = folder + "/meshjoin-XXXXXX";
    const int named = ::mkstemp(dfname.data());  // mode 0600
    if (named < 0) {
        temporaryError_ = errno;
        setstate(std::ios::failbit);
        return;
    }
    RememberTemporary(dfname);
    const bool written = WriteAll(named, copy.data(), copy.size());
    if (!written) temporaryError_ = errno;
    if (::close(named) != 0 && written) temporaryError_ = errno;
    if (temporaryError_ == 0) std::ifstream::open(dfname, std::ios::in);
    ::unlink(dfname.c_str());
    ForgetTemporary(dfname);
    if (temporaryError_ != 0) {
        setstate(std::ios::failbit);
        return;
    }
    openFlag = 1;
}

long dfstream::SourceLine(long copyLine) const
{
    if (copyLine >= 1 && static_cast<std::size_t>(copyLine) <= sourceLines.size())
        return sourceLines[static_cast<std::size_t>(copyLine - 1)];
    return sourceLineCount + 1;
}
