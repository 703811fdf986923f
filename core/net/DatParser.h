#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A thread's dat: its address, the file, its posts and what a harvest takes from them.
namespace Dat
{

/// Where a parse reports how far it got (0..100, and the label with the thread title).
struct ParseProgress
{
    virtual ~ParseProgress() = default;
    virtual void Update(int value, const std::wstring& msg) = 0;
};

/// What ParseDat collects from the selected posts; the values may be combined.
enum DatCollect : int
{
    kCollectHashLines = 1, ///< "HASH=comment" from the bodies, tags removed
    kCollectImageTails =
        2, ///< image addresses: the scheme word written before "://", if any, and the tail from "://" on
};

/// Post numbers chosen by a range text such as 1-5,7,10- ; an empty set selects every post.
class PostRange
{
public:
    PostRange() = default;
    /// Takes [from, to] spans in any order, overlapping or not; reversed spans add nothing.
    explicit PostRange(std::vector<std::pair<int, int>> spans);

    /// True when no number was named, which selects every post.
    bool Empty() const { return m_spans.empty(); }
    /// True when post lies in one of the spans.
    bool Contains(int post) const;
    /// The spans, sorted, merged and inclusive.
    const std::vector<std::pair<int, int>>& Spans() const { return m_spans; }

private:
    std::vector<std::pair<int, int>> m_spans;
};

/// Range of the trailing run of digits, commas and hyphens of rangeSource: pieces split at
/// commas, "a-b" spans (open start 0, open end 1000), otherwise a piece's leading number.
PostRange ParsePostRange(const std::string& rangeSource);

/// One "HASH=comment" of a post, as CP932 bytes like the post itself.
struct DatEntry
{
    std::string hash;    ///< NGHash::kLength hash characters
    std::string comment; ///< up to the line's end, without it
    bool operator==(const DatEntry&) const = default;
};

/// What ParseDat took from a dat.
struct DatHarvest
{
    /// The number of the last selected post; 0 when no post was selected.
    int lastPost = 0;
    /// The last non-empty title field of any post, selected or not; empty when there is none.
    std::wstring title;
    /// With kCollectHashLines: the hash lines of the selected posts, in order.
    std::vector<DatEntry> entries;
    /// With kCollectImageTails: the image addresses of the selected posts (see
    /// FindImageAddresses), in order.
    std::vector<std::string> imageTails;
};

/// Splits CP932 dat text into posts (line n = post n) and collects, from the posts in the range
/// of rangeSource, what flags ask for. Never throws.
DatHarvest ParseDat(const std::string& datText, const std::string& rangeSource, int flags, const std::wstring& imageExt,
                    std::wstring label, ParseProgress* dlg);

/// The largest dat file ReadDatFile takes; the boards stop a thread long before this.
constexpr long long kDatFileLimitBytes = 16LL * 1024 * 1024;

/// The lines of a dat file, each ending in CR LF (a CR already ending a line is dropped).
/// Nothing, at once and without waiting on anything, when path is no regular file (FIFO,
/// device, folder) or holds more than kDatFileLimitBytes, and when the file cannot be opened
/// or read.
std::optional<std::string> ReadDatFile(const std::string& path);

/// The server ("host[:port]") and dat path of a read.cgi thread address, and whether it is
/// fetched over TLS (the scheme word before "://" ends in "s" in any letter case, as for image
/// addresses: https, ttps, HTTPS). False when it is no thread address.
bool ThreadDatLocation(const std::string& address, std::string& hostAndPort, std::string& datPath, bool& https);

/// The address a harvest of the same thread continues from: "http" or "https" (as
/// ThreadDatLocation reads the scheme), the address from "://" up to the thread key, a slash,
/// and "<lastPost + 1>-" when lastPost > 0. matched is false (and the result empty)
/// when address is no thread address.
std::wstring NextThreadAddress(const std::string& address, int lastPost, bool& matched);

/// Image addresses in text whose extension is one of the alternatives of imageExt (any letter
/// case), each the tail from "://" on with the scheme word written before it (the longest of
/// http, ttp, tp, https, ttps, tps in any letter case; none when another word stands there);
/// in order, repeats kept. An unusable imageExt finds nothing.
std::vector<std::string> FindImageAddresses(const std::string& text, const std::wstring& imageExt);

/// A collected image address taken apart.
struct ImageAddress
{
    std::string scheme; ///< as written, possibly empty
    std::string tail;   ///< from "://" on
};

/// Splits a collected image address at its first "://".
ImageAddress SplitImageAddress(std::string_view found);

/// Every "HASH=comment" found anywhere in text (comment up to the line end), in order.
/// In a longer run of hash characters before "=", the last NGHash::kLength form the hash.
std::vector<DatEntry> FindEntries(const std::string& text);

} // namespace Dat
