#pragma once
// Units' serials as the operator scans them (a barcode scanner types a line
// and Enter) and the ports they arm: each accepted serial arms the port that
// has waited longest for one, or the port whose own barcode was scanned just
// before it; serials scanned while every port is busy wait in order.

#include <deque>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "result.h"

// Why a line is no serial; each front end words it in its own language.
enum class UnitFault { Empty, ControlBytes, NotUtf8, TooLong, NoMatch, NotPlain };

// What a serial may look like: by default 1 to 64 printable ASCII characters
// without spaces; or a pattern (ECMAScript) the whole serial matches.
class UnitPattern {
public:
    static constexpr std::size_t kMaxLength = 64;  // the records' column

    // An empty pattern is the default; one that is no regular expression is refused.
    static Result<UnitPattern> Make(const std::string& pattern);
    std::optional<UnitFault> Fault(const std::string& text) const;
    // Why text is no serial (said with its bytes escaped), or nothing.
    std::optional<std::string> Refusal(const std::string& text) const;
    // The pattern as given; empty: the default.
    const std::string& Text() const { return m_text; }

private:
    std::optional<std::regex> m_regex;
    std::string m_text;
};

class UnitQueue {
public:
    // ports: in the order they first wait (the command line's).
    explicit UnitQueue(std::vector<std::string> ports);

    // What one scanned serial (or port barcode) did.
    struct Scanned {
        enum class Kind { Armed, Chosen, Waits, Refused } kind = Kind::Refused;
        std::string port;    // Armed, Chosen: the port; Waits: the one it waits for, if chosen
        std::string reason;  // Refused
    };
    // A line the pattern took: a port's name chooses it for the next serial;
    // a serial arms a port or waits. A serial already armed (armedOn names
    // the port) or waiting is refused: a scanner that read one label twice.
    Scanned Take(const std::string& line, const std::string& armedOn);
    // The serial checked by the caller; Take's other half.
    Scanned Add(const std::string& unit);
    // The port waits for its next serial: the one it gets now, if any waits.
    std::optional<std::string> Want(const std::string& port);
    // The port takes no more units (it is over): what was chosen for it waits
    // for any port, and its barcode is refused.
    void Drop(const std::string& port);
    // Whether the port waits for a serial.
    bool Wanting(const std::string& port) const;
    // Serials scanned that no port has taken yet.
    std::size_t Waiting() const { return m_serials.size(); }
    bool Holds(const std::string& unit) const;
    // Ports that wait for a serial, longest first.
    const std::deque<std::string>& WantingPorts() const { return m_wanting; }
    bool IsPort(const std::string& line) const;

private:
    struct Serial {
        std::string unit;
        std::string port;  // chosen by its barcode, or empty for any
    };
    std::vector<std::string> m_ports;
    std::deque<std::string> m_wanting;
    std::vector<std::string> m_dropped;  // ports that take no more units
    std::deque<Serial> m_serials;
    std::string m_chosen;
};
