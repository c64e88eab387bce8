// brivane.exe: the window program on Windows.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "brivane_app.h"
#include "brivane_view.h"
#include "build_info.h"
#include "text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const Arguments arguments = CommandLineArguments();
    if (const auto line = ParseCommandLine(arguments); line.version) {
        ::MessageBoxW(nullptr, Widen(WindowVersionText(line, "brivane.exe")).c_str(), L"Brivane",
                      MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    CBrivaneApp theApp;
    if (!theApp.InitInstance(arguments)) return 1;
    return theApp.ExitInstance(theApp.Run());
}
