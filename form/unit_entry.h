#pragma once
// The window's serial field over the station's unit desk: the window has one
// port and no port barcodes, and says in its own language why a scan is
// refused (the serial's own pattern, a unit --once has updated already, one
// scanned twice, a full queue).

#include <memory>
#include <optional>
#include <string>

#include "unit_desk.h"
#include "units_updated.h"

class UnitEntry {
public:
    explicit UnitEntry(UnitPattern pattern) : m_desk({}, std::move(pattern)) {}

    // --once: the units updated with this image; the run's own are added.
    void SetOnce(std::unique_ptr<UnitsUpdated> once);
    UnitsUpdated* Once() const { return m_once.get(); }

    // The serial waits for the port; or the list's line saying why it is
    // refused. armed: the serial the port now waits for, if any.
    std::optional<std::u16string> Take(const std::string& unit, const std::optional<std::string>& armed);
    // The next serial for the port, if one waits.
    std::optional<std::string> Next() { return m_desk.Next(kPort); }
    std::size_t Waiting() const { return m_desk.Waiting(); }

private:
    static constexpr char kPort[] = "";

    std::unique_ptr<UnitsUpdated> m_once;
    UnitDesk m_desk;
};

// "Номер «U-1» в очереди": a serial scanned while a device is in hand.
std::u16string UnitWaitsLine(const std::string& unit);
