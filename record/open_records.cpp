#include "open_records.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "console.h"
#include "record_place.h"
#include "station_name.h"

Result<std::unique_ptr<RecordKeeper>> OpenRecords(const RecordOptions& options, const std::string& program,
                                                  UnnamedRecords unnamed, RecordSender::Changed changed) {
    using Opened = Result<std::unique_ptr<RecordKeeper>>;
    RecordSettings settings{options.log, options.database, RecordStation(options.stationName), program, false};
    if (settings.database.empty()) settings.database = DatabaseFromEnvironment().value_or("");
    if (settings.log.empty() && settings.database.empty() && unnamed == UnnamedRecords::None)
        return std::unique_ptr<RecordKeeper>();
    // The database's records go through a log: the user's own unless one is named.
    if (settings.log.empty()) {
        const auto path = DefaultLogPath();
        if (!path) return Opened::Failure(path.Reason());
        settings.log = *path;
        settings.makeFolder = true;
    }
    return RecordKeeper::Open(std::move(settings), std::move(changed));
}

Result<std::unique_ptr<RecordKeeper>> OpenDelivery(const RecordOptions& options, const std::string& program,
                                                   RecordSender::Changed changed) {
    using Opened = Result<std::unique_ptr<RecordKeeper>>;
    RecordSettings settings{options.log, options.database, RecordStation(options.stationName), program, false};
    if (settings.database.empty()) settings.database = DatabaseFromEnvironment().value_or("");
    if (settings.log.empty()) {
        const auto path = DefaultLogPath();
        if (!path) return Opened::Failure(path.Reason());
        settings.log = *path;
    }
    std::error_code error;
    const auto there =
        std::filesystem::status(std::filesystem::path(std::u8string(settings.log.begin(), settings.log.end())), error);
    if (there.type() == std::filesystem::file_type::not_found && !options.log.empty())
        return Opened::Failure("the log " + settings.log + " does not exist; nothing was delivered");
    // A log that is there is read without blocking (a FIFO would hold the
    // sender), or "every record" would be said of a log never read.
    if (there.type() != std::filesystem::file_type::not_found) {
        if (const auto log = InputFile::Open(settings.log); !log)
            return Opened::Failure("cannot read the log " + settings.log + ": " + log.Reason());
    }
    return RecordKeeper::OpenToDeliver(std::move(settings), std::move(changed));
}

std::optional<std::string> DatabaseFromEnvironment() { return EnvironmentVariable("BRIVANE_DB"); }

std::string RecordStation(const std::string& given) {
    if (!given.empty()) return given;
    const std::string name = StationName();
    return name.empty() ? std::string("unknown") : name;
}

void EndIfSenderAbandoned(bool stopped, int code) {
    if (stopped) return;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
