/*
 * Lets delivery go on past log lines that have to wait. Hold and Dealt push the look-ahead's end
 * forward line by line, and Released moves the cursor over the finished lines once the oldest
 * waiting one is in. This relies on entries queued in log order, the first of them starting at the
 * cursor's offset.
 */
#include "held_records.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "update_record.h"

std::string HeldRecords::Ahead(const LogCursor& cursor, const std::string& log, std::uint64_t& from) const {
    from = Any() ? m_aheadTo : cursor.Offset();
    if (!Any()) return cursor.Ahead();
    std::ifstream file(std::filesystem::path(std::u8string(log.begin(), log.end())), std::ios::binary);
    if (!file || !file.seekg(static_cast<std::streamoff>(m_aheadTo))) return {};
    std::string bytes(LogCursor::kLongestLine, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// An equal offset is not enough: a replaced log may have another record there, so the id read
// again must match too.
std::optional<UpdateRecord> HeldRecords::Oldest(const LogCursor& cursor) const {
    if (!Any() || cursor.Offset() != m_waiting.front().offset) return std::nullopt;
    const std::string part = cursor.Ahead();
    const auto end = part.find('\n');
    if (end == std::string::npos) return std::nullopt;
    auto record = ParseRecord(part.substr(0, end));
    if (!record || record->id != m_waiting.front().id) return std::nullopt;
    return std::move(*record);
}

void HeldRecords::Hold(std::uint64_t offset, std::string id, std::uint64_t end, std::string reason,
                       const SenderPauses& pauses) {
    // Asked before the push, since Any() is true after it; later holds leave the running retry
    // time alone.
    if (!Any()) Later(pauses);
    m_reason = std::move(reason);
    m_waiting.push_back({offset, std::move(id)});
    m_aheadTo = end;
}

void HeldRecords::Dealt(std::uint64_t end) {
    ++m_done;
    m_aheadTo = end;
}

void HeldRecords::Released(LogCursor& cursor) {
    m_waiting.pop_front();
    ++m_done;
    // With A held at 0, B dealt with at 100 and C held at 150, releasing A makes m_done 2 and next
    // 150: the cursor passes A and B and stops at C.
    const std::uint64_t next = Any() ? m_waiting.front().offset : m_aheadTo;
    // Every line before next was read whole once, so each piece holds one.
    while (cursor.Offset() < next && m_done > 0) {
        const std::string part = cursor.Ahead();
        std::size_t at = 0;
        for (std::size_t end; cursor.Offset() < next && (end = part.find('\n', at)) != std::string::npos;
             at = end + 1) {
            // The newline stays in the line because Pass advances the offset by the line's size.
            const std::string_view line = std::string_view(part).substr(at, end + 1 - at);
            const auto record = ParseRecord(std::string(line.substr(0, line.size() - 1)));
            cursor.Pass(line, record ? record->id : std::string());
            --m_done;
        }
        // A piece without a whole line would be read again forever.
        if (at == 0 || !cursor.Usable()) break;
    }
    if (!Any()) Forget();
}

bool HeldRecords::Fits(const LogCursor& cursor) const {
    return !Any() || (cursor.Offset() == m_waiting.front().offset && cursor.Counted() >= m_aheadTo);
}

void HeldRecords::Forget() {
    m_waiting.clear();
    m_aheadTo = 0;
    m_done = 0;
    m_reason.clear();
    m_pause = std::chrono::milliseconds(0);
    m_retryAt = {};
}

std::chrono::milliseconds HeldRecords::UntilRetry(std::chrono::milliseconds most) const {
    // Rounded up, so that a wait does not end just before the retry is due; most must be at least
    // 1 ms for the clamp.
    const auto until = std::chrono::ceil<std::chrono::milliseconds>(m_retryAt - std::chrono::steady_clock::now());
    return std::clamp<std::chrono::milliseconds>(until, std::chrono::milliseconds(1), most);
}

void HeldRecords::Later(const SenderPauses& pauses) {
    // With a first pause of 1 s and a longest of 5 s the pauses run 1, 2, 4, 5, 5 s; Forget's zero
    // starts them over.
    m_pause = m_pause.count() == 0 ? pauses.first : std::min(m_pause * 2, pauses.longest);
    m_retryAt = std::chrono::steady_clock::now() + m_pause;
}
