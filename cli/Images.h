#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Cli
{

struct DownloadCount
{
    size_t fetched = 0;
    size_t failed = 0;
};

using ImageSink = std::function<void(const std::wstring& hash, const std::wstring& comment)>;

/// Fetches "http" + tail for each image address tail in turn, as the program's download
/// dialog does, and hands each image's NG hash with the comment "p" + tail to sink.
/// Images that cannot be fetched are skipped. On a terminal a progress line shows the count.
DownloadCount DownloadImages(const std::vector<std::string>& tails, const std::string& caFile,
                             const ImageSink& sink);

/// The image extensions the program accepts by default, as an alternation.
std::wstring DefaultImageExt();

} // namespace Cli
