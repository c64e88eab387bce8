#include "line_feed.h"

#include "line_json.h"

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

TimePoint StartOfUtcDay(TimePoint now) {
    using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
    return std::chrono::floor<Days>(now);
}

LineFeed::LineFeed(Reader reader, std::optional<TimePoint> since, LineSettings settings, std::function<TimePoint()> now)
    : m_reader(std::move(reader)), m_since(since), m_settings(settings), m_now(std::move(now)) {}

LineFeed::~LineFeed() { Close(); }

void LineFeed::Start(std::chrono::milliseconds every) {
    Refresh();
    m_thread = std::thread([this, every] {
        std::unique_lock lock(m_mutex);
        while (!m_closed) {
            if (m_changed.wait_for(lock, every, [this] { return m_closed; })) break;
            lock.unlock();
            Refresh();
            lock.lock();
        }
    });
}

void LineFeed::Refresh() {
    const TimePoint now = m_now();
    const TimePoint since = m_since.value_or(StartOfUtcDay(now));
    // Read without the lock: a database may take its time-out, clients keep the last view meanwhile.
    Result<LineFigures> figures = m_reader(since);
    std::lock_guard lock(m_mutex);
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
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}
