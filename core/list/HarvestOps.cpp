/*
 * Carries out harvests on an NGListModel: a thread's dat is fetched over HTTP, its posts are
 * parsed, linked images are downloaded, and the hashes found are merged into, added to or erased
 * from the list. Each apply step reads the model's version before it starts and sets changed by
 * comparing afterwards, so callers learn of any edit without tracking it. When rows were touched,
 * the selection is cleared and exactly those rows are refreshed and selected, and the lowest of
 * them is returned to be shown. The thread and request entry points chain parsing, DownloadImages
 * and AddEntries, AddImages or DeleteEntries, then copy each Applied into their larger result.
 */
#include "list/HarvestOps.h"

#include "hash/CodePage.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

namespace
{

// A dat is text: a thread that outgrew this is long closed, and a server that sends more is
// not worth reading.
constexpr int kDatLimitKiB = 1024;

// Exactly the touched rows selected, rows appended for entries without one; the row to show.
void SelectTouched(NGListModel& model, const std::vector<NGListModel::EntryId>& entries, HarvestOps::Applied& applied)
{
    // An empty batch leaves the selection as it was and lowestRow at -1.
    if ( entries.empty() )
        return;
    // Deselecting before the refresh means exactly the merged rows end up selected.
    model.DeselectAll();
    applied.lowestRow = model.RefreshRowsOf(entries);
}

// Same as above, but the rows are found from the touched hashes, since AddEntryIfAbsent only
// reports whether it added.
void SelectTouched(NGListModel& model, HarvestOps::Applied& applied)
{
    if ( applied.touched.empty() )
        return;
    model.DeselectAll();
    applied.lowestRow = model.RefreshEntryRows(applied.touched);
}

// The address after the last post when Dat::NextThreadAddress recognises the address; otherwise
// empty, which ThreadHarvest reads as continuing where this harvest did.
std::wstring NextAddress(const std::string& address, int lastPost)
{
    bool matched = false;
    std::wstring next = Dat::NextThreadAddress(address, lastPost, matched);
    return matched ? next : std::wstring();
}

// Assigns only the Applied part of a derived result, so found, images and next keep whatever they
// hold.
template <class Result>
void Take(Result& result, HarvestOps::Applied applied)
{
    static_cast<HarvestOps::Applied&>(result) = std::move(applied);
}

} // namespace

