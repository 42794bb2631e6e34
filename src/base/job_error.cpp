// Message formatting for JobError.
#include "base/job_error.hpp"

#include <cstdio>

// Makes raw input bytes printable and joins place, expectation and finding into a one-line
// refusal, which carries file and line separately too.
std::string QuoteFound(const std::string& text)
{
    constexpr std::size_t shown = 60;  // enough to recognise the line, short enough for one line
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well, as \x5C, so a shown \x09 can only mean a tab byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    out += "'";
    // The limit counts input bytes, not characters shown: 60 tabs give 240 characters and no dots.
    if (text.size() > shown) out += "...";
    return out;
}

JobError JobError::Refusal(const std::string& file, long line, const std::string& expected,
                           const std::string& found)
{
    std::string message = file;
    if (line > 0) message += ":" + std::to_string(line);
    message += ": " + expected + ", found " + found;
    return JobError(message, file, line);
}
