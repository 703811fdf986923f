#include "net/HttpFetch.h"

#include "net/HttpResponse.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <string_view>

namespace Http
{

struct SessionAccess
{
    static CURLSH* Share(FetchSession& session) { return static_cast<CURLSH*>(session.m_share); }
};

namespace
{

using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

bool GlobalInit()
{
    // C++ guarantees one thread-safe initialisation of a function-local static.
    static const bool s_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return s_ok;
}

// Whole-match "([^:]+):(\d+)": host and port, else the whole text is the host.
void SplitHostAndPort(const std::string& hostAndPort, long defaultPort, std::string& host, long& port)
{
    const size_t colon = hostAndPort.find(':');
    const std::string_view digits =
        colon == std::string::npos ? std::string_view() : std::string_view(hostAndPort).substr(colon + 1);
    const bool split = colon != std::string::npos && colon > 0 && !digits.empty() &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos;
    if ( !split )
    {
        host = hostAndPort;
        port = defaultPort;
        return;
    }
    host = hostAndPort.substr(0, colon);
    const long long value = LeadingNumber(digits);
    port = value > 65535 ? -1 : static_cast<long>(value);
}

// A name the resolver could never find must not reach the URL parser either, where
// "@", "/" or "#" would change what is contacted.
bool UsableHost(const std::string& host)
{
    if ( host.empty() )
        return false;
    for ( unsigned char c : host )
    {
        if ( c <= 0x20 || c == 0x7F ||
             std::string_view(":/?#[]@\\%").find(static_cast<char>(c)) != std::string_view::npos )
            return false;
    }
    return true;
}

// Line breaks or NUL would forge request lines.
bool UsablePath(const std::string& path)
{
    return !path.empty() && path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// libcurl percent-encodes spaces, controls and bytes above 127 in a URL's path; only such
// paths are given as a raw request target, which a plain HTTP proxy would not understand.
bool UrlKeepsPath(const std::string& path)
{
    for ( unsigned char c : path )
    {
        if ( c <= 0x20 || c >= 0x7F )
            return false;
    }
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    HttpResponse& t = *static_cast<HttpResponse*>(user);
    const size_t n = size * count;
    if ( !t.Count(n) )
        return 0;
    t.AddHeaderLine(std::string_view(data, n));
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    HttpResponse& t = *static_cast<HttpResponse*>(user);
    const size_t n = size * count;
    if ( !t.Count(n) )
        return 0;
    t.AddBody(std::string_view(data, n));
    return n;
}

bool Report(FetchProgress& dlg, const std::wstring& label, const HttpResponse& t)
{
    const std::wstring got = std::to_wstring(t.m_total / 1024);
    if ( t.m_headerDone && t.m_lengthFound && t.m_contentLength > 0 )
    {
        const long long expected = t.m_headerLen + t.m_contentLength;
        const long long value = expected > LLONG_MAX / 100 ? 0 : t.m_total * 100 / expected;
        return dlg.Update(static_cast<int>(value > INT_MAX ? INT_MAX : value),
                          label + L" (" + got + L"KB/" + std::to_wstring(expected / 1024) + L"KB)");
    }
    return dlg.Pulse(label + L" (" + got + L"KB)");
}

// The wait for bytes starts once the connection is up (curl's own connect time-out covers the
// part before) and again whenever bytes arrive. libcurl hands a header over only once its line
// is complete, so the socket's own readiness counts too: a header dripped a byte at a time is
// still arriving.
bool Stalled(CURL* easy, const HttpResponse& t, Clock::time_point start, Clock::time_point lastArrival,
             Clock::time_point now, std::chrono::milliseconds wait)
{
    curl_off_t connectedUs = 0;
    if ( curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &connectedUs) != CURLE_OK || connectedUs <= 0 )
        return false;
    Clock::time_point since = std::max({start + std::chrono::microseconds(connectedUs), t.m_lastByte, lastArrival});
    return now - since > wait;
}

struct EasyFree
{
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiFree
{
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct ListFree
{
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct UrlFree
{
    void operator()(CURLU* p) const { curl_url_cleanup(p); }
};
struct TextFree
{
    void operator()(char* p) const { curl_free(p); }
};

// Where one request goes.
struct Target
{
    std::string host;
    long port = 0;
    bool https = false;
    std::string path;
};

// OpenSSL and curl's own tool take another certificate store from these; libcurl does not.
void UseCertificateStore(CURL* e)
{
    const char* file = std::getenv("SSL_CERT_FILE");
    if ( file && *file )
        curl_easy_setopt(e, CURLOPT_CAINFO, file);
    const char* dir = std::getenv("SSL_CERT_DIR");
    if ( dir && *dir )
        curl_easy_setopt(e, CURLOPT_CAPATH, dir);
}

// How a transfer ended; only an answered one has a response to judge.
enum class Ended
{
    Failed,
    Cancelled,
    Answered
};

// What a user can make of a transfer's error.
Failure Why(CURLcode code)
{
    switch ( code )
    {
        case CURLE_COULDNT_CONNECT: return Failure::Refused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Failure::NoHost;
        case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Certificate;
        case CURLE_FILESIZE_EXCEEDED: return Failure::TooBig;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR: return Failure::CutShort;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL: return Failure::NoAnswer;
        case CURLE_BAD_CONTENT_ENCODING: return Failure::BadCoding;
        default: return Failure::Other;
    }
}

// When a fetch must have ended; none without a bound on its whole length.
std::optional<Clock::time_point> Deadline(const FetchLimits& limits)
{
    if ( limits.totalMs <= 0 )
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(limits.totalMs);
}

// One request on a connection of its own, its answer in t.
Ended Transfer(const Target& target, int limitKiB, const std::wstring& label, FetchProgress* dlg,
               const FetchOptions& options, std::optional<Clock::time_point> deadline, HttpResponse& t, Failure& why,
               const std::vector<std::string>& extraHeaders = {})
{
    const FetchLimits& limits = options.limits;
    why = Failure::Other;
    if ( !UsableHost(target.host) || target.port <= 0 || !UsablePath(target.path) )
    {
        why = Failure::BadAddress;
        return Ended::Failed;
    }
    if ( limits.waitMs <= 0 || limits.totalMs < 0 || !GlobalInit() )
        return Ended::Failed;

    // The URL and header list are declared first: libcurl reads them until the easy handle goes.
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    std::unique_ptr<curl_slist, ListFree> headers;
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if ( !easy || !multi || !url )
        return Ended::Failed;

    // The path goes in as a part of its own, so "?", "#" or "%" in it stay as written.
    const std::string portText = std::to_string(target.port);
    if ( curl_url_set(url.get(), CURLUPART_SCHEME, target.https ? "https" : "http", 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_HOST, target.host.c_str(), 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_PATH, target.path.c_str(), 0) != CURLUE_OK )
        return Ended::Failed;

    // Exactly the board servers' request: libcurl's own Accept and Accept-Encoding go, nothing
    // else is added.
    std::vector<std::string> lines = {"Host: " + target.host, std::string("User-Agent: Monazilla/1.00"),
                                      std::string("Accept:"), std::string("Accept-Encoding:"),
                                      std::string("Connection: close")};
    for ( const std::string& extra : extraHeaders )
    {
        // A line break would forge more header lines, an empty value would remove one of libcurl's.
        if ( extra.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || extra.find(':') == 0 ||
             extra.find(':') == std::string::npos )
            return Ended::Failed;
        lines.push_back(extra);
    }
    curl_slist* list = nullptr;
    for ( const std::string& line : lines )
    {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if ( !grown )
        {
            curl_slist_free_all(list);
            return Ended::Failed;
        }
        list = grown;
    }
    headers.reset(list);

    t.m_limit = limitKiB > 0 ? static_cast<long long>(limitKiB) * 1024 : 0;
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_CURLU, url.get());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    if ( !UrlKeepsPath(target.path) )
        curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, target.path.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Servers compress without being asked (nginx's gzip_static always): every coding libcurl
    // knows is decoded, an unknown one fails the transfer. Our header line above keeps the
    // request free of an Accept-Encoding of libcurl's.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.waitMs));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    UseCertificateStore(e);
    if ( options.session )
        curl_easy_setopt(e, CURLOPT_SHARE, SessionAccess::Share(*options.session));

    const Clock::time_point start = Clock::now();
    if ( curl_multi_add_handle(multi.get(), e) != CURLM_OK )
        return Ended::Failed;
    // Removed before the handles go, on every way out.
    struct Detach
    {
        CURLM* m_multi;
        CURL* m_easy;
        ~Detach() { curl_multi_remove_handle(m_multi, m_easy); }
    } detach{multi.get(), e};

    if ( dlg )
        dlg->Pulse(label);
    Clock::time_point lastUpdate = Clock::now();
    Clock::time_point lastArrival = start;
    const std::chrono::milliseconds wait(limits.waitMs);
    for ( ;; )
    {
        int running = 0;
        if ( curl_multi_perform(multi.get(), &running) != CURLM_OK )
            return Ended::Failed;
        if ( running == 0 )
            break;
        const Clock::time_point now = Clock::now();
        if ( (deadline && now > *deadline) || Stalled(e, t, start, lastArrival, now, wait) )
        {
            why = Failure::TimedOut;
            return Ended::Failed;
        }
        if ( options.cancelled && options.cancelled() )
            return Ended::Cancelled;
        // Also while nothing arrives, so the dialog stays responsive and can cancel.
        if ( now - lastUpdate > kProgressInterval )
        {
            lastUpdate = now;
            if ( dlg && !Report(*dlg, label, t) )
                return Ended::Cancelled;
        }
        // The one socket becoming readable means bytes (or the end) arrived, whether or not
        // they complete anything libcurl hands over.
        int ready = 0;
        if ( curl_multi_poll(multi.get(), nullptr, 0, kFetchPollMs, &ready) != CURLM_OK )
            return Ended::Failed;
        if ( ready > 0 )
            lastArrival = Clock::now();
    }

    CURLcode code = CURLE_FAILED_INIT;
    int left = 0;
    while ( CURLMsg* msg = curl_multi_info_read(multi.get(), &left) )
    {
        if ( msg->msg == CURLMSG_DONE && msg->easy_handle == e )
            code = msg->data.result;
    }
    // Only a whole answer is one: a body short of its Content-Length (CURLE_PARTIAL_FILE), one
    // broken off by the peer (CURLE_RECV_ERROR) or in a coding that cannot be decoded
    // (CURLE_BAD_CONTENT_ENCODING) would hash or parse as something the server never sent.
    if ( t.m_overLimit || code != CURLE_OK )
    {
        why = t.m_overLimit ? Failure::TooBig : Why(code);
        return Ended::Failed;
    }
    why = Failure::None;
    return Ended::Answered;
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* text = nullptr;
    if ( curl_url_get(url, part, &text, flags) != CURLUE_OK )
        return std::string();
    std::unique_ptr<char, TextFree> owned(text);
    return std::string(text);
}

// The target a redirect's Location names, relative ones taken from the current target.
// False for any scheme but http and https, and for what cannot be read as an address.
bool NextHop(const std::string& location, Target& target)
{
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    if ( !url || location.empty() )
        return false;
    // The current address is the base; a fragment or query of it plays no part.
    const std::string path = target.path.substr(0, target.path.find_first_of("?#"));
    const std::string portText = std::to_string(target.port);
    if ( curl_url_set(url.get(), CURLUPART_SCHEME, target.https ? "https" : "http", 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_HOST, target.host.c_str(), 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK ||
         curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK )
        return false;
    std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    for ( char& c : scheme )
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ( scheme != "http" && scheme != "https" )
        return false;
    const std::string port = UrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    target.https = scheme == "https";
    target.host = UrlPart(url.get(), CURLUPART_HOST);
    target.port = port.empty() ? -1 : static_cast<long>(std::min(LeadingNumber(port), 65536LL));
    target.path = UrlPart(url.get(), CURLUPART_PATH);
    const std::string query = UrlPart(url.get(), CURLUPART_QUERY);
    if ( !query.empty() )
        target.path += "?" + query;
    return target.port <= 65535;
}

} // namespace

FetchSession::FetchSession()
{
    if ( !GlobalInit() )
        return;
    CURLSH* share = curl_share_init();
    if ( !share )
        return;
    // One thread at a time uses a session, so the share needs no locks.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    m_share = share;
}

FetchSession::~FetchSession()
{
    if ( m_share )
        curl_share_cleanup(static_cast<CURLSH*>(m_share));
}

FetchResult Fetch(const FetchRequest& request)
{
    Target target;
    target.https = request.https;
    target.path = request.path;
    SplitHostAndPort(request.hostAndPort, request.https ? 443 : 80, target.host, target.port);
    HttpResponse t;
    Failure why = Failure::Other;
    switch ( Transfer(target, request.limitKiB, request.label, request.progress, request.options,
                      Deadline(request.options.limits), t, why, request.extraHeaders) )
    {
        case Ended::Failed: return FetchResult::Fail(why);
        case Ended::Cancelled: return FetchResult::Cancel();
        case Ended::Answered: break;
    }
    return FinishResponse(t);
}

FetchResult GetUrl(const std::string& url, const FetchOptions& options)
{
    try
    {
        static const boost::regex s_url(".*?(://)([^/]+)(/.+)", boost::regex::perl | boost::regex::mod_s);
        boost::smatch m;
        if ( !boost::regex_match(url, m, s_url) )
            return FetchResult::Fail(Failure::BadAddress);
        const std::string scheme = url.substr(0, static_cast<size_t>(m.position(1)));
        Target target;
        target.https = !scheme.empty() && (scheme.back() == 's' || scheme.back() == 'S');
        target.path = m.str(3);
        SplitHostAndPort(m.str(2), target.https ? 443 : 80, target.host, target.port);
        const std::optional<Clock::time_point> deadline = Deadline(options.limits);
        for ( int hop = 0;; ++hop )
        {
            HttpResponse t;
            Failure why = Failure::Other;
            const Ended ended = Transfer(target, 16384, std::wstring(), nullptr, options, deadline, t, why);
            if ( ended == Ended::Failed )
                return FetchResult::Fail(why);
            if ( ended == Ended::Cancelled )
                return FetchResult::Cancel();
            FetchResult answer = FinishResponse(t);
            if ( answer.Ok() )
            {
                // Hosts answer a removed image with a page of text.
                if ( MediaType(t.Field("Content-Type")).rfind("text/", 0) == 0 )
                    return FetchResult::Fail(Failure::NotImage);
                return answer;
            }
            if ( answer.outcome != FetchResult::Outcome::Status )
                return answer;
            if ( !IsRedirect(answer.status) )
            {
                // An image is had or not; the status stays to say why not.
                FetchResult failed = FetchResult::Fail(Failure::Status);
                failed.status = answer.status;
                failed.statusText = answer.statusText;
                return failed;
            }
            if ( hop == kMaxRedirects )
                return FetchResult::Fail(Failure::TooManyHops);
            if ( !NextHop(t.Field("Location"), target) )
                return FetchResult::Fail(Failure::BadAddress);
        }
    }
    catch ( const std::exception& )
    {
        return FetchResult::Fail(Failure::Other);
    }
}

} // namespace Http
