#pragma once
// The window's serial field over the station's unit desk: the window has one
// port and no port barcodes, and says in its own language why a scan is
// refused (the serial's own pattern, a unit --once has updated already, one
// scanned twice, a full queue).

#include <deque>
#include <functional>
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

    // --once with a database: how a serial is asked before it is taken.
    void SetAsk(std::function<void(const std::string&)> ask) { m_ask = std::move(ask); }
    // Whether the serial waits for the database's answer (asked in the order
    // entered, one at a time) instead of being taken now.
    bool Asks(const std::string& unit);
    // The database's answer: the serial it judges, to be taken now, if it is
    // the one asked; the next one is asked.
    std::optional<std::string> Answered(const UnitAnswer& answer);

    // The serial waits for the port; or the list's line saying why it is
    // refused. armed: the serial the port now waits for, if any; byLog: the
    // database could not say, so the log alone judged it.
    std::optional<std::u16string> Take(const std::string& unit, const std::optional<std::string>& armed,
                                       bool byLog = false);
    // The next serial for the port, if one waits.
    std::optional<std::string> Next() { return m_desk.Next(kPort); }
    std::size_t Waiting() const { return m_desk.Waiting(); }

private:
    static constexpr char kPort[] = "";

    std::unique_ptr<UnitsUpdated> m_once;
    UnitDesk m_desk;
    std::function<void(const std::string&)> m_ask;
    std::deque<std::string> m_asking;  // entered, waiting for the database's answer
};

// "Номер «U-1» в очереди": a serial scanned while a device is in hand.
std::u16string UnitWaitsLine(const std::string& unit);
// "Номер «U-1» принят по журналу: база не ответила".
std::u16string UnitByLogLine(const std::string& unit);
