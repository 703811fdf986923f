/*
 * Turns the --timeout value into a millisecond bound for each fetch, and gives the harvest display
 * a download progress line on standard error. TimeoutMs parses strictly and returns 0 for anything
 * malformed, which TakeFetchTimeout turns into an error message. The progress line exists only
 * when standard error is a terminal.
 */
#include "Images.h"

#include "Messages.h"

#include "settings/SettingsText.h"

#include <climits>
#include <cstdio>
#include <unistd.h>

namespace Cli
{

namespace
{

const Text kProgress{"fetching images (%1/%2)", "NG画像を取得しています (%1/%2)"};
const Text kBadTimeout{"--timeout takes a positive number of seconds, not %1",
                       "--timeout には正の秒数を指定してください (%1 は使えません)"};

// Milliseconds of a decimal number of seconds ("30", "2.5"), rounded up and saturated; 0 for
// anything else.
long long TimeoutMs(const std::string& text)
{
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    const auto digits = [](const std::string& part)
    {
        return part.find_first_not_of("0123456789") == std::string::npos;
    };
    // "", ".5", "1.", "1.2.3" and signed values all return 0 here, and "0" or "0.000" reach 0
    // below, so 0 always means not a positive time.
    if ( whole.empty() || !digits(whole) || !digits(fraction) || (dot != std::string::npos && fraction.empty()) )
        return 0;
    long long ms = 0;
    for ( char c : whole )
    {
        ms = ms * 10 + (c - '0');
        if ( ms > INT_MAX )
            return INT_MAX;
    }
    ms *= 1000;
    long long scale = 100;
    bool rest = false;
    // Only three fraction digits add milliseconds (scale 100, 10, 1); a nonzero digit after them
    // adds one more, so "2.5" gives 2500 and "0.0001" gives 1.
    for ( char c : fraction )
    {
        if ( scale > 0 )
            ms += (c - '0') * scale;
        else
            rest = rest || c != '0';
        scale /= 10;
    }
    ms += rest ? 1 : 0;
    return ms > INT_MAX ? INT_MAX : ms;
}

class TerminalProgress : public Images::DownloadProgress
{
public:
    // The newline ends the line that each Next overwrote with \r, so later messages start on a
    // line of their own.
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

bool TakeFetchTimeout(const ParsedArgs& args, HarvestOps::Display& display, std::string& error)
{
    const auto timeout = args.values.find("timeout");
    if ( timeout == args.values.end() )
        return true;
    const long long ms = TimeoutMs(timeout->second);
    if ( ms <= 0 )
    {
        error = Say(kBadTimeout, {timeout->second});
        return false;
    }
    // The cast fits because TimeoutMs caps its result at INT_MAX.
    display.limits.totalMs = static_cast<int>(ms);
    return true;
}

std::wstring DefaultImageExt()
{
    return Settings::NormalizeImageExt(Settings::kDefaultImageExt);
}

} // namespace Cli
