#pragma once

#include "list/ListDocument.h"
#include "net/HttpFetch.h"
#include "sources/SourceList.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

/// One pass over a list's sources: each is fetched (only what is new, where the server allows),
/// and everything they brought is added to the list as one undo step.
namespace Sources
{

/// The name of the pass's undo step.
extern const wchar_t* const kUpdateStepName;

/// How the pass fetches and reports.
struct UpdateOptions
{
    /// Every fetch within these (a window whose person can cancel leaves the whole unbounded).
    Http::FetchLimits limits;
    /// The alternation of image extensions a thread's image links end in.
    std::wstring imageExt;
    /// Asked between fetches and while one runs; true stops the pass. What the sources read
    /// until then is still added.
    std::function<bool()> cancelled;
    /// Before each source: its index (from 0), the count and its address.
    std::function<void(size_t index, size_t count, const std::string& url)> progress;
    /// At least this long between two requests to one host.
    std::chrono::milliseconds hostInterval{1000};
    /// The time stamp a source's update gets; empty: the clock's UTC time now.
    std::string now;
};

/// Why a source could not be read.
enum class Failure
{
    None,
    BadAddress, ///< the address is no thread address or URL
    NoAnswer,   ///< nothing usable came (refused, a time-out, too large, cut short)
    HttpStatus, ///< the server answered with another status (status tells)
    NotAList,   ///< a published file that holds text but no entry line (the rule of Open)
    Cancelled   ///< the pass was stopped before or while the source was read
};

/// What one source came to.
struct SourceResult
{
    std::string url; ///< the source's address before the pass (how it is found in the store)
    Kind kind = Kind::Thread;
    Failure failure = Failure::None;
    int status = 0; ///< HttpStatus: the status
    /// NoAnswer, HttpStatus: why the fetch failed, as Http::DescribeFailure words it.
    Http::Failure fetchFailure = Http::Failure::None;
    bool unchanged = false; ///< the server said nothing changed, or no new post came
    bool skipped = false;   ///< an ended thread, not fetched
    bool ended = false;     ///< the thread ended in this pass and no next thread was found
    bool dropped = false;   ///< the thread is gone from its server (404, 410, a redirect)
    std::string movedTo;    ///< the next thread it follows on to
    size_t found = 0;       ///< hash lines, images or list entries the new posts or the file held
    size_t added = 0;       ///< entries new to the list
    size_t imagesFailed = 0;
    Source state; ///< the source as the pass leaves it (to be kept, see StoreResults)

    bool Read() const { return failure == Failure::None; }
};

/// Why result's source could not be read, in the words the harvests use; empty when it was.
Http::Reason DescribeFailure(const SourceResult& result);

struct UpdateReport
{
    std::vector<SourceResult> results; ///< one per source, in order (fewer when cancelled)
    size_t added = 0;                  ///< entries new to the list, in all
    bool cancelled = false;
    bool changed = false; ///< the list changed (one undo step named kUpdateStepName)

    /// Every source was read (with or without anything new) or skipped as ended.
    bool AllRead() const;
};

/// Reads every source and adds what they brought to document's list in one step: hash lines
/// and list entries by the merge rule (a listed hash's comment extended, never an entry
/// removed), images not listed yet, every comment in normal form, the touched rows selected.
/// The list's file is not saved and the sources' store is not written (see StoreResults).
UpdateReport UpdateSources(ListDocument& document, const std::vector<Source>& sources, const UpdateOptions& options);

/// Keeps what the pass learnt about each source in the store of listPath: each result replaces
/// the stored source with its former address; sources added or removed meanwhile stay so.
bool StoreResults(const std::string& listPath, const UpdateReport& report);

} // namespace Sources
