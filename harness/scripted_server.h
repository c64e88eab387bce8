#pragma once
// A serial device server on loopback that follows a script of the test's:
// for what a broken or hostile server does, which Debian's ser2net never does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class ScriptedServer {
public:
    // What the server does with one client: reads and writes through these.
    class Client {
    public:
        explicit Client(int fd) : m_fd(fd) {}
        void Send(const std::vector<std::uint8_t>& bytes) const {
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        }
        // What the client sent until `until` holds of all of it so far, it closes, or 5 s pass.
        std::vector<std::uint8_t> ReadUntil(const std::function<bool(const std::vector<std::uint8_t>&)>& until) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!until(m_read) && std::chrono::steady_clock::now() < end) {
                pollfd readable{m_fd, POLLIN, 0};
                if (::poll(&readable, 1, 100) != 1) continue;
                std::uint8_t buffer[512];
                const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                m_read.insert(m_read.end(), buffer, buffer + n);
            }
            return m_read;
        }

    private:
        int m_fd;
        std::vector<std::uint8_t> m_read;
    };

    // script runs on the server's thread for the first client; the connection
    // is closed when it returns and the client has closed its side.
    explicit ScriptedServer(std::function<void(Client&)> script) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, script = std::move(script)] {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 10'000) != 1) return;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            Client client(fd);
            script(client);
            client.ReadUntil([](const auto&) { return false; });  // until the client lets go
            ::close(fd);
        });
    }
    ~ScriptedServer() {
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // The name a port behind this server has; empty when it could not listen.
    std::string Name(bool rfc2217 = true) const {
        if (m_port == 0) return {};
        return std::string(rfc2217 ? "rfc2217://" : "tcp://") + "127.0.0.1:" + std::to_string(m_port);
    }

private:
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};
