#pragma once
// The units' serials at a station, for every front end: each scanned line is
// a port's barcode (it chooses the port for the next serial), a serial that
// arms the port that has waited longest, or one that waits in order; or it is
// refused, as a value each front end words in its own language. At most
// kMaxWaiting serials wait: a front end that can hold its input (a pipe)
// reads no more until one is taken, one that cannot (a field) is refused.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "unit_scan.h"

// Where and when a unit was updated with the image in hand, as recorded.
struct UnitUpdate {
    std::string end;  // ISO 8601, UTC
    std::string station;
    std::string port;
};

// The units --once refuses: those already updated with this image.
class UnitUpdates {
public:
    virtual std::optional<UnitUpdate> Found(const std::string& unit) const = 0;

protected:
    ~UnitUpdates() = default;
};

// Why a scanned line was refused.
struct UnitRefusal {
    enum class Kind { NoSerial, Updated, Armed, Waiting, Full, PortOver } kind = Kind::NoSerial;
    UnitFault fault = UnitFault::Empty;  // NoSerial
    UnitUpdate update;                   // Updated
    std::string port;                    // Armed: the port it is armed on; PortOver: the port scanned
};

// What one scanned line did.
struct UnitScan {
    enum class Kind { Armed, Chosen, Waits, Refused } kind = Kind::Refused;
    std::string port;  // Armed, Chosen: the port; Waits: the port chosen for it, if any
    std::optional<UnitRefusal> refusal;
};

class UnitDesk {
public:
    static constexpr std::size_t kMaxWaiting = 100;

    // ports: those a barcode may choose, in the order they first wait (the
    // command line's); once: the units --once refuses, or null, which outlives the desk.
    UnitDesk(std::vector<std::string> ports, UnitPattern pattern, const UnitUpdates* once = nullptr);

    // --once: the units it refuses from now on (outlives the desk), or null.
    void SetOnce(const UnitUpdates* once) { m_once = once; }
    // A scanned line; armedOn: the port the same serial is armed on now, if any.
    UnitScan Take(const std::string& line, const std::optional<std::string>& armedOn);
    // The port waits for its next serial: the one it gets now, if any waits;
    // else it is the next serial's, in the order ports began to wait.
    std::optional<std::string> Want(const std::string& port);
    // The next serial waiting for the port, if any, without the port waiting.
    std::optional<std::string> Next(const std::string& port);
    // The port takes no more units (it is over): what was chosen for it waits
    // for any port, and its barcode is refused.
    void Drop(const std::string& port);

    bool Wanting(const std::string& port) const;
    std::size_t Waiting() const { return m_serials.size(); }
    bool Full() const { return Waiting() >= kMaxWaiting; }
    bool IsPort(const std::string& line) const;
    const UnitPattern& Pattern() const { return m_pattern; }

private:
    struct Serial {
        std::string unit;
        std::string port;  // chosen by its barcode, or empty for any
    };
    std::optional<UnitRefusal> Refusal(const std::string& unit, const std::optional<std::string>& armedOn) const;
    UnitScan Choose(const std::string& port);
    UnitScan Add(const std::string& unit);
    bool Holds(const std::string& unit) const;

    std::vector<std::string> m_ports;
    UnitPattern m_pattern;
    const UnitUpdates* m_once;
    std::deque<std::string> m_wanting;
    std::vector<std::string> m_dropped;  // ports that take no more units
    std::deque<Serial> m_serials;
    std::string m_chosen;
};
