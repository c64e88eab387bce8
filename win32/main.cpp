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

// A window program has no console of its own: the text goes to the console
// it was started from, as other window programs print there, or else into a
// box. Written as the console takes it (UTF-16), so it is read in any code page.
void Tell(const std::string& text) {
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        const std::wstring wide = Widen(text);
        DWORD written = 0;
        // Redirected to a file or pipe, the console's writer refuses it: bytes then.
        if (out != nullptr && out != INVALID_HANDLE_VALUE &&
            (::WriteConsoleW(out, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr) ||
             ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)))
            return;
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
        ::MessageBoxW(nullptr, Widen(VersionText("brivane.exe")).c_str(), L"Brivane", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    CBrivaneApp theApp;
    if (!theApp.InitInstance(arguments)) return line.error.empty() ? 1 : 2;
    return theApp.ExitInstance(theApp.Run());
}
