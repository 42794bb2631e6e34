// Text helpers shared by every reader: white space as the C locale has it,
// whatever locale the process runs in, and words of a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Blank, tab, line feed, vertical tab, form feed, carriage return.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The words of line: runs of characters other than white space.
std::vector<std::string> Words(std::string_view line);

// A whole word as a decimal int with an optional sign ("+7", "-3"); false for
// anything else, including "2x", "+-0" and values beyond int.
bool ParseInt(std::string_view word, int& value);
