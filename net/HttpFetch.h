#pragma once

#include <functional>
#include <string>

namespace MyUtil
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

/// What a caller may add to a fetch besides its arguments.
struct FetchOptions
{
    /// The fetch fails (-1) once it has run this long, connecting included.
    int totalLimitMs = kFetchTotalLimitMs;
    /// Asked at every poll round, also while nothing arrives; true ends the fetch with 0.
    std::function<bool()> cancelled;
};

/// One HTTP/1.0 GET of path (sent unchanged) from "host" or "host:port". Returns -1 on any
/// failure, 0 when dlg cancelled, 200 with the body in out, or another status with its text.
/// The whole response may hold limitKiB*1024 bytes; timeoutSec bounds connecting and every
/// wait for data, options the whole fetch. https uses TLS checked against the system store, or
/// against caFile if given.
int HttpGet(const std::string& hostAndPort, const std::string& path, int limitKiB, int timeoutSec,
            const std::wstring& label, FetchProgress* dlg, std::string& out, bool https = false,
            const std::string& caFile = std::string(), const FetchOptions& options = FetchOptions());

/// Fetches scheme://host[:port]/path (16384 KiB, 5 s, no progress): 200 with the body, 0 when
/// options.cancelled said so, or -1. A scheme word ending in "s" means TLS; any status other
/// than 200 gives -1.
int GetUrl(const std::string& url, std::string& body, const std::string& caFile = std::string(),
           const FetchOptions& options = FetchOptions());

} // namespace MyUtil
