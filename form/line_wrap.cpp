#include "line_wrap.h"

namespace {

bool Trailing(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Where a piece from `from` on ends: the longest that fits, found by halving,
// since measuring every prefix of a long line would take its length squared.
std::size_t LongestFitting(std::u16string_view line, std::size_t from, int width, const TextMeasure& measure) {
    std::size_t fits = from, over = line.size() + 1;
    while (over - fits > 1) {
        const std::size_t middle = fits + (over - fits) / 2;
        if (measure(line.substr(from, middle - from)) <= width) {
            fits = middle;
        } else {
            over = middle;
        }
    }
    if (fits < line.size() && fits > from && Trailing(line[fits])) --fits;  // a pair stays whole
    if (fits == from) fits = from + ((from + 1 < line.size() && Trailing(line[from + 1])) ? 2 : 1);
    return fits;
}

}  // namespace

std::vector<std::u16string> WrapLine(std::u16string_view line, int width, const TextMeasure& measure) {
    std::vector<std::u16string> pieces;
    std::size_t from = 0;
    while (from < line.size()) {
        std::size_t end = LongestFitting(line, from, width, measure);
        std::size_t next = end;
        if (end < line.size()) {
            if (line[end] == u' ') {
                next = end + 1;
            } else if (const std::size_t space = line.rfind(u' ', end - 1);
                       space != std::u16string_view::npos && space > from) {
                end = space;
                next = space + 1;
            }
        }
        pieces.emplace_back(line.substr(from, end - from));
        from = next;
    }
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}
