#pragma once
// A station's rule on the loop's thread, once for every front end: the image's
// stage read by a watch of its own at the start and every 30 s, the rule last
// read kept beside the log and taken up by the next run, and the gate's
// verdict told whenever it changes (and looked at again as a kept rule ages).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "release_gate.h"
#include "release_watch.h"
#include "session_loop.h"

struct RuleSettings {
    std::string database;  // the ODBC connection string
    std::string sha256;    // the image's
    std::string log;       // the rule is kept beside it; none: not kept
    GatePolicy policy;
    // How the stage is read; ReadImageStage on the database unless given.
    ReleaseWatch::Read read;
    int timerId = 0;  // the aging look's, where the loop wants one
};

class StationRule final {
public:
    using Changed = std::function<void(const GateVerdict&)>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // loop outlives this; changed runs on its thread.
    StationRule(SessionLoop& loop, RuleSettings settings, Changed changed,
                WallClock wall = std::chrono::system_clock::now);
    ~StationRule();

    const GateVerdict& Verdict() const { return m_verdict; }
    // Why the database could not be read last, while it cannot.
    const std::string& Problem() const { return m_problem; }

private:
    void Heard(const StageReading& reading, std::chrono::system_clock::time_point when);
    void Judge();

    SessionLoop& m_loop;
    RuleSettings m_settings;
    Changed m_changed;
    WallClock m_wall;
    ReleaseGate m_gate;
    GateVerdict m_verdict;
    std::string m_problem;
    std::shared_ptr<StationRule*> m_alive;  // what the watch posts finds this, or nothing once it is gone
    std::unique_ptr<SessionTimer> m_age;
    std::unique_ptr<ReleaseWatch> m_watch;
};
