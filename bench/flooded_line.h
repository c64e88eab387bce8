#pragma once
// A line that floods the updater with noise, for the benches that measure
// what a broken device or a busy bus costs it.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

// A pseudo-terminal whose far end floods random bytes, as a broken device or
// a busy bus would, until stopped. The bytes it was sent are read and dropped.
class FloodedLine {
public:
    // skip: a byte never sent (the ready reply, so that the wait goes on).
    explicit FloodedLine(int skip) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
        m_path = ::ptsname(m_master);
        m_thread = std::thread([this, skip] {
            std::mt19937 random(2026);
            std::uint8_t chunk[256];
            while (!m_stop) {
                for (auto& b : chunk) {
                    do b = static_cast<std::uint8_t>(random());
                    while (b == skip);
                }
                pollfd ready[2] = {{m_master, POLLOUT, 0}, {m_master, POLLIN, 0}};
                if (::poll(ready, 2, 100) <= 0) continue;
                if (ready[1].revents & POLLIN) {
                    std::uint8_t sent[256];
                    [[maybe_unused]] auto n = ::read(m_master, sent, sizeof sent);
                }
                if (ready[0].revents & POLLOUT) {
                    if (::write(m_master, chunk, sizeof chunk) > 0) m_bytes += sizeof chunk;
                }
            }
        });
    }
    ~FloodedLine() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_master >= 0) ::close(m_master);
    }
    const std::string& Path() const { return m_path; }
    std::uint64_t Bytes() const { return m_bytes; }

private:
    int m_master = -1;
    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_bytes{0};
    std::thread m_thread;
};
