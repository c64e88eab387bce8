#include "station_engine.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace {

constexpr std::array kTransitions = {
    std::pair{JobState::Ready, JobState::Waiting},   std::pair{JobState::Ready, JobState::Over},
    std::pair{JobState::Ready, JobState::Scan},      std::pair{JobState::Scan, JobState::Waiting},
    std::pair{JobState::Scan, JobState::Over},       std::pair{JobState::Scan, JobState::Ended},
    std::pair{JobState::Ended, JobState::Scan},      std::pair{JobState::Lost, JobState::Scan},
    std::pair{JobState::Waiting, JobState::Sending}, std::pair{JobState::Waiting, JobState::Ended},
    std::pair{JobState::Waiting, JobState::Lost},    std::pair{JobState::Waiting, JobState::Over},
    std::pair{JobState::Sending, JobState::Ended},   std::pair{JobState::Ended, JobState::Waiting},
    std::pair{JobState::Ended, JobState::Lost},      std::pair{JobState::Ended, JobState::Over},
    std::pair{JobState::Lost, JobState::Waiting},    std::pair{JobState::Lost, JobState::Over},
    std::pair{JobState::Ready, JobState::Held},      std::pair{JobState::Scan, JobState::Held},
    std::pair{JobState::Waiting, JobState::Held},    std::pair{JobState::Ended, JobState::Held},
    std::pair{JobState::Lost, JobState::Held},       std::pair{JobState::Held, JobState::Waiting},
    std::pair{JobState::Held, JobState::Scan},       std::pair{JobState::Held, JobState::Ended},
    std::pair{JobState::Held, JobState::Lost},       std::pair{JobState::Held, JobState::Over},
};

}  // namespace

bool AllowedChange(JobState from, JobState to) {
    return std::find(kTransitions.begin(), kTransitions.end(), std::pair{from, to}) != kTransitions.end();
}

StationEngine::StationEngine(const FirmwareImage& image, SessionLoop& loop, CComPort& port, UpdateLine& line,
                             StationTimerIds ids, WallClock wall)
    : m_image(image),
      m_loop(loop),
      m_port(port),
      m_wall(std::move(wall)),
      m_session(image, loop, line, *this, ids.session),
      m_keeper(port, loop, ids.reopen),
      m_next(loop, ids.next, [this] { return StartNext(); }) {}

// The session lets go of the line first, so nothing more is posted here.
StationEngine::~StationEngine() = default;

void StationEngine::Enter(JobState next) {
    // Refused in every build: a change outside the table would leave a port
    // sending with nobody to end it, or end it twice.
    if (!AllowedChange(m_state, next)) {
        assert(!"a state change outside the table");
        return;
    }
    m_state = next;
}

CComPort::OpenResult StationEngine::Open(const std::string& name) {
    m_portName = name;
    m_ownLine = false;
    CComPort::OpenResult result = m_keeper.Open(name);
    m_portOpen = result.Opened();
    return result;
}

void StationEngine::UseOwnLine(const std::string& name) {
    m_keeper.Close();
    m_portName = name;
    m_ownLine = true;
    m_portOpen = true;
}

void StationEngine::Close() {
    m_keeper.Close();
    m_portOpen = false;
}

void StationEngine::Begin() {
    m_attempt.Begin(NextNumber(), m_loop.Now(), m_wall());
    m_attempt.SetUnit(m_unit);
}

void StationEngine::Arm(std::string unit) {
    if (m_state != JobState::Scan) return;
    m_unit = std::move(unit);
    // The attempt's times begin with its unit, not with the wait for a scan.
    Begin();
    WaitForDevice();
}

void StationEngine::Start() {
    if (Running() || Over()) return;
    // A window's Start takes devices again after its Stop.
    m_noMore = false;
    Begin();
    WaitForDevice();
}

void StationEngine::FailToOpen(std::string error) {
    Begin();
    m_attempt.SetPortError(std::move(error));
    EndAttempt(UpdateOutcome::PortFailed);
}

void StationEngine::SetGate(const GateVerdict& verdict) {
    const bool changed = !(verdict == m_gate);
    m_gate = verdict;
    if (Over()) return;
    if (!m_gate.Open()) {
        const bool idle = m_state == JobState::Waiting || m_state == JobState::Scan;
        if (idle || (m_state == JobState::Held && changed)) Hold();
    } else if (m_state == JobState::Held) {
        Release();
    }
}

