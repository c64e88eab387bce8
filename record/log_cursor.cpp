#include "log_cursor.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <vector>

#include "console.h"
#include "sha256.h"
#include "text.h"
#include "update_record.h"

namespace {

std::filesystem::path FilePath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Up to `size` bytes of the file from `offset`; fewer at its end, none if it cannot be read.
std::string ReadAt(const std::string& path, std::uint64_t offset, std::size_t size) {
    std::ifstream file(FilePath(path), std::ios::binary);
    if (!file || !file.seekg(static_cast<std::streamoff>(offset))) return {};
    std::string bytes(size, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// What LOG.delivered keeps of a line that was no record: its bytes' hash,
// so that a replaced log is never taken for the one delivered.
std::string PassedLineMark(std::string_view line) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    std::string mark = "-";
    mark += Sha256Hex(std::span<const std::uint8_t>(bytes, line.size())).substr(0, 16);
    return mark;
}

// Whether the line just before offset is the one delivered last: the record
// of this id, or the passed-over line of this mark.
bool LastLineIs(const std::string& log, std::uint64_t offset, const std::string& id) {
    constexpr std::size_t kLongestLine = LogCursor::kLongestLine;
    const std::uint64_t from = offset > kLongestLine ? offset - kLongestLine : 0;
    const std::string before = ReadAt(log, from, static_cast<std::size_t>(offset - from));
    if (before.size() != offset - from || before.empty() || before.back() != '\n') return false;
    const auto start = before.find_last_of('\n', before.size() - 2);
    const std::string line = before.substr(start == std::string::npos ? 0 : start + 1);
    // A bare "-", as older releases wrote it, names no line: the log is sent again.
    if (id.rfind('-', 0) == 0) return id.size() > 1 && PassedLineMark(line) == id;
    const auto last = ParseRecord(line);
    return last && last->id == id;
}

std::string NotRegular(const std::string& path, std::filesystem::file_type type) {
    using Type = std::filesystem::file_type;
    const char* what = type == Type::symlink                            ? "a symbolic link"
                       : type == Type::fifo                             ? "a FIFO"
                       : type == Type::directory                        ? "a directory"
                       : type == Type::socket                           ? "a socket"
                       : type == Type::block || type == Type::character ? "a device"
                                                                        : "something else";
    return Printable(path) + " is " + what + ", not a regular file; delivery waits until it is one";
}

// LOG.delivered.<random>.partial: 64 random bits name one cursor's temporary file.
std::string PartialPath(const std::string& progress) {
    std::random_device source;
    std::string name = progress + ".";
    for (int word = 0; word < 2; ++word) {
        const auto bits = static_cast<std::uint32_t>(source());
        for (int shift = 28; shift >= 0; shift -= 4) name += "0123456789abcdef"[(bits >> shift) & 0xf];
    }
    return name + ".partial";
}

struct Progress {
    std::uint64_t offset = 0;
    std::string mark;  // of the line before offset
};

// Where LOG.delivered says delivery got to, or the log's start. Nothing but a
// regular file there is read (a FIFO would hold the sender for good).
Result<Progress> LoadProgress(const std::string& log, const std::string& progress) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(FilePath(progress), error);
    if (status.type() == std::filesystem::file_type::not_found) return Progress{};
    if (error || status.type() != std::filesystem::file_type::regular)
        return Result<Progress>::Failure(NotRegular(progress, status.type()));
    const auto bytes = ReadRegularFile(progress, 4096);
    if (!bytes) return Result<Progress>::Failure(Printable(progress) + ": " + bytes.Reason());
    std::istringstream text(std::string(bytes->begin(), bytes->end()));
    Progress kept;
    if (!(text >> kept.offset >> kept.mark) || kept.offset == 0) return Progress{};
    return LastLineIs(log, kept.offset, kept.mark) ? kept : Progress{};
}

}  // namespace

LogCursor::LogCursor(std::string logPath)
    : m_log(std::move(logPath)), m_progress(ProgressPath(m_log)), m_partial(PartialPath(m_progress)) {
    Load();
}

void LogCursor::Load() {
    const auto loaded = LoadProgress(m_log, m_progress);
    m_problem = loaded ? std::string() : loaded.Reason();
    m_offset = loaded ? loaded->offset : 0;
    m_lastMark = loaded ? loaded->mark : std::string();
    m_counted = m_offset;
    m_waiting = 0;
}

