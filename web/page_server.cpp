#include "page_server.h"

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <utility>

#include "httplib_adapter.h"

namespace {

// Threads for the connections: one a client, and a few more so that a client
// over the limit is still answered (503) while the limit's clients stream.
constexpr int kSpareThreads = 4;
// Kernel memory a connection may hold of what is written to it: an event
// stream that is not read fills this, then its write times out.
constexpr int kSendBuffer = 64 * 1024;

const char* StatusText(int status) {
    switch (status) {
        case 400:
            return "not an HTTP request";
        case 405:
            return "only GET and HEAD are served here";
        case 408:
            return "the request did not arrive in time";
        case 413:
            return "a request here carries no body";
        case 414:
            return "the request line is too long";
        case 431:
            return "the request's header is too large";
        case 503:
            return "too many clients; try again later";
    }
    return "error";
}

// The connection this server thread serves (an event stream asks it whether its client left).
thread_local socket_t t_socket = INVALID_SOCKET;

// Whether the client at the other end has closed: it sends nothing after its
// request, so anything readable on the socket is its end (or garbage).
bool ClientGone(socket_t sock) {
    if (httplib_adapter::WaitReadable(sock, std::chrono::milliseconds(0)) <= 0) return false;
    char byte;
    return httplib_adapter::Receive(sock, &byte, 1, true) <= 0;
}

bool MethodByte(char c) { return c >= 'A' && c <= 'Z'; }
bool TargetByte(char c) { return c > ' ' && c < 0x7F; }

// The request line as far as it has come: 0 while it may still be HTTP, or
// the status that refuses it. Bytes that cannot be HTTP are refused at once.
int CheckRequestLine(const std::string& head, bool whole) {
    const std::size_t end = head.find('\n');
    const std::string line = head.substr(0, end == std::string::npos ? head.size() : end);
    const std::size_t method = line.find(' ');
    for (std::size_t i = 0; i < std::min(line.size(), method); ++i) {
        if (!MethodByte(line[i]) || i >= 16) return 400;
    }
    if (method == std::string::npos) return 0;
    const std::size_t target = line.find(' ', method + 1);
    for (std::size_t i = method + 1; i < std::min(line.size(), target); ++i) {
        if (!TargetByte(line[i])) return 400;
    }
    if (!whole) return 0;
    std::string version = target == std::string::npos ? std::string() : line.substr(target + 1);
    if (!version.empty() && version.back() == '\r') version.pop_back();
    if (target == method + 1 || (version != "HTTP/1.1" && version != "HTTP/1.0")) return 400;
    const std::string name = line.substr(0, method);
    return name == "GET" || name == "HEAD" ? 0 : 405;
}

// The request line's length without its line end, as far as it has come: a
// CR last may still be the start of that end.
std::size_t RequestLineLength(const std::string& head) {
    std::size_t length = std::min(head.find('\n'), head.size());
    if (length > 0 && head[length - 1] == '\r') --length;
    return length;
}

// A GET or HEAD carries no body; one that says it does is refused rather than read.
int CheckHeaders(std::string head) {
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("\ntransfer-encoding:") != std::string::npos) return 413;
    for (std::size_t at = head.find("\ncontent-length:"); at != std::string::npos;
         at = head.find("\ncontent-length:", at + 1)) {
        const std::size_t value = head.find_first_not_of(" \t", at + 16);
        if (value == std::string::npos || head[value] != '0') return 413;
    }
    return 0;
}

std::string BindFailure(int error) {
#ifdef _WIN32
    if (error == WSAEADDRINUSE) return "the address is already in use";
    if (error == WSAEACCES) return "permission denied";
    if (error == WSAEADDRNOTAVAIL) return "no such address on this computer";
#else
    if (error == EADDRINUSE) return "the address is already in use";
    if (error == EACCES) return "permission denied (ports below 1024 need root)";
    if (error == EADDRNOTAVAIL) return "no such address on this computer";
#endif
    return "it cannot be bound";
}

