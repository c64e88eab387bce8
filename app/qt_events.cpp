/*
 * Maps the program's timer ids to Qt's, so a tick reaches the callback under the program's id.
 */
#include "qt_events.h"

#include <QTimerEvent>

WindowTimers::WindowTimers(std::function<void(int)> onTick, QObject* parent)
    : QObject(parent), m_onTick(std::move(onTick)) {}

void WindowTimers::SetTimer(int id, int periodMs) {
    KillTimer(id);
    m_qtIds[id] = startTimer(periodMs, Qt::PreciseTimer);
}

void WindowTimers::KillTimer(int id) {
    if (auto it = m_qtIds.find(id); it != m_qtIds.end()) {
        killTimer(it->second);
        m_qtIds.erase(it);
    }
}

void WindowTimers::timerEvent(QTimerEvent* event) {
    for (const auto& [id, qtId] : m_qtIds) {
        if (qtId == event->timerId()) {
            m_onTick(id);
            // Leave at once: the callback may set or kill timers, changing the map under this
            // loop.
            return;
        }
    }
}
