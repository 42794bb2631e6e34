// dfstream: the comment rule on bytes, the line map back to the user's file,
// and the temporary copy's life on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "job/dfstream.hpp"
#include "test_support.hpp"

using namespace std::string_literals;

namespace {

// Reads to the end of the stream. getline drops the line feed, so a last line with one and a last
// line without one give the same entry, while trailing blanks stay.
std::vector<std::string> ReadAllLines(std::istream& in)
{
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

// A comment runs from an unquoted # up to its line feed. The line feed goes too only when the # is
// the first byte of its line: "A\n# full line\nB\n" becomes "A\nB\n", but "   # indented\nB\n"
// keeps "   \n". Quote state carries over line ends, so a # that opens a line inside a run is
// text.
TEST(CommentRule, CopiesEveryByteCase)
{
    struct Case {
        const char* what;
        std::string source;
        std::string copy;
    };
    const Case cases[] = {
        {"comment opening the file goes with its line feed", "# header\nA 1 2\n", "A 1 2\n"},
        {"whole-line comment leaves no empty line", "A\n# full line\nB\n", "A\nB\n"},
        {"trailing comment keeps the blank and the line feed", "A 1 2 # tail\nB\n", "A 1 2 \nB\n"},
        {"blanks before the sign count as text", "   # indented\nB\n", "   \nB\n"},
        {"consecutive whole-line comments", "#\n#\nA\n", "A\n"},
        {"existing empty lines stay", "\n# c\n\nB\n", "\n\nB\n"},
        {"second sign inside a comment", "A#c1#c2\nB\n", "A\nB\n"},
        {"carriage return belongs to the comment", "A # c\r\nB\n", "A \nB\n"},
        {"sign inside a single-quoted run", "name 'a#b' x\n", "name 'a#b' x\n"},
        {"single-quoted run spans lines", "'x\n#y\n' z\n", "'x\n#y\n' z\n"},
        {"double-quoted run spans lines", "\"x\n#y\n\" z\n", "\"x\n#y\n\" z\n"},
        {"other quote is plain inside a double-quoted run", "\"a'#b\" c # t\n", "\"a'#b\" c \n"},
        {"other quote is plain inside a single-quoted run", "'a\"#b' c # t\n", "'a\"#b' c \n"},
        {"closed run before a comment is text", "'a'#c\nB\n", "'a'\nB\n"},
        {"empty run before a comment is text", "''#c\nB\n", "''\nB\n"},
        {"quote inside a comment opens no run", "# it's\nA\n", "A\n"},
        {"last-line comment without line feed", "A\n# last line without line feed", "A\n"},
        {"trailing comment without line feed", "A # tail", "A "},
        {"sign as the last byte", "x#", "x"},
        {"comment is the whole file", "#x", ""},
        {"unterminated run runs to the end", "A 'unterminated\nB\n", "A 'unterminated\nB\n"},
        {"quote as the last byte", "A '", "A '"},
        {"empty source", "", ""},
        {"CR LF line ends pass through", "A 1\r\nB 2\r\n", "A 1\r\nB 2\r\n"},
        {"NUL and high bytes pass through", "a\0b\xFF\x82\xA0\n"s, "a\0b\xFF\x82\xA0\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A null second argument asks for the copy alone, without the line map.
        EXPECT_EQ(CopyWithoutComments(c.source, nullptr), c.copy);
    }
}

// The map holds one entry per line of the copy: the number, from 1, of the source line it came
// from. Dropped lines get no entry, so a source of comments only gives an empty map.
TEST(CommentRule, MapsCopyLinesToSourceLines)
{
    struct Case {
        const char* what;
        std::string source;
        std::string copy;
        std::vector<long> starts;
    };
    const Case cases[] = {
        {"whole-line comments and an empty line", "# c\nA\n\n# d\nB\n", "A\n\nB\n", {2, 3, 5}},
        {"trailing comment, last line without line feed", "A # t\n# w\nB", "A \nB", {1, 3}},
        {"quoted run over three lines", "# q\n'x\n#y\n' z\nB\n", "'x\n#y\n' z\nB\n", {2, 3, 4, 5}},
        {"only comments", "# a\n# b\n", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<long> starts;
        EXPECT_EQ(CopyWithoutComments(c.source, &starts), c.copy);
        EXPECT_EQ(starts, c.starts);
    }
}

// Source and copy get separate folders, so a listing of tmp shows only what the stream left there.
class DfstreamFile : public ::testing::Test {
protected:
    TempDir src;
    TempDir tmp;  // TMPDIR for the stream; made before TMPDIR points at it
};

// The copy has no name: TMPDIR holds nothing while the stream reads it.
TEST_F(DfstreamFile, ReadsTheCopyWhileItLives)
{
    // Five source lines, of which 1 and 4 vanish. The # inside 'x#y' is text; the later one starts
    // a comment and leaves the blank before it.
    const std::string text = "# c\nA 1\n\n# d\nB 'x#y' # t\n";
    const std::string path = src / "job.txt";
    WriteFile(path, text);
    ScopedTmpdir env(tmp.path());
    {
        dfstream input(path.c_str());
        ASSERT_TRUE(input);
        EXPECT_TRUE(ListDir(tmp.path()).empty());
        EXPECT_EQ(ReadAllLines(input), (std::vector<std::string>{"A 1", "", "B 'x#y' "}));
        // Asked after the stream has been read to its end: the map must not depend on the read
        // position or state.
        EXPECT_EQ(input.SourceLine(1), 2);
        EXPECT_EQ(input.SourceLine(2), 3);
        EXPECT_EQ(input.SourceLine(3), 5);
        EXPECT_EQ(input.SourceLine(4), 6);  // past the copy: one past the file's last line

        // The destructor runs right after this explicit close, so closing twice must do no harm.
        input.close();
    }
    // Checked after the stream is gone: the user's file keeps its comments.
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST_F(DfstreamFile, OpensAfterDefaultConstruction)
{
    const std::string path = src / "job.txt";
    WriteFile(path, "A # x\nB\n");
    ScopedTmpdir env(tmp.path());
    {
        dfstream unused;  // never opened: its destructor removes nothing
    }
    {
        // Opening later must give the same filtered text as passing the name to the constructor.
        dfstream input;
        input.open(path.c_str());
        ASSERT_TRUE(input);
        EXPECT_EQ(ReadAllLines(input), (std::vector<std::string>{"A ", "B"}));
    }
    EXPECT_TRUE(ListDir(tmp.path()).empty());
}

TEST_F(DfstreamFile, FailsWithoutLeavingACopy)
{
    const std::string job = src / "job.txt";
    WriteFile(job, "A\n");
    ::mkdir((src / "subdir").c_str(), 0700);
    // The copy's name "<dir>/meshjoin-XXXXXX" has no length limit of its own:
    // a directory of 111 bytes and one of 300 both serve.
    const auto dirOfLength = [&](std::size_t length) { return MakeDirOfLength(tmp.path(), length); };
    // Guards the lengths below: the base path, a slash and at least one more byte must fit within
    // 111 bytes.
    ASSERT_LT(tmp.path().size() + 2, 111u);
    const std::string fits = dirOfLength(111);
    const std::string tooLong = dirOfLength(300);
    // Never created here, so its absence after each case shows that the stream does not make a
    // missing TMPDIR.
    const std::string missing = tmp / "missing";

    struct Case {
        const char* what;
        std::string name;
        std::string tmpdir;
        bool opens;
    };
    // Rows whose tmpdir is tmp.path() fail because of the source name; the other failing rows fail
    // because of the temporary folder. The TemporaryError check below relies on this split.
    const Case cases[] = {
        {"missing file", src / "nothing.txt", tmp.path(), false},
        {"directory as the name", src / "subdir", tmp.path(), false},
        {"TMPDIR missing", job, missing, false},
        {"TMPDIR of 300 bytes", job, tooLong, true},
        {"TMPDIR of 200 bytes, missing", job, tmp / std::string(200, 'x'), false},
        {"TMPDIR just fitting", job, fits, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the stream is constructed, since the constructor already makes the copy.
        ScopedTmpdir env(c.tmpdir);
        {
            dfstream input(c.name.c_str());
            // Both sides are negated to compare plain bools, as a stream does not convert to bool
            // implicitly here.
            EXPECT_EQ(!input, !c.opens);
            if (c.opens) {
                EXPECT_TRUE(ListDir(c.tmpdir).empty());  // the copy has no name
            }
            // Only a failure in the temporary folder is its own.
            EXPECT_EQ(input.TemporaryError() != 0, !c.opens && c.tmpdir != tmp.path());
        }
        // From here on the stream is destroyed, so these checks cover its cleanup after success
        // and failure alike.
        EXPECT_FALSE(Exists(missing));
        EXPECT_TRUE(ListDir(fits).empty());
        EXPECT_TRUE(ListDir(tooLong).empty());
        EXPECT_EQ(ListDir(tmp.path()).size(), 2u);  // the two directories above, nothing else
        EXPECT_EQ(ListDir(src.path()).size(), 2u);  // job.txt and subdir
    }
}
