#pragma once

#include <functional>
#include <string>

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

/// How long a whole fetch may take unless its caller says otherwise: a server that sends a
/// byte just inside every wait would otherwise hold the fetch for as long as it likes.
constexpr int kFetchTotalLimitMs = 30000;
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

/// What a caller may add to a fetch besides its arguments.
struct FetchOptions
{
    /// The fetch fails (-1) once it has run this long, connecting included.
    int totalLimitMs = kFetchTotalLimitMs;
    /// Asked at every poll round, also while nothing arrives; true ends the fetch with 0.
    std::function<bool()> cancelled;
    /// Shared with the other fetches of one harvest; none: nothing is kept.
    FetchSession* session = nullptr;
};

/// One HTTP/1.0 GET of path (sent unchanged) from "host" or "host:port". Returns -1 on any
/// failure, 0 when dlg cancelled, 200 with the body in out, or another status with its text
/// (redirects are not followed). The whole response may hold limitKiB*1024 bytes; timeoutSec
/// bounds connecting and every wait for data, options the whole fetch. https uses TLS checked
/// against the system's certificates, or those named by SSL_CERT_FILE and SSL_CERT_DIR.
int HttpGet(const std::string& hostAndPort, const std::string& path, int limitKiB, int timeoutSec,
            const std::wstring& label, FetchProgress* dlg, std::string& out, bool https = false,
            const FetchOptions& options = FetchOptions());

/// Downloads an image from scheme://host[:port]/path: 200 with the body, 0 when
/// options.cancelled said so, or -1. A scheme word ending in "s" (any case) means TLS. Follows
/// up to kMaxRedirects redirects to http and https addresses, each hop a fetch of its own
/// (16384 KiB, 5 s); any other final status, and a 200 with a text Content-Type (a host's
/// error page), give -1.
int GetUrl(const std::string& url, std::string& body, const FetchOptions& options = FetchOptions());

} // namespace Http
