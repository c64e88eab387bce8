#include "exit_code.h"

#include <csignal>
#include <cstdio>
#include <utility>

int ExitCode(UpdateOutcome outcome, int signal) {
    switch (outcome) {
        case UpdateOutcome::Success:
            return Code(Exit::Success);
        case UpdateOutcome::PortFailed:
        case UpdateOutcome::PortGone:
            return Code(Exit::Port);
        case UpdateOutcome::DeviceErrors:
            return Code(Exit::DeviceErrors);
        case UpdateOutcome::TimedOut:
            return Code(Exit::TimedOut);
        case UpdateOutcome::NoAnswer:
            return Code(Exit::NoAnswer);
        case UpdateOutcome::Interrupted:
            return SignalCode(signal > 0 ? signal : SIGINT);
        case UpdateOutcome::Pending:
            break;
    }
    return 1;
}

std::string ExitCodeTable() {
    const std::pair<int, const char*> rows[] = {
        {Code(Exit::Success), "every update succeeded"},
        {Code(Exit::Usage), "bad usage, or an image file that cannot be used"},
        {Code(Exit::Port),
         "a port cannot be opened, or it went away while waiting for\n"
         "       the device"},
        {Code(Exit::DeviceErrors),
         "an update ended by device errors (the fourth error, or a\n"
         "       write error)"},
        {Code(Exit::TimedOut),
         "an update ended by the reply time-out (the device fell\n"
         "       silent, or the line is gone)"},
        {Code(Exit::NoAnswer), "no answer within --wait"},
        {Code(Exit::RecordLost),
         "every update succeeded, but a record could not be written\n"
         "       to the log (--log, or the user's log)"},
        {Code(Exit::RecordsWait),
         "--deliver: records still wait, the database cannot take them;\n"
         "       --check-db: the database cannot take a record; --once:\n"
         "       the database cannot say which units were updated"},
        {SignalCode(SIGINT), "interrupted (Ctrl+C); nothing more was sent"},
    };
    std::string table;
    char row[200];
    for (const auto& [code, text] : rows) {
        std::snprintf(row, sizeof row, "  %-4d %s\n", code, text);
        table += row;
    }
#ifdef _WIN32
    std::snprintf(row, sizeof row, "  %-4d stopped by Ctrl+Break or by closing the console, as Ctrl+C\n",
                  SignalCode(SIGTERM));
#else
    std::snprintf(row, sizeof row, "  %-4d stopped by SIGTERM, %d by SIGHUP, as Ctrl+C\n", SignalCode(SIGTERM),
                  SignalCode(SIGHUP));
#endif
    return table + row;
}
