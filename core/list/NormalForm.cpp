/*
 * Checks and brings comments to a normal form: an optional leading asterisk mark, then distinct
 * non-empty parts in ordinal order joined by '|'. IsNormal scans without allocating and is the
 * fast path, so NormalizeCommentText only splits, sorts and deduplicates when that check fails.
 */
#include "list/NormalForm.h"

#include "list/Utf16.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace
{

// Most comments are already normal; checking costs no allocation.
bool IsNormal(std::wstring_view text, bool keepAsterisk)
{
    size_t pos = 0;
    // The asterisk counts only as the first character, and with keepAsterisk false its presence
    // alone makes the text not normal.
    if ( !text.empty() && text.front() == L'*' )
    {
        if ( !keepAsterisk )
            return false;
        pos = 1;
    }
    // Empty text, or a lone kept "*", has no parts and is normal.
    if ( pos == text.size() )
        return true;
    std::wstring_view previous;
    for ( bool first = true;; first = false )
    {
        size_t end = text.find(L'|', pos);
        if ( end == std::wstring_view::npos )
            end = text.size();
        const std::wstring_view part = text.substr(pos, end - pos);
        if ( part.empty() || part.front() == L'*' )
            return false;
        // The check is strict, so both a repeated part and a part out of order fail.
        if ( !first && CompareUtf16(previous, part) >= 0 )
            return false;
        if ( end == text.size() )
            return true;
        previous = part;
        pos = end + 1;
    }
}

} // namespace

bool IsNormalComment(std::wstring_view comment, bool keepAsterisk)
{
    return IsNormal(comment, keepAsterisk);
}

bool NormalizeCommentText(std::wstring& comment, bool keepAsterisk)
{
    if ( IsNormal(comment, keepAsterisk) )
        return false;

    // Kept between calls: a file read normalises comment after comment.
    thread_local std::vector<std::wstring_view> parts;
    thread_local std::wstring result;
    parts.clear();
    bool marked = false;

    const std::wstring_view text(comment);
    size_t start = 0;
    // The <= lets a trailing '|' or an empty comment yield a final empty part, which is then
    // dropped.
    while ( start <= text.size() )
    {
        size_t end = text.find(L'|', start);
        if ( end == std::wstring_view::npos )
            end = text.size();
        std::wstring_view part = text.substr(start, end - start);
        // One leading asterisk is removed from each part, and any of them marks the result;
        // "b|*a|b|" gives parts b, a, b and marked.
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
    // The sort must come first for unique to drop duplicates; the example ends as a, b, giving
    // "*a|b" with keepAsterisk.
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());

    result.clear();
    if ( marked && keepAsterisk )
        result = L"*";
    for ( size_t i = 0; i < parts.size(); ++i )
    {
        if ( i > 0 )
            result += L'|';
        result.append(parts[i]);
    }

    if ( result == comment )
        return false;
    // The result is built entirely from views into comment before comment is overwritten.
    comment.assign(result);
    return true;
}

bool StripLineBreaks(std::wstring& comment)
{
    const auto tail =
        std::remove_if(comment.begin(), comment.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
    if ( tail == comment.end() )
        return false;
    comment.erase(tail, comment.end());
    return true;
}
