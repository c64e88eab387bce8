#pragma once
// Each update the window runs, recorded as brivane-flash records it: the
// session's events pass through here on their way to the presenter.

#include <functional>
#include <string>

#include "error_line_cap.h"
#include "record_keeper.h"
#include "update_events.h"

class UpdateRecording final : public UpdateEvents {
public:
    // next outlives this.
    explicit UpdateRecording(UpdateEvents& next) : m_next(next) {}

    // Where records go; none: nothing is recorded. Outlives this.
    void SetKeeper(RecordKeeper* keeper) { m_keeper = keeper; }
    void SetStation(bool station) { m_station = station; }
    // What the next update sends, and on which port.
    void Prepare(std::string port, std::string imageTitle, int blocks, std::string sha256);
    // A record that could not be written, with the system's reason.
    void SetLost(std::function<void(const std::string&)> lost) { m_lost = std::move(lost); }
    // No keeper because the log could not be opened: each update's end tells this.
    void SetProblem(std::string problem) { m_problem = std::move(problem); }

    void Waiting(int blockCount) override;
    void WaitingTick() override { m_next.WaitingTick(); }
    void DeviceReady(int blockCount) override;
    void BlockAccepted(int accepted, int blockCount) override;
    void BlockResent(int block) override;
    void Notice(const ReplyNotice& notice) override;
    void Delivered() override { m_next.Delivered(); }
    void Ended(EndReason reason) override;
    void LineGone() override { m_next.LineGone(); }

private:
    void Keep(EndReason reason);

    UpdateEvents& m_next;
    RecordKeeper* m_keeper = nullptr;
    bool m_station = false;
    std::function<void(const std::string&)> m_lost;
    std::string m_problem;
    UpdateRecord m_record;
    std::chrono::steady_clock::time_point m_answeredAt;
    bool m_answered = false;
    ErrorLineCap m_lines;
};
