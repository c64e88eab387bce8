#pragma once
// The form's side of an update session in Qt: received chunks reach the form
// as the posted event WM_COM_RECEIVED (1524), and the controller's timers are
// the form's own timers by id. Also the core's 16-bit texts as Qt text.

#include <QEvent>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string_view>

#include "session_loop.h"

inline QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr QEvent::Type WM_COM_RECEIVED = static_cast<QEvent::Type>(1524);

class FormSessionLoop final : public QObject, public SessionLoop {
public:
    explicit FormSessionLoop(QObject* parent = nullptr) : QObject(parent) {}

    // Posted as WM_COM_RECEIVED to this object. Qt drops what is still
    // queued when the object goes, so nothing reaches a form that is gone.
    void Post(std::function<void()> work) override;
    std::unique_ptr<SessionTimer> CreateTimer(int id, std::function<void()> onTick) override;

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    class Timer;
    std::map<int, Timer*> m_running;  // by Qt's timer id
};
