// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "text.h"

std::wstring Widen(std::u16string_view text) { return {text.begin(), text.end()}; }

std::wstring Widen(std::string_view text) { return Widen(FromUtf8(text)); }

std::string Narrow(std::wstring_view text) {
    return ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::vector<std::string> CommandLineArguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return arguments;
}
