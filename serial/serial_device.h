#pragma once
// The platform's part of a serial port, private to the serial layer: one
// implementation per operating system (serial_posix.cpp, serial_win32.cpp).
// Its receive thread lands bytes in the shared area and hands them over; it
// knows nothing of the port above it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "open_fault.h"
#include "receive_area.h"
#include "result.h"

class SerialDevice {
public:
    // Closes: stops the receive thread and waits for it, drops DTR and RTS, purges.
    virtual ~SerialDevice() = default;

    // Opens the named port exclusively, or says why it cannot.
    static Result<std::unique_ptr<SerialDevice>> Open(const std::string& name);
    static bool Present(const std::string& name);
    // What a device name stands for, the same for every name of one device
    // (POSIX: its path with links followed; Windows: \\.\COM3 and com3 alike).
    static std::string Key(const std::string& name);
    // A port behind a serial device server (tcp:// or rfc2217://), connected.
    static Result<std::unique_ptr<SerialDevice>> OpenNetwork(const std::string& name);

    // 19200 8N1 raw, no flow control, DTR and RTS raised, low latency.
    virtual Status Configure() = 0;
    // Starts the receive thread, which lands chunks in area and hands them to handOff.
    virtual bool StartReceiving(RxArea& area, ChunkHandOff& handOff) = 0;
    // Every byte, waiting until the driver has sent them; as CComPort::Write.
    virtual int Write(const std::uint8_t* bytes, int count) = 0;
    // Ends a Write that waits for room, and fails every later one: the port
    // is about to close. Safe from any thread.
    virtual void Interrupt() {}

protected:
    // Starts a receive thread; false when the system cannot make one.
    static bool StartThread(std::thread& thread, std::function<void()> body) {
        try {
            thread = std::thread(std::move(body));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
};
