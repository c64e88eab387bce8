#pragma once
// What happens in an update, in the protocol's own terms, for whoever runs
// it: the window's presenter, a terminal's report, a production record, a test.

#include <array>
#include <cstddef>
#include <cstdint>

// Where an update stands. Delivered: every block is accepted; the device has
// the whole image, and the update waits for whoever runs it to finish it.
enum class UpdatePhase { Idle, Waiting, Transferring, Delivered };

enum class EndReason {
    Stopped,     // Stop: the user's, or whoever runs the update
    ErrorLimit,  // the fourth error or a write error
    TimedOut,    // no reply within the reply time-out
    Completed,   // finished after delivery
};

// One thing the technician is told of during an update: one line of the
// error list, one line of a terminal's report.
struct ReplyNotice {
    enum class Kind {
        Unsolicited,     // a chunk while nothing is awaited
        RequestError,    // waiting: a chunk other than the ready reply; value: its first byte
        CrcError,        // value: the block
        AddressError,    // value: the block
        WriteError,      // value: the block
        SignatureError,  //
        UnknownReply,    // transferring: value: the one byte of a chunk that is no reply
        UnknownChunk,    // transferring: several bytes at once; value: how many, first: the first few
        TimedOut,        //
    };
    Kind kind;
    int value = 0;
    std::array<std::uint8_t, 4> first{};
};

class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;

    // Start: the first request has gone out; blockCount blocks are to follow.
    virtual void Waiting(int /*blockCount*/) {}
    // The request went out again, one period later.
    virtual void WaitingTick() {}
    // The device answered ready; block 0 is on its way.
    virtual void DeviceReady(int /*blockCount*/) {}
    // The device accepted a block; accepted counts them so far (1 for block 0).
    virtual void BlockAccepted(int /*accepted*/, int /*blockCount*/) {}
    // The block in flight was sent again after an error reply.
    virtual void BlockResent(int /*block*/) {}
    virtual void Notice(const ReplyNotice&) {}
    // Every block is accepted. The update stays Delivered until finished.
    virtual void Delivered() {}
    // Back to idle.
    virtual void Ended(EndReason) {}
    // The line went away (an unplugged adapter); the update itself goes on
    // as the protocol has it: requests into nothing, or the reply time-out.
    virtual void LineGone() {}
};
