#pragma once
// Runs one firmware update from Start to delivery or abort: sends the request
// and the blocks, judges each reply, keeps the error budget and the protocol's
// two timers, and tells what happens as events. It acts only through its
// link (line and timers), so it runs the same in the window, in a terminal
// and in tests; what anyone sees of it is decided above it.

#include <cstddef>
#include <cstdint>

#include "firmware_image.h"
#include "update_events.h"
#include "update_link.h"

class UpdateController {
public:
    // image must outlive the controller; it is read, never written.
    UpdateController(const FirmwareImage& image, UpdateLink& link, UpdateEvents& events);

    // Idle only: the first request now, then one every period.
    void Start();
    // Back to idle from any other phase; nothing more is sent.
    void Stop();
    // Delivered only: the update ends as completed.
    void Finish();
    // One chunk as the receive side handed it over: a reply only when it is one byte.
    void OnComReceived(const std::uint8_t* bytes, std::size_t count);
    void OnTimer(UpdateTimer timer);

    UpdatePhase Phase() const { return m_phase; }
    bool Running() const { return m_phase != UpdatePhase::Idle; }
    int ErrorCount() const { return m_errorCount; }
    // The block in flight; equals the block count once the last one is accepted.
    int BlockIndex() const { return m_blockIndex; }

private:
    void End(EndReason reason);
    void OnReadyReply();
    void OnBlockReply(const std::uint8_t* bytes, std::size_t count);
    void OnBlockAccepted();
    void Deliver();
    void ResendBlock();
    void CountUnknownReply(const std::uint8_t* bytes, std::size_t count);
    void CheckErrorLimit();
    void SendBlock(int index);
    void Tell(ReplyNotice::Kind kind, int value = 0);

    UpdatePhase m_phase = UpdatePhase::Idle;
    // Counts for an update, not a block: cleared only by the ready reply and
    // when the limit ends an update. Only replies to blocks count.
    int m_errorCount = 0;
    // Per controller rather than global, so several updates can run in one process.
    int m_blockIndex = 0;
    // Noise on the line was shown since the last request.
    bool m_noiseTold = false;

    const FirmwareImage& m_image;
    UpdateLink& m_link;
    UpdateEvents& m_events;
};
