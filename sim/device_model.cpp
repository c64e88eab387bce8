#include "device_model.h"

#include <algorithm>

#include "protocol.h"

namespace {

// 10 bits a byte at 19200 baud.
constexpr auto kByteTime = std::chrono::nanoseconds(10'000'000'000LL / 19200);

}  // namespace

DeviceModel::DeviceModel(DeviceOptions options) : m_options(std::move(options)) {}

void DeviceModel::Restart() {
    if (m_options.offAfterUpdate && m_record.updates > 0) {
        m_state = State::Silent;
        return;
    }
    m_state = State::Boot;
    m_heardRequest = false;
    m_frame.clear();
}

DeviceModel::Output DeviceModel::OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point readAt) {
    Output out;
    if (m_state == State::Gone) return out;
    // Silence long enough before these bytes: the device was switched off and on again.
    const bool listening = m_state != State::Boot || m_heardRequest;
    if (listening && readAt - m_lastActivity >= m_options.restartAfterSilence) Restart();
    m_lastActivity = readAt;

    for (std::size_t i = 0; i < count && m_state != State::Gone; ++i) {
        // Paced: each byte is in only when its time on the line has passed.
        Clock::time_point arrival = readAt;
        if (m_options.paced) {
            m_lastArrival = std::max(m_lastArrival, readAt) + kByteTime;
            arrival = m_lastArrival;
        }
        OnByte(bytes[i], arrival, out);
    }
    for (const auto& reply : out.replies) m_lastActivity = std::max(m_lastActivity, reply.at);
    return out;
}

void DeviceModel::OnByte(std::uint8_t byte, Clock::time_point arrival, Output& out) {
    const auto quietBefore = arrival - m_lastByteAt;
    m_lastByteAt = arrival;
    // A frame's bytes come together; a part of one followed by silence is dropped,
    // as boot code does. A lone request dropped so is a new update beginning.
    if (m_state == State::Receiving && !m_frame.empty() && quietBefore > m_options.frameGap) {
        const bool request = m_frame.size() == 1 && m_frame[0] == REQUEST_UPDATE;
        m_frame.clear();
        if (request) Restart();
    }
    switch (m_state) {
        case State::Boot:
            if (byte != REQUEST_UPDATE) return;
            ++m_record.requests;
            if (!m_heardRequest) {
                m_heardRequest = true;
                m_firstRequest = arrival;
            }
            if (arrival - m_firstRequest < m_options.powerOnDelay) return;
            m_triggerAt = arrival;
            ++m_record.updates;
            m_record.received.clear();
            m_state = State::Receiving;
            m_block = 0;
            m_framesThisUpdate = 0;
            m_frame.clear();
            Reply({REPLY_OK}, out);
            return;
        case State::Receiving:
            // The program may send one more request before it sees the ready reply:
            // before the first frame a lone request byte is that, not a frame's start.
            if (byte == REQUEST_UPDATE && m_frame.empty() && m_framesThisUpdate == 0) return;
            m_frame.push_back(byte);
            if (m_frame.size() == kBlockSize) {
                m_triggerAt = arrival;
                OnFrame(out);
                m_frame.clear();
            }
            return;
        case State::Silent:
        case State::Gone:
            return;
    }
}

void DeviceModel::OnFrame(Output& out) {
    ++m_framesThisUpdate;
    ++m_record.frames;
    const int block = m_block;
    if (block == m_options.hangUpAt) {
        m_state = State::Gone;
        out.hangUp = true;
        return;
    }
    if (m_options.silentFrom >= 0 && block >= m_options.silentFrom) {
        m_state = State::Silent;
        return;
    }
    if (auto it = m_options.replies.find(block); it != m_options.replies.end() && !it->second.empty()) {
        const std::uint8_t reply = it->second.front();
        it->second.erase(it->second.begin());
        Reply({reply}, out);
        return;
    }
    FirmwareBlock accepted;
    std::copy(m_frame.begin(), m_frame.end(), accepted.begin());
    m_record.received.push_back(accepted);
    ++m_block;
    if (block == m_options.doubleReplyAt) {
        Reply({REPLY_OK, REPLY_OK}, out);
    } else {
        Reply({REPLY_OK}, out);
    }
}

void DeviceModel::Reply(std::vector<std::uint8_t> bytes, Output& out) {
    // Paced: the reply is out when its bytes' time has passed after what it answers.
    const auto at = m_options.paced ? m_triggerAt + kByteTime * static_cast<int>(bytes.size()) : m_triggerAt;
    out.replies.push_back({std::move(bytes), at});
}
