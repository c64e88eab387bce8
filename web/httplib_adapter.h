#pragma once
// All that the pages' server takes from cpp-httplib below its public API: the
// library's loop over a connection's requests replaced by our own hand-off,
// its request handling reused, and its socket helpers. These are internals a
// release may change without a word, limits included, so the build refuses
// any version other than the one they were checked against.

#include <httplib/httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#ifndef CPPHTTPLIB_VERSION
#error "cpp-httplib too old to say its version: web/httplib_adapter.h was written for 0.11.4"
#endif

namespace httplib_adapter {

// The release whose internals this adapter was read against.
constexpr std::string_view kWrittenFor = "0.11.4";
static_assert(std::string_view(CPPHTTPLIB_VERSION) == kWrittenFor,
              "cpp-httplib " CPPHTTPLIB_VERSION
              " is not the release web/httplib_adapter.{h,cpp} was written for: "
              "check what they use below its public API (process_and_close_socket, process_request, the "
              "time-outs, detail::SocketStream, the socket helpers) against the new one, then change kWrittenFor");

// A server that hands each accepted connection to ServeConnection, on the
// library's threads, in place of the library's own loop of requests.
class ConnectionServer : public httplib::Server {
protected:
    // One accepted connection: served, and closed (CloseSocket) before this
    // returns; true if a request was answered.
    virtual bool ServeConnection(socket_t sock) = 0;
    // The library answers one request on sock with the server's time-outs,
    // reading `head` (what was already taken from the socket) first.
    bool ServeRequest(socket_t sock, std::string head);

private:
    bool process_and_close_socket(socket_t sock) final;
};

// Above 0: readable within `wait`; 0: not; below 0: the socket failed.
int WaitReadable(socket_t sock, std::chrono::milliseconds wait);
// Bytes received, 0 once the client has closed, below 0 on failure; peeked
// bytes stay to be received again.
ssize_t Receive(socket_t sock, char* buffer, std::size_t size, bool peek = false);
// As the library writes: once the socket takes bytes within `wait`, then
// what one send takes; below 0 if it took none.
ssize_t SendWithin(socket_t sock, const std::string& bytes, std::chrono::milliseconds wait);
void ShutdownSocket(socket_t sock);
void CloseSocket(socket_t sock);
// "Not Found" for 404, as the library's own responses say it.
const char* StatusMessage(int status);

}  // namespace httplib_adapter
