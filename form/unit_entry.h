#pragma once
// What the window's serial field takes and why it refuses a scan, in the
// window's language: the serial's own pattern, a unit --once has updated
// already, one scanned twice.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "result.h"
#include "unit_scan.h"
#include "units_updated.h"

class UnitEntry {
public:
    // Serials that wait for the port at most: a scanner left on a label stops here.
    static constexpr std::size_t kMaxWaiting = 100;

    explicit UnitEntry(UnitPattern pattern) : m_pattern(std::move(pattern)) {}

    // --once: the units updated with this image; the run's own are added.
    void SetOnce(std::unique_ptr<UnitsUpdated> once) { m_once = std::move(once); }
    UnitsUpdated* Once() const { return m_once.get(); }

    // The list's line saying why this serial is refused, or nothing;
    // armed: the serial the port now waits for, if any.
    std::optional<std::u16string> Refusal(const std::string& unit, const std::optional<std::string>& armed) const;
    // An accepted serial waits for the port.
    void Add(std::string unit) { m_waiting.push_back(std::move(unit)); }
    // The next serial for the port, if one waits.
    std::optional<std::string> Next();
    std::size_t Waiting() const { return m_waiting.size(); }

private:
    UnitPattern m_pattern;
    std::unique_ptr<UnitsUpdated> m_once;
    std::deque<std::string> m_waiting;
};

// "Номер «U-1» в очереди": a serial scanned while a device is in hand.
std::u16string UnitWaitsLine(const std::string& unit);
