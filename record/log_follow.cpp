#include "log_follow.h"

#include <algorithm>
#include <array>

#include "console.h"
#include "text.h"

struct LogFollower::Log {
    Log(LogFollower& follower, const std::string& path)
        : sink([&follower, path](const UpdateRecord& record) { follower.m_events->record(path, record); }),
          lines(RecordLines(path, sink, follower.m_malformed)) {}

    RecordSink sink;
    LineSplitter lines;
    FileIdentity identity;
    std::uint64_t offset = 0;   // read up to here
    std::uint8_t lastByte = 0;  // the byte before the offset, as it was read
    bool endOpen = false;       // a record taken from a last line not yet ended
};

LogFollower::LogFollower(std::vector<std::string> names) : m_names(std::move(names)) {}

LogFollower::~LogFollower() = default;

void LogFollower::Reset() { m_logs.clear(); }

Status LogFollower::Read(const Events& events) {
    const auto files = LogFiles(m_names);
    if (!files) return Failed(files.Reason());
    m_events = &events;
    for (auto log = m_logs.begin(); log != m_logs.end();) {
        if (std::find(files->begin(), files->end(), log->first) != files->end()) {
            ++log;
            continue;
        }
        events.forget(log->first);
        log = m_logs.erase(log);
    }
    m_paths = *files;
    for (const auto& path : m_paths) {
        auto& log = m_logs[path];
        if (!log) log = std::make_unique<Log>(*this, path);
        if (const Status read = Follow(path, *log); !read) return read;
    }
    return Done{};
}

std::optional<std::uint64_t> LogFollower::GoesOn(InputFile& file, Log& log) {
    if (log.offset == 0) return 0;
    if (file.Identity() != log.identity || file.Size() < log.offset) return std::nullopt;
    // The bytes at the offset as they were left: a log written anew in place is read anew.
    std::array<std::uint8_t, 2> look{};
    const std::size_t want = log.endOpen ? 2 : 1;
    const auto got = file.ReadAt(log.offset - 1, look.data(), want);
    if (!got || *got != want) return std::nullopt;
    m_bytesRead += want;
    if (look[0] != log.lastByte || (log.endOpen && look[1] != '\n')) return std::nullopt;
    if (!log.endOpen) return log.offset;
    // The line of the record taken ends where it was taken.
    log.endOpen = false;
    log.lastByte = '\n';
    return log.offset + 1;
}

Status LogFollower::Follow(const std::string& path, Log& log) {
    const auto failed = [&path](const std::string& reason) {
        return Failed("cannot read " + Printable(path) + ": " + reason);
    };
    auto file = InputFile::Open(path, true);
    if (!file) return failed(file.Reason());
    if (file->Identity() == log.identity && file->Size() == log.offset) return Done{};  // nothing gained
    std::optional<std::uint64_t> at = GoesOn(*file, log);
    if (!at) {
        m_events->forget(path);
        auto& fresh = m_logs[path];
        fresh = std::make_unique<Log>(*this, path);
        return Follow(path, *fresh);
    }
    log.identity = file->Identity();
    std::vector<std::uint8_t> piece(kReadPieceSize);
    for (;;) {
        const auto read = file->ReadAt(*at, piece.data(), piece.size());
        if (!read) return failed(read.Reason());
        if (*read == 0) break;
        m_bytesRead += *read;
        log.lines.Feed(reinterpret_cast<const char*>(piece.data()), *read);
        *at += *read;
        log.lastByte = piece[*read - 1];
    }
    log.offset = *at;
    TakeUnended(log);
    return Done{};
}

void LogFollower::TakeUnended(Log& log) {
    const auto unended = log.lines.Unended();
    if (!unended) return;
    std::string_view text = *unended;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A whole record on a line not yet ended counts, as a reading of the whole log counts it.
    if (ParseRecord(std::string(text))) {
        log.lines.Finish();
        log.endOpen = true;
        return;
    }
    // A line cut short is read again from its start once it has ended.
    log.offset -= unended->size();
    log.lastByte = '\n';
    log.lines.Drop();
}
