// The base64 of a .vtu's inline binary arrays (format="binary"), written at
// places known before the data: VTK's reader decodes each array as one base64
// text of its 8-byte length (header_type UInt64) followed by its bytes,
// encoded together, without blanks inside, seeking by byte offset to
// character 4 * (offset / 3). So byte k of an array lies in the 4 characters
// of its triplet k / 3, and an array of n bytes takes Base64Length(8 + n)
// characters whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/file_io.hpp"
#include "base/spill_file.hpp"

// Characters of the base64 of n bytes, '=' padded.
inline std::uint64_t Base64Length(std::uint64_t n) { return (n + 2) / 3 * 4; }

// Encodes n bytes into out (Base64Length(n) characters, the last triplet
// padded when n is no multiple of 3); returns the end.
char* EncodeBase64(const unsigned char* in, std::size_t n, char* out);

// One array's base64 text in a placed file: the decoded bytes (the length
// header and the data) written at their places, from any thread, in any
// order, each byte once. Full triplets are encoded at once; a triplet
// written in parts waits in a small table until its last part comes.
class PlacedBase64 {
public:
    // The text starts at character at of file and decodes to bytes bytes.
    PlacedBase64(const PlacedFile& file, std::uint64_t at, std::uint64_t bytes)
        : file_(&file), at_(at), bytes_(bytes)
    {
    }
    PlacedBase64(const PlacedBase64&) = delete;
    PlacedBase64& operator=(const PlacedBase64&) = delete;

    // n bytes from decoded byte offset on.
    void Write(std::uint64_t offset, const char* data, std::size_t n);
    // The file will not be completed: long runs stop early (PutPlaced).
    bool Cancelled() const { return file_->Cancelled(); }
    // Whether every byte was written: no triplet waits for a part.
    bool Complete() const;

private:
    struct Part {
        unsigned char bytes[3] = {};
        unsigned char have = 0;  // a bit for each byte written
    };
    // Adds bytes [from, from + n) of triplet t (within it) and writes it
    // once it is whole.
    void AddPart(std::uint64_t t, unsigned from, const unsigned char* data, unsigned n);
    // Bytes triplet t holds: 3, or fewer for the last.
    unsigned TripletBytes(std::uint64_t t) const
    {
        const std::uint64_t left = bytes_ - 3 * t;
        return left < 3 ? static_cast<unsigned>(left) : 3u;
    }

    const PlacedFile* file_;
    std::uint64_t at_, bytes_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, Part> parts_;
};

// A base64 text written front to back into an output, as its bytes come.
class StreamBase64 {
public:
    explicit StreamBase64(OutputFile& out) : out_(out) {}
    void Write(const char* data, std::size_t n);
    // The last bytes, padded: the text is complete.
    void End();

private:
    OutputFile& out_;
    unsigned char carry_[3] = {};  // bytes of a triplet not yet encoded
    unsigned carried_ = 0;
};

// The 8 bytes that start an array of n bytes: n, little-endian.
inline std::string VtuArrayHeader(std::uint64_t n)
{
    char head[8];
    PutLE64(head, n);
    return std::string(head, 8);
}
