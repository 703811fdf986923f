#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace Http
{

/// Why a fetch gave no usable answer, as far as the fetch could tell.
enum class Failure
{
    None,        ///< no failure: an answer, or a cancel
    NotThread,   ///< the address names no read.cgi thread; nothing was asked
    BadAddress,  ///< the address cannot be asked at all
    Status,      ///< the server answered with another status than 200 (or a redirect led nowhere)
    TimedOut,    ///< nothing came within the wait, or the whole fetch ran over its bound
    Refused,     ///< the server refused the connection
    NoHost,      ///< the host name was not found
    Certificate, ///< the server's certificate is not trusted
    TooBig,      ///< the answer is larger than the fetch may take
    CutShort,    ///< the answer broke off before its end
    NoAnswer,    ///< the connection closed without an answer, or what came was no HTTP answer
    BadCoding,   ///< the body is in a coding that cannot be decoded
    NotImage,    ///< an image address answered with a page of text
    TooManyHops, ///< more redirects than an image download follows
    Other        ///< any other failure of the connection
};

/// What a fetch came to.
struct FetchResult
{
    enum class Outcome
    {
        Failed,    ///< no usable answer (nothing came, no status line, over a limit, a time-out)
        Cancelled, ///< the caller's progress or cancel check said stop
        Status     ///< the server answered with status
    };
    Outcome outcome = Outcome::Failed;
    /// The answer's three-digit HTTP status, never 0; 0 unless outcome is Status or failure is
    /// Status (an image address answered with another status).
    int status = 0;
    /// The answer's body: with status 200 never empty, with 206 the part sent, with any other
    /// status empty.
    std::string body;
    /// The status line from the status code on, without its line end ("404 Not Found").
    std::string statusText;
    /// Failed: why; a status other than 200: Status; else None.
    Failure failure = Failure::Other;
    /// The answer's header block, status line first (for its ETag, Last-Modified, Location).
    std::string header;

    /// A 200 answer with its body.
    bool Ok() const { return outcome == Outcome::Status && status == 200; }
    bool Cancelled() const { return outcome == Outcome::Cancelled; }

    static FetchResult Fail(Http::Failure why) { return {Outcome::Failed, 0, {}, {}, why, {}}; }
    static FetchResult Cancel() { return {Outcome::Cancelled, 0, {}, {}, Http::Failure::None, {}}; }
    /// The value of the first header field of that name, as HttpResponse::Field finds it.
    std::string Field(std::string_view name) const;
};

/// Saturating decimal value of the leading digits of text (0 when it starts with none).
long long LeadingNumber(std::string_view text);

/// A failure in a few words (UTF-8), for a message's second line: the status as "HTTP 404",
/// the others in plain words.
struct Reason
{
    std::string en;
    std::string ja;
};
/// Why a fetch that did not come to a 200 failed; failure None gives empty texts.
Reason DescribeFailure(Failure failure, int status);
Reason DescribeFailure(const FetchResult& result);

/// One HTTP response as libcurl hands it over: header lines one by one (each with its line
/// end, interim responses included), then body pieces. Toolkit- and network-free.
struct HttpResponse
{
    long long m_limit = 0;
    long long m_total = 0;
    bool m_overLimit = false;
    std::string m_header; ///< current header block, empty line included once complete
    bool m_headerDone = false;
    long long m_headerLen = 0; ///< header block without its empty line
    bool m_lengthFound = false;
    long long m_contentLength = 0;
    std::string m_body;
    std::chrono::steady_clock::time_point m_lastByte{};

    /// Counts n more bytes received; false once the whole response exceeds m_limit.
    bool Count(size_t n);

    /// Takes one header line; a final response after an interim one replaces it.
    void AddHeaderLine(std::string_view line);

    /// Takes one body piece.
    void AddBody(std::string_view piece) { m_body.append(piece); }
    /// The value of the first header field of that name (any letter case) in the current
    /// header block, without the spaces around it; empty when there is none.
    std::string Field(std::string_view name) const;
};

/// The value of the first field of that name (any letter case) in a header block whose first
/// line is the status line, without the spaces around it; empty when there is none.
std::string HeaderField(std::string_view header, std::string_view name);

/// The media type of a Content-Type value in lower case, without its parameters.
std::string MediaType(std::string_view contentType);

/// What a complete response came to: Failed (NoAnswer) when nothing or no status line came, for
/// status 0 and for a 200 with an empty body; else its status, with the body of a 200.
FetchResult FinishResponse(const HttpResponse& response);

} // namespace Http
