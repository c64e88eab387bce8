// brivane.exe: the window program on Windows.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "brivane_app.h"
#include "brivane_view.h"
#include "build_info.h"
#include "help_text.h"
#include "text.h"

namespace {

// Whether the text went out through `out`: as the console takes it (UTF-16,
// read in any code page), or as bytes into a file or pipe.
bool WriteTo(HANDLE out, const std::string& text) {
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD type = ::GetFileType(out);
    if (type == FILE_TYPE_CHAR) {
        const std::wstring wide = Widen(text);
        if (::WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr)) return true;
    }
    return type != FILE_TYPE_UNKNOWN &&
           ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
}

// A window program has no console of its own: the text goes where its output
// was sent (brivane.exe --help > usage.txt), else to the console it was
// started from, as other window programs print there, or else into a box.
void Tell(const std::string& text) {
    if (WriteTo(::GetStdHandle(STD_OUTPUT_HANDLE), text)) return;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        const bool told = WriteTo(console, text);
        if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
        if (told) return;
    }
    ::MessageBoxW(nullptr, Widen(text).c_str(), L"Brivane", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const Arguments arguments = CommandLineArguments();
    const CommandLine line = ParseCommandLine(arguments);
    if (line.help) {
        Tell(WindowUsage("brivane.exe"));
        return 0;
    }
    if (line.version) {
        ::MessageBoxW(nullptr, Widen(WindowVersionText(line, "brivane.exe")).c_str(), L"Brivane",
                      MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    CBrivaneApp theApp;
    if (!theApp.InitInstance(arguments)) return line.error.empty() ? 1 : 2;
    return theApp.ExitInstance(theApp.Run());
}
