#pragma once
// --scan: units' serials read from standard input, taken by the station's
// desk, and handed to the ports that wait for them; what each line did is
// told (to the report, and the serials waiting to the page). When the desk
// is full, standard input is read no further: the lines wait in the pipe.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flash_job.h"
#include "flash_report.h"
#include "line_input.h"
#include "session_loop.h"
#include "unit_desk.h"
#include "units_updated.h"

class StationScan final {
public:
    using Told = std::function<void(const ScanNews&)>;
    // The line being typed on the terminal, for the table's input row.
    using Typing = std::function<void(const std::string& typed)>;
    // Asks the database for the unit's latest attempt; Answered tells it.
    using Ask = std::function<void(const std::string& unit)>;

    // All given outlive the scan; once: the units --once refuses, or null;
    // ask: with once and a database, how a serial is asked, else empty.
    StationScan(SessionLoop& loop, const std::vector<std::unique_ptr<FlashJob>>& jobs, Told told, UnitPattern pattern,
                UnitsUpdated* once, Ask ask = {});
    ~StationScan();

    // Starts reading standard input; with typing, a terminal's echo is taken
    // (StdinLines) and each edit told on the loop.
    void Start(Typing typing = {});
    // Whether the typing is told rather than echoed by the terminal.
    bool EchoesTyping() const { return m_input && m_input->EchoesTyping(); }
    // No more is read; the terminal is as it was before Start.
    void Stop() { m_input.reset(); }
    // The job's port waits for its next unit.
    void WantsUnit(const FlashJob& job);
    // The job takes no more devices.
    void Over(const FlashJob& job);
    std::size_t Waiting() const { return m_desk.Waiting(); }
    // The database's answer to the serial asked: the line is taken now.
    void Answered(const UnitAnswer& answer);
    // Whether standard input has ended: the station ends as with --count.
    bool InputEnded() const { return m_ended; }

private:
    void Take(std::optional<std::string> line);
    ScanNews Scan(const std::string& line);
    void TakeLine(const std::string& line, const std::string& unsure);
    void Arm(const std::string& port, const std::string& unit);
    void EndOfInput();
    void AskForMore();
    FlashJob* JobOn(const std::string& port) const;

    SessionLoop& m_loop;
    const std::vector<std::unique_ptr<FlashJob>>& m_jobs;
    Told m_told;
    UnitsUpdated* m_once;
    Ask m_ask;
    UnitDesk m_desk;
    std::optional<std::string> m_question;  // the serial whose answer is awaited
    std::unique_ptr<StdinLines> m_input;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);  // what the reader's posts look at
    bool m_asked = false;
    bool m_ended = false;
};

// Why the desk refused a line, in brivane-flash's words.
std::string ScanRefusalText(const UnitRefusal& refusal, const std::string& line, const UnitPattern& pattern);
