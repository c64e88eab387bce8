#pragma once
// What the station page is sent: its state and tiles as JSON, with the tiles'
// Russian texts, as the page shows them and /api/state gives them.

#include <cstddef>
#include <string>

#include "page_state.h"

// The whole state as one JSON object, one port's, and the totals alone.
std::string StateJson(const PageState::Snapshot& state);
std::string PortJson(std::size_t index, const PagePort& port);
std::string TotalsJson(const PageState::Snapshot& state);

// The Russian texts of a tile (its title and its reason line).
std::string PortTitle(const PagePort& port);
std::string PortReason(const PagePort& port);
// "waiting", "scan", "sending", "success", "failed", "lost" or "closed".
const char* PortStateName(const PagePort& port);
