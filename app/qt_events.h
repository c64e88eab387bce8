#pragma once
// Qt Core services both front ends use in place of the Windows framework's:
// text conversion, timers addressed by the program's own ids, and the event that carries
// received bytes from the receive thread to the thread that runs the update.

#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

// The core's 16-bit texts as Qt text.
inline QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Window timers addressed by the program's own ids; setting a running timer
// restarts it with the new period.
class WindowTimers : public QObject {
public:
    explicit WindowTimers(std::function<void(int id)> onTick, QObject* parent = nullptr);
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::function<void(int)> m_onTick;
    std::map<int, int> m_qtIds;  // our id -> Qt's
};

// Received bytes posted from the receive thread to the form.
constexpr QEvent::Type WM_COM_RECEIVED = static_cast<QEvent::Type>(1524);

class ComReceivedEvent : public QEvent {
public:
    // A copy: the receive area may be written again before the form gets to it.
    ComReceivedEvent(const std::uint8_t* bytes, std::size_t count)
        : QEvent(WM_COM_RECEIVED), m_bytes(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count)) {}
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(m_bytes.constData()); }
    std::size_t Count() const { return static_cast<std::size_t>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};
