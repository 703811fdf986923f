/*
 * Sends a _NET_WM_PING client message to a window over XCB and waits for the window's answer. The
 * answer arrives on the root window, so the constructor subscribes to substructure notifications
 * there and interns the two atoms. If connecting fails, m_conn stays null, Ok() reports false and
 * Answered returns false at once. Each Answered call bumps a serial and polls the queue until an
 * answer carrying that serial arrives or the timeout passes.
 */
#include "tests/soak/WindowPing.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace Soak
{

WindowPing::WindowPing()
{
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
    if ( !conn || xcb_connection_has_error(conn) )
    {
        // A connection that reports an error must still be released, so it is disconnected before
        // returning with m_conn left null.
        if ( conn )
            xcb_disconnect(conn);
        return;
    }
    m_conn = conn;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // Steps the roots iterator to the screen the display string chose; screen 1 needs one step
    // past screen 0.
    for ( int i = 0; i < screenNumber; ++i )
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    // GTK sends its answer to the root window for whoever listens to its children.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, m_root, XCB_CW_EVENT_MASK, &mask);
    m_protocols = Atom("WM_PROTOCOLS");
    m_ping = Atom("_NET_WM_PING");
}

WindowPing::~WindowPing()
{
    if ( m_conn )
        xcb_disconnect(m_conn);
}

uint32_t WindowPing::Atom(const char* name)
{
    // XCB allocates the reply with malloc, so unique_ptr frees it; a failed request yields null
    // and the atom becomes XCB_NONE.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
}

bool WindowPing::Answered(uint32_t window, std::chrono::milliseconds timeout)
{
    if ( !m_conn )
        return false;
    // A fresh serial per call keeps late answers to earlier pings, still queued, from being taken
    // as this one's.
    const uint32_t serial = ++m_serial;
    xcb_client_message_event_t ping = {};
    ping.response_type = XCB_CLIENT_MESSAGE;
    ping.format = 32;
    ping.window = window;
    ping.type = m_protocols;
    ping.data.data32[0] = m_ping;
    ping.data.data32[1] = serial; // the timestamp field comes back unchanged
    ping.data.data32[2] = window;
    xcb_send_event(m_conn, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ping));
    xcb_flush(m_conn);

    const auto until = std::chrono::steady_clock::now() + timeout;
    while ( std::chrono::steady_clock::now() < until )
    {
        while ( xcb_generic_event_t* raw = xcb_poll_for_event(m_conn) )
        {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
            // The high bit marks events delivered through SendEvent, so it is masked off before
            // the type is compared.
            if ( (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE )
                continue;
            const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            if ( answer->type == m_protocols && answer->data.data32[0] == m_ping && answer->data.data32[1] == serial )
                return true;
        }
        // A broken connection can never deliver the answer, so the wait stops here instead of
        // running to the deadline.
        if ( xcb_connection_has_error(m_conn) )
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace Soak
