/*
 * Forwards writes and both receivers to a CComPort, while the pause before a frame goes to
 * SleepBeforeFrame without using the port. The port is held by reference and must outlive this
 * object.
 */
#pragma once
// A serial port as the line an update session runs on.

#include "com_port.h"
#include "frame_pause.h"
#include "update_line.h"

class PortLine final : public UpdateLine {
public:
    explicit PortLine(CComPort& port) : m_port(port) {}
    void Write(const std::uint8_t* bytes, std::size_t count) override { m_port.Write(bytes, static_cast<int>(count)); }
    void PauseBeforeFrame(std::chrono::steady_clock::time_point from) override { SleepBeforeFrame(from); }
    void SetReceiver(Receiver receiver) override { m_port.SetReceiveSink(std::move(receiver)); }
    void SetGoneReceiver(std::function<void()> gone) override { m_port.SetGoneSink(std::move(gone)); }

private:
    CComPort& m_port;
};
