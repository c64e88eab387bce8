#include "line_feed.h"

#include <sstream>

#include "line_json.h"
#include "local_time.h"

class LineFeed::Stream final : public EventStream {
public:
    explicit Stream(LineFeed& feed) : m_feed(feed) {}

    std::string Next(std::chrono::milliseconds idle, const std::function<bool()>& gone) override {
        std::unique_lock lock(m_feed.m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + idle;
        // Asked every second whether the client left, while nothing is due.
        while (!m_feed.m_closed && m_seen == m_feed.m_version) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return ": idle\n\n";
            m_feed.m_changed.wait_for(
                lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::seconds(1)));
            if (gone && m_seen == m_feed.m_version) {
                lock.unlock();
                const bool left = gone();
                lock.lock();
                if (left) return {};
            }
        }
        if (m_seen == m_feed.m_version) return {};  // closed, everything sent
        m_seen = m_feed.m_version;
        return "event: line\ndata: " + m_feed.m_json + "\n\n";
    }

private:
    LineFeed& m_feed;
    std::uint64_t m_seen = 0;
};

TimePoint StartOfLocalDay(TimePoint now) {
    if (const auto midnight = LocalMidnight(now, 0)) return *midnight;
    using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
    return std::chrono::floor<Days>(now);
}

struct LineFeed::Reading {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<LineFigures>> figures;
    bool abandoned = false;  // the feed closed: nobody waits any more
};

LineFeed::LineFeed(Reader reader, std::optional<TimePoint> since, LineSettings settings, std::function<TimePoint()> now,
                   std::chrono::milliseconds noAnswer)
    : m_reader(std::make_shared<const Reader>(std::move(reader))),
      m_noAnswer(noAnswer),
      m_since(since),
      m_settings(settings),
      m_now(std::move(now)) {
    // What /api/line says until the first reading is in.
    m_view.now = m_now();
    m_view.since = m_since.value_or(StartOfLocalDay(m_view.now));
    m_view.unreadable = "not read yet";
    m_json = LineJson(m_view);
}

LineFeed::~LineFeed() { Close(); }

void LineFeed::Start(std::chrono::milliseconds every, Told told) {
    m_thread = std::thread([this, every, told = std::move(told)] {
        std::optional<std::string> toldUnreadable;
        std::unique_lock lock(m_mutex);
        while (!m_closed) {
            lock.unlock();
            Refresh();
            lock.lock();
            if (told && m_view.unreadable != toldUnreadable && !m_closed) {
                toldUnreadable = m_view.unreadable;
                lock.unlock();
                told(toldUnreadable);
                lock.lock();
            }
            if (m_changed.wait_for(lock, every, [this] { return m_closed; })) break;
        }
    });
}

Result<LineFigures> LineFeed::Read(TimePoint since, TimePoint now) {
    const auto noAnswer = [this] {
        std::ostringstream text;
        text << "cannot read the records: no answer within " << m_noAnswer.count() / 1000.0 << " s";
        return Result<LineFigures>::Failure(text.str());
    };
    std::shared_ptr<Reading> reading;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return Result<LineFigures>::Failure("closed");
        if (m_reading) {
            // One that did not answer in time: never a second beside it.
            std::lock_guard stuck(m_reading->mutex);
            if (!m_reading->figures) return noAnswer();
        }
        reading = m_reading = std::make_shared<Reading>();
    }
    std::thread worker([reading, reader = m_reader, since, now] {
        Result<LineFigures> figures = (*reader)(since, now);
        std::lock_guard lock(reading->mutex);
        reading->figures = std::move(figures);
        reading->done.notify_all();
    });
    std::unique_lock lock(reading->mutex);
    reading->done.wait_for(lock, m_noAnswer, [&] { return reading->figures || reading->abandoned; });
    if (!reading->figures) {
        lock.unlock();
        worker.detach();  // it owns what it uses
        return noAnswer();
    }
    Result<LineFigures> figures = std::move(*reading->figures);
    lock.unlock();
    worker.join();
    std::lock_guard feed(m_mutex);
    m_reading.reset();
    return figures;
}

void LineFeed::Refresh() {
    const TimePoint now = m_now();
    const TimePoint since = m_since.value_or(StartOfLocalDay(now));
    // Read without the lock: clients keep the last view meanwhile.
    Result<LineFigures> figures = Read(since, now);
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    LineView view;
    if (figures) {
        view = ComputeLineView(std::move(*figures), since, now, m_settings, m_version ? &m_view : nullptr);
    } else {
        view = m_view;
        view.since = since;
        view.now = now;
        view.unreadable = figures.Reason();
    }
    std::string json = LineJson(view);
    m_view = std::move(view);
    if (json == m_json) return;
    m_json = std::move(json);
    ++m_version;
    m_changed.notify_all();
}

LineView LineFeed::View() const {
    std::lock_guard lock(m_mutex);
    return m_view;
}

std::string LineFeed::StateJson() {
    std::lock_guard lock(m_mutex);
    return m_json;
}

std::shared_ptr<EventStream> LineFeed::Connect() { return std::make_shared<Stream>(*this); }

void LineFeed::Close() {
    std::shared_ptr<Reading> reading;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        reading = m_reading;
    }
    m_changed.notify_all();
    if (reading) {
        std::lock_guard lock(reading->mutex);
        reading->abandoned = true;
        reading->done.notify_all();
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}