Status LogCursor::Usable() {
    // Once delivering, what LOG.delivered holds may be another deliverer's
    // place: taken for this one's, it would pass over what this one never sent.
    if (!m_problem.empty() && m_passed) {
        Save(m_lastMark);
    } else if (!m_problem.empty()) {
        Load();
    }
    if (!m_problem.empty()) return Failed(m_problem);
    return Done{};
}

std::string LogCursor::ProgressPath(const std::string& logPath) { return logPath + ".delivered"; }

std::string LogCursor::Ahead() const { return ReadAt(m_log, m_offset, kLongestLine); }

std::size_t LogCursor::Look() {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(FilePath(m_log), error);
    if (error || size < m_counted) {
        // Not the log that was counted: only what follows the cursor now is
        // waiting, and from its start if the line delivered last is not there.
        if (!error && m_offset > 0 && !LastLineIs(m_log, m_offset, m_lastMark)) m_offset = 0;
        m_counted = m_offset;
        m_waiting = 0;
        if (error) return m_waiting;
    }
    std::ifstream file(FilePath(m_log), std::ios::binary);
    if (m_counted >= size || !file || !file.seekg(static_cast<std::streamoff>(m_counted))) return m_waiting;
    // Up to the size seen: a log that grows meanwhile is counted on the next look.
    std::string part(static_cast<std::size_t>(std::min<std::uintmax_t>(size - m_counted, kLongestLine)), '\0');
    while (m_counted < size) {
        const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(size - m_counted, part.size()));
        file.read(part.data(), want);
        const std::streamsize got = file.gcount();
        if (got <= 0) break;
        m_waiting += static_cast<std::size_t>(std::count(part.data(), part.data() + got, '\n'));
        m_counted += static_cast<std::uint64_t>(got);
    }
    return m_waiting;
}

void LogCursor::Pass(std::string_view line, const std::string& id) {
    const std::uint64_t size = line.size();
    m_offset += size;
    if (m_offset <= m_counted) {
        // Its newline was counted.
        if (m_waiting > 0) --m_waiting;
    } else {
        // Read past what was counted: no newline before the line's own.
        m_counted = m_offset;
        m_waiting = 0;
    }
    m_passed = true;
    Save(id.empty() ? PassedLineMark(line) : id);
}

bool LogCursor::PassLongLine() {
    std::uint64_t at = m_offset + kLongestLine;
    for (std::string rest; !(rest = ReadAt(m_log, at, kLongestLine)).empty(); at += rest.size()) {
        if (const auto newline = rest.find('\n'); newline != std::string::npos) {
            // Named by its last kLongestLine bytes, as a later run finds it;
            // the whole line is never held.
            const std::uint64_t end = at + newline + 1;
            const std::string tail = ReadAt(m_log, end - kLongestLine, kLongestLine);
            m_offset = end - tail.size();
            Pass(tail, std::string());
            return true;
        }
    }
    return false;
}

void LogCursor::Save(const std::string& mark) {
    m_lastMark = mark;
    const std::string text = std::to_string(m_offset) + " " + mark + "\n";
    // Never written through a link, and not synced: after a crash an older
    // offset only sends records again, as does another deliverer's saved
    // after this one's.
    const Status saved =
        WriteFileWhole(m_progress, std::vector<std::uint8_t>(text.begin(), text.end()), false, m_partial);
    m_problem =
        saved ? std::string() : "cannot keep how far delivery got in " + Printable(m_progress) + ": " + saved.Reason();
}

// Read in bounded pieces, so that any log is counted in little memory.
std::size_t CountLogLines(const std::string& log, std::uint64_t& from) {
    std::ifstream file(std::filesystem::path(std::u8string(log.begin(), log.end())), std::ios::binary);
    if (!file || !file.seekg(static_cast<std::streamoff>(from))) return 0;
    std::size_t lines = 0;
    std::array<char, 64 * 1024> piece;
    while (file.read(piece.data(), piece.size()) || file.gcount() > 0) {
        const auto got = static_cast<std::size_t>(file.gcount());
        lines += static_cast<std::size_t>(std::count(piece.data(), piece.data() + got, '\n'));
        from += got;
    }
    return lines;
}
