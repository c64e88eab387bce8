#include "form_loop.h"

class FormSessionLoop::Timer final : public SessionTimer {
public:
    Timer(FormSessionLoop& loop, UINT_PTR id) : m_loop(loop), m_id(id) {}
    ~Timer() override {
        Stop();
        m_loop.m_ticks.erase(m_id);
    }
    void Start(int periodMs) override {
        // A running window timer of the same id is restarted with the new period.
        if (m_loop.m_form) m_running = ::SetTimer(m_loop.m_form, m_id, static_cast<UINT>(periodMs), nullptr) != 0;
    }
    void Stop() override {
        if (m_running && m_loop.m_form) ::KillTimer(m_loop.m_form, m_id);
        m_running = false;
    }

private:
    FormSessionLoop& m_loop;
    UINT_PTR m_id;
    bool m_running = false;
};

FormSessionLoop::~FormSessionLoop() { Detach(); }

void FormSessionLoop::Attach(HWND form) {
    std::lock_guard lock(m_mutex);
    m_form = form;
    if (!m_posted.empty()) ::PostMessageW(m_form, WM_COM_RECEIVED, 0, 0);
}

void FormSessionLoop::Detach() {
    std::lock_guard lock(m_mutex);
    m_form = nullptr;
    m_posted.clear();
}

void FormSessionLoop::Post(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    const bool wasEmpty = m_posted.empty();
    m_posted.push_back(std::move(work));
    // One message wakes the form for everything posted before it runs.
    if (wasEmpty && m_form) ::PostMessageW(m_form, WM_COM_RECEIVED, 0, 0);
}

std::unique_ptr<SessionTimer> FormSessionLoop::CreateTimer(int id, std::function<void()> onTick) {
    const auto windowId = static_cast<UINT_PTR>(id);
    m_ticks[windowId] = std::move(onTick);
    return std::make_unique<Timer>(*this, windowId);
}

void FormSessionLoop::OnComReceived() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty()) return;
            work = std::move(m_posted.front());
            m_posted.pop_front();
        }
        work();
    }
}

void FormSessionLoop::OnTimer(UINT_PTR id) {
    // A copy: the tick may destroy its own timer.
    if (auto it = m_ticks.find(id); it != m_ticks.end()) {
        const auto tick = it->second;
        tick();
    }
}
