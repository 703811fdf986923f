#pragma once

#include "tests/e2e/Process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Soak
{

/// The user's hands: keys, typing, clicks and the clipboard, through xdotool and xclip
/// (XTEST). Every action is told to note before it is done.
class Hands
{
public:
    /// Tool output and the clipboard text are kept in files under scratchDir.
    Hands(const std::string& scratchDir, std::function<void(const std::string&)> note);
    ~Hands();

    /// Both tools were found.
    bool Ready() const { return !m_xdotool.empty() && !m_xclip.empty(); }

    /// The window gets the input focus, then the keys (xdotool's names, space separated).
    void Keys(uint32_t window, const std::string& keys);
    void Type(uint32_t window, const std::string& text);
    /// Clicks (with a modifier key held, if any) at x, y inside window.
    void Click(uint32_t window, int x, int y, const std::string& modifier, int clicks);
    /// Puts the pointer in a far corner of the screen, off every window.
    void MovePointerAway();
    /// Owns the clipboard with text until someone else takes it.
    void SetClipboard(const std::string& text);

private:
    bool Run(const std::vector<std::string>& args);
    void Focus(uint32_t window);

    std::string m_scratchDir;
    std::function<void(const std::string&)> m_note;
    std::string m_xdotool;
    std::string m_xclip;
    std::unique_ptr<E2E::Process> m_clipboardOwner;
};

} // namespace Soak
