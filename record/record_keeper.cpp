#include "record_keeper.h"

#include "console.h"
#include "odbc_store.h"
#include "record_place.h"

Result<std::unique_ptr<RecordKeeper>> RecordKeeper::Open(RecordSettings settings, RecordSender::Changed changed) {
    using Opened = Result<std::unique_ptr<RecordKeeper>>;
    if (settings.makeFolder) {
        if (const Status folder = MakeLogFolder(settings.log); !folder) return Opened::Failure(folder.Reason());
    }
    const auto log = OpenAppendLog(settings.log);
    if (!log) return Opened::Failure("cannot write the log " + settings.log + ": " + log.Reason());
    std::unique_ptr<RecordKeeper> keeper(new RecordKeeper(std::move(settings), *log));
    keeper->StartSender(std::move(changed));
    return keeper;
}

Result<std::unique_ptr<RecordKeeper>> RecordKeeper::OpenToDeliver(RecordSettings settings,
                                                                  RecordSender::Changed changed) {
    std::unique_ptr<RecordKeeper> keeper(new RecordKeeper(std::move(settings), -1));
    keeper->m_open = false;
    keeper->StartSender(std::move(changed));
    return keeper;
}

void RecordKeeper::StartSender(RecordSender::Changed changed) {
    if (m_settings.database.empty()) return;
    m_sender = std::make_unique<RecordSender>(m_settings.log, std::make_unique<OdbcStore>(m_settings.database),
                                              std::move(changed));
}

RecordKeeper::~RecordKeeper() { Close(); }

Result<UpdateRecord> RecordKeeper::Keep(const DeviceAttempt& attempt, RecordSubject subject) {
    subject.station = m_settings.station;
    subject.program = m_settings.program;
    UpdateRecord record = RecordOf(attempt, subject);
    if (const Status kept = Keep(record); !kept) return Result<UpdateRecord>::Failure(kept.Reason());
    return record;
}

Status RecordKeeper::Keep(const UpdateRecord& record) {
    if (!m_open) return Failed("the log is closed");
    const Status kept = AppendWhole(m_log, RecordJson(record));
    if (m_sender) m_sender->Wake();
    return kept;
}

std::optional<SenderState> RecordKeeper::Delivery() const {
    if (!m_sender) return std::nullopt;
    return m_sender->State();
}

bool RecordKeeper::Close(std::chrono::milliseconds grace) {
    bool stopped = true;
    if (m_sender) stopped = m_sender->Stop(grace);
    if (m_open) CloseLog(m_log);
    m_open = false;
    return stopped;
}
