#pragma once
// Whether a station told to write only approved releases may start a new
// device: the stage its image has in the line's database, read now and then,
// and how old that reading may grow while the database cannot be reached.
// Pure logic on the wall clock it is given, once for every front end.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

enum class ReleaseStage { Testing, Approved, Withdrawn, Unlisted };

// "testing", "approved", "withdrawn"; "unlisted" for an image without a row.
std::string StageName(ReleaseStage stage);
std::optional<ReleaseStage> StageFromName(std::string_view name);

// A stage as it was read, and when.
struct ReleaseRule {
    ReleaseStage stage = ReleaseStage::Unlisted;
    std::chrono::system_clock::time_point readAt;
    bool operator==(const ReleaseRule&) const = default;
};

struct GatePolicy {
    bool pilot = false;  // testing releases are written too
    std::chrono::hours maxAge{8};
};

// What the gate says now; every front end words it itself.
struct GateVerdict {
    enum class Kind {
        Open,
        Stage,       // the stage read does not allow the image
        RuleTooOld,  // offline, and the rule kept is older than the policy allows
        NeverRead,   // offline, and no rule was ever read
        Unread,      // the first reading has not come back yet
    };
    Kind kind = Kind::Open;
    ReleaseStage stage = ReleaseStage::Unlisted;  // of the rule in force, if any
    std::chrono::hours maxAge{8};
    bool Open() const { return kind == Kind::Open; }
    // Whether a stage was read at all (Stage, RuleTooOld; Open too).
    bool HasStage() const { return kind != Kind::NeverRead && kind != Kind::Unread; }
    bool operator==(const GateVerdict&) const = default;
};

// Why no new device starts, in English: brivane-flash's terminal and events.
std::string GateReason(const GateVerdict& verdict);
// In a few words, for a row of a table: "release withdrawn", "rule never read".
std::string GateShort(const GateVerdict& verdict);
// The same in Russian (UTF-8): the windows and the station page.
std::string GateReasonRu(const GateVerdict& verdict);

class ReleaseGate {
public:
    using Time = std::chrono::system_clock::time_point;
    // kept: the rule last read by an earlier run, if any.
    explicit ReleaseGate(GatePolicy policy, std::optional<ReleaseRule> kept = std::nullopt)
        : m_policy(policy), m_rule(kept) {}

    // The database answered with the image's stage.
    void Read(ReleaseStage stage, Time now) {
        m_rule = ReleaseRule{stage, now};
        m_offline = false;
        m_asked = true;
    }
    // It could not be asked: the rule last read goes on within its age.
    void Unreachable() {
        m_offline = true;
        m_asked = true;
    }

    GateVerdict Verdict(Time now) const;
    const std::optional<ReleaseRule>& Rule() const { return m_rule; }
    bool Offline() const { return m_offline; }

private:
    GatePolicy m_policy;
    std::optional<ReleaseRule> m_rule;
    bool m_offline = false;
    bool m_asked = false;  // the database has answered, or failed to, once
};
