#pragma once
// One serial port: opened exclusively by name at 19200 baud 8N1 with DTR and
// RTS raised, written to, and read by a receive thread that hands each chunk
// of received bytes to a sink. The platform's part lives in one source file
// per operating system behind this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CComPort {
public:
    // Results of Open.
    static constexpr int kOpened = 0;
    static constexpr int kCannotOpen = 1;
    static constexpr int kCannotConfigure = 2;
    static constexpr int kCannotStartThread = 3;

    static constexpr std::size_t kRxAreaSize = 10240;
    // A chunk may start at most here; past it the next one starts at 0.
    static constexpr int kRxWrapAt = 10000;

    // Called on the receive thread with a chunk inside the receive area. The
    // bytes stay in place until the area wraps round to them again (more than
    // 10000 bytes later) or the next Open; a sink that hands them to another
    // thread copies them or is sure to be read before then.
    using ChunkSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

    CComPort();
    ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // name: a device name (ttyUSB0, resolved under /dev) or a path.
    int Open(const std::string& name);
    // Drops DTR and RTS, purges, closes, and waits for the receive thread to end.
    void Close();
    // Sends every byte and waits until the driver has sent them. Returns the
    // count, 0 with no port open or when nothing could be written, -1 when short.
    int Write(const std::uint8_t* bytes, int count);
    // Reads up to count bytes that are already waiting; read gets how many came.
    void ReadAvailable(std::uint32_t count, std::uint8_t* dest, std::uint32_t* read);

    // Where chunks go. After it returns, the old sink is never called again,
    // so a window that goes away sets an empty sink first.
    void SetReceiveSink(ChunkSink sink);

    bool IsOpen() const { return m_hComm != kNoHandle; }
    // Why the last Open failed, in words for the user; empty after success.
    const std::string& OpenError() const { return m_openError; }
    const std::string& PortName() const { return m_portName; }

    // The receive area and where the next chunk lands, for tests.
    const std::uint8_t* ReceiveArea() const { return m_rxArea; }
    int ReceiveIndex() const { return m_rxIndex; }

private:
    using NativeHandle = std::intptr_t;
    static constexpr NativeHandle kNoHandle = -1;

    // Platform steps, in the platform's source file.
    bool OpenDevice(const std::string& name);  // exclusive open; sets m_openError
    bool ConfigureLine();                      // 19200 8N1 raw, DTR/RTS up, low latency
    bool CreateStopEvent();
    void SignalStop();
    void CloseDevice();  // DTR/RTS down, purge, close, stop event closed
    int WriteAll(const std::uint8_t* bytes, int count);
    void ComReceiveThread();

    // Lands count waiting bytes at m_rxIndex (in pieces that fit the area) and hands them over.
    void ReceiveWaiting(std::size_t waiting);
    void Deliver(const std::uint8_t* bytes, std::size_t count);

    NativeHandle m_hComm = kNoHandle;
    NativeHandle m_stopEvent = kNoHandle;
    std::thread m_thread;
    std::uint8_t m_rxArea[kRxAreaSize] = {};
    int m_rxIndex = 0;

    std::mutex m_sinkMutex;
    ChunkSink m_sink;

    std::string m_openError;
    std::string m_portName;
};

// The port of the window program; nothing else in it makes a CComPort.
extern CComPort g_comPort;
