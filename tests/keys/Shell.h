#pragma once

// Running desktop tools (xdotool, xprop, xclip) from the tests that drive the real program.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

/// Everything command wrote to standard output.
inline std::string Shell(const std::string& command)
{
    std::string out;
    if ( FILE* pipe = popen(command.c_str(), "r") )
    {
        char buffer[4096];
        size_t got;
        while ( (got = fread(buffer, 1, sizeof buffer, pipe)) > 0 )
            out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

/// Asks done every 50 ms until it says yes (true) or milliseconds have passed (false).
inline bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for ( ;; )
    {
        if ( done() )
            return true;
        if ( std::chrono::steady_clock::now() > until )
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
