#pragma once
// What a program prints, written by a thread of its own, so that an output
// nobody reads (a stalled tee, a paused pager) never holds the thread that
// prints: the texts wait in order, bounded in bytes, and what does not fit is
// dropped and counted, and said once output flows again or at the end.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console.h"

class OutputQueue {
public:
    // How a text reaches its stream; false when it could not (its reader has gone).
    using Writer = std::function<bool(std::FILE* stream, const std::string& text)>;
    // program: who says what was dropped ("brivane-flash").
    OutputQueue(std::string program, std::size_t bound, Writer write = WriteText);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queued after everything before it, whatever its stream, so that stdout
    // and stderr keep their order. Dropped whole when bound bytes wait already.
    // False once the stream's reader has gone: nothing more is written to it.
    bool Put(std::FILE* stream, std::string text);
    // Waits at most grace for what is queued. True when all was written; false
    // when a write still hangs: what waited for that stream is counted as
    // dropped, the rest is written by a thread of its own (as long again),
    // and the stream stays held, so nothing more may go through it.
    bool Close(std::chrono::milliseconds grace);

    // "brivane-flash: 3 lines of output dropped; the output was not read in time\n"
    static std::string DroppedText(const std::string& program, std::size_t lines);

private:
    struct Shared;
    // The writer's own: a write that hangs past Close keeps it alive.
    std::shared_ptr<Shared> m_shared;
    std::thread m_writer;
    bool m_closed = false;
};
