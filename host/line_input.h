#pragma once
// Lines from standard input (a barcode scanner typing on the terminal, or a
// file or pipe), read on a thread of their own one at a time as they are
// asked for: what is not asked for yet waits in the pipe, not in memory.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class StdinLines {
public:
    // Each line without its line end, or nothing at the end of input (or when
    // it cannot be read); on the reader's thread. A line longer than kMaxLine
    // bytes is cut there, and the rest of it dropped.
    using Take = std::function<void(std::optional<std::string> line)>;
    static constexpr std::size_t kMaxLine = 1024;

    explicit StdinLines(Take take);
    // Stops the reader, even one blocked on a terminal nobody types on.
    ~StdinLines();
    StdinLines(const StdinLines&) = delete;
    StdinLines& operator=(const StdinLines&) = delete;

    // Reads the next line (the first one too).
    void More();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Splits bytes into lines, cut at StdinLines::kMaxLine; shared by both systems' readers.
class LineCutter {
public:
    // The next whole line from what was fed, if there is one.
    std::optional<std::string> Next();
    void Feed(const char* bytes, std::size_t count) { m_pending.append(bytes, count); }
    // The end of input: what is left, if anything, as the last line.
    std::optional<std::string> Rest();

private:
    std::string m_pending;
    bool m_dropping = false;  // the tail of a line that was cut
};
