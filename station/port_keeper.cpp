#include "port_keeper.h"

PortKeeper::PortKeeper(CComPort& port, SessionLoop& loop, int timerId)
    : m_port(port), m_reopen(loop.CreateTimer(timerId, [this] { TryReopen(); })) {}

CComPort::OpenResult PortKeeper::Open(const std::string& name) {
    m_reopen->Stop();
    m_looking = false;
    m_name = name;
    CComPort::OpenResult result = m_port.Open(name);
    if (!result.Opened()) m_port.Close();
    return result;
}

void PortKeeper::Close() {
    m_reopen->Stop();
    m_looking = false;
    m_port.Close();
}

void PortKeeper::Lose(std::function<void(const CComPort::OpenResult&)> tried) {
    m_tried = std::move(tried);
    m_port.Close();
    m_looking = true;
    m_reopen->Start(kReopenMs);
}

void PortKeeper::TryReopen() {
    if (!CComPort::Present(m_name)) return;
    const CComPort::OpenResult result = m_port.Open(m_name);
    if (result.Opened()) {
        m_reopen->Stop();
        m_looking = false;
    } else {
        m_port.Close();
    }
    // Last: the caller may start an update, or drop the keeper's search.
    if (m_tried) m_tried(result);
}
