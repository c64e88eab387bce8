#pragma once
// The device's boot code as a pure model: bytes and the time they arrived go
// in, replies and the time each is on the line come out. It answers the
// update request with 0x7E, takes 68-byte frames and acknowledges each,
// records every accepted block, and misbehaves on demand. The transports
// (a pseudo-terminal, an in-memory line) move the bytes.

#include <chrono>
#include <cstdint>
#include <map>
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
    // Switched off once its update has ended (the program fell silent or asks
    // again): it answers nothing more until it is switched on again with
    // Reconfigure, as devices on a production line are swapped one by one.
    bool offAfterUpdate = false;
    // A part of a frame followed by this much quiet is dropped, as boot code does.
    std::chrono::milliseconds frameGap{20};
};

// The device of the demos: at the real line's pace, switched on 1.5 s after
// the first request, so the waiting can be seen before the progress runs.
inline DeviceOptions DemoDeviceOptions() {
    DeviceOptions options;
    options.paced = true;
    options.powerOnDelay = std::chrono::milliseconds(1500);
    return options;
}

// A device behind a serial device server: the server and the pseudo-terminal
// may hand on one frame in parts a loaded machine holds apart far longer than
// a wire would, so only a long pause ends a frame.
inline DeviceOptions RelayedDeviceOptions(DeviceOptions options = {}) {
    options.frameGap = std::chrono::milliseconds(500);
    return options;
}

class DeviceModel {
public:
    using Clock = std::chrono::steady_clock;

    struct Reply {
        std::vector<std::uint8_t> bytes;
        Clock::time_point at;  // when it is to be put on the line
    };
    struct Output {
        std::vector<Reply> replies;
        bool hangUp = false;  // pull the plug now
    };

    // What the device has seen so far.
    struct Record {
        std::vector<FirmwareBlock> received;  // accepted in the current (or last) update, in order
        int requests = 0;
        int frames = 0;   // resends and rejected frames included
        int updates = 0;  // ready replies sent
    };

    explicit DeviceModel(DeviceOptions options = {});

    // Bytes read from the line at readAt.
    Output OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point readAt);
    const Record& Seen() const { return m_record; }
    bool Gone() const { return m_state == State::Gone; }

private:
    enum class State { Boot, Receiving, Silent, Gone };

    void OnByte(std::uint8_t byte, Clock::time_point arrival, Output& out);
    void OnFrame(Output& out);
    void Reply(std::vector<std::uint8_t> bytes, Output& out);
    void Restart();

    DeviceOptions m_options;
    State m_state = State::Boot;
    bool m_heardRequest = false;
    Clock::time_point m_firstRequest;
    Clock::time_point m_lastArrival;
    Clock::time_point m_lastByteAt;
    Clock::time_point m_lastActivity;
    Clock::time_point m_triggerAt;  // arrival of the last byte of what a reply answers
    std::vector<std::uint8_t> m_frame;
    int m_block = 0;
    int m_framesThisUpdate = 0;
    Record m_record;
};
