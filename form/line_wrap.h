#pragma once
// A list line too long for the list, cut into lines that each fit, for the
// windows' lists in station and scan mode (where a unit's heading or a
// refusal must read whole, and a list box cannot wrap by itself).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The text's width as the list draws it.
using TextMeasure = std::function<int(std::u16string_view)>;

// Pieces of `line` each at most `width` wide, cut at a space where one falls
// (the space itself dropped), inside a word only where the word alone is
// wider, never inside a surrogate pair; at least one character a piece, so
// that a width too small for any still ends. Empty: one empty piece.
std::vector<std::u16string> WrapLine(std::u16string_view line, int width, const TextMeasure& measure);
