/*
 * Moves waiting bytes into the area piece by piece. The index starts each piece at 10000 or less,
 * leaving at least 240 bytes: from 9990, 300 bytes land as 250, then 50 at 0.
 */
#include "receive_area.h"

#include <algorithm>
#include <cstring>

void RxArea::Clear() {
    m_index = 0;
    std::memset(m_bytes, 0, sizeof m_bytes);
}

void RxArea::Receive(std::size_t waiting, const Reader& read, ChunkHandOff& handOff) {
    while (waiting > 0) {
        const auto room = kSize - static_cast<std::size_t>(m_index);
        const auto want = std::min(waiting, room);
        std::uint8_t* at = m_bytes + m_index;
        const std::size_t got = read(at, want);
        handOff.Deliver(at, got);
        m_index += static_cast<int>(got);
        if (m_index > kWrapAt) m_index = 0;
        if (got < want) return;  // the next wake-up tells what is left
        waiting -= got;
    }
}
