#include "unit_scan.h"

#include <algorithm>
#include <utility>

#include "text.h"

namespace {

// The text in quotes, its bytes escaped. Built up, not added to a literal:
// GCC 12 takes the latter for an overlapping copy in an optimised build.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    quoted += Printable(text);
    quoted += '"';
    return quoted;
}

bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

Result<UnitPattern> UnitPattern::Make(const std::string& pattern) {
    UnitPattern made;
    if (pattern.empty()) return made;
    try {
        made.m_regex.emplace(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        return Result<UnitPattern>::Failure("--unit-pattern " + Printable(pattern) +
                                            " is no regular expression: " + error.what());
    }
    made.m_text = pattern;
    return made;
}

std::optional<UnitFault> UnitPattern::Fault(const std::string& text) const {
    if (text.empty()) return UnitFault::Empty;
    if (HasControlBytes(text)) return UnitFault::ControlBytes;
    if (Printable(text) != text) return UnitFault::NotUtf8;
    if (FromUtf8(text).size() > kMaxLength) return UnitFault::TooLong;
    if (m_regex) {
        if (!std::regex_match(text, *m_regex)) return UnitFault::NoMatch;
        return std::nullopt;
    }
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    if (!plain) return UnitFault::NotPlain;
    return std::nullopt;
}

std::optional<std::string> UnitPattern::Refusal(const std::string& text) const {
    const auto fault = Fault(text);
    if (!fault) return std::nullopt;
    const std::string shown = Quoted(text);
    switch (*fault) {
        case UnitFault::Empty:
            return std::string("an empty line is no serial");
        case UnitFault::ControlBytes:
            return shown + " holds control bytes";
        case UnitFault::NotUtf8:
            return shown + " is not UTF-8 text";
        case UnitFault::TooLong:
            return shown + " is " + std::to_string(FromUtf8(text).size()) + " characters long; a serial has at most 64";
        case UnitFault::NoMatch:
            return shown + " does not match --unit-pattern " + Printable(m_text);
        case UnitFault::NotPlain:
            break;
    }
    return shown + " is not 1 to 64 printable ASCII characters without spaces";
}

UnitQueue::UnitQueue(std::vector<std::string> ports) : m_ports(std::move(ports)) {}

bool UnitQueue::IsPort(const std::string& line) const {
    return std::find(m_ports.begin(), m_ports.end(), line) != m_ports.end();
}

bool UnitQueue::Holds(const std::string& unit) const {
    return std::any_of(m_serials.begin(), m_serials.end(), [&](const Serial& s) { return s.unit == unit; });
}

bool UnitQueue::Wanting(const std::string& port) const {
    return std::find(m_wanting.begin(), m_wanting.end(), port) != m_wanting.end();
}

UnitQueue::Scanned UnitQueue::Take(const std::string& line, const std::string& armedOn) {
    if (IsPort(line)) {
        if (std::find(m_dropped.begin(), m_dropped.end(), line) != m_dropped.end())
            return {Scanned::Kind::Refused, {}, "port " + Printable(line) + " takes no more units"};
        m_chosen = line;
        return {Scanned::Kind::Chosen, line, {}};
    }
    if (!armedOn.empty()) return {Scanned::Kind::Refused, {}, Quoted(line) + " is already armed on " + armedOn};
    if (Holds(line)) return {Scanned::Kind::Refused, {}, Quoted(line) + " already waits for a port"};
    return Add(line);
}

UnitQueue::Scanned UnitQueue::Add(const std::string& unit) {
    const std::string chosen = std::exchange(m_chosen, std::string());
    auto port = chosen.empty() ? m_wanting.begin() : std::find(m_wanting.begin(), m_wanting.end(), chosen);
    if (port == m_wanting.end()) {
        m_serials.push_back({unit, chosen});
        return {Scanned::Kind::Waits, chosen, {}};
    }
    Scanned armed{Scanned::Kind::Armed, *port, {}};
    m_wanting.erase(port);
    return armed;
}

std::optional<std::string> UnitQueue::Want(const std::string& port) {
    const auto serial = std::find_if(m_serials.begin(), m_serials.end(),
                                     [&](const Serial& s) { return s.port.empty() || s.port == port; });
    if (serial == m_serials.end()) {
        if (!Wanting(port)) m_wanting.push_back(port);
        return std::nullopt;
    }
    std::string unit = serial->unit;
    m_serials.erase(serial);
    m_wanting.erase(std::remove(m_wanting.begin(), m_wanting.end(), port), m_wanting.end());
    return unit;
}

void UnitQueue::Drop(const std::string& port) {
    if (std::find(m_dropped.begin(), m_dropped.end(), port) == m_dropped.end()) m_dropped.push_back(port);
    m_wanting.erase(std::remove(m_wanting.begin(), m_wanting.end(), port), m_wanting.end());
    for (auto& serial : m_serials) {
        if (serial.port == port) serial.port.clear();
    }
    if (m_chosen == port) m_chosen.clear();
}