void StationEngine::Hold() {
    if (m_state == JobState::Waiting && Running()) {
        // Nothing has answered: the requests stop without an outcome, and
        // the view, which has no outcome to show, does not hear of it.
        UpdateEvents* view = std::exchange(m_view, nullptr);
        m_session.Stop();
        m_view = view;
    }
    if (m_state != JobState::Held) Enter(JobState::Held);
    Tell([this](StationObserver& o) { o.Held(*this); });
}

void StationEngine::Release() {
    if (m_noMore) return;
    if (m_lineGone) {
        LosePort();
        return;
    }
    // The wait is timed from here, not from when it was held.
    Begin();
    WaitForDevice();
}

void StationEngine::WaitForDevice() {
    if (!m_gate.Open()) {
        Hold();
        return;
    }
    if (m_scan && !m_unit) {
        Enter(JobState::Scan);
        Tell([this](StationObserver& o) { o.WantsUnit(*this); });
        return;
    }
    Enter(JobState::Waiting);
    Tell([this](StationObserver& o) { o.Waiting(*this); });
    m_session.Start();
}

void StationEngine::Stop(UpdateOutcome outcome, int signal) {
    if (Over()) return;
    m_noMore = true;
    m_next.Cancel();
    // A window that waits for a serial or the gate waits for the next Start instead.
    if ((m_state == JobState::Scan || m_state == JobState::Held) && m_windowed) {
        Enter(JobState::Ended);
        return;
    }
    const bool inHand = m_state == JobState::Sending || m_state == JobState::Waiting;
    // Waiting in a station or a window, no device has come to tell of.
    if (m_state == JobState::Waiting && (m_station || m_windowed)) {
        if (Running()) m_session.Stop();
        if (m_windowed) {
            Enter(JobState::Ended);
        } else {
            TakeNoMore();
        }
        return;
    }
    if (inHand && !m_attempt.Ended()) {
        // Sends nothing; the attempt ends with the outcome named here before
        // the view hears of the stop, so that it counts the device.
        m_stopWith = outcome;
        m_attempt.SetSignal(signal);
        if (Running()) m_session.Stop();
        m_stopWith.reset();
        EndAttempt(outcome);
    } else if (m_windowed && Running()) {
        m_session.Stop();
    }
    if (!m_windowed) TakeNoMore();
}

void StationEngine::Retire() {
    if (Over()) return;
    m_noMore = true;
    if (m_state != JobState::Sending) TakeNoMore();
}

void StationEngine::FinishDelivered() {
    if (m_session.Controller().Phase() == UpdatePhase::Delivered) m_session.Finish();
}

void StationEngine::TakeNoMore() {
    if (Over()) return;
    m_next.Cancel();
    m_keeper.Close();
    m_portOpen = false;
    // An ended update has nothing to stop (a delivered one is left as it is).
    if (!m_attempt.Ended() && Running()) m_session.Stop();
    Enter(JobState::Over);
    Tell([this](StationObserver& o) { o.Over(*this); });
}

bool StationEngine::StartNext() {
    if (m_state != JobState::Ended) return true;
    // A window's port that went away is waited for while it is looked for.
    if (m_windowed && !m_portOpen) return false;
    BeginNextDevice();
    return true;
}

void StationEngine::BeginNextDevice() {
    // The last device's update is closed first (a delivered one waits for that).
    if (Running()) m_session.Finish();
    // Line noise was no device: the same one is waited for.
    if (!m_attempt.Noise()) m_lastOutcome = m_attempt.Outcome();
    Begin();
    // A line that went away under the last device is opened afresh.
    if (m_lineGone) {
        LosePort();
        return;
    }
    WaitForDevice();
}

void StationEngine::LosePort() {
    m_lineGone = false;
    if (Running()) m_session.Stop();
    m_attempt.SetPortError("the port is gone: " + m_portName);
    Enter(JobState::Lost);
    Tell([this](StationObserver& o) { o.PortLost(*this); });
    if (!m_reopens) {
        TakeNoMore();
        return;
    }
    m_keeper.Lose([this](const CComPort::OpenResult& result) { PortBack(result); });
}

