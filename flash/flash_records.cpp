// brivane-flash's records: the log opened from the options, each device's
// record kept, the database's delivery told, and --deliver on its own.

#include "build_info.h"
#include "connection_text.h"
#include "flash_run.h"
#include "open_records.h"
#include "record_place.h"
#include "record_subject.h"
#include "text.h"

// Nothing may be left stranded in a log no later run reads: the command that sends it is named.
void FlashRun::TellRecordsWaiting() const {
    const auto delivery = m_keeper ? m_keeper->Delivery() : std::nullopt;
    if (!delivery || delivery->waiting == 0) return;
    m_output->Put(stderr, "brivane-flash: " + std::to_string(delivery->waiting) + " record(s) wait in " +
                              Printable(m_options.logFile) + " for the database; brivane-flash --deliver --log " +
                              Printable(m_options.logFile) + " sends them\n");
}

int FlashRun::Deliver() {
    HoldSignals(StopSignals());
    std::optional<SenderState> last;
    const RecordOptions options{m_options.logFile, m_options.database, m_stationName};
    auto opened = OpenDelivery(options, "brivane-flash " + BuildVersion(), [this, &last](const SenderState& state) {
        m_loop.Post([this, &last, state] {
            last = state;
            // Delivered whole, or the database cannot take them now; records
            // held for the table's owner wait while the others go in.
            if ((state.reached && state.waiting == state.held) ||
                (!state.problem.empty() && (state.held == 0 || !state.reached)))
                m_loop.Quit();
        });
    });
    if (!opened) return Refuse(opened.Reason());
    m_keeper = std::move(*opened);
    const std::string log = Printable(m_keeper->Settings().log);
    if (!m_keeper->Delivery()) {
        m_keeper->Close();
        return Refuse("--deliver needs a database: --db CONNECTION, or BRIVANE_DB in the environment");
    }
    m_loop.WatchSignals(StopSignals(), [this](int signal) {
        if (m_stoppedBy == 0) m_stoppedBy = signal;
        m_loop.Quit();
    });
    m_loop.Run();
    m_abandoned = !m_keeper->Close(std::chrono::milliseconds(500));
    const SenderState state = m_keeper->Delivery().value_or(last.value_or(SenderState{}));
    if (m_stoppedBy != 0) return SignalCode(m_stoppedBy);
    // Only the sender's own last count of the log, made as it stopped, says so:
    // one still in a call has not made it.
    if (!m_abandoned && state.problem.empty() && state.waiting == 0) {
        WriteText(stdout, "brivane-flash: every record of " + log + " is in the database\n");
        return Code(Exit::Success);
    }
    WriteText(stderr, "brivane-flash: the database (" + MaskPassword(Printable(m_keeper->Settings().database)) +
                          ") cannot take records: " + (state.problem.empty() ? "it stopped answering" : state.problem) +
                          "; " + std::to_string(state.waiting) + " record(s) wait in " + log + "\n");
    return Code(Exit::RecordsWait);
}

Status FlashRun::OpenLog() {
    const RecordOptions options{m_options.logFile, m_options.database, m_stationName};
    const bool named =
        !options.log.empty() || !options.database.empty() || !DatabaseFromEnvironment().value_or("").empty();
    // Checked before anything is sent: a record that cannot be kept stops the run.
    auto opened =
        OpenRecords(options, "brivane-flash " + BuildVersion(), UnnamedRecords::UserLog,
                    [this](const SenderState& state) { m_loop.Post([this, state] { DeliveryChanged(state); }); });
    if (!opened && (named || m_options.station || m_options.once)) return Failed(opened.Reason());
    if (!opened) {
        // A single update into the user's log goes on, as the windows' do, and says its record was not kept.
        m_recordProblem = opened.Reason();
        const auto place = DefaultLogPath();
        m_options.logFile = place ? *place : std::string();
        return Done{};
    }
    m_keeper = std::move(*opened);
    if (m_keeper) m_options.logFile = m_keeper->Settings().log;
    if (m_keeper) m_options.database = m_keeper->Settings().database;
    return Done{};
}

void FlashRun::DeliveryChanged(const SenderState& state) {
    if (m_report) m_report->SetRecordsWaiting(state.waiting);
    if (m_pageState) m_pageState->SetRecordsWaiting(state.waiting);
    if (state.problem == m_deliveryProblem) return;
    const bool again = state.problem.empty();
    if (!again || !m_deliveryProblem.empty()) {
        const std::string where = MaskPassword(Printable(m_options.database));
        const std::string line =
            again ? "brivane-flash: the database answers again (" + where + "); delivering the records that wait\n"
                  : "brivane-flash: the database (" + where + ") cannot take records: " + state.problem +
                        "; they wait in " + Printable(m_options.logFile) + " and are sent when it answers\n";
        if (m_report) {
            m_report->Aside([&] { m_output->Put(stderr, line); });
        } else {
            WriteText(stderr, line);
        }
    }
    m_deliveryProblem = state.problem;
}

void FlashRun::Record(const FlashJob& job) {
    const CheckedNames names = NamesToRecord(m_release);
    const RecordSubject subject = SubjectOf(job.Port(), m_known, *m_image, m_sha256, {names.release, names.signer});
    const auto kept =
        m_keeper ? m_keeper->Keep(job.Attempt(), subject) : Result<UpdateRecord>::Failure(m_recordProblem);
    if (kept && m_unitsUpdated) m_unitsUpdated->Add(*kept);
    if (kept) {
        ++m_recordsKept;
        return;
    }
    // Said where it cannot be missed; the update's own outcome is printed all the same.
    const std::string where = m_keeper ? "written to " + Printable(m_options.logFile) : std::string("kept");
    m_report->Aside([&] {
        m_output->Put(stderr, "brivane-flash: the record could not be " + where + ": " + kept.Reason() +
                                  (m_options.station ? "; the station takes no more devices\n" : "\n"));
    });
    ++m_recordsLost;
    // A production line updates no device it cannot record; the devices in hand are finished.
    if (m_options.station) {
        for (auto& each : m_jobs) each->Retire();
    }
}
