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

}  // namespace
