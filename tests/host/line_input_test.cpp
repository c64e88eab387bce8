// Lines from standard input as the station reads them.

#include "line_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::string> Lines(const std::vector<std::string>& pieces) {
    LineCutter cutter;
    std::vector<std::string> lines;
    for (const auto& piece : pieces) {
        cutter.Feed(piece.data(), piece.size());
        while (const auto line = cutter.Next()) lines.push_back(*line);
    }
    if (const auto rest = cutter.Rest()) lines.push_back(*rest);
    return lines;
}

TEST(LineCutter, SplitsLinesHoweverTheyArrive) {
    const std::string longLine(StdinLines::kMaxLine + 10, 'x');
    const struct {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } cases[] = {
        {{"U1\nU2\n"}, {"U1", "U2"}},
        {{"U", "1\r", "\nU2"}, {"U1", "U2"}},  // CRLF, and a last line without its end
        {{"\n\nU1\n"}, {"", "", "U1"}},
        {{longLine + "\nU2\n"}, {std::string(StdinLines::kMaxLine, 'x'), "U2"}},
        {{longLine.substr(0, 600), longLine.substr(600), "\nU2\n"}, {std::string(StdinLines::kMaxLine, 'x'), "U2"}},
        {{longLine}, {std::string(StdinLines::kMaxLine, 'x')}},
    };
    for (const auto& c : cases) EXPECT_EQ(Lines(c.pieces), c.lines);
}

}  // namespace
