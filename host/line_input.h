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

    // The line being typed on a terminal, after each edit (on the reader's thread).
    using Typed = std::function<void(const std::string& typed)>;

    // typed given and standard input a terminal (POSIX): the terminal's own
    // echo is off while the lines are read, and the caller draws what is
    // typed; the terminal is set back as it was when the reader stops, at
    // the program's exit and on a fatal signal.
    explicit StdinLines(Take take, Typed typed = {});
    // Stops the reader, even one blocked on a terminal nobody types on.
    ~StdinLines();
    StdinLines(const StdinLines&) = delete;
    StdinLines& operator=(const StdinLines&) = delete;

    // Reads the next line (the first one too).
    void More();
    // Whether what is typed goes to Typed rather than to the terminal's echo.
    bool EchoesTyping() const;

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

// What is typed on a terminal whose own echo is off, edited as the terminal
// would: Backspace, Ctrl+U; the sequences of other keys dropped. Enter feeds
// the line to the cutter. At most StdinLines::kMaxLine bytes are kept.
class LineEditor {
public:
    // False on Ctrl+D at an empty line: the end of input.
    bool Feed(const char* bytes, std::size_t count, LineCutter& cutter);
    const std::string& Typed() const { return m_typed; }

private:
    void Key(unsigned char c, LineCutter& cutter);

    std::string m_typed;
    int m_escape = 0;  // 1 after ESC, 2 inside a key's sequence
};
