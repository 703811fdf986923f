/*
 * Watches the X display over its own XCB connection so tests can see which top-level windows
 * appear, who owns them and which one has the focus. The constructor subscribes to substructure
 * events on the root window before listing its viewable children, so no map falls between the two
 * steps. Poll drains the server's events into three pieces of shared state: the set of mapped
 * windows, a pid cache and the log of map events. Maps, ForgetMaps, VisibleWindowsOf and Stacking
 * call Poll first, so they see everything the server sent up to that moment. Focus and keystrokes
 * go through the xdotool command run by std::system.
 */
#include "tests/e2e/Desktop.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace E2E
{

namespace
{

// XCB replies and events are malloc'd buffers the caller must free; this wrapper frees them with
// std::free on every return path, and a null reply just gives an empty pointer.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> Owned(T* reply)
{
    return std::unique_ptr<T, decltype(&std::free)>(reply, &std::free);
}

// The length is counted in 32-bit units, so up to 16384 bytes are read. A missing property has
// type None, and a property of another type comes back with no value, so both give an empty
// string.
std::string PropertyText(xcb_connection_t* conn, uint32_t window, uint32_t property, uint32_t type)
{
    auto reply =
        Owned(xcb_get_property_reply(conn, xcb_get_property(conn, 0, window, property, type, 0, 4096), nullptr));
    if ( !reply || reply->type == XCB_NONE )
        return std::string();
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(bytes, xcb_get_property_value_length(reply.get()));
}

} // namespace

Desktop::Desktop()
{
    // xcb_connect fills this from DISPLAY, and the loop below uses it to pick the matching root.
    int screenNumber = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
    // On failure m_conn stays null and Ok() is false. A connection that reports an error is still
    // allocated and must be disconnected.
    if ( !conn || xcb_connection_has_error(conn) )
    {
        if ( conn )
            xcb_disconnect(conn);
        return;
    }
    m_conn = conn;
    const xcb_setup_t* setup = xcb_get_setup(conn);
    // These are the ID bits a client may vary; the remaining bits form the client's base, which
    // SameClient compares.
    m_idMask = setup->resource_id_mask;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for ( int i = 0; i < screenNumber; ++i )
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    // Listen first, then look: a window mapped in between is reported either way.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn, m_root, XCB_CW_EVENT_MASK, &mask);
    // Windows already viewable go into m_mapped only and not into m_maps, so Maps reports only
    // what was mapped after construction.
    auto tree = Owned(xcb_query_tree_reply(conn, xcb_query_tree(conn, m_root), nullptr));
    if ( tree )
    {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for ( int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i )
        {
            auto attributes =
                Owned(xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, children[i]), nullptr));
            if ( attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE )
                m_mapped.insert(children[i]);
        }
    }
}

Desktop::~Desktop()
{
    if ( m_conn )
        xcb_disconnect(m_conn);
}

