/*
 * Turns JSON Lines logs into records. LogFiles expands names to paths; ReadLogs and ReadLogText
 * feed the bytes to a LineSplitter, whose callback, made by RecordLines, parses a line and hands
 * it to the sink or to MalformedLines. A line may arrive over several Feed calls, so its state
 * lives in the splitter, and Finish must follow the last bytes or an unended last line is lost.
 */
#include "log_source.h"

#include <algorithm>
#include <filesystem>

#include "console.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

// A reason is said on one line, and a long one (an unknown outcome's text) is cut.
constexpr std::size_t kMaxReason = 200;

// By way of u8string, since a plain std::string would be taken in the system's code page on
// Windows.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// nlohmann-json's reasons start with their own tag ("[json.exception.type_error.302] "), no help to a reader.
std::string Reason(const std::string& reason) {
    std::string text = reason;
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
    }
    text = Printable(text);
    if (text.size() > kMaxReason) {
        // Byte 200 may fall inside a UTF-8 character: with a three-byte one at 199 to 201 the cut
        // steps back to 199, leaving that character out whole.
        std::size_t cut = kMaxReason;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "...";
    }
    return text;
}

bool Blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

void MalformedLines::Add(const std::string& file, std::uint64_t line, const std::string& reason) {
    ++m_count;
    if (m_named.size() < kNamed) m_named.push_back(Printable(file) + ":" + std::to_string(line) + ": " + reason);
}

void MalformedLines::AddRow(std::uint64_t row, const std::string& reason) {
    ++m_count;
    if (m_named.size() < kNamed) m_named.push_back("the database, row " + std::to_string(row) + ": " + reason);
}

LineSplitter::LineSplitter(TakeLine take, std::size_t limit) : m_take(std::move(take)), m_limit(limit) {}

void LineSplitter::Feed(const char* bytes, std::size_t count) {
    const char* const end = bytes + count;
    while (bytes < end) {
        const char* newline = std::find(bytes, end, '\n');
        const auto length = static_cast<std::size_t>(newline - bytes);
        if (length > 0) m_started = true;
        // Tested before appending, so m_line never outgrows the limit; a line of exactly the limit
        // is kept. Once too long, further bytes are dropped until the newline.
        if (!m_tooLong && m_line.size() + length > m_limit) {
            m_tooLong = true;
            m_line.clear();
        }
        if (!m_tooLong) m_line.append(bytes, length);
        if (newline == end) return;
        EndLine();
        bytes = newline + 1;
    }
}

// After a newline m_started is false, so a log ending in one yields no extra empty line.
void LineSplitter::Finish() {
    if (m_started) EndLine();
}

// The view points into m_line and holds only until the next Feed, Finish or Drop.
std::optional<std::string_view> LineSplitter::Unended() const {
    if (!m_started || m_tooLong) return std::nullopt;
    return std::string_view(m_line);
}

// The number stays as it was: the line never ended, so it gets the same one when fed again.
void LineSplitter::Drop() {
    m_line.clear();
    m_started = false;
}

// Lines count from 1, blank and too long ones included, so that numbers match the file. The view
// handed on dies with the clear below.
void LineSplitter::EndLine() {
    ++m_number;
    std::string_view line = m_line;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_take(m_tooLong ? std::string_view() : line, m_number, m_tooLong);
    m_line.clear();
    m_tooLong = false;
    m_started = false;
}

Result<std::vector<std::string>> LogFiles(const std::vector<std::string>& names) {
    using Files = Result<std::vector<std::string>>;
    std::vector<std::string> files;
    for (const auto& name : names) {
        std::error_code error;
        if (!fs::is_directory(PathOf(name), error)) {
            files.push_back(name);  // anything that is not a log is refused when it is read, with the reason
            continue;
        }
        std::vector<fs::path> logs;
        for (fs::directory_iterator entry(PathOf(name), error), end; !error && entry != end; entry.increment(error)) {
            std::string extension = Utf8Of(entry->path().extension());
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // A separate error, so that an entry whose kind cannot be told is skipped without
            // ending the walk.
            std::error_code kind;
            if (extension == ".jsonl" && entry->is_regular_file(kind)) logs.push_back(entry->path());
        }
        if (error)
            return Files::Failure("cannot read the folder " + Printable(name) + ": " + Printable(error.message()));
        if (logs.empty()) return Files::Failure("the folder " + Printable(name) + " holds no log (*.jsonl)");
        // A directory is walked in no set order; sorting makes readings repeatable.
        std::sort(logs.begin(), logs.end());
        for (const auto& log : logs) files.push_back(Utf8Of(log));
    }
    return files;
}

LineSplitter RecordLines(const std::string& name, const RecordSink& sink, MalformedLines& malformed) {
    return LineSplitter(
        [sink = &sink, malformed = &malformed, name](std::string_view line, std::uint64_t number, bool tooLong) {
            if (tooLong) {
                malformed->Add(name, number, "longer than 1 MiB");
                return;
            }
            if (Blank(line)) return;
            const auto record = ParseRecord(std::string(line));
            if (!record) {
                malformed->Add(name, number, Reason(record.Reason()));
                return;
            }
            (*sink)(*record);
        });
}

void ReadLogText(std::string_view text, const std::string& name, const RecordSink& sink, MalformedLines& malformed) {
    LineSplitter lines = RecordLines(name, sink, malformed);
    lines.Feed(text.data(), text.size());
    lines.Finish();
}

Status ReadLogs(const std::vector<std::string>& paths, const RecordSink& sink, MalformedLines& malformed) {
    for (const auto& path : paths) {
        // A new splitter for each log: numbers start again at 1, and no unended line runs into the
        // next log.
        LineSplitter lines = RecordLines(path, sink, malformed);
        const Status read = ReadInPieces(path, [&](const char* bytes, std::size_t count) { lines.Feed(bytes, count); });
        if (!read) return Failed("cannot read " + Printable(path) + ": " + read.Reason());
        lines.Finish();
    }
    return Done{};
}