// httplib's time-outs, in its seconds and microseconds.
std::pair<time_t, time_t> SecondsAndMicros(std::chrono::milliseconds time) {
    return {static_cast<time_t>(time.count() / 1000), static_cast<time_t>(time.count() % 1000 * 1000)};
}

int LastSocketError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

}  // namespace

// The library's server, with each connection taken in hand first: counted,
// its request head read whole and checked within bounds, and only then given
// to the library, one request a connection (no keep-alive, so no idle
// connection holds a thread).
class PageServer::Impl final : public httplib_adapter::ConnectionServer {
public:
    explicit Impl(PageSource& source) : m_source(source) {}

    PageSource& m_source;
    PageServerLimits m_limits;  // set before the server's threads start
    std::thread m_thread;
    std::string m_host;
    int m_port = 0;
    std::atomic<int> m_clients{0};
    std::atomic<bool> m_stopping{false};
    std::mutex m_openMutex;  // server threads and Stop only, never the source's producer
    std::set<socket_t> m_open;

private:
    bool ServeConnection(socket_t sock) override;
    int ReadHead(socket_t sock, std::string& head);
    void Answer(socket_t sock, int status);
    void Track(socket_t sock, bool open);
};

void PageServer::Impl::Track(socket_t sock, bool open) {
    std::lock_guard lock(m_openMutex);
    if (open) {
        m_open.insert(sock);
    } else {
        m_open.erase(sock);
    }
}

bool PageServer::Impl::ServeConnection(socket_t sock) {
    const int clients = ++m_clients;
    Track(sock, true);
    int buffer = kSendBuffer;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    bool served = false;
    std::string head;
    if (clients > m_limits.maxClients) {
        Answer(sock, 503);
    } else if (const int refused = ReadHead(sock, head); refused > 0) {
        Answer(sock, refused);
    } else if (refused == 0) {
        t_socket = sock;
        served = ServeRequest(sock, std::move(head));
        t_socket = INVALID_SOCKET;
    }
    Track(sock, false);
    httplib_adapter::ShutdownSocket(sock);
    httplib_adapter::CloseSocket(sock);
    --m_clients;
    return served;
}

// 0: a whole head of a GET or HEAD; -1: the client went; otherwise the status that refuses it.
int PageServer::Impl::ReadHead(socket_t sock, std::string& head) {
    const auto deadline = std::chrono::steady_clock::now() + m_limits.head;
    char buffer[1024];
    for (;;) {
        const std::size_t end = std::min(head.find("\r\n\r\n"), head.find("\n\n"));
        const bool lineWhole = head.find('\n') != std::string::npos;
        if (const int refused = CheckRequestLine(head, lineWhole); refused != 0) return refused;
        // Checked whatever piece it ends in: a line that came whole would
        // otherwise reach the library, whose own limit is larger.
        if (RequestLineLength(head) > m_limits.maxRequestLine) return 414;
        if (end != std::string::npos) return CheckHeaders(head.substr(0, end + 1));
        if (head.size() >= m_limits.maxHead) return 431;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0)) return 408;
        // In slices, so that Stop is not kept waiting by a slow sender.
        const auto slice = std::min<std::chrono::milliseconds>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1),
            std::chrono::milliseconds(200));
        const int ready = httplib_adapter::WaitReadable(sock, slice);
        if (m_stopping) return -1;
        if (ready < 0) return -1;
        if (ready == 0) continue;
        const auto count =
            httplib_adapter::Receive(sock, buffer, std::min(sizeof buffer, m_limits.maxHead - head.size()));
        if (count <= 0) return -1;
        head.append(buffer, static_cast<std::size_t>(count));
    }
}

