// Fuzz target: the comment rule of the job description stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "job/dfstream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    std::vector<long> lineStarts;
    const std::string copy = CopyWithoutComments(source, &lineStarts);
    // The copy never grows, and every line of it starts on a line of the
    // source, in order.
    if (copy.size() > source.size()) std::abort();
    long lines = 1;
    for (char c : source) lines += (c == '\n');
    long previous = 0;
    for (long line : lineStarts) {
        if (line < previous || line < 1 || line > lines) std::abort();
        previous = line;
    }
    return 0;
}
