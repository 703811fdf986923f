/*
 * Spells list file paths one way, so two spellings of one file reach one list: AbsoluteListPath
 * expands "~", prefixes the current folder and normalizes lexically; the other two feed it a
 * link's path or a request's list file.
 */
#include "session/ListPath.h"

#include "link/LinkName.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

std::string AbsoluteListPath(const std::string& path)
{
    if ( path.empty() )
        return path;
    std::string spelt = path;
    // Only "~" alone or "~/..." expands; with HOME unset or empty the path stays as written.
    if ( spelt == "~" || spelt.starts_with("~/") )
        if ( const char* home = std::getenv("HOME"); home && *home )
            spelt = home + spelt.substr(1);
    std::filesystem::path absolute(spelt);
    if ( absolute.is_relative() )
    {
        std::error_code error;
        const std::filesystem::path here = std::filesystem::current_path(error);
        // If the current folder cannot be read, the path stays relative.
        if ( !error )
            absolute = here / absolute;
    }
    // lexically_normal keeps a trailing separator as an empty last part; a list is a file.
    std::string normal = absolute.lexically_normal().string();
    // "/a/b/" becomes "/a/b"; size above 1 keeps the root "/" itself.
    while ( normal.size() > 1 && normal.back() == '/' )
        normal.pop_back();
    return normal;
}

std::string LinkListPath(const std::string& path)
{
    return ResolveListPath(AbsoluteListPath(path));
}

std::string RequestListPath(const BrowserRequest& request)
{
    return AbsoluteListPath(RequestListFile(request));
}
