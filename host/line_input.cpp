#include "line_input.h"

#include <utility>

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
