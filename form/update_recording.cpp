/*
 * Listens between the update session and the next listener, building one record per update from
 * the events it passes on. Prepare names the port and image before Waiting opens the record;
 * DeviceReady, BlockAccepted, BlockResent and Notice fill it in, and Ended closes it through Keep.
 */
#include "update_recording.h"

#include "exit_code.h"
#include "notice_text.h"
#include "station_tally.h"
#include "text.h"

void UpdateRecording::Prepare(std::string port, std::string imageTitle, int blocks, std::string sha256) {
    m_record.port = std::move(port);
    m_record.imageTitle = std::move(imageTitle);
    m_record.blocks = blocks;
    m_record.sha256 = std::move(sha256);
}

void UpdateRecording::Waiting(int blockCount) {
    if (m_keeper) {
        // Begin's result replaces the whole record, so what Prepare stored is set aside first and
        // put back.
        const UpdateRecord prepared = m_record;
        m_record = m_keeper->Begin();
        m_record.port = prepared.port;
        m_record.imageTitle = prepared.imageTitle;
        m_record.blocks = prepared.blocks;
        m_record.sha256 = prepared.sha256;
    }
    m_answered = false;
    m_lines = ErrorLineCap();
    m_next.Waiting(blockCount);
}

void UpdateRecording::DeviceReady(int blockCount) {
    m_answered = true;
    m_answeredAt = std::chrono::steady_clock::now();
    m_next.DeviceReady(blockCount);
}

void UpdateRecording::BlockAccepted(int accepted, int blockCount) {
    m_record.blocksAccepted = accepted;
    m_next.BlockAccepted(accepted, blockCount);
}

void UpdateRecording::BlockResent(int block) {
    ++m_record.resends;
    m_next.BlockResent(block);
}

// Take comes last in the condition, so a notice that is filtered out uses up none of the cap.
void UpdateRecording::Notice(const ReplyNotice& notice) {
    // The lines the window lists, capped as it caps them; noise while waiting is no device's.
    if (notice.kind != ReplyNotice::Kind::Unsolicited &&
        !(m_station && EndsLineNoise(notice, m_answered, m_record.blocksAccepted)) && m_lines.Take())
        m_record.errors.push_back(ToUtf8(NoticeText(notice)));
    m_next.Notice(notice);
}

// The record is kept, or its loss told, before the next listener hears of the end.
void UpdateRecording::Ended(EndReason reason) {
    if (m_keeper || !m_problem.empty()) Keep(reason);
    m_next.Ended(reason);
}

// An early return here also skips m_lost, so a run with no device reports no problem either.
void UpdateRecording::Keep(EndReason reason) {
    const UpdateOutcome outcome = OutcomeOf(reason);
    // Nothing happened to any device: a Stop before one answered, or line noise.
    if ((reason == EndReason::Stopped && !m_answered) ||
        (m_station && LineNoise(outcome, m_answered, m_record.blocksAccepted)))
        return;
    if (m_lines.LeftOut() > 0)
        m_record.errors.push_back("... and " + std::to_string(m_lines.LeftOut()) + " more error lines");
    m_record.end = std::chrono::system_clock::now();
    m_record.outcome = outcome;
    m_record.exitCode = ExitCode(outcome, 0);
    // Answered 40 s into the wait and ended 25 s later gives 25; never answered, the time since
    // the record's start counts.
    m_record.durationSeconds =
        m_answered ? std::chrono::duration<double>(std::chrono::steady_clock::now() - m_answeredAt).count()
                   : std::chrono::duration<double>(m_record.end - m_record.start).count();
    // Without a keeper, Ended lets only a set m_problem through, which then takes the same path as
    // a failed write.
    const Status kept = m_keeper ? m_keeper->Keep(m_record) : Failed(m_problem);
    if (!kept && m_lost) m_lost(kept.Reason());
}
