#pragma once
// One serial port: opened exclusively by name at 19200 baud 8N1 with DTR and
// RTS raised, written to, and read by a receive thread that hands each chunk
// of received bytes to a sink. The platform's part lives behind this header,
// one source file per operating system.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "open_fault.h"
#include "receive_area.h"
#include "result.h"

class SerialDevice;

class CComPort {
public:
    // What Open met, all of it in one value.
    static constexpr int kOpened = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kCannotConfigure = 2;
    static constexpr int kCannotStartThread = 3;
    struct OpenResult {
        int code = kOpened;
        // Why it failed, in words for the user; empty when opened.
        std::string reason;
        // Its kind; Other for a port that opened but would not take the line's settings.
        OpenFault fault = OpenFault::None;
        bool Opened() const { return code == kOpened; }
    };

    // Called on the receive thread with a chunk inside the receive area. The
    // bytes stay in place until the area wraps round to them again (more than
    // 10000 bytes later) or the next Open; a sink that hands them to another
    // thread copies them or is sure to be read before then.
    using ChunkSink = ChunkHandOff::Sink;

    CComPort();
    ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // name: a device name (ttyUSB0, resolved under /dev), a path, or a port
    // behind a serial device server (tcp://HOST:PORT, rfc2217://HOST:PORT), or
    // a USB adapter by its serial number (usb:SERIAL).
    OpenResult Open(const std::string& name);
    // Stops the receive thread and waits for it, drops DTR and RTS, purges, closes.
    void Close();
    // Sends every byte and waits until the driver has sent them. Returns the
    // count, 0 with no port open or when nothing could be written, -1 when
    // short. Safe on another thread than Open and Close.
    int Write(const std::uint8_t* bytes, int count);

    // Where chunks go. After it returns, the old sink is never called again,
    // so a window that goes away sets an empty sink first.
    void SetReceiveSink(ChunkSink sink) { m_handOff.Set(std::move(sink)); }
    // Told once, on the receive thread, when the open line goes away (an
    // unplugged adapter); the port stays open, and useless, until closed.
    void SetGoneSink(ChunkHandOff::GoneSink sink) { m_handOff.SetGone(std::move(sink)); }
    // Whether a port of this name is there to be opened.
    static bool Present(const std::string& name);
    // What the name stands for, the same for every name of one port: a link
    // and what it points to, usb:SERIAL and its device, COM3 and \\.\COM3.
    static std::string Key(const std::string& name);

    bool IsOpen() const { return m_device != nullptr; }
    const std::string& PortName() const { return m_portName; }

    // The receive area and where the next chunk lands, for tests.
    const std::uint8_t* ReceiveArea() const { return m_area.Data(); }
    int ReceiveIndex() const { return m_area.Index(); }

private:
    OpenResult OpenDevice(Result<std::unique_ptr<SerialDevice>> opened);
    // The device name behind a usb:SERIAL name, or why there is none.
    static Result<std::string> Resolve(const std::string& name);

    std::mutex m_deviceMutex;  // Write against Open and Close
    std::unique_ptr<SerialDevice> m_device;
    RxArea m_area;
    ChunkHandOff m_handOff;
    std::string m_portName;
};
