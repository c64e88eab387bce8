/*
 * Scanned serials are matched with ports through two queues: m_wanting holds ports without a
 * serial, m_serials holds serials without a port. Take sorts a line into a port choice, a refusal
 * or a serial for Add, which serves a wanting port or queues the serial. Want works from the other
 * side, looking in m_serials before it queues the port.
 */
#include "unit_desk.h"

#include <algorithm>
#include <utility>

UnitDesk::UnitDesk(std::vector<std::string> ports, UnitPattern pattern, const UnitUpdates* once)
    : m_ports(std::move(ports)), m_pattern(std::move(pattern)), m_once(once) {}

bool UnitDesk::IsPort(const std::string& line) const {
    return std::find(m_ports.begin(), m_ports.end(), line) != m_ports.end();
}

bool UnitDesk::Holds(const std::string& unit) const {
    return std::any_of(m_serials.begin(), m_serials.end(), [&](const Serial& s) { return s.unit == unit; });
}

bool UnitDesk::Wanting(const std::string& port) const {
    return std::find(m_wanting.begin(), m_wanting.end(), port) != m_wanting.end();
}

std::optional<UnitRefusal> UnitDesk::Refusal(const std::string& unit, const std::optional<std::string>& armedOn) const {
    using Kind = UnitRefusal::Kind;
    // The first fault found is the one reported: a malformed line is never looked up in m_once,
    // and a repeated serial is called a repeat even when the desk is full.
    if (const auto fault = m_pattern.Fault(unit)) return UnitRefusal{Kind::NoSerial, *fault, {}, {}};
    if (const auto update = m_once ? m_once->Found(unit) : std::nullopt)
        return UnitRefusal{Kind::Updated, {}, *update, {}};
    // A scanner that read one label twice.
    if (armedOn) return UnitRefusal{Kind::Armed, {}, {}, *armedOn};
    if (Holds(unit)) return UnitRefusal{Kind::Waiting, {}, {}, {}};
    if (Full()) return UnitRefusal{Kind::Full, {}, {}, {}};
    return std::nullopt;
}

UnitScan UnitDesk::Take(const std::string& line, const std::optional<std::string>& armedOn) {
    if (IsPort(line)) return Choose(line);
    // A refusal leaves m_chosen as it was, so the next good serial still goes to the chosen port.
    if (auto refusal = Refusal(line, armedOn)) return {UnitScan::Kind::Refused, {}, std::move(refusal)};
    return Add(line);
}

UnitScan UnitDesk::Choose(const std::string& port) {
    if (std::find(m_dropped.begin(), m_dropped.end(), port) != m_dropped.end())
        return {UnitScan::Kind::Refused, {}, UnitRefusal{UnitRefusal::Kind::PortOver, {}, {}, port}};
    m_chosen = port;
    return {UnitScan::Kind::Chosen, port, {}};
}

UnitScan UnitDesk::Add(const std::string& unit) {
    // A choice serves one serial, whether that serial arms the port or waits for it. With ports A
    // and B wanting and B chosen, the serial arms B and A stays first for the next one.
    const std::string chosen = std::exchange(m_chosen, std::string());
    auto port = chosen.empty() ? m_wanting.begin() : std::find(m_wanting.begin(), m_wanting.end(), chosen);
    if (port == m_wanting.end()) {
        m_serials.push_back({unit, chosen});
        return {UnitScan::Kind::Waits, chosen, {}};
    }
    // The port's name is copied out first, because the erase invalidates the iterator.
    UnitScan armed{UnitScan::Kind::Armed, *port, {}};
    m_wanting.erase(port);
    return armed;
}

std::optional<std::string> UnitDesk::Next(const std::string& port) {
    // The oldest serial that fits wins; those bound to other ports are passed over and keep their
    // places.
    const auto serial = std::find_if(m_serials.begin(), m_serials.end(),
                                     [&](const Serial& s) { return s.port.empty() || s.port == port; });
    if (serial == m_serials.end()) return std::nullopt;
    std::string unit = std::move(serial->unit);
    m_serials.erase(serial);
    return unit;
}

std::optional<std::string> UnitDesk::Want(const std::string& port) {
    auto unit = Next(port);
    if (unit) {
        // A port already queued can still find a serial here, such as one released by Drop, so its
        // queue entry has to go.
        m_wanting.erase(std::remove(m_wanting.begin(), m_wanting.end(), port), m_wanting.end());
    } else if (!Wanting(port)) {
        m_wanting.push_back(port);
    }
    return unit;
}

void UnitDesk::Drop(const std::string& port) {
    if (std::find(m_dropped.begin(), m_dropped.end(), port) == m_dropped.end()) m_dropped.push_back(port);
    m_wanting.erase(std::remove(m_wanting.begin(), m_wanting.end(), port), m_wanting.end());
    for (auto& serial : m_serials) {
        if (serial.port == port) serial.port.clear();
    }
    if (m_chosen == port) m_chosen.clear();
}
