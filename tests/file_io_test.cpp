// File access: the six-decimal number format of the points file, checked and
// buffered output files, whole-file reads and FormatFixed.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/file_io.hpp"
#include "base/job_error.hpp"
#include "base/run_stop.hpp"
#include "test_support.hpp"

namespace {

std::string Fixed6(double v)
{
    char text[FIXED6_MAX];
    return std::string(text, ToFixed6(text, v));
}

// The reference: the library's fixed format with six digits, which is
// printf's "%.6f".
std::string LibraryFixed6(double v)
{
    char text[FIXED6_MAX];
    return std::string(text, std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6).ptr);
}

std::string Hex(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

double FromBits(std::uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

TEST(ToFixed6, AwkwardValues)
{
    const double two63 = 9223372036854775808.0;
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double v;
        const char* text;  // nullptr: only against the library
    };
    const Row rows[] = {
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {0.5e-6, "0.000000"},            // below the tie: 0.5e-6 is stored a little low
        {0.0000015, "0.000002"},
        {0.0078125, "0.007812"},          // 1/128, an exact tie: to even
        {0.0234375, "0.023438"},          // 3/128, an exact tie: to even
        {-0.0078125, "-0.007812"},
        {-1e-9, "-0.000000"},             // negative values that round to zero keep the sign
        {-12, "-12.000000"},
        {12.5, "12.500000"},
        {257, "257.000000"},
        {386.9965964, "386.996596"},
        {999999.9999995, "999999.999999"},  // stored below the tie
        {999999.99999951, "1000000.000000"},  // carries into the whole part
        {1e15, "1000000000000000.000000"},
        {9.2e18, "9200000000000000000.000000"},
        {std::nextafter(two63, 0.0), "9223372036854774784.000000"},  // the largest handled exactly here
        {two63, "9223372036854775808.000000"},
        {-two63, "-9223372036854775808.000000"},
        {std::nextafter(two63, inf), "9223372036854777856.000000"},
        {1e300, nullptr},
        {std::numeric_limits<double>::max(), nullptr},
        {-std::numeric_limits<double>::max(), nullptr},
        {std::numeric_limits<double>::min(), "0.000000"},
        {5e-324, "0.000000"},
        {-5e-324, "-0.000000"},
        {std::ldexp(1.0, -21), "0.000000"},  // 4.77e-7: below the tie
        {std::ldexp(1.0, -20), "0.000001"},  // 9.54e-7
        {std::ldexp(3.0, -22), "0.000001"},  // 7.15e-7
        {inf, nullptr},
        {-inf, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {-std::numeric_limits<double>::quiet_NaN(), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.v));
        const std::string got = Fixed6(r.v);
        EXPECT_EQ(got, LibraryFixed6(r.v));
        if (r.text) {
            EXPECT_EQ(got, r.text);
        }
        EXPECT_LE(got.size(), FIXED6_MAX);
    }
}

// A seeded sweep against the library: any bit pattern, the ranges of the
// points file's offsets (km) and elevations (m), and binary fractions, of
// which many are exact ties at the sixth decimal.
TEST(ToFixed6, MatchesTheLibraryOnASweep)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> offsets(-2000.0, 2000.0);
    std::uniform_real_distribution<double> elevations(0.0, 100000.0);
    std::uniform_int_distribution<std::int64_t> numerators(-(std::int64_t{1} << 40), std::int64_t{1} << 40);
    std::uniform_int_distribution<int> exponents(1, 40);

    int mismatches = 0;
    long compared = 0;
    auto check = [&](double v) {
        ++compared;
        const std::string got = Fixed6(v);
        const std::string expected = LibraryFixed6(v);
        if (got != expected && ++mismatches <= 5) {
            ADD_FAILURE() << Hex(v) << ": " << got << ", the library " << expected;
        }
        // With its code: the same text, and the code of that text (its
        // millionths and sign up to 15 digits, else the double it reads as).
        char text[FIXED6_MAX];
        std::uint64_t code = 0;
        const std::string withCode(text, ToFixed6(text, v, code));
        if (!std::isfinite(v)) return;
        std::string digits;
        for (const char c : expected)
            if (c >= '0' && c <= '9') digits += c;
        std::uint64_t want;
        if (digits.size() <= 15) {
            want = std::stoull(digits) << 1 | (expected[0] == '-' ? 1 : 0);
        } else {
            const double read = std::strtod(expected.c_str(), nullptr);
            std::memcpy(&want, &read, sizeof want);
        }
        if ((withCode != expected || code != want) && ++mismatches <= 5) {
            ADD_FAILURE() << Hex(v) << ": " << withCode << " code " << code << ", the library " << expected
                          << " code " << want;
        }
    };
    // Around every power of ten: the number of whole digits changes there.
    for (double p = 1; p < 1e20; p *= 10) {
        for (const double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e30), p - 0.0000005, p - 0.0000004,
                               p + 0.0000005, p * 0.9999999999}) {
            check(v);
            check(-v);
        }
    }
    for (int i = 0; i < 50000; ++i) {
        check(FromBits(random()));
        check(offsets(random));
        check(elevations(random));
        check(std::ldexp(static_cast<double>(numerators(random)), -exponents(random)));
    }
    EXPECT_EQ(mismatches, 0) << "of " << compared;
}

