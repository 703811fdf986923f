#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace E2E
{

/// One top-level window the X server reported as mapped.
struct MapEvent
{
    uint32_t window = 0;
    int pid = 0; ///< _NET_WM_PID, 0 when the window was gone before it could be asked
    bool overrideRedirect = false;
    std::string title; ///< as read when the map was seen; empty when the window was already gone
};

/// The display the tests run on, watched from its own connection: every top-level window
/// mapped after construction is recorded as the server reports it, so a window that
/// flashes up between two polls is still seen.
class Desktop
{
public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool Ok() const { return m_conn != nullptr; }

    /// Takes in what the server reported since the last look. Called often while a child
    /// runs, it learns the owner of each window before the window is gone.
    void Poll();

    /// Every map of a top-level window since construction (or since ForgetMaps), oldest first.
    std::vector<MapEvent> Maps();
    void ForgetMaps();

    /// Top-level windows of process pid that are mapped now.
    std::vector<uint32_t> VisibleWindowsOf(int pid);
    /// _NET_WM_NAME (UTF-8) of a window, or its WM_NAME.
    std::string Title(uint32_t window);
    /// Titles of the mapped windows of pid.
    std::vector<std::string> VisibleTitlesOf(int pid);

    /// The mapped top-level windows as the server stacks them, lowest first.
    std::vector<uint32_t> Stacking();
    /// The top-level window that holds the input focus (or holds the window that does); 0 when
    /// none does.
    uint32_t FocusedTopLevel();
    /// Gives window the input focus, as a click on it would.
    bool Focus(uint32_t window);

    /// The window gets the input focus, then keys (xdotool's syntax) go in through XTEST:
    /// without a window manager, synthetic events sent to a window are ignored by GTK.
    bool SendKeys(uint32_t window, const std::string& keys);

    /// Whether two windows were made by the same X client (same resource-id base).
    bool SameClient(uint32_t a, uint32_t b) const { return (a & ~m_idMask) == (b & ~m_idMask); }

private:
    int PidOf(uint32_t window);
    uint32_t Atom(const char* name);

    xcb_connection_t* m_conn = nullptr;
    uint32_t m_root = 0;
    uint32_t m_idMask = 0;
    std::set<uint32_t> m_mapped;
    std::map<uint32_t, int> m_pids;
    std::vector<MapEvent> m_maps;
};

} // namespace E2E
