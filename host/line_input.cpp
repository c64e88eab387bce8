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

bool LineEditor::Feed(const char* bytes, std::size_t count, LineCutter& cutter) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x04 && m_typed.empty() && m_escape == 0) return false;
        Key(c, cutter);
    }
    return true;
}

void LineEditor::Key(unsigned char c, LineCutter& cutter) {
    // ESC [ ... final, ESC O x: arrows and function keys edit nothing here.
    if (m_escape == 1) {
        m_escape = c == '[' || c == 'O' ? 2 : 0;
        return;
    }
    if (m_escape == 2) {
        if (c >= 0x40 && c <= 0x7E) m_escape = 0;
        return;
    }
    if (c == 0x1B) {
        m_escape = 1;
    } else if (c == '\r' || c == '\n') {
        m_typed.push_back('\n');
        cutter.Feed(m_typed.data(), m_typed.size());
        m_typed.clear();
    } else if (c == 0x7F || c == 0x08) {
        // One character back: its continuation bytes, then its lead byte.
        while (!m_typed.empty() && (static_cast<unsigned char>(m_typed.back()) & 0xC0) == 0x80) m_typed.pop_back();
        if (!m_typed.empty()) m_typed.pop_back();
    } else if (c == 0x15) {
        m_typed.clear();
    } else if (c >= 0x20 && m_typed.size() < StdinLines::kMaxLine) {
        m_typed.push_back(static_cast<char>(c));
    }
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
