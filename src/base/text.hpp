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

// The one number grammar of every program's words (job settings, options):
// a sign at most once, then digits. ParseInt takes a decimal int ("+7",
// "-3"); false for anything else, including "2x", "+-0" and values beyond
// int.
bool ParseInt(std::string_view word, int& value);
// ParseDecimal takes a finite decimal number: [+|-] digits, with a point
// and digits on either side of it or both, then an optional exponent
// e|E [+|-] digits ("5", "+5", "-0.25", ".5", "5.", "3.5e1"); false for
// anything else, including "+-5", "--5", "inf", "nan" and values beyond a
// double.
bool ParseDecimal(std::string_view word, double& value);
