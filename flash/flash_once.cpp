// brivane-flash's --once: the units updated with this image, and the
// database asked before anything is sent, the stop signals heard meanwhile.

#include "flash_run.h"
#include "text.h"

Status FlashRun::ReadUnitsUpdated() {
    if (!m_options.once) return Done{};
    auto read = ::ReadUnitsUpdated(m_sha256, m_keeper ? m_options.logFile : std::string());
    if (!read) return Failed(read.Reason());
    m_unitsUpdated = std::move(*read);
    if (!m_options.database.empty()) {
        if (const Status asked = AskAtStart(); !asked) return asked;
    }
    if (!m_options.unit) return Done{};
    if (const auto where = m_unitsUpdated->Where(*m_options.unit))
        return Failed("unit " + Printable(*m_options.unit) + " was updated with this image " + *where +
                      "; --once updates a unit once; nothing was sent");
    return Done{};
}

Status FlashRun::AskAtStart() {
    m_unitAsker = std::make_unique<UnitAsker>(
        m_options.database, [this](const UnitAnswer& answer) { m_loop.Post([this, answer] { Answered(answer); }); });
    m_unitAsker->Ask(m_options.unit.value_or(std::string()));
    // The asker answers within its own watch; this limit only backs it up.
    m_loop.RunUntil([this] { return m_startAnswer || m_stoppedBy != 0; }, std::chrono::seconds(60));
    if (m_stoppedBy != 0) return Failed("stopped while --once asked the database; nothing was sent");
    if (!m_startAnswer) m_startAnswer = UnitAnswer{{}, std::nullopt, "it has not answered"};
    if (!m_startAnswer->problem.empty()) return Failed(OnceCannotAsk(m_options.database, m_startAnswer->problem));
    m_unitsUpdated->Told(*m_startAnswer);
    return Done{};
}

void FlashRun::Answered(const UnitAnswer& answer) {
    if (m_scan) {
        m_scan->Answered(answer);
    } else if (!m_startAnswer) {
        m_startAnswer = answer;
    }
}

void FlashRun::StopAsking() {
    if (m_unitAsker && !m_unitAsker->Stop()) m_abandoned = true;
}

int FlashRun::EndAtStart(const std::string& text) {
    if (m_stoppedBy == 0) {
        RefuseWithRecordsOpen(text);
        const bool unanswered = m_startAnswer && !m_startAnswer->problem.empty();
        return Code(unanswered ? Exit::RecordsWait : Exit::Usage);
    }
    // Nothing was recorded yet: nothing waits for the sender's grace.
    StopAsking();
    if (m_keeper && !m_keeper->Close(std::chrono::milliseconds(0))) m_abandoned = true;
    WriteText(stderr, "brivane-flash: " + Printable(text) + "\n");
    return SignalCode(m_stoppedBy);
}
