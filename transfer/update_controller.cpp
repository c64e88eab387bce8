#include "update_controller.h"

#include <algorithm>

#include "protocol.h"

UpdateController::UpdateController(const FirmwareImage& image, UpdateLink& link, UpdateEvents& events)
    : m_image(image), m_link(link), m_events(events) {}

void UpdateController::Start() {
    if (m_phase != UpdatePhase::Idle) return;
    m_phase = UpdatePhase::Waiting;
    m_noiseTold = false;
    m_link.Send(&REQUEST_UPDATE, 1);
    m_link.SetTimer(UpdateTimer::Request, kRequestPeriodMs);
    m_events.Waiting(m_image.iLength);
}

void UpdateController::Stop() { End(EndReason::Stopped); }

void UpdateController::Finish() {
    if (m_phase == UpdatePhase::Delivered) End(EndReason::Completed);
}

void UpdateController::End(EndReason reason) {
    if (m_phase == UpdatePhase::Idle) return;
    m_phase = UpdatePhase::Idle;
    m_link.KillTimer(UpdateTimer::Request);
    m_link.KillTimer(UpdateTimer::Reply);
    m_events.Ended(reason);
}

void UpdateController::OnComReceived(const std::uint8_t* bytes, std::size_t count) {
    // After the last acceptance nothing is awaited: like idle, the chunk is only told of.
    if (m_phase == UpdatePhase::Idle || m_phase == UpdatePhase::Delivered) {
        Tell(ReplyNotice::Kind::Unsolicited);
        return;
    }

    if (m_phase == UpdatePhase::Waiting && !(count == 1 && bytes[0] == REPLY_OK)) {
        // Noise while the device is off (a glitch as it powers up, other
        // traffic on the bus) is no answer: it neither counts as an error nor
        // starts the reply time-out, so it cannot end a wait the technician
        // has not finished. Shown at most once a request, so noise is still seen.
        if (count > 0 && !m_noiseTold) {
            Tell(ReplyNotice::Kind::RequestError, bytes[0]);
            m_noiseTold = true;
        }
        return;
    }

    m_link.SetTimer(UpdateTimer::Reply, kReplyTimeoutMs);
    if (m_phase == UpdatePhase::Waiting) {
        OnReadyReply();
    } else {
        OnBlockReply(bytes, count);
    }
    CheckErrorLimit();
}

void UpdateController::OnReadyReply() {
    m_link.KillTimer(UpdateTimer::Request);
    m_phase = UpdatePhase::Transferring;
    m_blockIndex = 0;
    if (m_image.iLength > 0) SendBlock(0);
    m_errorCount = 0;
    m_events.DeviceReady(m_image.iLength);
    // An image without blocks is delivered as soon as the device is ready.
    if (m_image.iLength == 0) Deliver();
}

void UpdateController::OnBlockReply(const std::uint8_t* bytes, std::size_t count) {
    if (count != 1) {
        CountUnknownReply(bytes, count);
        return;
    }
    switch (bytes[0]) {
        case REPLY_OK:
            OnBlockAccepted();
            break;
        case REPLY_CRC_ERROR:
            Tell(ReplyNotice::Kind::CrcError, m_blockIndex);
            ResendBlock();
            break;
        case REPLY_ADDRESS_ERROR:
            Tell(ReplyNotice::Kind::AddressError, m_blockIndex);
            ResendBlock();
            break;
        case REPLY_WRITE_ERROR:
            Tell(ReplyNotice::Kind::WriteError, m_blockIndex);
            m_errorCount = kErrorBudget + 1;
            break;
        case REPLY_SIGNATURE_ERROR:
            Tell(ReplyNotice::Kind::SignatureError);
            ResendBlock();
            break;
        default:
            CountUnknownReply(bytes, count);
            break;
    }
}

void UpdateController::OnBlockAccepted() {
    ++m_blockIndex;
    const bool last = m_blockIndex >= m_image.iLength;
    if (!last) SendBlock(m_blockIndex);
    m_events.BlockAccepted(m_blockIndex, m_image.iLength);
    if (last) Deliver();
}

void UpdateController::Deliver() {
    m_phase = UpdatePhase::Delivered;
    m_link.KillTimer(UpdateTimer::Reply);
    m_events.Delivered();
}

void UpdateController::ResendBlock() {
    if (m_errorCount < kErrorBudget) {
        SendBlock(m_blockIndex);
        m_events.BlockResent(m_blockIndex);
    } else {
        m_link.PauseBeforeFrame();
    }
    ++m_errorCount;
}

void UpdateController::CountUnknownReply(const std::uint8_t* bytes, std::size_t count) {
    if (count == 1) {
        Tell(ReplyNotice::Kind::UnknownReply, bytes[0]);
    } else if (count > 1) {
        // One line for the chunk, however long: a flood must not become thousands of lines.
        ReplyNotice notice{ReplyNotice::Kind::UnknownChunk, static_cast<int>(count)};
        std::copy_n(bytes, std::min(count, notice.first.size()), notice.first.begin());
        m_events.Notice(notice);
    }
    ++m_errorCount;
}

void UpdateController::CheckErrorLimit() {
    if (m_errorCount > kErrorBudget) {
        m_errorCount = 0;
        End(EndReason::ErrorLimit);
    }
}

void UpdateController::OnTimer(UpdateTimer timer) {
    switch (timer) {
        case UpdateTimer::Request:
            if (m_phase != UpdatePhase::Waiting) return;
            m_noiseTold = false;
            m_link.Send(&REQUEST_UPDATE, 1);
            m_events.WaitingTick();
            break;
        case UpdateTimer::Reply:
            if (m_phase != UpdatePhase::Waiting && m_phase != UpdatePhase::Transferring) return;
            Tell(ReplyNotice::Kind::TimedOut);
            End(EndReason::TimedOut);
            break;
    }
}

void UpdateController::SendBlock(int index) {
    m_link.PauseBeforeFrame();
    m_link.Send(m_image.blocks[static_cast<std::size_t>(index)].data(), kBlockSize);
}

void UpdateController::Tell(ReplyNotice::Kind kind, int value) { m_events.Notice({kind, value}); }
