/*
 * Drives the user's input through two external tools that are located on PATH once, at
 * construction. Each public action first reports itself through the note callback and focuses the
 * target window. It then runs one xdotool command as a child process that is given at most ten
 * seconds, with the output going to tools.log under the scratch folder. The clipboard is held by a
 * long-lived xclip process that reads the text from a scratch file and stays owned by this object
 * until the next SetClipboard.
 */
#include "tests/soak/Hands.h"

#include "tests/e2e/E2ESupport.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace Soak
{

namespace
{

// Returns the first executable match in PATH order, or an empty string when none is found, which
// is what Ready() tests. An unset or empty PATH falls back to /usr/bin:/bin.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/bin:/bin");
    for ( std::string dir; std::getline(dirs, dir, ':'); )
        if ( access((dir + "/" + name).c_str(), X_OK) == 0 )
            return dir + "/" + name;
    return std::string();
}

} // namespace

Hands::Hands(const std::string& scratchDir, std::function<void(const std::string&)> note)
    : m_scratchDir(scratchDir), m_note(std::move(note)), m_xdotool(FindProgram("xdotool")),
      m_xclip(FindProgram("xclip"))
{
}

Hands::~Hands() = default;

bool Hands::Run(const std::vector<std::string>& args)
{
    E2E::Process tool({args, {}, {}, m_scratchDir + "/tools.log"});
    // Bounded: xdotool can wait on a display that stopped answering.
    const std::optional<int> status = tool.Wait(std::chrono::seconds(10));
    // True only if the tool exited within the limit with status 0. A timeout gives an empty
    // optional.
    return status && *status == 0;
}

void Hands::Focus(uint32_t window)
{
    Run({m_xdotool, "windowfocus", std::to_string(window)});
}

void Hands::Keys(uint32_t window, const std::string& keys)
{
    m_note("keys " + keys);
    Focus(window);
    std::vector<std::string> args = {m_xdotool, "key", "--delay", "30"};
    std::istringstream names(keys);
    // Each whitespace-separated name becomes its own argument, so "shift+Up End" sends two keys,
    // 30 ms apart.
    for ( std::string name; names >> name; )
        args.push_back(name);
    Run(args);
}

void Hands::Type(uint32_t window, const std::string& text)
{
    m_note("type \"" + text + "\"");
    Focus(window);
    // The "--" stops text that begins with '-' from being read as an xdotool option.
    Run({m_xdotool, "type", "--delay", "20", "--", text});
}

void Hands::Click(uint32_t window, int x, int y, const std::string& modifier, int clicks)
{
    m_note("click " + std::to_string(x) + "," + std::to_string(y) + " " + modifier + " x" + std::to_string(clicks));
    Focus(window);
    std::vector<std::string> args = {m_xdotool,         "mousemove",      "--window", std::to_string(window),
                                     std::to_string(x), std::to_string(y)};
    // Chained in one xdotool run, so the modifier is held only around the click. For example,
    // "shift" with two clicks gives keydown shift, click --repeat 2 --delay 60 1, keyup shift.
    if ( !modifier.empty() )
        args.insert(args.end(), {"keydown", modifier});
    args.insert(args.end(), {"click", "--repeat", std::to_string(clicks), "--delay", "60", "1"});
    if ( !modifier.empty() )
        args.insert(args.end(), {"keyup", modifier});
    Run(args);
}

void Hands::MovePointerAway()
{
    Run({m_xdotool, "mousemove", "1270", "1010"});
}

void Hands::SetClipboard(const std::string& text)
{
    m_note("clipboard \"" + text.substr(0, 60) + "\"");
    const std::string file = m_scratchDir + "/clipboard.txt";
    E2E::WriteBytes(file, text);
    // The previous owner process object is released before the new xclip starts.
    m_clipboardOwner.reset();
    m_clipboardOwner = std::make_unique<E2E::Process>(E2E::Process::Options{
        {m_xclip, "-quiet", "-selection", "clipboard", "-i", file}, {}, {}, m_scratchDir + "/tools.log"});
    // xclip needs a moment to take the selection.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace Soak
