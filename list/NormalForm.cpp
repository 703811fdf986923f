/*
 * Rewrites a list comment into normal form and reports whether it changed. Each '|'-separated part
 * loses one leading '*', empty parts are dropped, and the rest are sorted in UTF-16 order with
 * duplicates removed. A single '*' leads the result if any part had one and keepAsterisk is set.
 * StripLineBreaks removes CR and LF the same way.
 */
#include "list/NormalForm.h"

#include "list/Utf16.h"

#include <algorithm>
#include <string_view>
#include <vector>

bool NormalizeCommentText(std::wstring& comment, bool keepAsterisk)
{
    std::vector<std::wstring_view> parts;
    bool marked = false;

    const std::wstring_view text(comment);
    size_t start = 0;
    // The <= bound also visits the empty part after a trailing '|' and ends once start passes
    // size. For example, "b|*a|b" gives the parts b, a and b, which become "*a|b".
    while ( start <= text.size() )
    {
        size_t end = text.find(L'|', start);
        if ( end == std::wstring_view::npos )
            end = text.size();
        std::wstring_view part = text.substr(start, end - start);
        if ( !part.empty() && part.front() == L'*' )
        {
            marked = true;
            part.remove_prefix(1);
        }
        if ( !part.empty() )
            parts.push_back(part);
        start = end + 1;
    }

    std::sort(parts.begin(), parts.end(), Utf16Less());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());

    std::wstring result;
    if ( marked && keepAsterisk )
        result = L"*";
    for ( size_t i = 0; i < parts.size(); ++i )
    {
        if ( i > 0 )
            result += L'|';
        result.append(parts[i]);
    }

    // An empty comment yields an empty result and so returns false.
    if ( result == comment )
        return false;
    comment = std::move(result);
    return true;
}

bool StripLineBreaks(std::wstring& comment)
{
    const auto tail = std::remove_if(comment.begin(), comment.end(),
                                     [](wchar_t c) { return c == L'\r' || c == L'\n'; });
    if ( tail == comment.end() )
        return false;
    comment.erase(tail, comment.end());
    return true;
}
