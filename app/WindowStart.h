#pragma once

#include "session/ListSession.h"

#include <memory>
#include <optional>
#include <string>

/// What the program did before it needed a window, handed to the window module (which holds
/// the toolkit): the session of the browser requests it took, how a hidden run ended when it
/// had to show something, or the arguments it refuses to read.
struct WindowStart
{
    std::unique_ptr<ListSession> session;
    ListSession::Taken taken;
    std::optional<ListSession::HiddenEnd> hiddenEnd;
    std::wstring unreadableArguments;
};

/// The window module's entry (dlsym name "TolvaneRunWindow"): starts the toolkit and the
/// window from start, runs until the program ends, and returns the exit status.
extern "C" int TolvaneRunWindow(int argc, char** argv, WindowStart* start);
