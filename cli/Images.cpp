#include "Images.h"

#include "Messages.h"

#include "settings/SettingsText.h"

#include <cstdio>
#include <unistd.h>

namespace Cli
{

namespace
{

const Text kProgress{"fetching images (%1/%2)", "NG画像を取得しています (%1/%2)"};

// A progress line only helps a person watching; in a log it would be noise.
class TerminalProgress : public Images::DownloadProgress
{
public:
    bool Next(int k, int n) override
    {
        std::fprintf(stderr, "\r%s", Say(kProgress, {std::to_string(k), std::to_string(n)}).c_str());
        std::fflush(stderr);
        return true;
    }
};

} // namespace

DownloadCount DownloadImages(const std::vector<std::string>& found, const ImageSink& sink)
{
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    TerminalProgress progress;
    const DownloadCount count = Images::DownloadImages(found, terminal ? &progress : nullptr, sink);
    if (terminal && !found.empty())
        std::fputc('\n', stderr);
    return count;
}

std::wstring DefaultImageExt()
{
    return Settings::NormalizeImageExt(Settings::kDefaultImageExt);
}

} // namespace Cli
