// Base64 for the .vtu writers: the encoding, an array's text filled at its
// places, and one written front to back.
#include "writers/vtu_base64.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Turns bytes into base64 text for two kinds of output. EncodeBase64 is the shared core: it
// encodes a run from its first byte and pads the end, so a caller with more to come must pass a
// multiple of 3. PlacedBase64 accepts pieces in any order from several threads, writes whole
// triplets straight to their place and gathers split ones in a table under a mutex. StreamBase64
// takes bytes in order, carries up to two between calls, and needs End for the last of them.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12 bits, so that a triplet takes two lookups.
struct PairTable {
    char pair[4096][2];
    PairTable()
    {
        for (unsigned v = 0; v < 4096; ++v) {
            pair[v][0] = ALPHABET[v >> 6];
            pair[v][1] = ALPHABET[v & 63];
        }
    }
};

const PairTable& Pairs()
{
    // Built on the first call; C++ makes that initialisation safe when several threads arrive
    // together.
    static const PairTable table;
    return table;
}

}  // namespace

char* EncodeBase64(const unsigned char* in, std::size_t n, char* out)
{
    const PairTable& pairs = Pairs();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        // For "Man", v is 0x4d616e: the upper 12 bits, 0x4d6, give "TW" and the lower, 0x16e, give
        // "Fu".
        std::memcpy(out, pairs.pair[v >> 12], 2);
        std::memcpy(out + 2, pairs.pair[v & 0xfff], 2);
        out += 4;
    }
    if (i < n) {
        const bool two = i + 1 < n;
        const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
        out[0] = ALPHABET[v >> 18];
        out[1] = ALPHABET[(v >> 12) & 63];
        out[2] = two ? ALPHABET[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

void PlacedBase64::Write(std::uint64_t offset, const char* data, std::size_t n)
{
    if (n == 0) return;
    const std::uint64_t end = offset + n;
    if (end > bytes_) throw std::logic_error("bytes written past the end of a .vtu array");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    std::uint64_t pos = offset;
    // The rest of a triplet another write began.
    if (pos % 3 != 0) {
        // With bytes_ 11, six bytes at offset 2 split three ways: byte 2 completes triplet 0,
        // bytes 3 to 5 are encoded directly, and bytes 6 and 7 wait in triplet 2.
        const unsigned from = static_cast<unsigned>(pos % 3);
        const unsigned k = static_cast<unsigned>(std::min<std::uint64_t>(3 - from, end - pos));
        AddPart(pos / 3, from, p, k);
        pos += k;
        p += k;
    }
    // Whole triplets (the array's last one whole when it ends here), then
    // the start of one that another write completes.
    const std::uint64_t whole = end == bytes_ ? end : pos + (end - pos) / 3 * 3;
    if (whole > pos) {
        // One buffer per thread, reused between calls, so encoding needs no lock.
        static thread_local std::vector<char> text;
        const std::size_t count = static_cast<std::size_t>(whole - pos);
        text.resize(static_cast<std::size_t>(Base64Length(count)));
        char* const stop = EncodeBase64(p, count, text.data());
        file_->Write(at_ + pos / 3 * 4, text.data(), static_cast<std::size_t>(stop - text.data()));
        p += count;
        pos = whole;
    }
    if (pos < end) AddPart(pos / 3, 0, p, static_cast<unsigned>(end - pos));
}

void PlacedBase64::AddPart(std::uint64_t t, unsigned from, const unsigned char* data, unsigned n)
{
    const unsigned need = TripletBytes(t);
    // A full triplet needs mask 7; a last one of two bytes needs 3.
    const unsigned all = (1u << need) - 1;
    unsigned char triplet[3];
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Part& part = parts_[t];
        for (unsigned i = 0; i < n; ++i) {
            const unsigned bit = 1u << (from + i);
            if ((part.have & bit) != 0) throw std::logic_error("a byte of a .vtu array written twice");
            part.bytes[from + i] = data[i];
            part.have = static_cast<unsigned char>(part.have | bit);
        }
        if (part.have != all) return;
        // Copied out before the erase ends the entry's life; the encoding and the file write then
        // happen outside the lock.
        std::memcpy(triplet, part.bytes, 3);
        parts_.erase(t);
    }
    char text[4];
    EncodeBase64(triplet, need, text);
    file_->Write(at_ + 4 * t, text, 4);
}

bool PlacedBase64::Complete() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return parts_.empty();
}

void StreamBase64::Write(const char* data, std::size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
    if (carried_ > 0) {
        while (carried_ < 3 && n > 0) {
            carry_[carried_++] = *p++;
            --n;
        }
        // Still short of a triplet, so the input is used up.
        if (carried_ < 3) return;
        out_.Commit(EncodeBase64(carry_, 3, out_.Reserve(4)));
        carried_ = 0;
    }
    // A multiple of 3, so no padding lands inside the text.
    constexpr std::size_t CHUNK = 3 * 1024;
    while (n >= 3) {
        const std::size_t count = std::min(CHUNK, n / 3 * 3);
        out_.Commit(EncodeBase64(p, count, out_.Reserve(static_cast<std::size_t>(Base64Length(count)))));
        p += count;
        n -= count;
    }
    while (n > 0) {
        carry_[carried_++] = *p++;
        --n;
    }
}

void StreamBase64::End()
{
    // One carried byte ends the text with "==", two with "="; none adds nothing.
    if (carried_ > 0) out_.Commit(EncodeBase64(carry_, carried_, out_.Reserve(4)));
    carried_ = 0;
}
