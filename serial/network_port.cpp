// Ports behind a serial device server: the names, and the port itself on
// the system's socket (network_socket_*.cpp). With rfc2217:// the Telnet
// codec sits between the socket and the line.

#include "network_port.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "network_socket.h"
#include "serial_device.h"
#include "telnet_codec.h"

namespace {

constexpr char kTcp[] = "tcp://";
constexpr char kRfc2217[] = "rfc2217://";

std::mutex g_claimedMutex;
std::set<std::string>& Claimed() {
    static std::set<std::string> claimed;
    return claimed;
}

}  // namespace

bool IsNetworkPortName(const std::string& name) { return name.rfind(kTcp, 0) == 0 || name.rfind(kRfc2217, 0) == 0; }

Result<NetworkAddress> ParseNetworkPortName(const std::string& name) {
    NetworkAddress address;
    address.rfc2217 = name.rfind(kRfc2217, 0) == 0;
    std::string rest = name.substr(address.rfc2217 ? sizeof kRfc2217 - 1 : sizeof kTcp - 1);
    std::size_t colon = std::string::npos;
    if (!rest.empty() && rest.front() == '[') {  // [::1]:4001
        const std::size_t close = rest.find(']');
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
            address.host = rest.substr(1, close - 1);
            colon = close + 1;
        }
    } else {
        colon = rest.rfind(':');
        if (colon != std::string::npos) address.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) address.port = rest.substr(colon + 1);
    bool portValid = !address.port.empty() && address.port.size() <= 5 &&
                     address.port.find_first_not_of("0123456789") == std::string::npos;
    if (portValid) {
        const unsigned long number = std::stoul(address.port);
        portValid = number >= 1 && number <= 65535;
    }
    if (address.host.empty() || !portValid) {
        return Result<NetworkAddress>::Failure("not a network port: " + name +
                                               " (tcp://HOST:PORT or rfc2217://HOST:PORT, port 1 to 65535)");
    }
    return address;
}

bool ClaimNetworkPort(const std::string& name) {
    std::lock_guard lock(g_claimedMutex);
    return Claimed().insert(name).second;
}

void ReleaseNetworkPort(const std::string& name) {
    std::lock_guard lock(g_claimedMutex);
    Claimed().erase(name);
}

namespace {

using Clock = NetworkSocket::Clock;
constexpr std::uint32_t kBaud = 19200;
// How long a write may wait for the server to take more, as a local port's.
constexpr std::chrono::seconds kWriteStall{2};

class NetworkSerialDevice final : public SerialDevice {
public:
    // openEnd: when the open, connecting included, must be done.
    NetworkSerialDevice(std::unique_ptr<NetworkSocket> socket, std::string name, NetworkAddress address,
                        Clock::time_point openEnd)
        : m_socket(std::move(socket)), m_name(std::move(name)), m_address(std::move(address)), m_openEnd(openEnd) {}

    ~NetworkSerialDevice() override {
        if (m_thread.joinable()) {
            m_socket->Stop();
            m_thread.join();
        }
        if (m_address.rfc2217 && m_codec.Ready()) {
            // Only if the server takes it at once: closing waits for no one.
            const auto drop = TelnetCodec::DropModemLines();
            Send(drop.data(), drop.size(), Clock::now());
        }
        m_socket.reset();
        ReleaseNetworkPort(m_name);
    }

    Status Configure() override {
        Status agreed = m_address.rfc2217 ? Negotiate() : Status(Done{});
        // Whatever the server passed on from the line before the open completed
        // answers nothing of ours: it is dropped, as a local port purges its
        // buffers on open, and never handed to an update.
        DropWaiting();
        m_opening = false;
        return agreed;
    }

    Status Negotiate() {
        const auto offer = m_codec.Offer();
        if (!Send(offer.data(), offer.size(), m_openEnd)) return SendFailed();
        if (Status agreed = Await([this] { return m_codec.Ready() || !m_codec.Refusal().empty(); }); !agreed)
            return agreed;
        if (!m_codec.Refusal().empty()) return Failed(m_address.Text() + ": " + m_codec.Refusal());
        const auto settings = m_codec.LineSettings(kBaud);
        if (!Send(settings.data(), settings.size(), m_openEnd)) return SendFailed();
        m_settingsSent = true;
        if (Status answered = Await([&] { return m_codec.Unconfirmed().empty() || !m_codec.Refusal().empty(); });
            !answered) {
            return answered;
        }
        if (!m_codec.Refusal().empty()) return Failed(m_address.Text() + ": " + m_codec.Refusal());
        return Done{};
    }

    bool StartReceiving(RxArea& area, ChunkHandOff& handOff) override {
        return StartThread(m_thread, [this, &area, &handOff] { ReceiveThread(area, handOff); });
    }

    int Write(const std::uint8_t* bytes, int count) override {
        if (count <= 0) return 0;
        const auto end = Clock::now() + kWriteStall;
        if (!m_address.rfc2217) return Send(bytes, static_cast<std::size_t>(count), end) ? count : -1;
        const auto encoded = TelnetCodec::Encode(bytes, static_cast<std::size_t>(count));
        return Send(encoded.data(), encoded.size(), end) ? count : -1;
    }

