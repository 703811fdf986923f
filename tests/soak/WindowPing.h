#pragma once

#include <chrono>
#include <cstdint>

struct xcb_connection_t;

namespace Soak
{

/// Asks a window "are you alive?" the way window managers do (_NET_WM_PING). GTK answers
/// from its main loop, so a window whose program is stuck in a handler stays silent.
class WindowPing
{
public:
    WindowPing();
    ~WindowPing();
    WindowPing(const WindowPing&) = delete;
    WindowPing& operator=(const WindowPing&) = delete;

    bool Ok() const { return m_conn != nullptr; }

    /// Sends one ping to window; true when its answer came within timeout.
    bool Answered(uint32_t window, std::chrono::milliseconds timeout);

private:
    uint32_t Atom(const char* name);

    xcb_connection_t* m_conn = nullptr;
    uint32_t m_root = 0;
    uint32_t m_protocols = 0;
    uint32_t m_ping = 0;
    uint32_t m_serial = 0;
};

} // namespace Soak
