#pragma once
// Logs followed by their offset: each reading takes only what each log gained
// since the last, in whole lines, so that logs that do not change cost nothing.
// A log is read again from its start only when it shrank or another file took
// its name; a log gone is forgotten. The records met are those a reading of
// every log from its start would meet, in its order for what each log gained.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_source.h"

class InputFile;

class LogFollower {
public:
    struct Events {
        // What the log gave so far no longer holds: it is read again from its start, or it is gone.
        std::function<void(const std::string& path)> forget;
        std::function<void(const std::string& path, const UpdateRecord& record)> record;
    };

    // Files and folders, as LogFiles takes them, named again at each reading: a folder gains new logs.
    explicit LogFollower(std::vector<std::string> names);
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;
    ~LogFollower();

    // Takes what each log gained, log after log, refused as ReadLogs refuses.
    Status Read(const Events& events);
    // Every log is read from its start at the next reading, as if never read.
    void Reset();
    // The logs of the last reading, in LogFiles' order.
    const std::vector<std::string>& Paths() const { return m_paths; }
    std::uint64_t BytesRead() const { return m_bytesRead; }

private:
    struct Log;
    Status Follow(const std::string& path, Log& log);
    // Where reading goes on, or nothing when the log must be read from its start.
    std::optional<std::uint64_t> GoesOn(InputFile& file, Log& log);
    void TakeUnended(Log& log);

    std::vector<std::string> m_names, m_paths;
    std::map<std::string, std::unique_ptr<Log>> m_logs;
    const Events* m_events = nullptr;  // during a reading
    MalformedLines m_malformed;        // passed over, as the report does
    std::uint64_t m_bytesRead = 0;
};
