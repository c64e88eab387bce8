#pragma once
// Records from JSON Lines logs: read line by line with a bound on each line,
// so neither a large log nor one endless line takes memory beyond that bound.
// A line that is not a record is counted and skipped, never fatal.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_source.h"
#include "result.h"

// A record is a few hundred bytes; a line far longer is no record.
constexpr std::size_t kMaxLogLine = 1024 * 1024;

// Lines that were no record: all counted, the first few named, so that a
// log of garbage cannot flood the terminal.
class MalformedLines {
public:
    static constexpr std::size_t kNamed = 10;

    void Add(const std::string& file, std::uint64_t line, const std::string& reason);
    // A row of the database that is no record: "the database, row N: reason".
    void AddRow(std::uint64_t row, const std::string& reason);
    std::uint64_t Count() const { return m_count; }
    // "FILE:LINE: reason", at most kNamed of them.
    const std::vector<std::string>& Named() const { return m_named; }

private:
    std::uint64_t m_count = 0;
    std::vector<std::string> m_named;
};

// Splits bytes into lines as they arrive. A line longer than the limit is
// handed on as too long, without its bytes, which are never kept.
class LineSplitter {
public:
    using TakeLine = std::function<void(std::string_view line, std::uint64_t number, bool tooLong)>;

    explicit LineSplitter(TakeLine take, std::size_t limit = kMaxLogLine);
    void Feed(const char* bytes, std::size_t count);
    // The last line, when the bytes did not end with a line end.
    void Finish();
    // The bytes of the line not yet ended, when it is kept (not too long).
    std::optional<std::string_view> Unended() const;
    // Forgets the line not yet ended: its bytes are to be fed again.
    void Drop();

private:
    void EndLine();

    TakeLine m_take;
    std::size_t m_limit;
    std::string m_line;
    bool m_tooLong = false;
    bool m_started = false;  // bytes of a line not yet ended
    std::uint64_t m_number = 0;
};

// The logs named: a file as it is, a folder as its *.jsonl files (not those of
// its subfolders) in name order. A name that does not exist, or a folder with
// no log in it, is refused.
Result<std::vector<std::string>> LogFiles(const std::vector<std::string>& names);

// What a log's lines become: records for the sink, or malformed lines; both
// must outlive it.
LineSplitter RecordLines(const std::string& name, const RecordSink& sink, MalformedLines& malformed);

// Every record in one log's text, handed to sink; `name` names the log in
// what malformed lines says.
void ReadLogText(std::string_view text, const std::string& name, const RecordSink& sink, MalformedLines& malformed);

// Every record in the log files, in order. A file that cannot be read is
// refused with its name and the reason.
Status ReadLogs(const std::vector<std::string>& paths, const RecordSink& sink, MalformedLines& malformed);
