/*
 * Turns what libcurl hands over, gathered in an HttpResponse, into a FetchResult, and puts
 * failures into English and Japanese words. AddHeaderLine builds the current header block line by
 * line and notes its first Content-Length; it starts the block over when a status line follows a
 * complete block before any body. Count tallies every byte received against m_limit and stamps the
 * time of the last one. Once the transfer ends, FinishResponse judges the kept block's status
 * line, and HeaderField and MediaType read fields from that block.
 */
#include "net/HttpResponse.h"

#include <boost/regex.hpp>
#include <algorithm>
#include <climits>

namespace Http
{

long long LeadingNumber(std::string_view text)
{
    long long value = 0;
    for ( char c : text )
    {
        if ( c < '0' || c > '9' )
            break;
        // Any value above (LLONG_MAX - 9) / 10 could overflow once multiplied by ten and a digit
        // added, so it saturates at LLONG_MAX; LLONG_MAX is itself above that bound, so every
        // later digit keeps it there.
        value = value > (LLONG_MAX - 9) / 10 ? LLONG_MAX : value * 10 + (c - '0');
    }
    return value;
}

bool HttpResponse::Count(size_t n)
{
    m_total += static_cast<long long>(n);
    m_lastByte = std::chrono::steady_clock::now();
    // The check is strict and the flag never clears: with m_limit 1024, totals of 1000 and then
    // 1024 return true, 1025 returns false, and every later call returns false too, even for zero
    // bytes.
    if ( m_total > m_limit )
        m_overLimit = true;
    return !m_overLimit;
}

void HttpResponse::AddHeaderLine(std::string_view line)
{
    // After a complete block, only a new status line with no body yet restarts it; a line arriving
    // after body bytes, or one that is not a status line, is dropped here.
    if ( m_headerDone )
    {
        // A final response after an interim one replaces it; trailers are ignored.
        if ( !m_body.empty() || line.substr(0, 5) != "HTTP/" )
            return;
        m_header.clear();
        m_headerDone = false;
        m_lengthFound = false;
        m_contentLength = 0;
    }
    if ( line == "\r\n" || line == "\n" )
    {
        // Taken before the empty line is appended below, so it excludes that line, while m_header
        // still gets it.
        m_headerLen = static_cast<long long>(m_header.size());
        m_headerDone = true;
    }
    else if ( !m_header.empty() && !m_lengthFound )
    {
        // Case-sensitive with exactly one space, as servers of the boards write it.
        constexpr std::string_view kName = "Content-Length: ";
        // The status line is never read as a field, only the first matching line counts, and a
        // digit must follow the single space at once, so "Content-Length:  12" is not taken.
        if ( line.substr(0, kName.size()) == kName && line.size() > kName.size() && line[kName.size()] >= '0' &&
             line[kName.size()] <= '9' )
        {
            m_lengthFound = true;
            m_contentLength = LeadingNumber(line.substr(kName.size()));
        }
    }
    // Every line, the status line and the empty line included, is kept with the line end it came
    // with.
    m_header.append(line);
}

namespace
{

char Lower(char c)
{
    // ASCII letters only; bytes of UTF-8 characters pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if ( begin == std::string_view::npos )
        return {};
    // Example: "  text/html \r\n" gives "text/html"; empty or all-blank text gives an empty view.
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

} // namespace

std::string HttpResponse::Field(std::string_view name) const
{
    return HeaderField(m_header, name);
}

std::string FetchResult::Field(std::string_view name) const
{
    return HeaderField(header, name);
}

std::string HeaderField(std::string_view header, std::string_view name)
{
    // The status line is skipped: a field starts only after a line end.
    for ( size_t at = header.find('\n'); at != std::string_view::npos && at + 1 < header.size();
          at = header.find('\n', at + 1) )
    {
        // With no later line end, the length runs past the end and substr clamps it, so the last
        // line reaches the end of the block; a kept '\r' is dropped by Trim.
        const std::string_view line = header.substr(at + 1, header.find('\n', at + 1) - at - 1);
        // The name must be followed directly by ':', so "ETag :" does not match "ETag"; a line
        // "location: /a.png\r" asked for "Location" gives "/a.png".
        if ( line.size() <= name.size() || line[name.size()] != ':' ||
             !std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return Lower(a) == Lower(b); }) )
            continue;
        return std::string(Trim(line.substr(name.size() + 1)));
    }
    return std::string();
}

