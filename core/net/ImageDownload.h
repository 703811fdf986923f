#pragma once

// The image download pass that the window's harvests, paste, browser requests and the
// companion share.
#include "net/HttpFetch.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// Images named in posts: where each comes from, its comment and the download pass.
namespace Images
{

/// Where the image of a collected address (see FindImageAddresses) comes from: "https" + tail
/// when the scheme word written before "://" ends in "s" (any letter case), else "http" + tail.
std::string ImageUrl(const std::string& found);

/// The comment an image is registered with: "p" + tail, each byte of the tail widened to the
/// character of the same code.
std::wstring ImageComment(const std::string& found);

/// How a pass shows where it is and learns that the user stopped it.
struct DownloadProgress
{
    virtual ~DownloadProgress() = default;
    /// Before image k of n (from 1); false ends the pass before that image.
    virtual bool Next(int k, int n) = 0;
    /// Asked every few milliseconds while an image downloads; true ends the pass at once.
    virtual bool Cancelled() { return false; }
};

struct DownloadCount
{
    size_t fetched = 0;
    size_t failed = 0;
    bool cancelled = false;
};

using ImageSink = std::function<void(const std::wstring& hash, const std::wstring& comment)>;

/// Downloads the image of each collected address in turn, in order and repeats included, and
/// hands each one's NG hash and comment to sink. The downloads share one FetchSession, so each
/// host's TLS handshake is made once; each is bounded by limits. Images that cannot be had
/// (cut short, in an unknown coding, ...) are skipped; a cancel ends the pass, and what sink got
/// so far stays with it. progress may be null.
DownloadCount DownloadImages(const std::vector<std::string>& found, DownloadProgress* progress, const ImageSink& sink,
                             const Http::FetchLimits& limits = Http::FetchLimits());

} // namespace Images
