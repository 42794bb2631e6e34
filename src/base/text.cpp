// Text helpers shared by every reader.
#include "base/text.hpp"

#include <charconv>
#include <cmath>

std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !IsSpace(line[i])) ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

namespace {

// The word without a leading '+', which from_chars does not take; a word
// whose '+' is followed by another sign keeps it, and is refused.
std::string_view WithoutPlus(std::string_view word)
{
    if (word.size() > 1 && word[0] == '+' && word[1] != '-' && word[1] != '+') word.remove_prefix(1);
    return word;
}

}  // namespace

bool ParseInt(std::string_view word, int& value)
{
    const std::string_view digits = WithoutPlus(word);
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    return first != last && ec == std::errc() && end == last;
}

bool ParseDecimal(std::string_view word, double& value)
{
    const std::string_view digits = WithoutPlus(word);
    const char* first = digits.data();
    const char* last = first + digits.size();
    double parsed = 0;
    const auto [end, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
    if (first == last || ec != std::errc() || end != last || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}
