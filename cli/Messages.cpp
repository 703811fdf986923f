/*
 * Chooses English or Japanese once per process from the locale, fills numbered placeholders in the
 * chosen pattern, and writes each message as a single line on standard error; Report adds the
 * program prefix and passes the text to ReportLine.
 */
#include "Messages.h"

#include <cstdio>
#include <cstdlib>

namespace Cli
{

bool UseJapanese()
{
    // Computed on the first call only, so later changes to the environment never switch the
    // language.
    static const bool japanese = []
    {
        // The first of these that is set decides, as for any program's messages.
        for ( const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"} )
        {
            const char* value = std::getenv(name);
            if ( value && *value )
                return std::string_view(value).rfind("ja", 0) == 0;
        }
        return false;
    }();
    return japanese;
}

std::string Say(const Text& text, std::initializer_list<std::string_view> args)
{
    const std::string_view pattern = UseJapanese() ? text.ja : text.en;
    std::string out;
    out.reserve(pattern.size() + 32);
    for ( size_t i = 0; i < pattern.size(); ++i )
    {
        const char c = pattern[i];
        // Only a percent sign followed by a digit 1 to 9 substitutes, so "%2 of %1" with {"a","b"}
        // gives "b of a"; a placeholder with no matching argument vanishes, while a lone "%" or
        // "%0" stays as text.
        if ( c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' )
        {
            const size_t index = static_cast<size_t>(pattern[i + 1] - '1');
            if ( index < args.size() )
                out += args.begin()[index];
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

void Report(const Text& text, std::initializer_list<std::string_view> args)
{
    ReportLine("tolvane-cli: " + Say(text, args));
}

void ReportLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

} // namespace Cli
