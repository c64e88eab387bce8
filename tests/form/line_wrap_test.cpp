// A long list line cut to the list's width: at spaces, inside a word only
// when it must, surrogate pairs whole, every character kept in order.

#include "line_wrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each character 1 wide but a surrogate pair, which is one character.
int Width(std::u16string_view text) {
    int width = 0;
    for (const char16_t c : text) width += (c >= 0xDC00 && c <= 0xDFFF) ? 0 : 1;
    return width;
}

}  // namespace

TEST(LineWrap, CutsAtSpacesAndInsideAWordOnlyWhenItMust) {
    const std::u16string pair = u"\U0001F600";
    const struct {
        std::u16string line;
        int width;
        std::vector<std::u16string> pieces;
    } cases[] = {
        {u"short", 10, {u"short"}},
        {u"", 10, {u""}},
        {u"Номер «U 0002» не принят", 10, {u"Номер «U", u"0002» не", u"принят"}},
        {u"exactly10! next", 10, {u"exactly10!", u"next"}},
        {u"abcdefghijklmnopqrstuvwxyz", 10, {u"abcdefghij", u"klmnopqrst", u"uvwxyz"}},
        {u"ab abcdefghijklmnop", 10, {u"ab", u"abcdefghij", u"klmnop"}},
        {u"abcdefghi" + pair + u"x", 10, {u"abcdefghi" + pair, u"x"}},
        {u"abcdefghij" + pair, 10, {u"abcdefghij", pair}},
        {u"abc", 0, {u"a", u"b", u"c"}},  // too narrow for anything: still ends
        {pair + pair, 0, {pair, pair}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        const auto pieces = WrapLine(c.line, c.width, Width);
        EXPECT_EQ(pieces, c.pieces);
        for (const auto& piece : pieces) EXPECT_LE(Width(piece), std::max(c.width, 1));
    }
    // A scan of the field's whole length: pieces that fit, and nothing lost.
    const std::u16string serial(1024, u'7');
    std::u16string joined;
    for (const auto& piece : WrapLine(u"Номер «" + serial + u"» не принят: длиннее 64 знаков", 37, Width)) {
        EXPECT_LE(Width(piece), 37);
        joined += piece + u" ";
    }
    EXPECT_NE(joined.find(serial.substr(0, 37)), std::u16string::npos);
    EXPECT_EQ(std::count(joined.begin(), joined.end(), u'7'), 1024);
}