void PageServer::Impl::Answer(socket_t sock, int status) {
    const std::string body = std::string(StatusText(status)) + "\n";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + httplib_adapter::StatusMessage(status) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n";
    if (status == 405) text += "Allow: GET, HEAD\r\n";
    if (status == 503) text += "Retry-After: 5\r\n";
    text += "\r\n" + body;
    httplib_adapter::SendWithin(sock, text, m_limits.write);
}

namespace {

const char* ContentType(const std::string& name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
}

// An event stream: the client's queue, drained here and written.
void ServeEvents(PageSource& source, std::chrono::milliseconds idle, httplib::Response& response) {
    auto client = source.Connect();
    const socket_t sock = t_socket;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Accel-Buffering", "no");
    response.set_chunked_content_provider(
        "text/event-stream; charset=utf-8", [client, sock, idle](size_t, httplib::DataSink& sink) {
            const std::string text = client->Next(idle, [sock] { return ClientGone(sock); });
            if (text.empty()) return false;  // the source closed, or the client fell behind
            return sink.write(text.data(), text.size());
        });
}

}  // namespace

PageServer::PageServer(PageSource& source, const std::vector<PageAsset>& assets, const std::string& statePath)
    : m_impl(std::make_unique<Impl>(source)) {
    Impl& server = *m_impl;
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(0);
#ifdef _WIN32
    // Winsock's accept loop wakes this often to see whether it was stopped.
    server.set_idle_interval(0, 200000);
#endif
    // One server a port: another program there is an error, not a neighbour.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    server.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
         "frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"},
    });
    for (const PageAsset& asset : assets) {
        const std::string path = asset.name == std::string("index.html") ? "/" : "/" + std::string(asset.name);
        server.Get(path, [&asset](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-cache");
            response.set_content(reinterpret_cast<const char*>(asset.data), asset.size, ContentType(asset.name));
        });
    }
    server.Get(statePath, [&source](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(source.StateJson(), "application/json; charset=utf-8");
    });
    server.Get("/api/events", [&server](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "HEAD") {
            response.set_header("Cache-Control", "no-store");
            response.set_content("", "text/event-stream; charset=utf-8");
            return;
        }
        ServeEvents(server.m_source, server.m_limits.idle, response);
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.status == 404) response.set_content("no such page\n", "text/plain; charset=utf-8");
    });
}

PageServer::~PageServer() { Stop(); }

Status PageServer::Start(const std::string& host, int port, const PageServerLimits& limits) {
    Impl& server = *m_impl;
    server.m_limits = limits;
    server.new_task_queue = [clients = limits.maxClients] { return new httplib::ThreadPool(clients + kSpareThreads); };
    const auto [readSeconds, readMicros] = SecondsAndMicros(limits.head);
    server.set_read_timeout(readSeconds, readMicros);
    const auto [writeSeconds, writeMicros] = SecondsAndMicros(limits.write);
    server.set_write_timeout(writeSeconds, writeMicros);
#ifdef _WIN32
    WSASetLastError(0);
#else
    errno = 0;
#endif
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound < 0) return Failed(BindFailure(LastSocketError()));
    server.m_host = host;
    server.m_port = bound;
    server.m_thread = std::thread([&server] { server.listen_after_bind(); });
    // Stop can end the loop only once it runs.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Done{};
}

void PageServer::Stop() {
    Impl& server = *m_impl;
    if (!server.m_thread.joinable()) return;
    server.m_stopping = true;
    server.m_source.Close();
    server.stop();
    {
        // A stream blocked on a client that reads nothing ends now, not at its time-out.
        std::lock_guard lock(server.m_openMutex);
        for (const socket_t sock : server.m_open) httplib_adapter::ShutdownSocket(sock);
    }
    server.m_thread.join();
}

int PageServer::Port() const { return m_impl->m_port; }

std::string PageServer::Url() const {
    const std::string& host = m_impl->m_host;
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(m_impl->m_port) + "/";
}

int PageServer::Clients() const { return m_impl->m_clients; }
