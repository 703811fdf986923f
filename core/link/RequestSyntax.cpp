/*
 * Parses, rebuilds and classifies browser requests of the form
 * "--command:kind:folder:target/rest", using one regular expression compiled on first use.
 * BrowserRequestText writes the parts back in that form, and BrowserRequestSize gives its length
 * without building it. UpdateRequestText builds an update request and checks it by parsing it
 * again.
 */
#include "link/RequestSyntax.h"

#include <boost/regex.hpp>

#include <locale>
#include <optional>

namespace
{

// Built once; imbued with the classic locale so that \w never depends on the
// process locale (UTF-8 bytes of other scripts are not word characters).
const std::optional<boost::regex>& RequestExpression()
{
    // The static local is initialised once; a pattern that fails to compile leaves it empty, and
    // every parse then fails.
    static const std::optional<boost::regex> expression = []() -> std::optional<boost::regex>
    {
        try
        {
            boost::regex re;
            re.imbue(std::locale::classic());
            // Group 3 is the folder: an optional drive letter and colon, then no colon. The greedy
            // group 5 runs to the last "/", so "--add:hash:/d/:/d/x.dat/12" gives target
            // "/d/x.dat" and rest "12".
            re.assign(R"re(--(\w+):(\w+):((\w:)?[^:]+):((\w:)?.+)/(.*))re", boost::regex::perl | boost::regex::mod_s);
            return re;
        }
        catch ( const std::exception& )
        {
            return std::nullopt;
        }
    }();
    return expression;
}

} // namespace

bool ParseBrowserRequest(const std::string& utf8Arg, BrowserRequest& out)
{
    const std::optional<boost::regex>& expression = RequestExpression();
    if ( !expression )
        return false;

    boost::smatch match;
    try
    {
        // regex_match needs the whole argument to fit, and a match that throws counts as no
        // request.
        if ( !boost::regex_match(utf8Arg, match, *expression) )
            return false;
    }
    catch ( const std::exception& )
    {
        return false;
    }

    out.command = match.str(1);
    out.kind = match.str(2);
    out.folder = match.str(3);
    out.target = match.str(5);
    out.rest = match.str(7);
    return true;
}

std::string BrowserRequestText(const BrowserRequest& request)
{
    std::string text;
    text.reserve(BrowserRequestSize(request));
    text += "--";
    text += request.command;
    text += ':';
    text += request.kind;
    text += ':';
    text += request.folder;
    text += ':';
    text += request.target;
    text += '/';
    text += request.rest;
    return text;
}

size_t BrowserRequestSize(const BrowserRequest& request)
{
    // The 6 counts the two dashes, three colons and one slash that the text adds.
    return 6 + request.command.size() + request.kind.size() + request.folder.size() + request.target.size() +
           request.rest.size();
}

RequestAction RequestActionOf(const std::string& command)
{
    if ( command == "add" || command == "addedit" )
        return RequestAction::Add;
    if ( command == "del" || command == "deledit" )
        return RequestAction::Delete;
    return RequestAction::None;
}

bool IsHiddenRunCommand(const std::string& command)
{
    return command == "add" || command == "del";
}

HiddenRunChange HiddenRunEffect(const std::string& command)
{
    if ( IsHiddenRunCommand(command) )
        return HiddenRunChange::Set;
    if ( command == "addedit" || command == "deledit" )
        return HiddenRunChange::Clear;
    return HiddenRunChange::Keep;
}

std::string RequestListFile(const BrowserRequest& request)
{
    return request.folder + "NGFiles.txt";
}

bool UpdateRequestText(const std::string& listPath, std::string& text)
{
    const size_t slash = listPath.rfind('/');
    // The path must be absolute and name a file, so it must not end with "/".
    if ( listPath.empty() || listPath[0] != '/' || slash == std::string::npos || slash + 1 == listPath.size() )
        return false;
    BrowserRequest request{"update", "sources", listPath.substr(0, slash + 1), listPath, ""};
    text = BrowserRequestText(request);
    BrowserRequest parsed;
    // Parsing again catches a folder the form cannot carry. For "/home/u/NGFiles.txt" the text is
    // "--update:sources:/home/u/:/home/u/NGFiles.txt/", and a ":" in the folder would end the
    // folder group early.
    return ParseBrowserRequest(text, parsed) && parsed.folder == request.folder && parsed.target == listPath &&
           parsed.rest.empty();
}

bool IsUpdateRequest(const BrowserRequest& request)
{
    return request.command == "update" && request.kind == "sources";
}