// PutInt against printf's "%lld": every count of digits and the numbers
// either side of each power of ten (where the count changes), the ends of
// the range, and a seeded sweep of every size. Each text is written into
// bytes already filled, which must be left alone past INT_MAX_CHARS.
TEST(PutInt, MatchesPrintf)
{
    std::vector<std::int64_t> values = {0,
                                        1,
                                        9,
                                        10,
                                        99,
                                        100,
                                        99999999,
                                        100000000,
                                        std::numeric_limits<std::int64_t>::max(),
                                        std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::min() + 1};
    for (std::int64_t power = 1; power <= std::numeric_limits<std::int64_t>::max() / 10; power *= 10)
        for (const std::int64_t v : {power - 1, power, power + 1, 10 * power - 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        values.push_back(static_cast<std::int64_t>(bits >> (bits % 64)));  // every digit count
        values.push_back(static_cast<std::int64_t>(bits % 200000000) - 100000000);
    }
    int mismatches = 0;
    for (const std::int64_t v : values) {
        char expected[32];
        const int length = std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(v));
        char text[INT_MAX_CHARS + 8];
        std::memset(text, '#', sizeof text);
        char* const end = PutInt(text, v);
        const std::string got(text, static_cast<std::size_t>(end - text));
        const bool untouched = std::all_of(text + INT_MAX_CHARS, text + sizeof text, [](char c) { return c == '#'; });
        if ((got != std::string(expected, static_cast<std::size_t>(length)) || !untouched) && ++mismatches <= 5)
            ADD_FAILURE() << v << ": " << got << (untouched ? "" : " (wrote past its room)");
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size();
}

TEST(FormatFixed, RoundsAsPrintf)
{
    struct Row {
        double v;
        int decimals;
        const char* text;
    };
    const Row rows[] = {
        {139.625, 3, "139.625"},
        {35.6666666, 3, "35.667"},
        {0.0625, 3, "0.062"},  // an exact tie: to even
        {-0.0001, 3, "-0.000"},
        {2.5, 0, "2"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.v) + " to " + std::to_string(r.decimals));
        EXPECT_EQ(FormatFixed(r.v, r.decimals), r.text);
    }
}

TEST(OutputFile, WritesExactlyTheText)
{
    TempDir dir;
    const std::string name = dir / "points.txt";
    WriteFile(name, "an older and much longer content that must go\n");

    OutputFile out(name, OutputFile::Mode::Truncate);
    EXPECT_EQ(out.name(), name);
    out.Write("header\n");
    out.WriteInt(-42);
    out.Write(' ');
    out.WriteInt(9223372036854775807);
    out.Write(' ');
    out.WriteFixed6(-113.0034035);  // stored above the tie
    out.Write(' ');
    out.WriteFixed6(-1e-9);
    out.Write('\n');
    out.Close();
    EXPECT_EQ(ReadFile(name), "header\n-42 9223372036854775807 -113.003404 -0.000000\n");
}

TEST(OutputFile, AppendKeepsWhatIsThere)
{
    TempDir dir;
    const std::string name = dir / "points.txt";
    WriteFile(name, "first\n");
    OutputFile out(name, OutputFile::Mode::Append);
    out.Write("second\n");
    out.Close();
    EXPECT_EQ(ReadFile(name), "first\nsecond\n");
}

