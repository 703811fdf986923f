/*
 * Finds a watched thread's next thread from the read.cgi links its posts carry. ThreadLinks pulls
 * the links out of one post and writes each in one form. BoardAndKey splits such an address into
 * board and key through its dat location. NextThreadCandidates keeps the links that go to other
 * keys on the same board from the last posts, and ranks them. TitleKey strips numbering, brackets
 * and spaces, so titles that differ only in those give one key.
 */
#include "sources/FollowOn.h"

#include "net/DatParser.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <set>

namespace Sources
{

namespace
{

bool IsBracket(wchar_t c)
{
    static constexpr std::wstring_view kBrackets = L"()[]{}<>（）［］｛｝＜＞【】「」『』〔〕〈〉《》〘〙〚〛｢｣";
    return kBrackets.find(c) != std::wstring_view::npos;
}

bool IsNumber(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'０' && c <= L'９');
}

bool IsSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\u3000' || c == L'\r' || c == L'\n';
}

} // namespace

std::wstring TitleKey(std::wstring_view title)
{
    std::wstring key;
    for ( wchar_t c : title )
    {
        if ( !IsBracket(c) && !IsNumber(c) && !IsSpace(c) )
            key += c;
    }
    return key;
}

std::vector<std::string> ThreadLinks(std::string_view post)
{
    std::vector<std::string> links;
    try
    {
        // Posts write links with or without the scheme's first letters ("ttp://").
        static const boost::regex s_link(
            "(h?ttps?)?://([A-Za-z0-9\\.\\-]+(?::\\d+)?)/test/read\\.cgi/([A-Za-z0-9_]+)/(\\d+)",
            boost::regex::perl | boost::regex::icase);
        for ( boost::cregex_iterator it(post.data(), post.data() + post.size(), s_link), end; it != end; ++it )
        {
            const std::string scheme = (*it)[1].str();
            const bool https = !scheme.empty() && (scheme.back() == 's' || scheme.back() == 'S');
            std::string address = std::string(https ? "https" : "http") + "://" + (*it)[2].str() + "/test/read.cgi/" +
                                  (*it)[3].str() + "/" + (*it)[4].str() + "/";
            // A linear search keeps the order in which links were first seen.
            if ( std::find(links.begin(), links.end(), address) == links.end() )
                links.push_back(std::move(address));
        }
    }
    catch ( const std::exception& )
    {
        // A post the engine gives up on names no thread.
    }
    return links;
}

bool BoardAndKey(const std::string& address, std::string& board, std::string& key)
{
    std::string host;
    std::string path;
    bool https = false;
    if ( !Dat::ThreadDatLocation(address, host, path, https) )
        return false;
    // "/board/dat/key.dat"
    const size_t dat = path.find("/dat/");
    // For "/b/dat/123.dat", dat is 2: the board lies between the first slash and dat ("b"), and
    // the key between "/dat/" and the four characters of ".dat" ("123").
    board = path.substr(1, dat - 1);
    key = path.substr(dat + 5, path.size() - dat - 9);
    return true;
}

std::vector<std::string> NextThreadCandidates(const std::string& address, int posts,
                                              const std::vector<ThreadLink>& links, size_t limit)
{
    std::string board;
    std::string key;
    if ( !BoardAndKey(address, board, key) )
        return {};
    struct Candidate
    {
        std::string address;
        int post;
        bool newer;
        std::string key;
    };
    std::vector<Candidate> candidates;
    std::set<std::string> seen;
    for ( const ThreadLink& link : links )
    {
        std::string linkBoard;
        std::string linkKey;
        // Only links from the last kLinkPosts posts count: with posts 1000, a link in post 980 is
        // skipped and one in post 981 kept. Links back to this thread or to another board are
        // skipped as well.
        if ( link.post <= posts - kLinkPosts || !BoardAndKey(link.address, linkBoard, linkKey) || linkBoard != board ||
             linkKey == key )
            continue;
        // Comparing length first and then text orders digit keys as numbers: "1000" is newer than
        // "999".
        const bool newer = linkKey.size() > key.size() || (linkKey.size() == key.size() && linkKey > key);
        const auto found =
            std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.key == linkKey; });
        // A key named in several posts stays one candidate, with the first address seen and the
        // latest post that named it.
        if ( found != candidates.end() )
            found->post = std::max(found->post, link.post);
        else
            candidates.push_back({link.address, link.post, newer, linkKey});
    }
    // Newer keys come first, then those named in a later post, then the larger key; keys are
    // unique among candidates, so the last test settles every tie.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b)
                     {
                         if ( a.newer != b.newer )
                             return a.newer;
                         if ( a.post != b.post )
                             return a.post > b.post;
                         return a.key.size() != b.key.size() ? a.key.size() > b.key.size() : a.key > b.key;
                     });
    std::vector<std::string> best;
    for ( const Candidate& c : candidates )
    {
        if ( best.size() == limit )
            break;
        best.push_back(c.address);
    }
    return best;
}

} // namespace Sources
