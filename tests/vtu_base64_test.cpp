// The base64 of the .vtu's inline arrays: the encoding against RFC 4648's
// vectors, and an array's text filled at its places in any order, from
// several threads, or front to back, against the encoding of the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "base/spill_file.hpp"
#include "test_support.hpp"
#include "writers/vtu_base64.hpp"

namespace {

std::string Encoded(const std::string& bytes)
{
    std::string text(Base64Length(bytes.size()), '?');
    char* end = EncodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text.data());
    EXPECT_EQ(static_cast<std::size_t>(end - text.data()), text.size());
    return text;
}

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Encoded(bytes), text) << text;
}

// Random bytes, cut into pieces of 1 to 40 bytes.
std::string RandomBytes(std::mt19937& random, std::size_t n)
{
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xff);
    return bytes;
}
std::vector<std::pair<std::size_t, std::size_t>> Pieces(std::mt19937& random, std::size_t n)
{
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t at = 0; at < n;) {
        const std::size_t k = std::min<std::size_t>(n - at, 1 + random() % 40);
        pieces.emplace_back(at, k);
        at += k;
    }
    return pieces;
}

// The text between two pieces of XML, its pieces written in a random order
// by four threads: the file is the XML around the encoding of the whole, for
// every length modulo 3 and pieces cut anywhere.
TEST(Base64, PlacedTextIsTheWholeEncodedInAnyOrder)
{
    TempDir dir;
    std::mt19937 random(27);
    for (const std::size_t n : {1, 2, 3, 4, 5, 8, 9, 31, 32, 33, 1000, 100001}) {
        SCOPED_TRACE(n);
        const std::string bytes = RandomBytes(random, n), head = "<a>", tail = "</a>\n";
        std::vector<std::pair<std::size_t, std::size_t>> pieces = Pieces(random, n);
        std::shuffle(pieces.begin(), pieces.end(), random);
        const std::string path = dir / "t";
        {
            OutputFile out(path, OutputFile::Mode::Truncate);
            PlacedFile file(out);
            PlacedBase64 text(file, head.size(), n);
            file.Write(0, head);
            file.Write(head.size() + Base64Length(n), tail);
            // All but the last piece first.
            const std::pair<std::size_t, std::size_t> last = pieces.back();
            pieces.pop_back();
            std::vector<std::thread> threads;
            for (std::size_t t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (std::size_t i = t; i < pieces.size(); i += 4)
                        text.Write(pieces[i].first, bytes.data() + pieces[i].first, pieces[i].second);
                });
            for (std::thread& thread : threads) thread.join();
            // Complete unless the last piece shares a triplet with another.
            const std::size_t end = last.first + last.second;
            EXPECT_EQ(text.Complete(), last.first % 3 == 0 && (end == n || end % 3 == 0));
            text.Write(last.first, bytes.data() + last.first, last.second);
            EXPECT_TRUE(text.Complete());
            file.Close(head.size() + Base64Length(n) + tail.size());
        }
        EXPECT_TRUE(ReadFile(path) == head + Encoded(bytes) + tail);
    }
}

TEST(Base64, StreamedTextIsTheWholeEncoded)
{
    TempDir dir;
    std::mt19937 random(5);
    for (const std::size_t n : {0, 1, 2, 3, 4, 7, 3072, 3073, 50000}) {
        SCOPED_TRACE(n);
        const std::string bytes = RandomBytes(random, n), path = dir / "t";
        {
            OutputFile out(path, OutputFile::Mode::Truncate);
            StreamBase64 text(out);
            for (const auto& [at, k] : Pieces(random, n)) text.Write(bytes.data() + at, k);
            text.End();
            out.Close();
        }
        EXPECT_TRUE(ReadFile(path) == Encoded(bytes));
    }
}

}  // namespace
