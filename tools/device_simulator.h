#pragma once
// The device's boot code on a pseudo-terminal, for tests, the bench and the
// demo: answers the update request with 0x7E, takes 68-byte frames and
// acknowledges each, records every accepted block, and misbehaves on demand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "firmware_image.h"

struct DeviceOptions {
    // Replies to the first arrivals of a block, in order, before it is accepted:
    // {5, {0x81}} answers block 5 once with a CRC error, then accepts its resend.
    // Any byte may stand here, garbage included.
    std::map<int, std::vector<std::uint8_t>> replies;
    int silentFrom = -1;     // from this block on, answer nothing
    int doubleReplyAt = -1;  // accept this block with 0x7E 0x7E in one write
    int hangUpAt = -1;       // hang up the line when this block arrives (an unplugged adapter)

    // Switched on this long after the first request it hears: earlier requests go unanswered.
    std::chrono::milliseconds powerOnDelay{0};
    // Hold each byte for its time on a 19200-baud line (10 bits), both ways.
    bool paced = false;
    // After this much silence on the line the device starts over, as if switched
    // off and on: ready for the next update.
    std::chrono::milliseconds restartAfterSilence{1500};
};

class DeviceSimulator {
public:
    explicit DeviceSimulator(DeviceOptions options = {});
    ~DeviceSimulator();
    DeviceSimulator(const DeviceSimulator&) = delete;
    DeviceSimulator& operator=(const DeviceSimulator&) = delete;

    // Creates the pseudo-terminal and starts serving; false with Error() set.
    bool Start();
    const std::string& PortPath() const { return m_portPath; }
    const std::string& Error() const { return m_error; }

    // Blocks accepted in the current (or last) update, in order.
    std::vector<FirmwareBlock> ReceivedBlocks() const;
    int RequestsHeard() const;
    int FramesReceived() const;  // resends and rejected frames included
    int UpdatesStarted() const;  // ready replies sent

    // Waits until this many blocks are accepted, or the time runs out.
    bool WaitForBlocks(std::size_t count, std::chrono::milliseconds timeout) const;

    // Puts bytes on the line now, whatever the device's state (noise, stray replies).
    // Not after the line has been hung up.
    void Inject(const std::vector<std::uint8_t>& bytes);
    // Pulls the plug now.
    void HangUp();

private:
    enum class State { Boot, Receiving, Silent, Gone };

    void Serve();
    void OnBytes(const std::uint8_t* bytes, std::size_t count, std::chrono::steady_clock::time_point readAt);
    void OnByte(std::uint8_t byte, std::chrono::steady_clock::time_point arrival);
    void OnFrame();
    void Reply(std::initializer_list<std::uint8_t> bytes);
    void CloseLine();

    DeviceOptions m_options;
    int m_master = -1;
    int m_slave = -1;  // held open so the master sees no hang-up between programs
    int m_stop = -1;
    std::string m_portPath;
    std::string m_error;
    std::thread m_thread;

    // Receive thread state.
    State m_state = State::Boot;
    bool m_heardRequest = false;
    std::chrono::steady_clock::time_point m_firstRequest;
    std::chrono::steady_clock::time_point m_lastArrival;
    std::chrono::steady_clock::time_point m_lastByteAt;
    std::chrono::steady_clock::time_point m_triggerAt;  // arrival of the last byte of what a reply answers
    std::vector<std::uint8_t> m_frame;
    int m_block = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<FirmwareBlock> m_received;
    int m_requests = 0;
    int m_frames = 0;
    int m_updates = 0;
    int m_framesThisUpdate = 0;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::atomic<bool> m_hangUpNow{false};
    std::atomic<bool> m_stopping{false};
};
