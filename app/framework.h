#pragma once
// The few services of the Windows application framework that the program
// relies on, in Qt: dialog units, timers by id, and the posted message that
// carries received bytes to the form.

#include <QByteArray>
#include <QEvent>
#include <QFont>
#include <QObject>
#include <QRect>
#include <functional>
#include <map>

// The font dialogs are laid out in: 8 points of "MS Shell Dlg", or the
// nearest face this machine has.
QFont DialogFont();

// Dialog units to pixels, from the dialog font's base units as the framework
// computes them: the average width of the 52 Latin letters and the font's height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font = DialogFont());
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }

private:
    int m_baseX;
    int m_baseY;
};

// Window timers addressed by the program's own ids; setting a running timer
// restarts it with the new period.
class WindowTimers : public QObject {
public:
    explicit WindowTimers(std::function<void(int id)> onTick, QObject* parent = nullptr);
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool IsRunning(int id) const { return m_qtIds.count(id) != 0; }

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
