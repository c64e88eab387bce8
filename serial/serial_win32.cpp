// A serial port on Windows: the Win32 communications interface with
// overlapped I/O. The receive thread waits on the comm event and its stop
// event together and costs nothing while idle; writes wait on their event.

#include <windows.h>

#include <cwctype>
#include <string>
#include <thread>

#include "line_state_win32.h"
#include "serial_device.h"
#include "text.h"

DCB LineState(DCB found) {
    DCB dcb = found;
    dcb.BaudRate = 19200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    // Every other field too: what the last program left (CTS flow control,
    // XON/XOFF, null stripping) could hold a write or eat a byte.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    // Raised while the port is open, and no part of any handshake.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    return dcb;
}

COMMTIMEOUTS LineTimeouts() {
    // Reads take what is there; a write may take its bytes' time and 2 s
    // more, then fails instead of waiting for ever.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 2000;
    return timeouts;
}

namespace {

// COM10 and above open only through the device namespace; a full path is used as it is.
std::wstring DevicePath(const std::string& name) {
    const std::wstring wide = Widen(name);
    return wide.rfind(L"\\\\", 0) == 0 ? wide : L"\\\\.\\" + wide;
}

Result<std::unique_ptr<SerialDevice>> OpenFailure(DWORD error, const std::string& name) {
    using Opened = Result<std::unique_ptr<SerialDevice>>;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Opened::Failure("no such port: " + name, static_cast<int>(OpenFault::NoSuchPort));
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return Opened::Failure(name + " is held by another program", static_cast<int>(OpenFault::Busy));
        default:
            return Opened::Failure("cannot open " + name + ": error " + std::to_string(error));
    }
}

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(HANDLE comm, std::string name) : m_comm(comm), m_name(std::move(name)) {
        m_ovRead.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_ovWrite.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_ovWait.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    ~Win32SerialDevice() override {
        if (m_thread.joinable()) {
            ::SetEvent(m_stop);
            m_thread.join();
        }
        ::EscapeCommFunction(m_comm, CLRDTR);
        ::EscapeCommFunction(m_comm, CLRRTS);
        ::PurgeComm(m_comm, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        if (m_configured) ::SetCommState(m_comm, &m_found);
        ::CloseHandle(m_comm);
        for (HANDLE event : {m_ovRead.hEvent, m_ovWrite.hEvent, m_ovWait.hEvent, m_stop}) {
            if (event) ::CloseHandle(event);
        }
    }

    Status Configure() override {
        ::SetupComm(m_comm, 4096, 4096);
        ::PurgeComm(m_comm, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        COMMCONFIG config{};
        DWORD size = sizeof config;
        if (!::GetCommConfig(m_comm, &config, &size)) {
            return Failed("cannot read the line settings of " + m_name + ": error " + std::to_string(::GetLastError()));
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(m_comm, &dcb);
        m_found = dcb;
        m_configured = true;
        DCB line = LineState(dcb);
        ::SetCommState(m_comm, &line);
        COMMTIMEOUTS timeouts = LineTimeouts();
        ::SetCommTimeouts(m_comm, &timeouts);
        return Done{};
    }

    bool StartReceiving(RxArea& area, ChunkHandOff& handOff) override {
        if (!m_stop || !m_ovWait.hEvent || !m_ovRead.hEvent) return false;
        return StartThread(m_thread, [this, &area, &handOff] { ReceiveThread(area, handOff); });
    }

    int Write(const std::uint8_t* bytes, int count) override {
        DWORD written = 0;
        if (::WriteFile(m_comm, bytes, static_cast<DWORD>(count), &written, &m_ovWrite)) {
            return static_cast<int>(written);
        }
        if (::GetLastError() != ERROR_IO_PENDING) return 0;
        // Waits on the write's event: a frame takes ~35 ms to leave at 19200 baud, spent asleep.
        if (!::GetOverlappedResult(m_comm, &m_ovWrite, &written, TRUE)) {
            DWORD errors = 0;
            ::ClearCommError(m_comm, &errors, nullptr);
        }
        return static_cast<int>(written) == count ? count : -1;
    }

private:
    std::size_t ReadAvailable(std::uint8_t* dest, std::size_t count) {
        DWORD read = 0;
        if (::ReadFile(m_comm, dest, static_cast<DWORD>(count), &read, &m_ovRead)) return read;
        if (::GetLastError() != ERROR_IO_PENDING || !::GetOverlappedResult(m_comm, &m_ovRead, &read, TRUE)) {
            DWORD errors = 0;
            ::ClearCommError(m_comm, &errors, nullptr);
        }
        return read;
    }

    void ReceiveThread(RxArea& area, ChunkHandOff& handOff) {
        if (!::SetCommMask(m_comm, EV_RXCHAR)) return;
        const RxArea::Reader read = [this](std::uint8_t* dest, std::size_t count) {
            return ReadAvailable(dest, count);
        };
        const HANDLE events[2] = {m_ovWait.hEvent, m_stop};
        for (;;) {
            m_waitEvents = 0;
            ::ResetEvent(m_ovWait.hEvent);
            if (!::WaitCommEvent(m_comm, &m_waitEvents, &m_ovWait) && ::GetLastError() != ERROR_IO_PENDING) {
                if (::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return;
                // The port is gone (an unplugged adapter): every wait would fail at once,
                // so stop watching it; only the stop remains.
                handOff.ReportGone();
                ::WaitForSingleObject(m_stop, INFINITE);
                return;
            }
            const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (woken != WAIT_OBJECT_0) {
                EndPendingWait();
                if (woken == WAIT_OBJECT_0 + 1) return;
                continue;
            }
            DWORD unused = 0;
            if (!::GetOverlappedResult(m_comm, &m_ovWait, &unused, FALSE)) continue;
            if (!(m_waitEvents & EV_RXCHAR)) continue;
            DWORD errors = 0;
            COMSTAT status{};
            if (!::ClearCommError(m_comm, &errors, &status)) continue;
            if (status.cbInQue > 0) area.Receive(status.cbInQue, read, handOff);
        }
    }

    // A wait still pending writes its outcome into m_waitEvents and m_ovWait
    // when it completes, even after the thread that started it has gone: it
    // is completed and waited for first. SetCommMask completes it; CancelIoEx
    // does not under Wine.
    void EndPendingWait() {
        ::SetCommMask(m_comm, 0);
        DWORD unused = 0;
        ::GetOverlappedResult(m_comm, &m_ovWait, &unused, TRUE);
        ::SetCommMask(m_comm, EV_RXCHAR);
    }

    HANDLE m_comm;
    std::string m_name;
    OVERLAPPED m_ovRead{};
    OVERLAPPED m_ovWrite{};
    OVERLAPPED m_ovWait{};
    DWORD m_waitEvents = 0;  // where the pending wait puts what happened
    HANDLE m_stop = nullptr;
    DCB m_found{};
    bool m_configured = false;
    std::thread m_thread;
};

}  // namespace

std::string SerialDevice::Key(const std::string& name) {
    std::wstring path = DevicePath(name);
    for (auto& c : path) c = static_cast<wchar_t>(::towupper(c));
    return Narrow(path);
}

bool SerialDevice::Present(const std::string& name) {
    const HANDLE comm = ::CreateFileW(DevicePath(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (comm != INVALID_HANDLE_VALUE) {
        ::CloseHandle(comm);
        return true;
    }
    // Held by another program is there all the same.
    const DWORD error = ::GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

Result<std::unique_ptr<SerialDevice>> SerialDevice::Open(const std::string& name) {
    // Share mode 0: exclusive; a port another program holds fails here.
    const HANDLE comm = ::CreateFileW(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (comm == INVALID_HANDLE_VALUE) {
        return OpenFailure(::GetLastError(), name);
    }
    return std::make_unique<Win32SerialDevice>(comm, name);
}
