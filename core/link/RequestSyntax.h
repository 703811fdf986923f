#pragma once

#include <cstddef>
#include <string>

/// The parts of one browser request, all as UTF-8 text.
struct BrowserRequest
{
    std::string command; ///< "add", "addedit", "del", "deledit" or anything else made of word characters
    std::string kind;    ///< "hash", "image" or anything else made of word characters
    std::string folder;  ///< the browser's list folder, normally ending with its separator
    std::string target;  ///< the dat file: everything up to the request's last "/"
    std::string rest;    ///< the post selection after the last "/", possibly empty
};

/// What a request does to the list with the entries its posts give.
enum class RequestAction
{
    None,  ///< a command that changes nothing
    Add,   ///< "add", "addedit"
    Delete ///< "del", "deledit"
};

/// What a kept request does to the hidden-run flag of a fresh instance.
enum class HiddenRunChange
{
    Set,   ///< "add", "del": run without showing the window, save and close when done
    Clear, ///< "addedit", "deledit": show the window and keep it open
    Keep   ///< any other command leaves the flag as it was
};

/// True when utf8Arg as a whole is a browser request; fills out only then.
/// Word characters are ASCII letters, digits and "_" whatever the locale; "." also matches line breaks.
bool ParseBrowserRequest(const std::string& utf8Arg, BrowserRequest& out);

/// The request as its sender wrote it: "--command:kind:folder:target/rest". Parsing gives the
/// same parts back, as they come from a whole request.
std::string BrowserRequestText(const BrowserRequest& request);

/// The length of BrowserRequestText(request), without building it.
size_t BrowserRequestSize(const BrowserRequest& request);

/// The action of a command; None for any command but add, addedit, del and deledit (letter case counts).
RequestAction RequestActionOf(const std::string& command);

/// True for the commands that start a hidden run: "add" and "del".
bool IsHiddenRunCommand(const std::string& command);

/// The change a fresh instance that keeps a request with this command makes to its hidden-run flag.
HiddenRunChange HiddenRunEffect(const std::string& command);

/// The list file a request names: its folder followed directly by "NGFiles.txt".
std::string RequestListFile(const BrowserRequest& request);

/// The request that asks the owner of the list at listPath (absolute) to update it from its
/// sources, in the form of a browser request: "--update:sources:<folder>/:<listPath>/". False
/// when that form cannot carry the path (a ":" in its folder).
bool UpdateRequestText(const std::string& listPath, std::string& text);

/// True for a request made by UpdateRequestText; its target is the list's path.
bool IsUpdateRequest(const BrowserRequest& request);
