#pragma once

#include "net/ImageDownload.h"

#include <string>
#include <vector>

namespace Cli
{

using Images::DownloadCount;
using Images::ImageSink;

/// The program's image download pass over collected image addresses: each image's NG hash
/// with the comment "p" + tail goes to sink; images that cannot be had are skipped. On a
/// terminal a progress line shows the count.
DownloadCount DownloadImages(const std::vector<std::string>& found, const ImageSink& sink);

/// The image extensions the program accepts by default, as an alternation.
std::wstring DefaultImageExt();

} // namespace Cli