uint32_t Desktop::Atom(const char* name)
{
    auto reply = Owned(xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

int Desktop::PidOf(uint32_t window)
{
    // Only nonzero pids are cached, so a window that has not set _NET_WM_PID yet is asked again on
    // the next call.
    const auto known = m_pids.find(window);
    if ( known != m_pids.end() )
        return known->second;
    auto reply = Owned(xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
    int pid = 0;
    // The length is in bytes: exactly 4 means one 32-bit CARDINAL. Anything else leaves pid at 0.
    if ( reply && xcb_get_property_value_length(reply.get()) == 4 )
        pid = static_cast<int>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
    if ( pid != 0 )
        m_pids[window] = pid;
    return pid;
}

void Desktop::Poll()
{
    if ( !m_conn )
        return;
    xcb_flush(m_conn);
    // A round trip makes sure every event the server sent before it is in the queue.
    Owned(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    while ( xcb_generic_event_t* raw = xcb_poll_for_event(m_conn) )
    {
        auto event = Owned(raw);
        // The high bit marks events delivered by SendEvent; masking it off gives the event type
        // either way.
        switch ( event->response_type & 0x7f )
        {
            case XCB_MAP_NOTIFY:
            {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
                m_mapped.insert(map->window);
                // The owner and title are read at once, while the window may still exist. If it is
                // already gone, they come back as 0 and empty.
                m_maps.push_back({map->window, PidOf(map->window), map->override_redirect != 0, Title(map->window)});
                break;
            }
            case XCB_UNMAP_NOTIFY:
                // An unmap keeps the cached pid because the same window may be mapped again.
                m_mapped.erase(reinterpret_cast<const xcb_unmap_notify_event_t*>(event.get())->window);
                break;
            case XCB_DESTROY_NOTIFY:
            {
                const uint32_t window = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window;
                m_mapped.erase(window);
                // After a destroy the server may hand the ID to a new window, so the cached pid
                // must go.
                m_pids.erase(window);
                break;
            }
            default: break;
        }
    }
}

std::vector<MapEvent> Desktop::Maps()
{
    Poll();
    return m_maps;
}

void Desktop::ForgetMaps()
{
    Poll();
    m_maps.clear();
}

std::vector<uint32_t> Desktop::VisibleWindowsOf(int pid)
{
    Poll();
    std::vector<uint32_t> windows;
    // Each window without a cached pid costs a round trip here.
    for ( uint32_t window : m_mapped )
        if ( PidOf(window) == pid )
            windows.push_back(window);
    return windows;
}

std::string Desktop::Title(uint32_t window)
{
    if ( !m_conn )
        return std::string();
    std::string title = PropertyText(m_conn, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
    if ( title.empty() )
        title = PropertyText(m_conn, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return title;
}

std::vector<std::string> Desktop::VisibleTitlesOf(int pid)
{
    std::vector<std::string> titles;
    for ( uint32_t window : VisibleWindowsOf(pid) )
        titles.push_back(Title(window));
    return titles;
}

std::vector<uint32_t> Desktop::Stacking()
{
    Poll();
    std::vector<uint32_t> windows;
    // The server lists the root's children bottom to top. Filtering by m_mapped drops unmapped
    // windows and keeps that order.
    auto tree = Owned(xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr));
    if ( !tree )
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for ( int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i )
        if ( m_mapped.count(children[i]) )
            windows.push_back(children[i]);
    return windows;
}

uint32_t Desktop::FocusedTopLevel()
{
    auto focus = Owned(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    // The focus may sit in a child window, so the loop walks up through parents until the parent
    // is root. For example, a widget W inside top-level T returns T after two queries.
    uint32_t window = focus ? focus->focus : 0;
    // PointerRoot (1) and None (0) are no window.
    while ( window > 1 && window != m_root )
    {
        auto tree = Owned(xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr));
        if ( !tree )
            return 0;
        if ( tree->parent == m_root )
            return window;
        window = tree->parent;
    }
    return 0;
}

bool Desktop::Focus(uint32_t window)
{
    // std::system returns 0 only when the command exits 0. If timeout expires after 5 seconds, the
    // exit status is nonzero.
    const std::string focus = "timeout 5 xdotool windowfocus " + std::to_string(window) + " >/dev/null 2>&1";
    return std::system(focus.c_str()) == 0;
}

bool Desktop::SendKeys(uint32_t window, const std::string& keys)
{
    const std::string id = std::to_string(window);
    // Bounded: xdotool can wait on a display that stopped answering.
    const std::string focus = "timeout 5 xdotool windowfocus " + id + " >/dev/null 2>&1";
    const std::string type = "timeout 5 xdotool key " + keys + " >/dev/null 2>&1";
    // The keys are typed only if focusing succeeded. Spaces in keys split them into separate
    // arguments, so "alt+f x" gives two keystrokes.
    return std::system(focus.c_str()) == 0 && std::system(type.c_str()) == 0;
}

} // namespace E2E
