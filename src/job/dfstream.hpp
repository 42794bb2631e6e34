// dfstream: an input file stream that reads a file with its comments removed.
//
// Opening makes a comment-free copy of the named file in a temporary file and
// points the stream at that copy; a UTF-8 byte-order mark at the file's very
// start is left out of the copy. The copy is owner-only, in $TMPDIR or /tmp,
// and has no name once the stream is open (an unnamed file from the start
// where the file system allows it), so that nothing of it outlives the
// stream, nor a process killed outright. Nothing here throws or prints;
// every failure shows in the stream state, and TemporaryError() tells a
// failure of the temporary folder from one of the named file.
//
// The comment rule, on bytes:
//   - a quote, ' or ", opens a run copied unchanged up to and including the
//     next quote of the same kind; inside it nothing is special;
//   - # starts a comment that runs to the line feed; the # and the rest of the
//     line are dropped, and the line feed too when the comment began the line,
//     so that a whole-line comment leaves no empty line behind;
//   - every other byte is copied unchanged.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

class dfstream : public std::ifstream {
public:
    dfstream();
    explicit dfstream(const char* name);
    ~dfstream() override;

    dfstream(const dfstream&) = delete;
    dfstream& operator=(const dfstream&) = delete;

    // Makes the comment-free copy of name and opens it for reading; on any
    // failure sets failbit and leaves no temporary file behind.
    void open(const char* name);

    // The line of the original file on which line copyLine (1-based) of the
    // copy begins; one past the original's last line for lines beyond the copy.
    long SourceLine(long copyLine) const;

    // After a failed open: errno of the failure to make or write the copy in
    // the temporary folder; 0 when the named file itself could not be read.
    int TemporaryError() const { return temporaryError_; }

protected:
    std::string dfname;  // the copy's name, where it needs one while it is made
    int temporaryError_ = 0;
    int openFlag;
    std::vector<long> sourceLines;  // sourceLines[k]: original line of copy line k + 1
    long sourceLineCount = 0;       // lines of the original file
};

// The comment rule alone: the copy of source, byte for byte. lineStarts, when
// given, receives for every line of the copy the line of source (1-based) on
// which it begins.
std::string CopyWithoutComments(std::string_view source, std::vector<long>* lineStarts);
