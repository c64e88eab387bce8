#pragma once
// What the help window says, the same in both windows.

#include <string>
#include <string_view>

// Eleven lines joined by CR LF, the numbered steps indented by a tab.
std::u16string_view HelpText();

// What --help prints: the window's options, for a terminal (UTF-8, LF).
// program: the name it is started by ("brivane", "brivane.exe").
std::string WindowUsage(const std::string& program);
