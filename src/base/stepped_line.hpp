// Lines of whole numbers that change by one from line to line, kept as text:
// the quadrilaterals of a run (ForEachQuad) all differ from the one before by
// one in every field but the grid row. Stepping the digits in place is much
// cheaper than formatting each line anew.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/file_io.hpp"

template <int FIELDS>
class SteppedLine {
public:
    // The line of values, separated by blanks and ended by a line feed;
    // Step() adds one to every field whose steps flag is set.
    SteppedLine(const std::int64_t (&values)[FIELDS], const bool (&steps)[FIELDS])
    {
        stepsAll_ = true;
        for (int f = 0; f < FIELDS; ++f) {
            value_[f] = values[f];
            steps_[f] = steps[f];
            if (values[f] < 0) stepsAll_ = false;  // only digits of positive numbers step
        }
        Format();
    }

    std::string_view text() const { return std::string_view(text_, length_); }
    // The value of field f.
    std::int64_t value(int f) const { return value_[f]; }

    // Room a line may take, and more: CopyTo writes that many bytes.
    static constexpr std::size_t CAPACITY = FIELDS * (INT_MAX_CHARS + 1);
    // Copies the line to p, which has room for CAPACITY bytes (a copy of
    // fixed size is a few vector moves), and returns its end.
    char* CopyTo(char* p) const
    {
        std::memcpy(p, text_, CAPACITY);
        return p + length_;
    }

    void Step()
    {
        bool grown = !stepsAll_;
        for (int f = 0; f < FIELDS; ++f) {
            if (!steps_[f]) continue;
            ++value_[f];
            if (grown) continue;
            std::size_t i = end_[f];
            const std::size_t first = f == 0 ? 0 : end_[f - 1] + 1;
            while (i > first && text_[i - 1] == '9') text_[--i] = '0';
            if (i == first) grown = true;  // a digit more: formatted anew below
            else ++text_[i - 1];
        }
        if (grown) Format();
    }

private:
    void Format()
    {
        char* p = text_;
        for (int f = 0; f < FIELDS; ++f) {
            p = PutInt(p, value_[f]);
            end_[f] = static_cast<std::size_t>(p - text_);
            *p++ = f + 1 < FIELDS ? ' ' : '\n';
        }
        length_ = static_cast<std::size_t>(p - text_);
    }

    std::int64_t value_[FIELDS];
    bool steps_[FIELDS];
    bool stepsAll_;
    char text_[CAPACITY];
    std::size_t end_[FIELDS];
    std::size_t length_ = 0;
};
