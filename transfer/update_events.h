#pragma once
// What happened in an update, in the protocol's own terms, for whoever runs
// it: a terminal's report, a production record, a test. Each is told once,
// after the form shows it.

#include <string_view>

enum class EndReason {
    Stopped,     // the user's Stop
    ErrorLimit,  // the fourth error or a write error
    TimedOut,    // no reply within the reply time-out
    Completed,   // every block accepted and the banner has run its course
};

class UpdateEvents {
public:
    virtual ~UpdateEvents() = default;

    // Start pressed: requests go out until the device answers.
    virtual void Waiting() {}
    // The device answered ready; the first block is on its way.
    virtual void DeviceReady(int /*blockCount*/) {}
    // The device accepted a block; accepted counts them so far (1 for block 0).
    virtual void BlockAccepted(int /*accepted*/) {}
    // The block in flight was sent again after an error reply.
    virtual void BlockResent(int /*block*/) {}
    // A line added to the error list.
    virtual void ErrorListed(std::u16string_view /*line*/) {}
    // Every block is accepted; the device has the whole image. The banner follows.
    virtual void LastBlockAccepted() {}
    // Back to idle.
    virtual void Ended(EndReason) {}
    // The line went away (an unplugged adapter); the update itself goes on
    // as the controller has it: requests into nothing, or the reply time-out.
    virtual void LineGone() {}
};
