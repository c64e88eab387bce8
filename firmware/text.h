#pragma once
// The core's 16-bit texts as UTF-8, for terminals, JSON and files.

#include <string>
#include <string_view>

// A lone surrogate becomes U+FFFD; everything else converts exactly.
std::string ToUtf8(std::u16string_view text);

// Text that came from outside (a port name, an image's title) as it may be
// shown: control characters and bytes that are not UTF-8 as \xNN.
std::string Printable(const std::string& text);

// The other way, for the wide-character calls of Windows: a byte that is not
// part of well-formed UTF-8 becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

#ifdef _WIN32
#include <vector>

// UTF-8 as Windows' wide text (UTF-16 in wchar_t), and back.
std::wstring Widen(std::string_view text);
std::wstring Widen(std::u16string_view text);
std::string Narrow(std::wstring_view text);

// The program's arguments as UTF-8, from Windows' own wide command line.
std::vector<std::string> CommandLineArguments();
#endif
