#include "httplib_adapter.h"

#include <algorithm>
#include <cstring>

namespace httplib_adapter {

namespace {

// The head read so far, given back to the library before the socket's own bytes.
class ReplayStream final : public httplib::Stream {
public:
    ReplayStream(httplib::Stream& socket, std::string head) : m_socket(socket), m_head(std::move(head)) {}
    bool is_readable() const override { return m_at < m_head.size() || m_socket.is_readable(); }
    bool is_writable() const override { return m_socket.is_writable(); }
    ssize_t read(char* ptr, size_t size) override {
        if (m_at >= m_head.size()) return m_socket.read(ptr, size);
        const std::size_t count = std::min(size, m_head.size() - m_at);
        std::memcpy(ptr, m_head.data() + m_at, count);
        m_at += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* ptr, size_t size) override { return m_socket.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        m_socket.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override { m_socket.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return m_socket.socket(); }

private:
    httplib::Stream& m_socket;
    std::string m_head;
    std::size_t m_at = 0;
};

}  // namespace

bool ConnectionServer::process_and_close_socket(socket_t sock) { return ServeConnection(sock); }

bool ConnectionServer::ServeRequest(socket_t sock, std::string head) {
    httplib::detail::SocketStream socket(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                         write_timeout_usec_);
    ReplayStream stream(socket, std::move(head));
    bool closed = true;
    return process_request(stream, true, closed, nullptr);
}

int WaitReadable(socket_t sock, std::chrono::milliseconds wait) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(wait.count(), 0);
    return static_cast<int>(httplib::detail::select_read(sock, ms / 1000, ms % 1000 * 1000));
}

ssize_t Receive(socket_t sock, char* buffer, std::size_t size, bool peek) {
    return httplib::detail::read_socket(sock, buffer, size, peek ? MSG_PEEK : 0);
}

ssize_t SendWithin(socket_t sock, const std::string& bytes, std::chrono::milliseconds wait) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(wait.count(), 0);
    httplib::detail::SocketStream socket(sock, 0, 0, static_cast<time_t>(ms / 1000),
                                         static_cast<time_t>(ms % 1000 * 1000));
    return socket.write(bytes.data(), bytes.size());
}

void ShutdownSocket(socket_t sock) { httplib::detail::shutdown_socket(sock); }

void CloseSocket(socket_t sock) { httplib::detail::close_socket(sock); }

const char* StatusMessage(int status) { return httplib::detail::status_message(status); }

}  // namespace httplib_adapter
