/*
 * Plays the device's end of a serial line on a pseudo-terminal: a program opens the path made by
 * Start and talks to a thread running Serve. Bytes flow from Serve through OnBytes and OnByte,
 * which gathers them into frames, to OnFrame, which accepts, refuses or ignores each frame as the
 * options say; Reply writes the answer. The received blocks and the counters are shared with
 * callers under m_mutex, and other threads wake the loop through an eventfd, since it may be
 * asleep in poll with no time limit.
 */
#include "device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol.h"

namespace {

using Clock = std::chrono::steady_clock;

// 10 bits a byte at 19200 baud.
constexpr auto kByteTime = std::chrono::nanoseconds(10'000'000'000LL / 19200);
// About 38 byte times at 19200 baud (0.52 ms each), so bytes sent back to back stay well inside
// it.
constexpr auto kFrameGap = std::chrono::milliseconds(20);

}  // namespace

DeviceSimulator::DeviceSimulator(DeviceOptions options) : m_options(std::move(options)) {}

// The flag is set before the write, so the woken thread finds it. The descriptors are closed only
// after the join, when Serve can no longer be polling them.
DeviceSimulator::~DeviceSimulator() {
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    CloseLine();
    if (m_stop >= 0) ::close(m_stop);
}

bool DeviceSimulator::Start() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    m_portPath = name;
    // The simulator keeps its own descriptor of the program's end. Without it, Linux would report
    // a hang-up on the master whenever the program closed the port, and Serve would go to Gone.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0) {
        m_error = "cannot open " + m_portPath + ": " + std::strerror(errno);
        return false;
    }
    // Raw from the start, so nothing is echoed back before the program opens the port.
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop < 0) {
        m_error = std::string("cannot create an event: ") + std::strerror(errno);
        return false;
    }
    m_thread = std::thread(&DeviceSimulator::Serve, this);
    return true;
}

// A copy of the blocks accepted in the current update; they stay after it ends and are cleared
// when the next one starts.
std::vector<FirmwareBlock> DeviceSimulator::ReceivedBlocks() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int DeviceSimulator::RequestsHeard() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int DeviceSimulator::FramesReceived() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

int DeviceSimulator::UpdatesStarted() const {
    std::lock_guard lock(m_mutex);
    return m_updates;
}

// Returns at once if enough blocks are already in, and false if the time runs out first. The count
// is of one update, not of the simulator's whole life.
bool DeviceSimulator::WaitForBlocks(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
}

// Writes from the caller's thread, as if the device had sent the bytes, going on after a partial
// write; an error other than EAGAIN or EINTR drops the rest.
void DeviceSimulator::Inject(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd room{m_master, POLLOUT, 0};
            ::poll(&room, 1, 1000);  // the line is full until the program reads
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

// Only asks for the hang-up: Serve closes the line on its own thread, so this may return before
// the line is gone.
void DeviceSimulator::HangUp() {
    m_hangUpNow = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_stop, &one, sizeof one);
}

void DeviceSimulator::Serve() {
    // A paced line keeps byte times of half a millisecond; the default timer
    // slack (50 us) on every sleep would make the simulated line slower than a real one.
    if (m_options.paced) ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::uint8_t buffer[4096];
    for (;;) {
        pollfd watched[2] = {{m_stop, POLLIN, 0}, {m_master, POLLIN, 0}};
        const nfds_t count = m_state == State::Gone ? 1 : 2;
        int timeoutMs = -1;
        // In Boot with no request heard there is nothing to reset, so poll waits without limit.
        // Otherwise it waits for what is left of restartAfterSilence, rounded up: 0.4 ms left
        // becomes 1 ms, not a busy loop of zero timeouts.
        if (m_state != State::Gone && (m_state != State::Boot || m_heardRequest)) {
            const auto left = m_lastActivity + m_options.restartAfterSilence - Clock::now();
            timeoutMs = static_cast<int>(std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        const int ready = ::poll(watched, count, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Silence long enough: the device is switched off and on again.
            m_state = State::Boot;
            m_heardRequest = false;
            m_frame.clear();
            continue;
        }
        if (watched[0].revents) {
            std::uint64_t value = 0;
            // Reading resets the eventfd's counter; otherwise each later poll would return at
            // once.
            [[maybe_unused]] auto n = ::read(m_stop, &value, sizeof value);
            if (m_stopping) return;
            if (m_hangUpNow.exchange(false)) {
                CloseLine();
                m_state = State::Gone;
            }
            continue;
        }
        if (count < 2) continue;
        if (watched[1].revents & POLLIN) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                m_lastActivity = Clock::now();
                OnBytes(buffer, static_cast<std::size_t>(n), m_lastActivity);
            }
        } else if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            m_state = State::Gone;  // nothing more can come; do not spin on it
        }
    }
}

