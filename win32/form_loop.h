#pragma once
// The form's side of an update session on Win32: work from the receive
// thread reaches the form as the posted message WM_COM_RECEIVED (1524), and
// the controller's timers are the form window's own (SetTimer by id).

// clang-format off
#include <windows.h>
// clang-format on

#include <deque>
#include <map>
#include <mutex>

#include "session_loop.h"

constexpr UINT WM_COM_RECEIVED = WM_USER + 500;

class FormSessionLoop final : public SessionLoop {
public:
    ~FormSessionLoop() override;

    // The form's window, once it exists; work posted before waits for it.
    void Attach(HWND form);
    // The window is going: nothing more is posted to it, and what waits is dropped.
    void Detach();

    void Post(std::function<void()> work) override;
    std::unique_ptr<SessionTimer> CreateTimer(int id, std::function<void()> onTick) override;

    // From the form's window procedure.
    void OnComReceived();
    void OnTimer(UINT_PTR id);

private:
    class Timer;

    std::mutex m_mutex;  // the receive thread posts while the form runs
    HWND m_form = nullptr;
    std::deque<std::function<void()>> m_posted;
    std::map<UINT_PTR, std::function<void()>> m_ticks;  // the form's thread only
};
