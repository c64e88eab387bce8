#pragma once
// The simulated device on an in-memory line: no terminal, no file, so it runs
// anywhere (Windows' demo device, fast tests). Each write holds the writer
// for its time on the line (settable: zero, or a real UART's), then the
// device answers on the writer's thread, as a receive thread would hand it over.

#include <chrono>
#include <mutex>

#include "simulated_device.h"
#include "update_line.h"

class MemoryLine final : public SimulatedDevice, public UpdateLine {
public:
    explicit MemoryLine(DeviceOptions options = {}, std::chrono::nanoseconds drainPerByte = {});

    void Write(const std::uint8_t* bytes, std::size_t count) override;
    void PauseBeforeFrame(std::chrono::steady_clock::time_point from) override;
    void SetReceiver(Receiver receiver) override;

    // Pulls the plug now: nothing more arrives either way.
    void HangUp();

private:
    std::chrono::nanoseconds m_drainPerByte;
    std::mutex m_receiverMutex;  // held while handing over, so SetReceiver waits for it
    Receiver m_receiver;
    bool m_gone = false;
};
