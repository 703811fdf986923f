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

class TerminalProgress : public Images::DownloadProgress
{
public:
    ~TerminalProgress() override { std::fputc('\n', stderr); }

    bool Next(int k, int n) override
    {
        std::fprintf(stderr, "\r%s", Say(kProgress, {std::to_string(k), std::to_string(n)}).c_str());
        std::fflush(stderr);
        return true;
    }
};

} // namespace

std::unique_ptr<Images::DownloadProgress> TerminalDisplay::ShowDownload(int /*count*/)
{
    // A progress line only helps a person watching; in a log it would be noise.
    if ( ::isatty(STDERR_FILENO) != 1 )
        return nullptr;
    return std::make_unique<TerminalProgress>();
}

std::wstring DefaultImageExt()
{
    return Settings::NormalizeImageExt(Settings::kDefaultImageExt);
}

} // namespace Cli
