#pragma once
// The simulated device on a pseudo-terminal, for brivane-devsim, end-to-end
// tests and the window's demo: the program opens the terminal's name as its port.

#include <atomic>
#include <string>
#include <thread>

#include "simulated_device.h"

// The line settings the program applied to the terminal, read back by the device.
struct LineSettings {
    int baud = 0;
    int dataBits = 0;
    char parity = '?';  // 'N', 'E' or 'O'
    int stopBits = 0;
    bool raw = false;  // no echo, no line editing, no translation of any byte
    bool hardwareFlow = false;
    bool softwareFlow = false;
};

class DeviceSimulator : public SimulatedDevice {
public:
    explicit DeviceSimulator(DeviceOptions options = {});
    ~DeviceSimulator() override;
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Creates the pseudo-terminal and starts serving; false with Error() set.
    bool Start();
    const std::string& PortPath() const { return m_portPath; }
    const std::string& Error() const { return m_error; }

    LineSettings ReadLineSettings() const;
    // Waits until the device has read and answered everything on the line so far.
    bool WaitUntilAllRead(std::chrono::milliseconds timeout) const;

    // Puts bytes on the line now, whatever the device's state (noise, stray replies).
    // Not after the line has been hung up.
    void Inject(const std::vector<std::uint8_t>& bytes);
    // Pulls the plug now.
    void HangUp();

private:
    void Serve();
    void CloseLine();

    int m_master = -1;
    int m_slave = -1;  // held open so the master sees no hang-up between programs
    int m_stop = -1;
    std::string m_portPath;
    std::string m_error;
    std::thread m_thread;
    std::atomic<bool> m_hangUpNow{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_serving{false};  // between a read and its replies
};