std::string MediaType(std::string_view contentType)
{
    // Example: "Text/HTML; charset=UTF-8" gives "text/html"; without ';' the whole value is used.
    std::string type(Trim(contentType.substr(0, contentType.find(';'))));
    for ( char& c : type )
        c = Lower(c);
    return type;
}

// The status line decides; a header block that does not start with one is no answer.
FetchResult FinishResponse(const HttpResponse& response)
{
    if ( response.m_total == 0 || !response.m_headerDone )
        return FetchResult::Fail(Failure::NoAnswer);
    try
    {
        // mod_s lets the final ".*" run over line ends, so regex_match covers the whole block;
        // "HTTP/1.1 404 Not Found" gives group 2 "404" and group 1 "404 Not Found".
        static const boost::regex s_status("HTTP/[\\d\\.]+\\s+((\\d{3})[^\\r\\n]+).*",
                                           boost::regex::perl | boost::regex::mod_s);
        boost::smatch m;
        if ( !boost::regex_match(response.m_header, m, s_status) )
            return FetchResult::Fail(Failure::NoAnswer);
        FetchResult answer;
        answer.outcome = FetchResult::Outcome::Status;
        // Three digits always, so 0 to 999.
        answer.status = static_cast<int>(LeadingNumber(m.str(2)));
        answer.statusText = m.str(1);
        // Redirects, 304 and errors all keep outcome Status; only failure tells them from 200 and
        // 206.
        answer.failure = answer.status == 200 || answer.status == 206 ? Failure::None : Failure::Status;
        answer.header = response.m_header;
        // A part of a file is what was asked for, and it has at least one byte.
        if ( answer.status == 206 )
        {
            answer.body = response.m_body;
            return answer;
        }
        if ( answer.status == 200 )
        {
            // So a result that is Ok() always carries at least one body byte.
            if ( response.m_body.empty() )
                return FetchResult::Fail(Failure::NoAnswer);
            answer.body = response.m_body;
            return answer;
        }
        // "000" is no status a server means.
        if ( answer.status == 0 )
            return FetchResult::Fail(Failure::NoAnswer);
        // Any other status keeps its header and statusText, but no body.
        return answer;
    }
    catch ( const std::exception& )
    {
        // An exception thrown while matching is judged as no answer too.
        return FetchResult::Fail(Failure::NoAnswer);
    }
}

Reason DescribeFailure(Failure failure, int status)
{
    switch ( failure )
    {
        case Failure::None: return {};
        case Failure::NotThread:
            return {"not a thread address (http://SERVER/test/read.cgi/BOARD/KEY/)",
                    "スレのアドレスではありません (http://サーバ/test/read.cgi/板/スレ番号/)"};
        case Failure::BadAddress: return {"the address cannot be used", "アドレスが正しくありません"};
        case Failure::Status:
        {
            // Example: status 404 gives "HTTP 404" in both languages.
            const std::string text = "HTTP " + std::to_string(status);
            return {text, text};
        }
        case Failure::TimedOut: return {"no answer in time", "時間内に応答がありません"};
        case Failure::Refused: return {"connection refused", "接続を拒否されました"};
        case Failure::NoHost: return {"host name not found", "サーバ名が見つかりません"};
        case Failure::Certificate: return {"the server's certificate is not trusted", "サーバの証明書が信頼できません"};
        case Failure::TooBig: return {"the answer is too big", "データが大きすぎます"};
        case Failure::CutShort: return {"the answer broke off", "受信が途中で切れました"};
        case Failure::NoAnswer: return {"no answer", "応答がありません"};
        case Failure::BadCoding: return {"the answer's coding is unknown", "データの圧縮形式が読めません"};
        case Failure::NotImage: return {"not an image", "画像ではありません"};
        case Failure::TooManyHops: return {"too many redirects", "転送が多すぎます"};
        // Falls through to the general "cannot connect" words after the switch.
        case Failure::Other: break;
    }
    return {"cannot connect", "接続できません"};
}

Reason DescribeFailure(const FetchResult& result)
{
    return DescribeFailure(result.failure, result.status);
}

} // namespace Http
