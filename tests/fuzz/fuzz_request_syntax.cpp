// Parses the input as a browser request; a kept request must give back the input exactly.
#include "link/RequestSyntax.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{

// True only for non-empty text made of ASCII letters, digits and "_"; an empty command or kind
// fails the check.
bool IsWordText(const std::string& text)
{
    if ( text.empty() )
        return false;
    for ( char c : text )
    {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if ( !word )
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string arg(reinterpret_cast<const char*>(data), size);
    BrowserRequest request;
    if ( !ParseBrowserRequest(arg, request) )
        return 0;
    // Command and kind must be word text, while folder and target only need to be non-empty.
    if ( !IsWordText(request.command) || !IsWordText(request.kind) || request.folder.empty() || request.target.empty() )
        abort();
    // Joining the fields again with "--", three ":" and one "/" must rebuild the argument byte for
    // byte, so parsing drops nothing and adds nothing.
    if ( "--" + request.command + ":" + request.kind + ":" + request.folder + ":" + request.target + "/" +
             request.rest !=
         arg )
        abort();
    // The post selection follows the last "/".
    if ( request.rest.find('/') != std::string::npos )
        abort();
    const RequestAction action = RequestActionOf(request.command);
    // A command maps to an action exactly when it also changes the hidden-run setting; every other
    // command does neither.
    if ( (action != RequestAction::None) != (HiddenRunEffect(request.command) != HiddenRunChange::Keep) )
        abort();
    // The list file is the folder text with "NGFiles.txt" appended and no separator added.
    if ( RequestListFile(request) != request.folder + "NGFiles.txt" )
        abort();
    return 0;
}
