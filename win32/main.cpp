// brivane.exe: the window program on Windows.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "brivane_app.h"
#include "text.h"

namespace {

Arguments ProgramArguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    Arguments arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    ::LocalFree(wide);
    return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    CBrivaneApp theApp;
    if (!theApp.InitInstance(ProgramArguments())) return 1;
    return theApp.Run();
}
