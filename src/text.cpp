// Text helpers shared by every reader.
#include "text.hpp"

#include <charconv>

std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        // Trailing white space leaves start at the end of the line, so no empty word is added.
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

bool ParseInt(std::string_view word, int& value)
{
    const char* first = word.data();
    const char* last = first + word.size();
    // from_chars accepts a minus but no plus, so the plus is skipped here.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false;  // one sign at most
    }
    if (first == last || (*first == '-' && first + 1 == last)) return false;
    const auto [end, ec] = std::from_chars(first, last, value);
    // For "2x" value is already 2 when false is returned, so use it only after true.
    return ec == std::errc() && end == last;
}