// Stops at Gone because a frame completed midway may have closed the line; the bytes after it are
// lost.
void DeviceSimulator::OnBytes(const std::uint8_t* bytes, std::size_t count, Clock::time_point readAt) {
    for (std::size_t i = 0; i < count && m_state != State::Gone; ++i) {
        // Paced: each byte is in only when its time on the line has passed.
        Clock::time_point arrival = readAt;
        if (m_options.paced) {
            // Bytes read together are spread out again: three read at time t arrive at about t +
            // 0.52, 1.04 and 1.56 ms. The maximum queues a new read behind bytes still arriving.
            m_lastArrival = std::max(m_lastArrival, readAt) + kByteTime;
            arrival = m_lastArrival;
        }
        OnByte(bytes[i], arrival);
    }
}

void DeviceSimulator::OnByte(std::uint8_t byte, Clock::time_point arrival) {
    const auto quietBefore = arrival - m_lastByteAt;
    m_lastByteAt = arrival;
    // A frame's bytes come together; a part of one followed by silence is dropped,
    // as boot code does. A lone request dropped so is a new update beginning.
    if (m_state == State::Receiving && !m_frame.empty() && quietBefore > kFrameGap) {
        const bool request = m_frame.size() == 1 && m_frame[0] == REQUEST_UPDATE;
        m_frame.clear();
        if (request) {
            // The byte in hand then goes through the Boot case below, so a second request can
            // start the new update itself.
            m_state = State::Boot;
            m_heardRequest = false;
        }
    }
    switch (m_state) {
        case State::Boot:
            if (byte != REQUEST_UPDATE) return;
            {
                std::lock_guard lock(m_mutex);
                ++m_requests;
            }
            if (!m_heardRequest) {
                m_heardRequest = true;
                m_firstRequest = arrival;
            }
            // The delay runs from the first request heard, not from Start: with 2 s, earlier
            // requests are counted but get no answer, and the first one at 2 s or later does.
            if (arrival - m_firstRequest < m_options.powerOnDelay) return;
            m_triggerAt = arrival;
            {
                std::lock_guard lock(m_mutex);
                ++m_updates;
                m_received.clear();
            }
            m_state = State::Receiving;
            m_block = 0;
            m_framesThisUpdate = 0;
            m_frame.clear();
            Reply({REPLY_OK});
            return;
        case State::Receiving:
            // The program may send one more request before it sees the ready reply:
            // before the first frame a lone request byte is that, not a frame's start.
            if (byte == REQUEST_UPDATE && m_frame.empty() && m_framesThisUpdate == 0) return;
            m_frame.push_back(byte);
            if (m_frame.size() == kBlockSize) {
                m_triggerAt = arrival;
                OnFrame();
                m_frame.clear();
            }
            return;
        case State::Silent:
        case State::Gone:
            return;
    }
}

// m_block is the index of the next block to accept, so a resent frame meets the same index. With
// hangUpAt or silentFrom at 20, blocks 0 to 19 are accepted and the next frame gets no reply.
void DeviceSimulator::OnFrame() {
    ++m_framesThisUpdate;
    {
        std::lock_guard lock(m_mutex);
        ++m_frames;
    }
    const int block = m_block;
    if (block == m_options.hangUpAt) {
        CloseLine();
        m_state = State::Gone;
        return;
    }
    if (m_options.silentFrom >= 0 && block >= m_options.silentFrom) {
        m_state = State::Silent;
        return;
    }
    // Each scripted reply is used once and leaves the block unaccepted. One error listed for block
    // 200 refuses its first frame; the resend finds the list empty and is stored.
    if (auto it = m_options.replies.find(block); it != m_options.replies.end() && !it->second.empty()) {
        const std::uint8_t reply = it->second.front();
        it->second.erase(it->second.begin());
        Reply({reply});
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        FirmwareBlock accepted;
        std::copy(m_frame.begin(), m_frame.end(), accepted.begin());
        m_received.push_back(accepted);
    }
    // Comes before the reply, so a waiter can wake while a paced reply is still due.
    m_changed.notify_all();
    ++m_block;
    if (block == m_options.doubleReplyAt) {
        Reply({REPLY_OK, REPLY_OK});
    } else {
        Reply({REPLY_OK});
    }
}

// Also restarts the silence clock. The paced sleep holds up Serve's thread, so nothing is read
// meanwhile.
void DeviceSimulator::Reply(std::initializer_list<std::uint8_t> bytes) {
    // Paced: the reply is out when its bytes' time has passed after what it answers.
    if (m_options.paced) std::this_thread::sleep_until(m_triggerAt + kByteTime * static_cast<int>(bytes.size()));
    [[maybe_unused]] auto n = ::write(m_master, bytes.begin(), bytes.size());
    m_lastActivity = Clock::now();
}

// The -1 lets the destructor call this again after a hang-up without closing a descriptor number
// that has since been reused.
void DeviceSimulator::CloseLine() {
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    m_master = m_slave = -1;
}
