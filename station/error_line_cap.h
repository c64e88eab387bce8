#pragma once
// Error lines one update (or one idle spell) lists at most: the last of them
// counts what more came, so a flood never becomes thousands of lines in a
// window, a terminal or a record.

#include <limits>
#include <string>

class ErrorLineCap {
public:
    static constexpr int kMaxLines = 50;

    // Whether the next line is listed; otherwise it is only counted.
    bool Take() {
        if (m_lines < std::numeric_limits<long long>::max()) ++m_lines;
        return m_lines < kMaxLines;
    }
    // Lines counted but not listed so far.
    long long LeftOut() const { return m_lines < kMaxLines ? 0 : m_lines - kMaxLines + 1; }
    void Reset() { m_lines = 0; }
    // The last line of a capped list: how many lines it left out.
    static std::string LastLine(long long leftOut) {
        std::string line = "... and ";
        line += std::to_string(leftOut);
        line += " more error lines";
        return line;
    }

private:
    long long m_lines = 0;
};
