#pragma once
// A station page's state as the page tests and the server tests make it.

#include <chrono>
#include <string>
#include <vector>

#include "page_state.h"

inline PageHeader Header() {
    PageHeader header;
    header.station = "bench-3";
    header.imageTitle = "RV270-4K_V1.07";
    header.sha256 = std::string(64, 'a');
    header.blocks = 645;
    header.started = std::chrono::system_clock::now();
    return header;
}

inline std::vector<std::string> Ports(int count) {
    std::vector<std::string> ports;
    for (int i = 0; i < count; ++i) ports.push_back("ttyUSB" + std::to_string(i));
    return ports;
}

// A port whose device 1 has ended with outcome after `accepted` blocks.
inline PagePort Outcome(const std::string& name, UpdateOutcome outcome, int accepted) {
    PagePort port;
    port.port = name;
    port.device = 1;
    port.blocks = 645;
    port.blocksAccepted = accepted;
    port.outcome = outcome;
    port.updated = outcome == UpdateOutcome::Success ? 1 : 0;
    port.failed = 1 - port.updated;
    return port;
}