namespace HarvestOps
{

ThreadDat FetchThreadDat(const std::string& address, Display* display)
{
    ThreadDat dat;
    Http::FetchRequest request;
    // An address that names no thread gives NotThread before any request is made.
    if ( !Dat::ThreadDatLocation(address, request.hostAndPort, request.path, request.https) )
    {
        dat.outcome = ThreadDat::Outcome::NotThread;
        dat.failure = Http::Failure::NotThread;
        return dat;
    }
    // The 1024 KiB cap holds with or without a display; only the other limits come from it.
    request.limitKiB = kDatLimitKiB;
    Display::Shown<Http::FetchProgress> shown;
    if ( display )
    {
        request.options.limits = display->limits;
        shown = display->ShowFetch();
    }
    // Without a display, shown stays empty: no label and a null progress, so the fetch runs
    // unshown and cannot be cancelled.
    request.label = shown.label;
    request.progress = shown.progress.get();
    Http::FetchResult fetched = Http::Fetch(request);
    // Releasing the progress here ends the stage's display before the result is sorted out.
    shown.progress.reset();
    dat.failure = fetched.failure;

    if ( fetched.Ok() )
    {
        dat.outcome = ThreadDat::Outcome::Ok;
        // Anything from the first NUL on is dropped.
        const size_t nul = fetched.body.find('\0');
        if ( nul != std::string::npos )
            fetched.body.resize(nul);
        dat.text = std::move(fetched.body);
    }
    else if ( fetched.Cancelled() )
    {
        dat.outcome = ThreadDat::Outcome::Cancelled;
    }
    else if ( fetched.outcome == Http::FetchResult::Outcome::Status )
    {
        dat.outcome = ThreadDat::Outcome::Refused;
        dat.status = fetched.status;
    }
    // A failure that is neither a cancel nor an HTTP status keeps the default NoAnswer, with
    // failure still saying why.
    return dat;
}

Dat::DatHarvest ReadPosts(const std::string& text, const std::string& rangeSource, int flags,
                          const std::wstring& imageExt, Display* display)
{
    Display::Shown<Dat::ParseProgress> shown;
    if ( display )
        shown = display->ShowParse(flags);
    return Dat::ParseDat(text, rangeSource, flags, imageExt, shown.label, shown.progress.get());
}

Applied AddEntries(NGListModel& model, const std::vector<Dat::DatEntry>& entries)
{
    Applied applied;
    const uint64_t before = model.GetVersion();
    // Entries are kept as they are merged, so the rows are refreshed without a second lookup.
    std::vector<NGListModel::EntryId> merged;
    merged.reserve(entries.size());
    applied.touched.reserve(entries.size());
    for ( const Dat::DatEntry& entry : entries )
    {
        bool inserted = false;
        // The hash is decoded once, for both the merge and touched.
        const std::wstring hash = CodePage::DecodeCp932(entry.hash);
        merged.push_back(model.MergeEntryAt(hash, CodePage::DecodeCp932(entry.comment), inserted));
        if ( inserted )
            ++applied.added;
        // Every line's hash goes into touched, new or merged, repeats kept.
        applied.touched.push_back(hash);
    }
    // Runs once after all merges, over every comment of the list.
    model.NormalizeAllComments(true);
    SelectTouched(model, merged, applied);
    applied.changed = model.GetVersion() != before;
    return applied;
}

Applied DeleteEntries(NGListModel& model, const std::vector<std::wstring>& hashes)
{
    Applied applied;
    const uint64_t before = model.GetVersion();
    // changed is read from the version rather than from removed, since a row of other letter case
    // can go while its entry stays.
    applied.removed = model.EraseHashes(hashes);
    applied.changed = model.GetVersion() != before;
    return applied;
}

Downloads DownloadImages(const std::vector<std::string>& found, Display* display)
{
    Downloads downloads;
    // No addresses: nothing is shown and an empty count is returned.
    if ( found.empty() )
        return downloads;
    std::unique_ptr<Images::DownloadProgress> progress;
    // The progress lives until this function returns, so the download stage ends with it.
    if ( display )
        progress = display->ShowDownload(static_cast<int>(found.size()));
    downloads.count = Images::DownloadImages(
        found, progress.get(),
        [&downloads](const std::wstring& hash, const std::wstring& comment) {
            downloads.images.push_back({hash, comment});
        },
        display ? display->limits : Http::FetchLimits());
    return downloads;
}

Applied AddImages(NGListModel& model, const std::vector<Image>& images, SelectImages select)
{
    Applied applied;
    const uint64_t before = model.GetVersion();
    for ( const Image& image : images )
    {
        const bool added = model.AddEntryIfAbsent(image.hash, image.comment);
        if ( added )
            ++applied.added;
        // A hash already listed is never re-commented, and is selected only with
        // SelectImages::All.
        if ( added || select == SelectImages::All )
            applied.touched.push_back(image.hash);
    }
    model.NormalizeAllComments(true);
    SelectTouched(model, applied);
    applied.changed = model.GetVersion() != before;
    return applied;
}

Harvested PasteImages(NGListModel& model, const std::string& cp932Text, const std::wstring& imageExt, Display* display)
{
    Harvested result;
    const std::vector<std::string> found = Dat::FindImageAddresses(cp932Text, imageExt);
    result.found = found.size();
    if ( found.empty() )
        return result;

    // The selection is cleared before the download, so a paste that finds addresses but adds
    // nothing ends with no row selected.
    const uint64_t before = model.GetVersion();
    model.DeselectAll();
    const Downloads downloads = DownloadImages(found, display);
    result.images = downloads.count;
    for ( const Image& image : downloads.images )
    {
        // Only images new to the list are counted and selected; listed ones are skipped although
        // downloaded.
        if ( model.AddEntryIfAbsent(image.hash, image.comment) )
        {
            ++result.added;
            result.touched.push_back(image.hash);
        }
    }
    // Only what the paste brought is normalised: a list left as it was stays as it was.
    if ( !result.touched.empty() )
    {
        model.NormalizeAllComments(true);
        result.lowestRow = model.RefreshEntryRows(result.touched);
    }
    result.changed = model.GetVersion() != before;
    return result;
}

ThreadHarvest AddThreadEntries(NGListModel& model, const std::string& address, const Dat::DatHarvest& harvest)
{
    ThreadHarvest result;
    Take(result, AddEntries(model, harvest.entries));
    result.found = harvest.entries.size();
    // With no lines, next stays empty and the next harvest starts from the same point.
    if ( !harvest.entries.empty() )
        result.next = NextAddress(address, harvest.lastPost);
    return result;
}

ThreadHarvest AddThreadImages(NGListModel& model, const std::string& address, const Dat::DatHarvest& harvest,
                              Display* display)
{
    ThreadHarvest result;
    const Downloads downloads = DownloadImages(harvest.imageTails, display);
    // With SelectImages::Added only rows new to the list end selected.
    Take(result, AddImages(model, downloads.images, SelectImages::Added));
    result.found = harvest.imageTails.size();
    result.images = downloads.count;
    // next follows the addresses found, not what was downloaded, so a cancelled pass still moves
    // on.
    if ( !harvest.imageTails.empty() )
        result.next = NextAddress(address, harvest.lastPost);
    return result;
}

RequestResult ApplyDatRequest(NGListModel& model, const DatRequest& request, Display* display)
{
    RequestResult result;
    const std::optional<std::string> text = Dat::ReadDatFile(request.datPath);
    // An unreadable file returns with datRead false and every count zero.
    if ( !text )
        return result;
    result.datRead = true;

    // The flags pick one of the two harvests; the extensions matter only when images are
    // collected.
    const int flags = request.images ? Dat::kCollectImageTails : Dat::kCollectHashLines;
    const Dat::DatHarvest harvest =
        ReadPosts(*text, request.range, flags, request.images ? request.imageExt : std::wstring(), display);
    result.found = request.images ? harvest.imageTails.size() : harvest.entries.size();
    // None still reports what was found, so a caller can show counts without touching the list.
    if ( request.action == RequestAction::None || result.found == 0 )
        return result;

    if ( !request.images )
    {
        if ( request.action == RequestAction::Add )
        {
            Take(result, AddEntries(model, harvest.entries));
            return result;
        }
        // Deleting needs only the decoded hashes; the lines' comments are ignored.
        std::vector<std::wstring> hashes;
        hashes.reserve(harvest.entries.size());
        for ( const Dat::DatEntry& entry : harvest.entries )
            hashes.push_back(CodePage::DecodeCp932(entry.hash));
        Take(result, DeleteEntries(model, hashes));
        return result;
    }

    const Downloads downloads = DownloadImages(harvest.imageTails, display);
    result.images = downloads.count;
    if ( request.action == RequestAction::Add )
    {
        // A request that adds images selects every downloaded row, listed before or not.
        Take(result, AddImages(model, downloads.images, SelectImages::All));
        return result;
    }
    // Each image once, however often the posts link it.
    std::set<std::wstring> unique;
    for ( const Image& image : downloads.images )
        unique.insert(image.hash);
    Take(result, DeleteEntries(model, std::vector<std::wstring>(unique.begin(), unique.end())));
    return result;
}

} // namespace HarvestOps
