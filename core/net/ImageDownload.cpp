/*
 * Makes collected image addresses into fetchable URLs and registration comments, and runs the
 * download pass. Every GetUrl of a pass uses one options object and one FetchSession; each 200
 * body is hashed with NGHash::GetDataNGHash and handed to the sink with its comment.
 */
#include "net/ImageDownload.h"

#include "hash/NGHash.h"
#include "net/DatParser.h"
#include "net/HttpFetch.h"

namespace Images
{

std::string ImageUrl(const std::string& found)
{
    const Dat::ImageAddress address = Dat::SplitImageAddress(found);
    // An empty scheme gives plain http.
    const bool tls = !address.scheme.empty() && (address.scheme.back() == 's' || address.scheme.back() == 'S');
    return (tls ? "https" : "http") + address.tail;
}

std::wstring ImageComment(const std::string& found)
{
    const std::string tail = Dat::SplitImageAddress(found).tail;
    std::wstring comment(L"p");
    for ( unsigned char c : tail )
        comment += static_cast<wchar_t>(c);
    return comment;
}

DownloadCount DownloadImages(const std::vector<std::string>& found, DownloadProgress* progress, const ImageSink& sink,
                             const Http::FetchLimits& limits)
{
    DownloadCount count;
    Http::FetchSession session;
    Http::FetchOptions options;
    options.limits = limits;
    options.session = &session;
    if ( progress )
        options.cancelled = [progress]
        {
            return progress->Cancelled();
        };
    const int n = static_cast<int>(found.size());
    for ( int k = 1; k <= n; ++k )
    {
        // Asked before each image, so false before image 1 fetches nothing.
        if ( progress && !progress->Next(k, n) )
        {
            count.cancelled = true;
            break;
        }
        const std::string& address = found[static_cast<size_t>(k - 1)];
        const Http::FetchResult image = Http::GetUrl(ImageUrl(address), options);
        // A cancel ends the pass at once, while a failure is counted and the next image tried.
        if ( image.Cancelled() )
        {
            count.cancelled = true;
            break;
        }
        if ( !image.Ok() )
        {
            ++count.failed;
            continue;
        }
        ++count.fetched;
        sink(NGHash::GetDataNGHash(image.body.data(), image.body.size()), ImageComment(address));
    }
    return count;
}

} // namespace Images