// More than the buffer holds, in many small pieces and in one piece larger
// than the buffer: the file gets everything, in order.
TEST(OutputFile, LongOutputKeepsItsOrder)
{
    TempDir dir;
    const std::string name = dir / "points.txt";
    std::string expected;
    std::string big(3 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';

    OutputFile out(name, OutputFile::Mode::Truncate);
    for (int i = 1; i <= 120000; ++i) {
        const double v = i * 0.3125 - 17000.0;
        out.WriteInt(i);
        out.Write(' ');
        out.WriteFixed6(v);
        out.Write('\n');
        expected += std::to_string(i) + ' ' + LibraryFixed6(v) + '\n';
    }
    out.Write(big);
    expected += big;
    out.Write("end\n");
    expected += "end\n";
    out.Close();
    EXPECT_TRUE(ReadFile(name) == expected) << "sizes " << ReadFile(name).size() << " and " << expected.size();
}

TEST(OutputFile, CannotOpenInAMissingDirectory)
{
    TempDir dir;
    const std::string name = dir / "missing/points.txt";
    try {
        OutputFile out(name, OutputFile::Mode::Truncate);
        FAIL() << "opened " << name;
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + name);
        EXPECT_EQ(e.file(), name);
        EXPECT_EQ(e.line(), 0);
    }
    EXPECT_FALSE(Exists(dir / "missing"));
}

// /dev/full accepts the open and refuses every write: the failure shows by
// Close() at the latest, for a piece larger than the buffer and for a small
// text held in the buffer until then.
TEST(OutputFile, FailedWriteThrows)
{
    const std::string texts[] = {std::string(2 << 20, 'x'), "a short line\n"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        try {
            OutputFile out("/dev/full", OutputFile::Mode::Truncate);
            out.Write(text);
            out.Close();
            FAIL() << "no failure";
        } catch (const JobError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write /dev/full");
            EXPECT_EQ(e.file(), "/dev/full");
        }
    }
}

TEST(ReadWholeFile, ReadsEveryByte)
{
    TempDir dir;
    const std::string bytes = std::string("a\r\nb\0c\xff\n", 8) + std::string(200000, 'z');
    WriteFile(dir / "data", bytes);
    std::string text;
    EXPECT_TRUE(ReadWholeFile((dir / "data").c_str(), text));
    EXPECT_TRUE(text == bytes);

    std::string none;
    EXPECT_FALSE(ReadWholeFile((dir / "missing").c_str(), none));
    EXPECT_FALSE(ReadWholeFile(dir.path().c_str(), none));
    EXPECT_EQ(none, "");
}

// Replace writes beside its target and puts the text in place only when
// installed: until then the target holds what it held, and without Install
// nothing but the target is left.
TEST(OutputFileReplace, TargetChangesOnlyWhenInstalled)
{
    for (const bool install : {true, false}) {
        SCOPED_TRACE(install ? "installed" : "given up");
        TempDir dir;
        const std::string name = dir / "points.txt";
        WriteFile(name, "old\n");
        ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
        {
            OutputFile out(name, OutputFile::Mode::Replace);
            out.Write("new\n");
            out.Close();
            EXPECT_EQ(ReadFile(name), "old\n");
            EXPECT_EQ(ListDir(dir.path()).size(), 1u);  // the temporary has no name
            if (install) out.Install();
        }
        EXPECT_EQ(ReadFile(name), install ? "new\n" : "old\n");
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"points.txt"});
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);  // an existing file keeps its permissions
    }
}

