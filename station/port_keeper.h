#pragma once
// A station's serial port, kept open between devices: when its line goes
// away (an adapter unplugged) it is closed and looked for until a port of the
// same name can be opened again.

#include <functional>
#include <memory>
#include <string>

#include "com_port.h"
#include "session_loop.h"

class PortKeeper {
public:
    // How often a port that went away is looked for.
    static constexpr int kReopenMs = 500;

    // port and loop outlive the keeper; timerId names its timer where the loop wants one.
    PortKeeper(CComPort& port, SessionLoop& loop, int timerId = 0);

    // What CComPort::Open returns; a port that cannot be opened is left closed.
    // Stops looking for a port that went away.
    CComPort::OpenResult Open(const std::string& name);
    void Close();
    // The line went away: the port is closed and looked for. Each try, made
    // only once the name is there again (a failed open can take a while), is
    // told to `tried` with Open's result; an opened one ends the search.
    void Lose(std::function<void(const CComPort::OpenResult& result)> tried);
    bool Looking() const { return m_looking; }
    const std::string& Name() const { return m_name; }

private:
    void TryReopen();

    CComPort& m_port;
    std::unique_ptr<SessionTimer> m_reopen;
    std::function<void(const CComPort::OpenResult&)> m_tried;
    std::string m_name;
    bool m_looking = false;
};
