#pragma once

#include "link/RequestSyntax.h"
#include "list/NGListModel.h"
#include "net/DatParser.h"
#include "net/HttpFetch.h"
#include "net/ImageDownload.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

/// Harvesting on the model alone: thread dats fetched, dat files read, and the hash lines and
/// images of their posts applied to the list. The window, its hidden runs and the companion
/// call these; the window adds its dialogs, its undo step and the view refresh, the companion
/// its messages and exit status. None of them throws.
namespace HarvestOps
{

/// How a caller shows the stages of a harvest and bounds its fetches. A stage asks for its
/// progress when it starts and lets it go when it ends (a dialog closes then). Stages not
/// overridden show nothing and are never cancelled.
class Display
{
public:
    virtual ~Display() = default;

    /// Every fetch of the harvest (the dat, each image) within these; without a display, the
    /// defaults. A display whose person can cancel leaves the whole fetch unbounded.
    Http::FetchLimits limits;

    /// The progress of a stage and the words it shows (before the amount received, or after
    /// the thread title).
    template <class Progress>
    struct Shown
    {
        std::unique_ptr<Progress> progress;
        std::wstring label;
    };
    /// A thread's dat downloads.
    virtual Shown<Http::FetchProgress> ShowFetch() { return {}; }
    /// A dat's selected posts are read for what flags (Dat::DatCollect) asks.
    virtual Shown<Dat::ParseProgress> ShowParse(int /*flags*/) { return {}; }
    /// count images (at least one) download; the progress may end the pass.
    virtual std::unique_ptr<Images::DownloadProgress> ShowDownload(int /*count*/) { return nullptr; }
};

// --- a thread's dat --------------------------------------------------------------------

struct ThreadDat
{
    enum class Outcome
    {
        Ok,        ///< text holds the dat
        NotThread, ///< the address names no read.cgi thread; nothing was asked
        Refused,   ///< the server answered with another status than 200
        NoAnswer,  ///< no usable answer (nothing came, too much came, a time-out)
        Cancelled  ///< the display's progress said stop
    };
    Outcome outcome = Outcome::NoAnswer;
    int status = 0; ///< Refused: the HTTP status
    /// NotThread, Refused and NoAnswer: why, as Http::DescribeFailure(failure, status) says.
    Http::Failure failure = Http::Failure::Other;
    std::string text; ///< Ok: the dat as served, up to its first NUL
};

/// Fetches the dat of a read.cgi thread address (http or https): at most 1024 KiB, within the
/// display's limits. A dat cut short, or in a coding that cannot be decoded, is NoAnswer.
/// display may be null.
ThreadDat FetchThreadDat(const std::string& address, Display* display);

/// What flags asks of the posts of dat text that rangeSource selects (a thread address or a
/// range such as "5-7"); imageExt is the alternation of image extensions to look for.
/// display may be null.
Dat::DatHarvest ReadPosts(const std::string& text, const std::string& rangeSource, int flags,
                          const std::wstring& imageExt, Display* display);

// --- applying what was found --------------------------------------------------------------

/// What an operation did to the list.
struct Applied
{
    /// The hashes whose rows it left selected, in order, repeats kept; empty: the selection
    /// is as it was.
    std::vector<std::wstring> touched;
    long lowestRow = -1;  ///< the first touched row, the one to show; -1 when none
    size_t added = 0;     ///< entries new to the list
    size_t removed = 0;   ///< entries taken out of the list
    bool changed = false; ///< entries, comments or row order changed
};

/// Merges hash lines into the list (a listed hash's comment gets "|" + the line's comment)
/// and brings every comment to normal form. When there were lines, exactly their rows end up
/// selected, rows appended for hashes without one.
Applied AddEntries(NGListModel& model, const std::vector<Dat::DatEntry>& entries);

/// Takes each hash's entry out with its row, and also a row whose text is the hash in other
/// letter case (that row's entry stays). The selection of the other rows stays.
Applied DeleteEntries(NGListModel& model, const std::vector<std::wstring>& hashes);

/// An image as downloaded: its NG hash and the comment it is registered with.
struct Image
{
    std::wstring hash;
    std::wstring comment;
};

struct Downloads
{
    std::vector<Image> images; ///< in download order, repeats kept
    Images::DownloadCount count;
};

/// The download pass over collected image addresses (Images::DownloadImages) shown by display
/// (may be null); nothing is shown when there are none.
Downloads DownloadImages(const std::vector<std::string>& found, Display* display);

/// Which rows AddImages leaves selected.
enum class SelectImages
{
    Added, ///< the rows of the images new to the list
    All    ///< the rows of every image given, listed before or not
};

/// Registers each image not listed yet under its comment, in order (the first comment met
/// for a hash is the one it gets), and brings every comment to normal form. When select
/// names some rows, exactly those end up selected, rows appended for hashes without one.
Applied AddImages(NGListModel& model, const std::vector<Image>& images, SelectImages select);

/// What a harvest found besides what it did.
struct Harvested : Applied
{
    size_t found = 0;             ///< hash lines or image addresses in the selected posts (or text)
    Images::DownloadCount images; ///< the download pass, when there was one
};

/// Paste's second half: the images whose addresses (with an extension of imageExt) stand in
/// the CP932 text. When there are any, the selection is cleared and they are downloaded; the
/// new ones are registered and selected, and only then are the comments normalised.
Harvested PasteImages(NGListModel& model, const std::string& cp932Text, const std::wstring& imageExt, Display* display);

// --- the window's and the companion's harvests ----------------------------------------------

struct ThreadHarvest : Harvested
{
    std::wstring next; ///< where the next harvest continues; empty: where this one did
};

/// The hash lines of a thread's selected posts (harvest read from its dat at address) added
/// as AddEntries does. The next harvest continues after the last selected post once the posts
/// gave a line.
ThreadHarvest AddThreadEntries(NGListModel& model, const std::string& address, const Dat::DatHarvest& harvest);

/// The images linked from a thread's selected posts downloaded and added as AddImages does,
/// the new ones selected. The next harvest continues after the last selected post once the
/// posts named an image, even when the pass was cancelled: what was not fetched is not
/// offered again.
ThreadHarvest AddThreadImages(NGListModel& model, const std::string& address, const Dat::DatHarvest& harvest,
                              Display* display);

/// A browser's request for a dat file on disk.
struct DatRequest
{
    RequestAction action = RequestAction::None;
    bool images = false;   ///< the images the posts link to, instead of their hash lines
    std::string datPath;   ///< UTF-8
    std::string range;     ///< the posts, as "5", "10-20,30" or "100-"; empty: all
    std::wstring imageExt; ///< with images: the alternation of image extensions
};

struct RequestResult : Harvested
{
    bool datRead = false; ///< false: the dat could not be read and nothing was done
};

/// Carries out request on the list: its posts' hash lines added (AddEntries) or deleted
/// (DeleteEntries), or their images downloaded and added (AddImages, every downloaded row
/// selected) or deleted. Posts that give nothing, and RequestAction::None, leave the list
/// as it was; so does a dat that is no regular file or cannot be read (datRead false).
RequestResult ApplyDatRequest(NGListModel& model, const DatRequest& request, Display* display);

} // namespace HarvestOps
