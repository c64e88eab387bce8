#pragma once
// Ports behind a serial device server: tcp://HOST:PORT (the socket is the
// line) and rfc2217://HOST:PORT (Telnet with the COM port option). The names
// and what every system shares about them; the sockets are per system.

#include <string>

#include "network_address.h"
#include "result.h"

bool IsNetworkPortName(const std::string& name);
// The address a network port name gives; refused when it is malformed.
Result<NetworkAddress> ParseNetworkPortName(const std::string& name);

// One program holds a network port at a time, as it holds a local one.
// False when this name is held already.
bool ClaimNetworkPort(const std::string& name);
void ReleaseNetworkPort(const std::string& name);
