#include "qt_events.h"

#include <QCoreApplication>
#include <QTimerEvent>

namespace {

class PostedWork : public QEvent {
public:
    explicit PostedWork(std::function<void()> work) : QEvent(WM_COM_RECEIVED), m_work(std::move(work)) {}
    void Run() const { m_work(); }

private:
    std::function<void()> m_work;
};

}  // namespace

class FormSessionLoop::Timer final : public SessionTimer {
public:
    Timer(FormSessionLoop& loop, std::function<void()> onTick) : m_loop(loop), m_onTick(std::move(onTick)) {}
    ~Timer() override { Stop(); }

    void Start(int periodMs) override {
        Stop();
        m_qtId = m_loop.startTimer(periodMs, Qt::PreciseTimer);
        m_loop.m_running[m_qtId] = this;
    }
    void Stop() override {
        if (m_qtId == 0) return;
        m_loop.killTimer(m_qtId);
        m_loop.m_running.erase(m_qtId);
        m_qtId = 0;
    }
    void Tick() const { m_onTick(); }

private:
    FormSessionLoop& m_loop;
    std::function<void()> m_onTick;
    int m_qtId = 0;
};

void FormSessionLoop::Post(std::function<void()> work) {
    QCoreApplication::postEvent(this, new PostedWork(std::move(work)));
}

std::unique_ptr<SessionTimer> FormSessionLoop::CreateTimer(int, std::function<void()> onTick) {
    return std::make_unique<Timer>(*this, std::move(onTick));
}

bool FormSessionLoop::event(QEvent* event) {
    if (event->type() == WM_COM_RECEIVED) {
        static_cast<PostedWork*>(event)->Run();
        return true;
    }
    return QObject::event(event);
}

void FormSessionLoop::timerEvent(QTimerEvent* event) {
    if (const auto it = m_running.find(event->timerId()); it != m_running.end()) it->second->Tick();
}