void StationEngine::PortBack(const CComPort::OpenResult& result) {
    m_portOpen = result.Opened();
    Tell([this, &result](StationObserver& o) { o.PortTried(*this, result); });
    if (m_portOpen && m_state == JobState::Lost) WaitForDevice();
}

void StationEngine::EndAttempt(UpdateOutcome outcome) {
    if (m_attempt.Ended()) return;
    const auto more = m_attempt.End(outcome, m_station, m_loop.Now(), m_wall());
    // What was sent leaves before the port closes.
    m_session.FlushLine();
    if (!m_ownLine && !m_station && !m_windowed) Close();
    if (more) Tell([this, &more](StationObserver& o) { o.BlockError(*this, *more); });
    if (m_state != JobState::Ready) Enter(JobState::Ended);
    if (!m_attempt.Noise()) m_tally.Ended(outcome, m_attempt.BlocksAccepted());
    // Line noise was no unit: the one scanned is still waited for.
    if (m_scan && !m_attempt.Noise()) m_unit.reset();
    Tell([this](StationObserver& o) { o.AttemptEnded(*this, m_attempt); });
    AfterAttempt();
}

void StationEngine::AfterAttempt() {
    if (Over()) return;  // an observer retired the station
    if (m_station && m_attempt.Answered() && !m_noMore) {
        // A window's delivered update ends with its banner, and only then
        // does the next device come.
        if (!(m_windowed && m_attempt.Outcome() == UpdateOutcome::Success)) m_next.Schedule();
    } else if (!m_windowed) {
        TakeNoMore();
    }
}

void StationEngine::Waiting(int blockCount) {
    if (m_view) m_view->Waiting(blockCount);
}

void StationEngine::WaitingTick() {
    if (m_view) m_view->WaitingTick();
}

void StationEngine::DeviceReady(int blockCount) {
    m_attempt.Answer(m_loop.Now());
    Enter(JobState::Sending);
    Tell([this](StationObserver& o) { o.Started(*this); });
    if (m_view) m_view->DeviceReady(blockCount);
}

void StationEngine::BlockAccepted(int accepted, int blockCount) {
    m_attempt.Accept(accepted);
    Tell([this](StationObserver& o) { o.Progress(*this); });
    if (m_view) m_view->BlockAccepted(accepted, blockCount);
}

void StationEngine::BlockResent(int block) {
    m_attempt.Resend();
    if (m_view) m_view->BlockResent(block);
}

void StationEngine::Notice(const ReplyNotice& notice) {
    // A reply that arrives after the outcome is no part of this update; in a
    // station it is drained before the next device.
    if (m_attempt.Ended() || notice.kind == ReplyNotice::Kind::Unsolicited) m_next.Heard();
    if (const auto line = m_attempt.Line(notice, m_station))
        Tell([this, &line](StationObserver& o) { o.BlockError(*this, *line); });
    if (m_view) m_view->Notice(notice);
}

void StationEngine::Delivered() {
    EndAttempt(UpdateOutcome::Success);
    if (m_view) m_view->Delivered();
}

void StationEngine::Ended(EndReason reason) {
    const bool inHand = m_state == JobState::Waiting || m_state == JobState::Sending;
    if (reason == EndReason::Stopped) {
        if (m_stopWith && inHand) EndAttempt(*m_stopWith);
    } else if (inHand) {
        EndAttempt(OutcomeOf(reason));
    } else if (reason == EndReason::Completed && m_windowed && m_station && !m_noMore) {
        m_next.Schedule();  // the banner has run its course
    }
    if (m_view) m_view->Ended(reason);
}

void StationEngine::LineGone() {
    if (m_windowed) {
        // The update carries on: its requests reach the port once it is back.
        m_portOpen = false;
        Tell([this](StationObserver& o) { o.PortLost(*this); });
        m_keeper.Lose([this](const CComPort::OpenResult& result) { PortBack(result); });
    } else {
        m_lineGone = true;
        // Waiting, requests would go into nothing for ever. A transfer under
        // way ends by the reply time-out, as it always has.
        if (m_state == JobState::Waiting) {
            if (m_station) {
                LosePort();
            } else {
                m_attempt.SetPortError("the port is gone: " + m_portName);
                Stop(UpdateOutcome::PortGone);
            }
        }
    }
    if (m_view) m_view->LineGone();
}
