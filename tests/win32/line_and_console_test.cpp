// Run under Wine by the Wine tests, which give this program what it checks:
// BRIVANE_TEST_PORT names a COM port with a simulated device behind it, and
// the console cases run with a terminal as the console.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "line_state_win32.h"
#include "serial_device.h"

namespace {

void ExpectWholeForTheLine(const DCB& dcb) {
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
}

TEST(SerialLine, EveryFieldIsSetWhateverThePortHadBefore) {
    DCB left{};
    left.DCBlength = sizeof left;
    left.BaudRate = 300;
    left.ByteSize = 7;
    left.Parity = EVENPARITY;
    left.StopBits = TWOSTOPBITS;
    left.fParity = left.fOutxCtsFlow = left.fOutxDsrFlow = left.fDsrSensitivity = TRUE;
    left.fOutX = left.fInX = left.fErrorChar = left.fNull = left.fAbortOnError = TRUE;
    left.fTXContinueOnXoff = FALSE;
    left.fDtrControl = DTR_CONTROL_HANDSHAKE;
    left.fRtsControl = RTS_CONTROL_TOGGLE;
    const DCB line = LineState(left);
    ExpectWholeForTheLine(line);
    EXPECT_FALSE(line.fDsrSensitivity);
    EXPECT_TRUE(line.fTXContinueOnXoff);
    EXPECT_FALSE(line.fErrorChar);
    EXPECT_FALSE(line.fNull);
    EXPECT_FALSE(line.fAbortOnError);

    // A write is bounded; a read takes what has arrived and returns.
    const COMMTIMEOUTS timeouts = LineTimeouts();
    EXPECT_GT(timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
}

// What the port reads back while it is open, from a line another program left
// with both kinds of flow control and parity. Wine enforces no exclusive open,
// so a second handle reads the state the first one set.
TEST(SerialLine, ReadBackAfterOpen) {
    const char* name = std::getenv("BRIVANE_TEST_PORT");
    ASSERT_NE(name, nullptr) << "BRIVANE_TEST_PORT names the port";
    const std::wstring path = L"\\\\.\\" + std::wstring(name, name + std::strlen(name));
    auto readState = [&](DCB* set) {
        const HANDLE other =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(other, &dcb);
        if (set) {
            set->DCBlength = sizeof *set;
            EXPECT_TRUE(::SetCommState(other, set)) << ::GetLastError();
        }
        ::CloseHandle(other);
        return dcb;
    };
    DCB left = readState(nullptr);
    left.BaudRate = 9600;
    left.Parity = EVENPARITY;
    left.fParity = left.fOutxCtsFlow = left.fOutX = left.fInX = TRUE;
    left.fRtsControl = RTS_CONTROL_HANDSHAKE;
    readState(&left);
    ASSERT_TRUE(readState(nullptr).fOutxCtsFlow) << "the line was not left with flow control";

    auto opened = SerialDevice::Open(name);
    ASSERT_TRUE(opened.Ok()) << opened.Reason();
    const Status configured = (*opened)->Configure();
    ASSERT_TRUE(configured.Ok()) << configured.Reason();
    ExpectWholeForTheLine(readState(nullptr));
}

// Cyrillic written to a console reads right whatever its code page; bytes
// written in UTF-8 would not under code page 437.
TEST(ConsoleText, CyrillicReadsRightInAnyCodePage) {
    const HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(console, &mode)) << "stdout is to be a console";
    ASSERT_TRUE(::SetConsoleOutputCP(437));
    CONSOLE_SCREEN_BUFFER_INFO before{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &before));
    const std::wstring expected = L"Ошибка CRC при передачи блока N:200";
    ASSERT_TRUE(WriteText(stdout, "Ошибка CRC при передачи блока N:200\n"));
    std::wstring shown(expected.size(), L' ');
    DWORD read = 0;
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, shown.data(), static_cast<DWORD>(shown.size()),
                                              before.dwCursorPosition, &read));
    EXPECT_EQ(shown, expected);
}

}  // namespace
