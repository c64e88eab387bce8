#include "line_input.h"

#include <utility>

#include "line_reader.h"

namespace {

std::string WithoutCr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

std::optional<std::string> LineCutter::Next() {
    for (;;) {
        const auto end = m_pending.find('\n');
        if (m_dropping) {
            if (end == std::string::npos) {
                m_pending.clear();
                return std::nullopt;
            }
            m_pending.erase(0, end + 1);
            m_dropping = false;
            continue;
        }
        if (end == std::string::npos && m_pending.size() <= StdinLines::kMaxLine) return std::nullopt;
        if (end == std::string::npos || end > StdinLines::kMaxLine) {
            std::string cut = m_pending.substr(0, StdinLines::kMaxLine);
            m_pending.erase(0, StdinLines::kMaxLine);
            m_dropping = true;
            return cut;
        }
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return WithoutCr(std::move(line));
    }
}

std::optional<std::string> LineCutter::Rest() {
    if (m_dropping || m_pending.empty()) return std::nullopt;
    return WithoutCr(std::exchange(m_pending, std::string()));
}

bool LineReader::WaitForAsk() {
    std::unique_lock lock(m_mutex);
    m_asked.wait(lock, [this] { return m_wanted > 0 || m_stopping; });
    if (m_stopping) return false;
    --m_wanted;
    return true;
}

bool LineReader::Stopping() {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

void LineReader::Run(const std::function<bool(LineCutter&)>& fill) {
    LineCutter cutter;
    while (WaitForAsk()) {
        std::optional<std::string> line;
        bool ended = false;
        while (!(line = cutter.Next()) && !ended) ended = !fill(cutter);
        if (!line && ended) line = cutter.Rest();
        if (Stopping()) return;
        m_take(line);
        if (!line) return;
    }
}

void LineReader::Ask() {
    {
        std::lock_guard lock(m_mutex);
        ++m_wanted;
    }
    m_asked.notify_all();
}

void LineReader::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_asked.notify_all();
}