// A symbolic link is followed: the file it leads to is replaced and the link
// stays a link. A name that is no regular file is written directly.
TEST(OutputFileReplace, FollowsLinksAndWritesDevicesDirectly)
{
    TempDir dir;
    ::mkdir((dir / "data").c_str(), 0700);
    WriteFile(dir / "data/points.txt", "old\n");
    ASSERT_EQ(::symlink("data/points.txt", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("data/new.txt", (dir / "dangling").c_str()), 0);
    for (const char* name : {"link", "dangling"}) {
        OutputFile out(dir / name, OutputFile::Mode::Replace);
        out.Write("new\n");
        out.Close();
        out.Install();
    }
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "data/points.txt"), "new\n");
    EXPECT_EQ(ReadFile(dir / "data/new.txt"), "new\n");
    EXPECT_EQ(ListDir(dir / "data").size(), 2u);

    OutputFile null("/dev/null", OutputFile::Mode::Replace);
    null.Write("gone\n");
    null.Close();
    null.Install();
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A new output gets exactly the permissions a plain create (open with
// O_CREAT and 0666) gives a file in its folder: 0666 less the umask, or what
// the folder's default ACL says, whatever the umask.
TEST(OutputFileReplace, NewFileGetsTheModeOfAPlainCreate)
{
    struct Case {
        const char* what;
        mode_t umask;
        bool defaultAcl;  // the folder's default ACL: user rw, group rw, other r
        mode_t mode;
    };
    const Case cases[] = {
        {"umask 022", 022, false, 0644},
        {"umask 002", 002, false, 0664},
        {"umask 077", 077, false, 0600},
        {"umask 077 under a default ACL", 077, true, 0664},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.defaultAcl) {
            // The extended attribute as the kernel takes it: version 2, then
            // entries of tag, permissions and id (user, group, other).
            const std::uint16_t entries[][4] = {{0x01, 6, 0xffff, 0xffff}, {0x04, 6, 0xffff, 0xffff}, {0x20, 4, 0xffff, 0xffff}};
            std::string acl(4, '\0');
            acl[0] = 2;
            for (const auto& e : entries)
                for (const std::uint16_t v : e) acl += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
            ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
                << "this file system takes no default ACL: " << std::strerror(errno);
        }
        const mode_t old = ::umask(c.umask);
        const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT, 0666);
        {
            OutputFile out(dir / "new.txt", OutputFile::Mode::Replace);
            out.Write("new\n");
            out.Close();
            out.Install();
        }
        ::umask(old);
        ASSERT_GE(probe, 0);
        ::close(probe);
        struct stat plain, made;
        ASSERT_EQ(::stat((dir / "probe").c_str(), &plain), 0);
        ASSERT_EQ(::stat((dir / "new.txt").c_str(), &made), 0);
        EXPECT_EQ(plain.st_mode & 07777, c.mode);
        EXPECT_EQ(made.st_mode & 07777, plain.st_mode & 07777);
    }
}

