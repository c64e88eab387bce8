#include "text.h"

#include <gtest/gtest.h>

namespace {

TEST(ToUtf8, ConvertsEveryRangeAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {u"RV270", "RV270"},
        {u"Ошибка", "Ошибка"},
        {u"\uFF80\uFFFF", "\xEF\xBE\x80\xEF\xBF\xBF"},  // title bytes 0x80 and 0xFF, widened
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out);
}

TEST(FromUtf8, RoundTripsAndReplacesWhatIsNotUtf8) {
    for (const std::u16string& text :
         {std::u16string(u"COM12"), std::u16string(u"Ошибка \uFF80"), std::u16string(u"\U0001F600")}) {
        EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    }
    struct Case {
        std::string in;
        std::u16string out;
    };
    const std::vector<Case> cases = {
        {"img\xff.bin", u"img\uFFFD.bin"},
        {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xe2\x82", u"\uFFFD\uFFFD"},            // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(FromUtf8(c.in), c.out) << c.in;
}

}  // namespace
