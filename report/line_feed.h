#pragma once
// The line page's source: the figures read again every few seconds on a
// thread of its own, the view computed, and each client handed the newest
// view only (one the client has not seen, never a queue of them). A reading
// that does not return in time (a server that stopped answering, a driver
// that does not honour its own time-outs) is told as such and left to end by
// itself: no new one starts until it has, and closing never waits for it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "line_view.h"
#include "page_source.h"
#include "result.h"

class LineFeed final : public PageSource {
public:
    using Clock = std::chrono::system_clock;
    // The line's figures from `since` on, as of `now` (the view's); a failure keeps the last ones.
    using Reader = std::function<Result<LineFigures>(TimePoint since, TimePoint now)>;
    static constexpr auto kEvery = std::chrono::seconds(5);
    static constexpr auto kNoAnswer = std::chrono::seconds(12);
    // Told on the feed's thread when the figures become unreadable (why) or readable again (nothing).
    using Told = std::function<void(const std::optional<std::string>& unreadable)>;

    // since: the window's start, or today's start in UTC (moving on at midnight).
    LineFeed(
        Reader reader, std::optional<TimePoint> since, LineSettings settings,
        std::function<TimePoint()> now = [] { return Clock::now(); }, std::chrono::milliseconds noAnswer = kNoAnswer);
    ~LineFeed() override;

    // Reads the figures at once, then every `every`, on the feed's thread until Close.
    void Start(std::chrono::milliseconds every = kEvery, Told told = {});
    // One reading, the caller waiting for it (what Start's thread does each time).
    void Refresh();
    LineView View() const;

    std::string StateJson() override;
    std::shared_ptr<EventStream> Connect() override;
    void Close() override;

private:
    class Stream;
    struct Reading;

    // The reader's figures, or why not within noAnswer.
    Result<LineFigures> Read(TimePoint since, TimePoint now);

    std::shared_ptr<const Reader> m_reader;  // shared with a reading that may outlive the feed
    std::chrono::milliseconds m_noAnswer;
    std::shared_ptr<Reading> m_reading;  // the reading under way, if any
    std::optional<TimePoint> m_since;
    LineSettings m_settings;
    std::function<TimePoint()> m_now;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    LineView m_view;
    std::string m_json;
    std::uint64_t m_version = 0;
    bool m_closed = false;
    std::thread m_thread;
};

// The start of `now`'s day on the computer's own calendar (a plant's day is
// its own, not UTC's); UTC's when the system cannot say.
TimePoint StartOfLocalDay(TimePoint now);