// The temporary file is made beside the file a link leads to, not beside
// the link: a rename cannot cross from one file system to another.
TEST(OutputFileReplace, LinkToAnotherFileSystem)
{
    TempDir dir;
    const std::string other = "/dev/shm";
    struct stat here, there;
    if (::stat(dir.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev ||
        ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second file system at " << other;
    std::string target = other + "/meshjoin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(target.data()), nullptr);
    const std::string points = target + "/points.txt";
    WriteFile(points, "old\n");
    ASSERT_EQ(::symlink(points.c_str(), (dir / "points.txt").c_str()), 0);
    bool installed = false;
    try {
        OutputFile out(dir / "points.txt", OutputFile::Mode::Replace);
        out.Write("new\n");
        out.Close();
        out.Install();
        installed = true;
    } catch (const JobError& e) {
        ADD_FAILURE() << e.what();
    }
    const std::string text = ReadFile(points);
    const std::vector<std::string> left = ListDir(target);
    ::unlink(points.c_str());
    ::rmdir(target.c_str());
    EXPECT_TRUE(installed);
    EXPECT_EQ(text, "new\n");
    EXPECT_EQ(left, std::vector<std::string>{"points.txt"});
    struct stat st;
    ASSERT_EQ(::lstat((dir / "points.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"points.txt"});
}

// An existing output that may not be written is refused as a direct open
// would refuse it, not replaced through its folder.
TEST(OutputFileReplace, ExistingFileWithoutWritePermission)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const std::string name = dir / "points.txt";
    WriteFile(name, "old\n");
    ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
    try {
        OutputFile out(name, OutputFile::Mode::Replace);
        FAIL() << "opened " << name;
    } catch (const JobError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open " + name);
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"points.txt"});
}

// A sparse file that claims hundreds of gigabytes is read piece by piece:
// the reader's early stop comes long before memory runs out.
TEST(ReadWholeFile, SparseHugeFileStopsEarly)
{
    TempDir dir;
    const std::string name = dir / "sparse";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, off_t{200} << 30) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "this file system takes no sparse file of 200 GB";
    std::string text;
    EXPECT_TRUE(ReadWholeFile(name.c_str(), text, [](const std::string& read) { return read.size() >= 100000; }));
    EXPECT_LT(text.capacity(), std::size_t{64} << 20);
}

// Outputs put in place together: when one cannot be put in place, those
// before it get their former contents back, a new one is gone again, and no
// temporary file remains.
TEST(OutputFileReplace, InstalledTogetherOrNotAtAll)
{
    TempDir dir;
    WriteFile(dir / "a.txt", "old a\n");
    WriteFile(dir / "c.txt", "old c\n");
    {
        std::vector<std::unique_ptr<OutputFile>> files;
        for (const char* name : {"a.txt", "new.txt", "b.txt", "c.txt"}) {
            files.push_back(std::make_unique<OutputFile>(dir / name, OutputFile::Mode::Replace));
            files.back()->Write(std::string("new ") + name + "\n");
            files.back()->Close();
        }
        // b.txt cannot be put in place: a folder that is not empty took its name.
        ::mkdir((dir / "b.txt").c_str(), 0700);
        WriteFile(dir / "b.txt/keep", "");
        std::vector<OutputFile*> all;
        for (const auto& f : files) all.push_back(f.get());
        try {
            OutputFile::InstallTogether(all);
            FAIL() << "installed";
        } catch (const JobError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + (dir / "b.txt"));
        }
    }
    EXPECT_EQ(ReadFile(dir / "a.txt"), "old a\n");
    EXPECT_EQ(ReadFile(dir / "c.txt"), "old c\n");
    std::vector<std::string> left = ListDir(dir.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));

    // Without the obstacle all four are put in place.
    ::unlink((dir / "b.txt/keep").c_str());
    ::rmdir((dir / "b.txt").c_str());
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<OutputFile*> all;
    for (const char* name : {"a.txt", "new.txt", "b.txt", "c.txt"}) {
        files.push_back(std::make_unique<OutputFile>(dir / name, OutputFile::Mode::Replace));
        files.back()->Write(std::string("new ") + name + "\n");
        files.back()->Close();
        all.push_back(files.back().get());
    }
    OutputFile::InstallTogether(all);
    files.clear();
    for (const char* name : {"a.txt", "new.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ReadFile(dir / name), std::string("new ") + name + "\n");
    EXPECT_EQ(ListDir(dir.path()).size(), 4u);
}

// The descriptors the process has open.
std::size_t OpenDescriptors() { return ListDir("/proc/self/fd").size(); }

// A stop heard while another holder keeps a folder's install lock gives up
// the install with every folder descriptor closed and every lock taken let
// go: a later install in the same process, in the folder locked first, is
// put in place.
TEST(OutputFileReplace, StopWhileWaitingForALockLetsGoOfEverything)
{
    TempDir dir;
    const std::string folders[2] = {dir / "one", dir / "two"};
    for (const std::string& f : folders) ::mkdir(f.c_str(), 0700);
    // The install locks the folders in the order of their inodes: the
    // second is held here, so that the first is locked when the wait begins.
    struct stat st[2];
    for (int k = 0; k < 2; ++k) ASSERT_EQ(::stat(folders[k].c_str(), &st[k]), 0);
    const int first = st[0].st_ino < st[1].st_ino ? 0 : 1;
    const int held = ::open(folders[1 - first].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto outputs = [&] {
        std::vector<std::unique_ptr<OutputFile>> files;
        for (const std::string& f : folders) {
            files.push_back(std::make_unique<OutputFile>(f + "/out.txt", OutputFile::Mode::Replace));
            files.back()->Write("new\n");
            files.back()->Close();
        }
        return files;
    };
    {
        const std::vector<std::unique_ptr<OutputFile>> files = outputs();
        const std::size_t before = OpenDescriptors();
        RequestStop(SIGTERM);
        try {
            OutputFile::InstallTogether({files[0].get(), files[1].get()});
            ADD_FAILURE() << "installed";
        } catch (const RunStopped& e) {
            EXPECT_EQ(e.signal(), SIGTERM);
        }
        ClearStop();
        EXPECT_EQ(OpenDescriptors(), before);
        const int probe = ::open(folders[first].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        // (Where it is still held, a later install would wait for ever.)
        const bool locked = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
        ::close(probe);
        if (!locked) ::close(held);
        ASSERT_TRUE(locked) << "the first folder's lock is still held";
    }
    ::close(held);
    for (const std::string& f : folders) EXPECT_FALSE(::access((f + "/out.txt").c_str(), F_OK) == 0);
    const std::vector<std::unique_ptr<OutputFile>> files = outputs();
    OutputFile::InstallTogether({files[0].get(), files[1].get()});
    for (const std::string& f : folders) EXPECT_EQ(ReadFile(f + "/out.txt"), "new\n");
}

}  // namespace
