#pragma once
// Where a port behind a serial device server is, and how long reaching it may take.

#include <chrono>
#include <string>

struct NetworkAddress {
    bool rfc2217 = false;
    std::string host;
    std::string port;
    std::string Text() const { return host + ":" + port; }
};

// How long connecting, and agreeing on the line with the server, may take.
constexpr std::chrono::seconds kNetworkOpenTimeout{3};
