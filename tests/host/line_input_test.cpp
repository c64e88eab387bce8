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

// Keys typed on a terminal whose echo the station took: edits as a terminal
// makes them, other keys' sequences dropped, a line never over the cap.
TEST(LineEditor, EditsTheLineAsATerminalWould) {
    const struct {
        std::string keys;
        std::vector<std::string> lines;
        std::string typed;  // still being typed
        bool more = true;   // false: the end of input
    } cases[] = {
        {"U-1\rU-2\n", {"U-1", "U-2"}, ""},
        {"U-x\x7f"
         "1\r",
         {"U-1"},
         ""},
        {"\xd0\xaf\x7f"
         "A",
         {},
         "A"},  // Backspace takes a whole character back
        {"\x7f\x7f"
         "A",
         {},
         "A"},
        {"junk\x15U-1\r", {"U-1"}, ""},               // Ctrl+U
        {"U\x1b[D\x1b[3~\x1bOA-1\t\r", {"U-1"}, ""},  // arrows, Delete, a tab
        {"U-2\x04", {}, "U-2"},                       // Ctrl+D ends nothing while a line is typed
        {"U-3\r\x04", {"U-3"}, "", false},
        {std::string(StdinLines::kMaxLine + 5, 'x'), {}, std::string(StdinLines::kMaxLine, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.substr(0, 40));
        LineEditor editor;
        LineCutter cutter;
        EXPECT_EQ(editor.Feed(c.keys.data(), c.keys.size(), cutter), c.more);
        std::vector<std::string> lines;
        while (const auto line = cutter.Next()) lines.push_back(*line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(editor.Typed(), c.typed);
    }
}

}  // namespace
