#pragma once
// What --list-ports prints of the ports found.

#include <string>
#include <vector>

#include "port_discovery.h"

// A port as --list-ports prints it: the name --port takes, then what else is known of it.
std::string PortText(const PortIdentity& port);
// What an FTDI adapter's latency timer costs and how to set it, one line;
// empty when it costs nothing worth telling.
std::string LatencyNotice(const PortIdentity& port);
// The same as one JSON object.
std::string PortJson(const PortIdentity& port);
// What --list-ports prints: one line, or one JSON object, per port.
std::string PortList(const std::vector<PortIdentity>& ports, bool json);
