#pragma once
// The pixel measures the window is drawn to at 96 DPI, at the system's DPI
// (the program is DPI aware): at 96 every pixel stays as it is.

// clang-format off
#include <windows.h>
// clang-format on

inline int SystemDpi() {
    static const int dpi = [] {
        const HDC screen = ::GetDC(nullptr);
        const int value = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) ::ReleaseDC(nullptr, screen);
        return value > 0 ? value : 96;
    }();
    return dpi;
}

inline int ScaledForDpi(int pixels) { return ::MulDiv(pixels, SystemDpi(), 96); }
