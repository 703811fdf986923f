#include "cli/Images.h"

#include "cli/Messages.h"

#include "app/SettingsText.h"
#include "hash/NGHash.h"
#include "net/HttpFetch.h"

#include <cstdio>
#include <unistd.h>

namespace Cli
{

namespace
{

const Text kProgress{"fetching images (%1/%2)", "NG画像を取得しています (%1/%2)"};

// Address tails keep every byte as the character of the same code.
std::wstring Widen(const std::string& bytes)
{
    return std::wstring(bytes.begin(), bytes.end());
}

} // namespace

DownloadCount DownloadImages(const std::vector<std::string>& tails, const std::string& caFile,
                             const ImageSink& sink)
{
    // A progress line only helps a person watching; in a log it would be noise.
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const std::string total = std::to_string(tails.size());
    DownloadCount count;
    for (size_t k = 0; k < tails.size(); ++k)
    {
        if (terminal)
        {
            std::fprintf(stderr, "\r%s", Say(kProgress, {std::to_string(k + 1), total}).c_str());
            std::fflush(stderr);
        }
        std::string body;
        const int result = MyUtil::GetUrl("http" + tails[k], body, caFile);
        if (result != 200)
        {
            ++count.failed;
            continue;
        }
        ++count.fetched;
        sink(MyUtil::GetDataNGHash(body.data(), body.size()), L"p" + Widen(tails[k]));
    }
    if (terminal && !tails.empty())
        std::fputc('\n', stderr);
    return count;
}

std::wstring DefaultImageExt()
{
    return Settings::NormalizeImageExt(Settings::kDefaultImageExt);
}

} // namespace Cli
