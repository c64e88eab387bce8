/*
 * Judges whether a new device may start from the release stage last read, then words that
 * judgement for terminals, tables and Russian screens. Read and Unreachable in the header leave
 * behind the rule, the offline mark and the asked mark; Verdict weighs them against the policy
 * without changing them. The three wording functions take only the verdict, so they need neither
 * the gate nor the clock, and an open verdict gives them an empty string.
 */
#include "release_gate.h"

#include <array>
#include <utility>

namespace {

// Serves both directions, so changing a text here also changes what StageFromName accepts.
constexpr std::array kStages = {
    std::pair{ReleaseStage::Testing, "testing"},
    std::pair{ReleaseStage::Approved, "approved"},
    std::pair{ReleaseStage::Withdrawn, "withdrawn"},
    std::pair{ReleaseStage::Unlisted, "unlisted"},
};

}  // namespace

std::string StageName(ReleaseStage stage) {
    for (const auto& [each, name] : kStages) {
        if (each == stage) return name;
    }
    // Reached only by a value outside the table, which is thus named like a stage that opens
    // nothing.
    return "unlisted";
}

// The match is exact, case included: "approved" gives Approved, "Approved" gives nullopt. An
// unknown name stays distinct from "unlisted", which is a stage of its own.
std::optional<ReleaseStage> StageFromName(std::string_view name) {
    for (const auto& [each, text] : kStages) {
        if (name == text) return each;
    }
    return std::nullopt;
}

GateVerdict ReleaseGate::Verdict(Time now) const {
    GateVerdict verdict;
    verdict.maxAge = m_policy.maxAge;
    // Not even a rule kept opens the gate before the database had its say.
    if (!m_asked) {
        verdict.kind = GateVerdict::Kind::Unread;
        return verdict;
    }
    // Read sets a rule along with m_asked, so asked without a rule means that only Unreachable has
    // been called.
    if (!m_rule) {
        verdict.kind = GateVerdict::Kind::NeverRead;
        return verdict;
    }
    // Filled in before the age test, because the texts for RuleTooOld name the stage too.
    verdict.stage = m_rule->stage;
    // A clock set back makes no rule younger than when it was read.
    if (m_offline && (now - m_rule->readAt > m_policy.maxAge || now < m_rule->readAt - m_policy.maxAge)) {
        // Age counts only while offline, and both limits are strict. With 8 h and a rule read at
        // 12:00, 20:00 still passes and 20:01 does not; a clock set back to 03:59 fails as well.
        verdict.kind = GateVerdict::Kind::RuleTooOld;
        return verdict;
    }
    const bool allowed =
        m_rule->stage == ReleaseStage::Approved || (m_policy.pilot && m_rule->stage == ReleaseStage::Testing);
    // Otherwise kind keeps its default, Open.
    if (!allowed) verdict.kind = GateVerdict::Kind::Stage;
    return verdict;
}

std::string GateReason(const GateVerdict& verdict) {
    const std::string hours = std::to_string(verdict.maxAge.count()) + " h";
    switch (verdict.kind) {
        case GateVerdict::Kind::Open:
            break;
        case GateVerdict::Kind::Stage:
            if (verdict.stage == ReleaseStage::Unlisted)
                return "the image's release has no stage in the line's database (brivane_releases); "
                       "no new device starts (--approved-only)";
            if (verdict.stage == ReleaseStage::Testing)
                return "the image's release is in testing at the line's database; no new device starts "
                       "(--approved-only without --pilot)";
            return "the image's release is " + StageName(verdict.stage) +
                   " at the line's database; no new device starts (--approved-only)";
        case GateVerdict::Kind::RuleTooOld:
            return "the line's database cannot be reached and the rule last read (" + StageName(verdict.stage) +
                   ") is older than --rule-max-age " + hours + "; no new device starts";
        case GateVerdict::Kind::NeverRead:
            return "the line's database cannot be reached and the image's release stage was never read; "
                   "no new device starts (--approved-only)";
        case GateVerdict::Kind::Unread:
            return "the image's release stage is being read from the line's database";
    }
    // Open breaks out to here: empty means there is nothing to explain.
    return {};
}

std::string GateShort(const GateVerdict& verdict) {
    switch (verdict.kind) {
        case GateVerdict::Kind::Open:
            break;
        case GateVerdict::Kind::Stage:
            return "release " + StageName(verdict.stage);
        case GateVerdict::Kind::RuleTooOld:
            return "rule too old, offline";
        case GateVerdict::Kind::NeverRead:
            return "rule never read, offline";
        case GateVerdict::Kind::Unread:
            return "reading the rule";
    }
    return {};
}

std::string GateReasonRu(const GateVerdict& verdict) {
    const std::string stop = ": новые приборы не прошиваются";
    switch (verdict.kind) {
        case GateVerdict::Kind::Open:
            break;
        case GateVerdict::Kind::Stage:
            if (verdict.stage == ReleaseStage::Unlisted) return "Выпуска нет в базе линии" + stop;
            if (verdict.stage == ReleaseStage::Testing) return "Выпуск на испытании (testing)" + stop;
            // The wording is fixed to withdrawn, which holds because Verdict never pairs
            // Kind::Stage with Approved.
            return "Выпуск отозван (" + StageName(verdict.stage) + ")" + stop;
        case GateVerdict::Kind::RuleTooOld:
            return "Нет связи с базой линии, правило (" + StageName(verdict.stage) + ") старше " +
                   std::to_string(verdict.maxAge.count()) + " ч" + stop;
        case GateVerdict::Kind::NeverRead:
            return "Нет связи с базой линии, стадия выпуска не прочитана" + stop;
        case GateVerdict::Kind::Unread:
            return "Чтение стадии выпуска из базы линии";
    }
    return {};
}
