#pragma once
// What the help window says, the same in both windows.

#include <string_view>

// Eleven lines joined by CR LF, the numbered steps indented by a tab.
std::u16string_view HelpText();
