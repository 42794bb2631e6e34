// dfstream: the comment-stripping input stream and its temporary copy.
#include "dfstream.hpp"

#include "file_io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

dfstream::~dfstream()
{
    if (openFlag == 1) ::unlink(dfname.c_str());
}

void dfstream::open(const char* name)
{
    if (openFlag == 1) {  // a second open replaces the copy of the first
        ::unlink(dfname.c_str());
        openFlag = 0;
        std::ifstream::close();
    }
    std::string source;
    if (!ReadWholeFile(name, source)) {
        setstate(std::ios::failbit);
        return;
    }
    // A UTF-8 byte-order mark at the very start (as Notepad writes one) is
    // not part of the first line.
    if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);

    // The copy's name: fresh, unguessable and created exclusively by mkstemp,
    // in $TMPDIR when that is set, else in /tmp.
    dfname = TemporaryFolder() + "/meshjoin-XXXXXX";
    const int fd = ::mkstemp(dfname.data());  // mode 0600
    if (fd < 0) {
        setstate(std::ios::failbit);
        return;
    }

    sourceLines.clear();
    const std::string copy = CopyWithoutComments(source, &sourceLines);
    sourceLineCount = CountLines(source);
    const bool written = WriteAll(fd, copy.data(), copy.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(dfname.c_str());
        setstate(std::ios::failbit);
        return;
    }

    std::ifstream::open(dfname, std::ios::in);
    openFlag = 1;
}

long dfstream::SourceLine(long copyLine) const
{
    if (copyLine >= 1 && static_cast<std::size_t>(copyLine) <= sourceLines.size())
        return sourceLines[static_cast<std::size_t>(copyLine - 1)];
    return sourceLineCount + 1;
}