    void Interrupt() override { m_socket->Stop(); }

private:
    bool Send(const std::uint8_t* bytes, std::size_t count, Clock::time_point end) {
        std::lock_guard lock(m_sendMutex);  // the writer's frames and the receive thread's replies
        return m_socket->SendAll(bytes, count, end);
    }

    Status Closed() const { return Failed("the connection to " + m_address.Text() + " was closed"); }
    Status TooSlow() const {
        // Each setting counts as agreed only once the server said so: the
        // first it left unanswered is the reason.
        if (m_settingsSent && !m_codec.Unconfirmed().empty()) {
            return Failed(m_address.Text() + ": the server did not confirm " + m_codec.Unconfirmed() + " within " +
                          std::to_string(kNetworkOpenTimeout.count()) + " s");
        }
        return Failed(m_address.Text() + " did not agree on binary data and the line settings within " +
                      std::to_string(kNetworkOpenTimeout.count()) + " s");
    }
    // A send during the open fails when the connection does, or when the
    // server takes nothing more before the open's end.
    Status SendFailed() const { return Clock::now() >= m_openEnd ? TooSlow() : Closed(); }

    // Takes what the server sends during the open, until done() or the open's end.
    template <typename Until>
    Status Await(Until done) {
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_openEnd - Clock::now()).count();
            if (left <= 0 || m_socket->WaitReadable(static_cast<int>(left)) != NetworkSocket::Wait::Readable) {
                return TooSlow();
            }
            std::uint8_t buffer[512];
            const long n = m_socket->Receive(buffer, sizeof buffer);
            if (n == NetworkSocket::kNothingYet) continue;
            if (n <= 0) return Closed();
            Take(buffer, static_cast<std::size_t>(n));
            m_data.clear();  // line data during the open is dropped at once, so none piles up
        }
        return Done{};
    }

    // What is waiting on the socket now, read and dropped; at most a bounded
    // amount, so a server that never stops sending cannot hold the open.
    void DropWaiting() {
        constexpr int kMaxReads = 64;
        for (int reads = 0; reads < kMaxReads && m_socket->WaitReadable(0) == NetworkSocket::Wait::Readable; ++reads) {
            std::uint8_t buffer[4096];
            const long n = m_socket->Receive(buffer, sizeof buffer);
            if (n <= 0) break;
            Take(buffer, static_cast<std::size_t>(n));
        }
        m_data.clear();
    }

    // Line data from what the socket brought; replies go back at once.
    void Take(const std::uint8_t* bytes, std::size_t count) {
        if (!m_address.rfc2217) {
            m_data.insert(m_data.end(), bytes, bytes + count);
            return;
        }
        TelnetCodec::Bytes replies;
        m_codec.Decode(bytes, count, m_data, replies);
        if (!replies.empty()) Send(replies.data(), replies.size(), m_opening ? m_openEnd : Clock::now() + kWriteStall);
    }

    void HandOver(RxArea& area, ChunkHandOff& handOff) {
        std::size_t from = 0;
        area.Receive(
            m_data.size(),
            [&](std::uint8_t* dest, std::size_t want) {
                const std::size_t n = std::min(want, m_data.size() - from);
                std::memcpy(dest, m_data.data() + from, n);
                from += n;
                return n;
            },
            handOff);
        m_data.clear();
    }

    void ReceiveThread(RxArea& area, ChunkHandOff& handOff) {
        bool connected = true;
        for (;;) {
            // What the last read brought goes to the update before the next wait.
            if (!m_data.empty()) HandOver(area, handOff);
            if (m_socket->WaitReadable(-1, connected) != NetworkSocket::Wait::Readable) return;
            std::uint8_t buffer[4096];
            const long n = m_socket->Receive(buffer, sizeof buffer);
            if (n > 0) {
                Take(buffer, static_cast<std::size_t>(n));
            } else if (n != NetworkSocket::kNothingYet) {
                // The server closed the connection or it broke: as an unplugged
                // adapter, and, as there, the socket is watched no more.
                connected = false;
                handOff.ReportGone();
            }
        }
    }

    std::unique_ptr<NetworkSocket> m_socket;
    std::string m_name;
    NetworkAddress m_address;
    Clock::time_point m_openEnd;
    bool m_opening = true;        // until Configure returns, before the receive thread starts
    bool m_settingsSent = false;  // from then on, a late open names what the server left unconfirmed
    TelnetCodec m_codec;          // the receive thread's once it runs
    TelnetCodec::Bytes m_data;
    std::mutex m_sendMutex;
    std::thread m_thread;
};

}  // namespace

Result<std::unique_ptr<SerialDevice>> SerialDevice::OpenNetwork(const std::string& name) {
    using Opened = Result<std::unique_ptr<SerialDevice>>;
    const auto address = ParseNetworkPortName(name);
    if (!address) return Opened::Failure(address.Reason());
    if (!ClaimNetworkPort(name)) return Opened::Failure(name + " is open already");
    const auto end = Clock::now() + kNetworkOpenTimeout;
    auto socket = NetworkSocket::Connect(*address, end);
    if (!socket) {
        ReleaseNetworkPort(name);
        return Opened::Failure(socket.Reason());
    }
    return std::make_unique<NetworkSerialDevice>(std::move(*socket), name, *address, end);
}
