#pragma once
// Ports behind a serial device server: tcp://HOST:PORT (the socket is the
// line) and rfc2217://HOST:PORT (Telnet with the COM port option). The names
// and what every system shares about them; the sockets are per system.

#include <chrono>
#include <optional>
#include <string>

struct NetworkAddress {
    bool rfc2217 = false;
    std::string host;
    std::string port;
    std::string Text() const { return host + ":" + port; }
};

bool IsNetworkPortName(const std::string& name);
// The address a network port name gives; nothing, with error set, when it is malformed.
std::optional<NetworkAddress> ParseNetworkPortName(const std::string& name, std::string& error);

// How long connecting, and agreeing on the line with the server, may take.
constexpr std::chrono::seconds kNetworkOpenTimeout{3};

// One program holds a network port at a time, as it holds a local one.
// False when this name is held already.
bool ClaimNetworkPort(const std::string& name);
void ReleaseNetworkPort(const std::string& name);
