#pragma once

#include "net/HttpResponse.h"

#include <functional>
#include <string>
#include <vector>

/// GETs over HTTP and HTTPS, as the boards and image hosts are asked.
namespace Http
{

/// Where a fetch reports how far it got; false from either call means the user cancelled.
struct FetchProgress
{
    virtual ~FetchProgress() = default;
    virtual bool Pulse(const std::wstring& msg) = 0;
    virtual bool Update(int value, const std::wstring& msg) = 0;
};

/// How long connecting, and each wait for the server's next bytes, may take unless the caller
/// says otherwise: the boards' and image hosts' five seconds.
constexpr int kFetchWaitMs = 5000;
/// The fetch looks at its clock, its caller's cancel and the socket at least this often.
constexpr int kFetchPollMs = 50;

/// Redirects an image download follows before it gives up.
constexpr int kMaxRedirects = 5;

/// TLS sessions and name lookups kept from one fetch for the next that is given the same
/// session, so a host's full TLS handshake is made once and later connections resume it.
/// For one thread at a time.
class FetchSession
{
public:
    FetchSession();
    ~FetchSession();
    FetchSession(const FetchSession&) = delete;
    FetchSession& operator=(const FetchSession&) = delete;

private:
    friend struct SessionAccess;
    void* m_share = nullptr; // CURLSH*, kept opaque so users need no libcurl headers
};

/// How long a fetch may wait and run.
struct FetchLimits
{
    /// Connecting, and every wait for more bytes from the server (any byte counts, header
    /// lines too), may take this long before the fetch fails.
    int waitMs = kFetchWaitMs;
    /// The whole fetch (an image's redirect hops included) fails once it has run this long;
    /// 0: no bound, as for a fetch a person can cancel. A server that sends a byte just inside
    /// every wait holds a fetch without one as long as it likes.
    int totalMs = 0;
};

/// What a caller may add to a fetch besides what it asks for.
struct FetchOptions
{
    FetchLimits limits;
    /// Asked at every poll round, also while nothing arrives; true cancels the fetch.
    std::function<bool()> cancelled;
    /// Shared with the other fetches of one harvest; none: nothing is kept.
    FetchSession* session = nullptr;
};

/// One HTTP/1.0 GET.
struct FetchRequest
{
    /// "host" or "host:port"; without a port, 80, or 443 with https.
    std::string hostAndPort;
    /// Sent unchanged.
    std::string path;
    /// TLS checked against the system's certificates, or those named by SSL_CERT_FILE and
    /// SSL_CERT_DIR.
    bool https = false;
    /// The whole response, header included (its body as decoded), may hold limitKiB*1024 bytes.
    int limitKiB = 0;
    /// Shown in progress, followed by the amount received.
    std::wstring label;
    /// May be null; false from it cancels.
    FetchProgress* progress = nullptr;
    FetchOptions options;
    /// Header lines sent after the usual ones ("Range: bytes=100-", "If-None-Match: ..."); a
    /// line holding a line break is refused.
    std::vector<std::string> extraHeaders;
};

/// Fetches request: its status (redirects are not followed) with the body of a 200 or 206, Cancelled
/// when progress or options said so, or Failed with the reason. A body in a content coding libcurl knows (gzip,
/// deflate, br, zstd) is decoded, though none is asked for; any other coding fails. A body cut
/// short (less than its Content-Length, or broken off by a receive error) fails.
FetchResult Fetch(const FetchRequest& request);

/// Downloads an image from scheme://host[:port]/path: a 200 with its body, Cancelled when
/// options.cancelled said so, or Failed, as Fetch judges it. A scheme word ending in "s" (any
/// case) means TLS. Follows up to kMaxRedirects redirects to http and https addresses, each hop
/// a fetch of its own (16384 KiB); any other final status (failure Status, the status kept), and
/// a 200 with a text Content-Type (a host's error page, NotImage), fail.
FetchResult GetUrl(const std::string& url, const FetchOptions& options = FetchOptions());

} // namespace Http
