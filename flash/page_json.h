#pragma once
// What the station page shows, as plain values, and what it is sent: its
// state and tiles as JSON, with the tiles' Russian texts, as the page shows
// them and /api/state gives them.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "update_outcome.h"

// One port's tile.
struct PagePort {
    std::string port;
    bool sending = false;  // a device answered and is being updated
    bool lost = false;     // the port went away; it is looked for
    bool closed = false;   // the port takes no more devices
    int device = 0;        // the device the tile tells of, from 1
    int blocksAccepted = 0;
    int blocks = 0;
    int updated = 0;
    int failed = 0;
    std::map<std::string, int> failures;             // failed devices by outcome name
    UpdateOutcome outcome = UpdateOutcome::Pending;  // the last device's, until the next answers
    std::string portError;                           // why the port could not be opened
    std::string errorLine;                           // the device's last error line
    bool lineNoise = false;                          // the last ready byte was line noise
    bool scan = false;                               // the port waits for a unit's serial
    std::optional<std::string> unit;                 // the serial of the device the tile tells of
    std::optional<std::string> nextUnit;             // armed for this unit while the last outcome stays
    int failedInRow = 0;                             // the port's devices failed one after another, until a success
    std::optional<double> secondsLeft;               // sending: the time left at the pace so far
    // --approved-only: why the port is held, in Russian, and the stage read
    // (none when never read); empty while it is not held.
    std::string heldStage, held;
};

// Failures in a row from which a tile marks its port.
constexpr int kPageStreak = 3;

// What stands above the tiles.
struct PageHeader {
    std::string station;  // the computer's name
    std::string imageTitle;
    std::string imageSource;  // "built in" or the file
    std::string sha256;
    std::string release;  // who signed it and whether it was checked, as the page says it
    int blocks = 0;
    int count = 0;  // --count, or 0
    std::chrono::system_clock::time_point started;
};

// Everything the page shows at one moment (PageState copies it out from
// under its mutex).
struct PageSnapshot {
    PageHeader header;
    double uptimeSeconds = 0;
    int updated = 0;
    int failed = 0;
    std::optional<std::size_t> recordsWaiting;
    std::optional<std::size_t> scanWaiting;
    std::vector<PagePort> ports;
};

// The whole state as one JSON object, one port's, and the totals alone.
std::string StateJson(const PageSnapshot& state);
std::string PortJson(std::size_t index, const PagePort& port);
std::string TotalsJson(const PageSnapshot& state);

// The Russian texts of a tile: its big word, its reason line, and the
// smaller call for the next serial or device.
std::string PortTitle(const PagePort& port);
std::string PortReason(const PagePort& port);
std::string PortCall(const PagePort& port);
// Sending: the share of blocks accepted, in whole percent.
int PortPercent(const PagePort& port);
// "waiting", "scan", "sending", "success", "failed", "lost" or "closed".
const char* PortStateName(const PagePort& port);
