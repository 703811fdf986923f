#include "net/DatParser.h"

#include "hash/CodePage.h"
#include "hash/FileHandle.h"
#include "hash/NGHash.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <climits>
#include <locale>
#include <optional>
#include <string_view>

namespace Dat
{

namespace
{

constexpr int kOpenEnd = 1000;
constexpr boost::regex::flag_type kPerl = boost::regex::perl | boost::regex::mod_s;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decimal value of the leading digits, saturated so a long digit run cannot overflow.
int LeadingValue(std::string_view digits)
{
    long long value = 0;
    for ( char c : digits )
    {
        if ( !IsDigit(c) )
            break;
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

// Characters of [\w\/\-\+\.\!\~\*\'\(\)\:\;\?\@\&\=\$\,\%\#] in the classic locale.
bool IsUrlChar(char c)
{
    if ( (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) )
        return true;
    return std::string_view("_/-+.!~*'():;?@&=$,%#").find(c) != std::string_view::npos;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the scheme word written right before the "://" at start, not reaching back past
// floor: the longest of https, http, ttps, ttp, tps, tp (any letter case) ending there, or 0.
size_t SchemeLength(std::string_view text, size_t start, size_t floor)
{
    static constexpr std::string_view kWords[] = {"https", "http", "ttps", "ttp", "tps", "tp"};
    for ( std::string_view word : kWords )
    {
        if ( start - floor < word.size() )
            continue;
        const std::string_view written = text.substr(start - word.size(), word.size());
        if ( std::equal(written.begin(), written.end(), word.begin(), [](char a, char b) { return Lower(a) == b; }) )
            return word.size();
    }
    return 0;
}

// True when the scheme word written right before the "://" at sep ends in "s": TLS, as a
// browser reads "https", "ttps" or "HTTPS".
bool TlsScheme(std::string_view text, size_t sep)
{
    const size_t length = SchemeLength(text, sep, 0);
    return length > 0 && Lower(text[sep - 1]) == 's';
}

// "(://[url chars]+\.(" + extensions + "))", case-insensitive, each match with the scheme word
// written before it. A list that breaks the pattern finds nothing.
class ImagePattern
{
public:
    explicit ImagePattern(const std::wstring& imageExt)
    {
        const std::string ext = CodePage::EncodeUtf8(imageExt);
        try
        {
            // \w must not depend on whatever global locale the program set.
            m_full.imbue(std::locale::classic());
            m_full.assign("(://[\\w\\/\\-\\+\\.\\!\\~\\*\\'\\(\\)\\:\\;\\?\\@\\&\\=\\$\\,\\%\\#]+\\.(" + ext + "))",
                          kPerl | boost::regex::icase);
            // Without groups or escapes the list means the same standing alone, and the
            // address part can be scanned by hand.
            if ( ext.find_first_of("()\\") == std::string::npos )
            {
                m_ext.imbue(std::locale::classic());
                m_ext.assign("(?:" + ext + ")", kPerl | boost::regex::icase);
                m_scan = true;
            }
            m_ok = true;
        }
        catch ( const std::exception& )
        {
            m_ok = false;
        }
    }

    void Find(std::string_view text, std::vector<std::string>& out) const
    {
        if ( !m_ok )
            return;
        try
        {
            if ( m_scan )
                Scan(text, out);
            else
                Search(text, out);
        }
        catch ( const std::exception& )
        {
            // Too complex to decide counts as no match; what was found before stays.
        }
    }

private:
    // Same matches as Search, in linear time: the regex engine retries every "://" of a long
    // run of address characters against the whole run, which took seconds on hostile posts.
    void Scan(std::string_view text, std::vector<std::string>& out) const
    {
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        size_t pos = 0;
        for ( ;; )
        {
            const size_t start = text.find("://", pos);
            if ( start == std::string_view::npos )
                return;
            size_t runEnd = start + 3;
            while ( runEnd < text.size() && IsUrlChar(text[runEnd]) )
                ++runEnd;
            // Greedy: the last "." of the run after which an extension matches wins.
            const char* matchEnd = nullptr;
            for ( size_t dot = runEnd; dot-- > start + 4; )
            {
                boost::cmatch m;
                if ( text[dot] == '.' && boost::regex_search(begin + dot + 1, end, m, m_ext,
                                                             boost::match_continuous | boost::match_prev_avail) )
                {
                    matchEnd = m[0].second;
                    break;
                }
            }
            if ( !matchEnd )
            {
                // Every later "://" of this run ends at the same place with fewer dots: no match.
                pos = runEnd;
                continue;
            }
            out.emplace_back(begin + start - SchemeLength(text, start, pos), matchEnd);
            pos = static_cast<size_t>(matchEnd - begin);
        }
    }

    void Search(std::string_view text, std::vector<std::string>& out) const
    {
        const char* at = text.data();
        const char* const end = text.data() + text.size();
        boost::cmatch m;
        boost::match_flag_type flags = boost::match_default;
        size_t floor = 0; // a scheme word is never taken from the address before
        while ( at < end && boost::regex_search(at, end, m, m_full, flags) )
        {
            // A list that closes the group early can make it match nothing: that is no address.
            if ( m[1].length() > 0 )
            {
                const size_t start = static_cast<size_t>(m[1].first - text.data());
                out.emplace_back(m[1].first - SchemeLength(text, start, floor), m[1].second);
                floor = static_cast<size_t>(m[1].second - text.data());
            }
            at = m[0].second > at ? m[0].second : at + 1;
            flags = boost::match_prev_avail;
        }
    }

    boost::regex m_full;
    boost::regex m_ext;
    bool m_ok = false;
    bool m_scan = false;
};

// Calls found(hash, comment) for each "([0-9A-V]{26})=([^\r\n]*)" found in text in turn.
template <class Found>
void ForEachHashLine(std::string_view text, Found&& found)
{
    size_t start = 0; // where the next match may begin
    size_t from = NGHash::kLength;
    while ( from < text.size() )
    {
        const size_t eq = text.find('=', from);
        if ( eq == std::string_view::npos )
            return;
        const std::string_view hash = text.substr(eq - NGHash::kLength, NGHash::kLength);
        if ( eq - NGHash::kLength < start || !NGHash::IsHash(hash) )
        {
            from = eq + 1;
            continue;
        }
        size_t end = text.find_first_of("\r\n", eq + 1);
        if ( end == std::string_view::npos )
            end = text.size();
        found(hash, text.substr(eq + 1, end - eq - 1));
        start = end;
        from = end + NGHash::kLength;
    }
}

// Copy of text without "<[^>]+>" tags; "<>" is no tag and stays.
void StripTags(std::string_view text, std::string& out)
{
    out.clear();
    size_t at = 0;
    for ( ;; )
    {
        const size_t open = text.find('<', at);
        const size_t close = open == std::string_view::npos ? open : text.find('>', open + 1);
        if ( close == std::string_view::npos )
        {
            out.append(text.substr(at));
            return;
        }
        if ( close == open + 1 )
        {
            out.append(text.substr(at, open + 1 - at));
            at = open + 1;
            continue;
        }
        out.append(text.substr(at, open - at));
        at = close + 1;
    }
}

// Next match of "([^\r\n]*)\r?\n" from pos: a CR without LF after it discards what precedes it.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line)
{
    for ( ;; )
    {
        const size_t stop = text.find_first_of("\r\n", pos);
        if ( stop == std::string_view::npos )
            return false;
        if ( text[stop] == '\n' || (stop + 1 < text.size() && text[stop + 1] == '\n') )
        {
            line = text.substr(pos, stop - pos);
            pos = stop + (text[stop] == '\n' ? 1 : 2);
            return true;
        }
        pos = stop + 1;
    }
}

// Whole match of "(.*?<>){3}(.*)<>(.*?)": the first three separators, then the last one,
// which must come after them.
bool SplitFields(std::string_view line, std::string_view& body, std::string_view& titleField)
{
    size_t at = 0;
    for ( int i = 0; i < 3; ++i )
    {
        const size_t sep = line.find("<>", at);
        if ( sep == std::string_view::npos )
            return false;
        at = sep + 2;
    }
    const size_t last = line.rfind("<>");
    if ( last == std::string_view::npos || last < at )
        return false;
    body = line.substr(at, last - at);
    titleField = line.substr(last + 2);
    return true;
}

// Body with every "<br>" as CR LF, and CR LF after it.
void BodyLines(std::string_view raw, std::string& body)
{
    body.clear();
    size_t at = 0;
    for ( size_t br; (br = raw.find("<br>", at)) != std::string_view::npos; at = br + 4 )
    {
        body.append(raw.substr(at, br - at));
        body.append("\r\n");
    }
    body.append(raw.substr(at));
    body.append("\r\n");
}

// The caller's label with the latest thread title in front, decoded only when it is shown:
// a thread repeats its title in many posts, and the label must not grow with them.
class ProgressLabel
{
public:
    explicit ProgressLabel(std::wstring label) : m_label(std::move(label)), m_text(m_label) {}

    void SetTitle(std::string_view field)
    {
        if ( field != m_title )
        {
            m_title = field;
            m_stale = true;
        }
    }

    const std::wstring& Text()
    {
        if ( m_stale )
        {
            m_text = L"[" + CodePage::DecodeCp932(m_title) + L"]\n" + m_label;
            m_stale = false;
        }
        return m_text;
    }

private:
    std::wstring m_label;
    std::wstring m_text;
    std::string_view m_title;
    bool m_stale = false;
};

} // namespace

PostRange::PostRange(std::vector<std::pair<int, int>> spans)
{
    spans.erase(std::remove_if(spans.begin(), spans.end(), [](const auto& s) { return s.first > s.second; }),
                spans.end());
    std::sort(spans.begin(), spans.end());
    for ( const auto& s : spans )
    {
        if ( !m_spans.empty() && s.first <= m_spans.back().second )
            m_spans.back().second = std::max(m_spans.back().second, s.second);
        else
            m_spans.push_back(s);
    }
}

bool PostRange::Contains(int post) const
{
    const auto after = std::upper_bound(m_spans.begin(), m_spans.end(), post,
                                        [](int n, const std::pair<int, int>& s) { return n < s.first; });
    return after != m_spans.begin() && post <= std::prev(after)->second;
}

PostRange ParsePostRange(const std::string& rangeSource)
{
    // Whole-match ".*?([\d\,\-]+)": the longest trailing run of digits, commas and hyphens.
    size_t begin = rangeSource.size();
    while ( begin > 0 &&
            (IsDigit(rangeSource[begin - 1]) || rangeSource[begin - 1] == ',' || rangeSource[begin - 1] == '-') )
        --begin;
    const std::string_view text = std::string_view(rangeSource).substr(begin);

    std::vector<std::pair<int, int>> spans;
    size_t at = 0;
    while ( at < text.size() )
    {
        size_t comma = text.find(',', at);
        if ( comma == std::string_view::npos )
            comma = text.size();
        const std::string_view piece = text.substr(at, comma - at);
        at = comma + 1;
        if ( piece.empty() )
            continue;
        const size_t dash = piece.find('-');
        if ( dash != std::string_view::npos && piece.find('-', dash + 1) == std::string_view::npos )
        {
            // "(\d*)\-(\d*)": a missing start is 0, a missing end 1000.
            const std::string_view to = piece.substr(dash + 1);
            spans.emplace_back(LeadingValue(piece.substr(0, dash)), to.empty() ? kOpenEnd : LeadingValue(to));
        }
        else if ( piece[0] != '-' )
        {
            // A leading number (a piece like 1-2-3 counts as 1); a leading hyphen makes it negative.
            const int n = LeadingValue(piece);
            if ( n > 0 )
                spans.emplace_back(n, n);
        }
    }
    return PostRange(std::move(spans));
}

DatHarvest ParseDat(const std::string& datText, const std::string& rangeSource, int flags, const std::wstring& imageExt,
                    std::wstring label, ParseProgress* dlg)
{
    DatHarvest harvest;
    const PostRange range = ParsePostRange(rangeSource);
    std::optional<ImagePattern> images;
    if ( flags & kCollectImageTails )
        images.emplace(imageExt);

    std::string text;
    text.reserve(datText.size() + 2);
    text.append(datText).append("\r\n");
    const std::string_view all(text);
    const long long total = static_cast<long long>(all.size());

    ProgressLabel progressLabel(std::move(label));
    std::string_view lastTitle;
    std::string body;
    std::string plain;
    int post = 0;
    int lastValue = 0;
    size_t pos = 0;
    std::string_view line;
    while ( NextLine(all, pos, line) )
    {
        ++post;
        if ( dlg )
        {
            const int value = static_cast<int>(static_cast<long long>(pos) * 100 / total);
            if ( value - lastValue > 10 )
            {
                lastValue = value;
                dlg->Update(value, progressLabel.Text() + L" " + std::to_wstring(value) + L"%\n");
            }
        }
        std::string_view rawBody;
        std::string_view titleField;
        if ( !SplitFields(line, rawBody, titleField) )
            continue;
        // Taken from every post, selected or not: the title stands in the first one.
        if ( !titleField.empty() )
        {
            lastTitle = titleField;
            progressLabel.SetTitle(titleField);
        }
        if ( !range.Empty() && !range.Contains(post) )
            continue;
        harvest.lastPost = post;
        BodyLines(rawBody, body);
        if ( flags & kCollectHashLines )
        {
            StripTags(body, plain);
            ForEachHashLine(plain,
                            [&](std::string_view hash, std::string_view comment) {
                                harvest.entries.push_back({std::string(hash), std::string(comment)});
                            });
        }
        if ( images )
            images->Find(body, harvest.imageTails);
    }
    if ( !lastTitle.empty() )
        harvest.title = CodePage::DecodeCp932(lastTitle);
    return harvest;
}

std::optional<std::string> ReadDatFile(const std::string& path)
{
    std::string bytes;
    if ( !ReadRegularFile(path, bytes, kDatFileLimitBytes) )
        return std::nullopt;

    std::string text;
    text.reserve(bytes.size() + bytes.size() / 32);
    size_t at = 0;
    while ( at < bytes.size() )
    {
        size_t lf = bytes.find('\n', at);
        const size_t next = lf == std::string::npos ? bytes.size() : lf + 1;
        if ( lf == std::string::npos )
            lf = bytes.size();
        // Files saved with CR LF would otherwise reach the parser as CR CR LF and not parse.
        const size_t end = lf > at && bytes[lf - 1] == '\r' ? lf - 1 : lf;
        text.append(bytes, at, end - at).append("\r\n");
        at = next;
    }
    return text;
}

bool ThreadDatLocation(const std::string& address, std::string& hostAndPort, std::string& datPath, bool& https)
{
    try
    {
        static const boost::regex s_thread("(://)?([^/]+)/test/read.cgi/([^/]+)/(\\d+)/([\\d\\,\\-]+)?", kPerl);
        boost::smatch m;
        if ( !boost::regex_search(address, m, s_thread) )
            return false;
        hostAndPort = m.str(2);
        datPath = "/" + m.str(3) + "/dat/" + m.str(4) + ".dat";
        https = m[1].matched && TlsScheme(address, static_cast<size_t>(m.position(1)));
        return true;
    }
    catch ( const std::exception& )
    {
        return false;
    }
}

std::wstring NextThreadAddress(const std::string& address, int lastPost, bool& matched)
{
    matched = false;
    try
    {
        static const boost::regex s_thread("((://)?([^/]+)/test/read.cgi/([^/]+)/(\\d+))/([\\d\\,\\-]+)?", kPerl);
        boost::smatch m;
        if ( !boost::regex_search(address, m, s_thread) )
            return std::wstring();
        matched = true;
        const std::string upToKey = m.str(1);
        // An address typed without "://" starts with the host; it still gets a scheme.
        std::string next = m[2].matched
                               ? (TlsScheme(address, static_cast<size_t>(m.position(2))) ? "https" : "http") + upToKey
                               : "http://" + upToKey;
        next += "/";
        if ( lastPost > 0 )
            next += std::to_string(static_cast<long long>(lastPost) + 1) + "-";
        return CodePage::DecodeUtf8(next);
    }
    catch ( const std::exception& )
    {
        return std::wstring();
    }
}

std::vector<std::string> FindImageAddresses(const std::string& text, const std::wstring& imageExt)
{
    std::vector<std::string> found;
    ImagePattern(imageExt).Find(text, found);
    return found;
}

ImageAddress SplitImageAddress(std::string_view found)
{
    const size_t sep = found.find("://");
    if ( sep == std::string_view::npos )
        return {std::string(), std::string(found)};
    return {std::string(found.substr(0, sep)), std::string(found.substr(sep))};
}

std::vector<DatEntry> FindEntries(const std::string& text)
{
    std::vector<DatEntry> found;
    ForEachHashLine(text,
                    [&](std::string_view hash, std::string_view comment) {
                        found.push_back({std::string(hash), std::string(comment)});
                    });
    return found;
}

} // namespace Dat
