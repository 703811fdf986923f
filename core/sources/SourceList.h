#pragma once

#include <functional>
#include <string>
#include <vector>

/// Where a list takes new entries from on its own: report threads it watches and lists others
/// publish at a URL. Each list file has its own sources, kept in a small settings file of their
/// own, so the window and the companion read and write the same ones without holding them.
namespace Sources
{

enum class Kind
{
    Thread, ///< a read.cgi thread whose posts report NG lines or images
    List    ///< a list file published at a URL
};

/// What a thread's posts give the list.
enum class Take
{
    Hashes, ///< the "HASH=comment" lines
    Images, ///< the images the posts link to
    Both
};

/// A link to a thread seen in a watched thread's posts (where its next thread is named).
struct ThreadLink
{
    int post = 0;
    std::string address; ///< "http(s)://host/test/read.cgi/board/key/"
};

/// What the last update of a source came to, as kept with it.
enum class LastOutcome
{
    Never,     ///< not updated yet
    Read,      ///< read; added tells what it brought (possibly nothing)
    Unchanged, ///< the server said nothing changed (304)
    Moved,     ///< the thread ended and its next thread is watched now
    Ended,     ///< the thread ended and no next thread was found
    Failed     ///< reason tells why
};

struct Source
{
    Kind kind = Kind::Thread;
    /// The thread's address (from "http(s)://" through the key and a slash) or the list's URL.
    std::string url;

    // --- a thread ---
    Take take = Take::Hashes;
    /// The first post not taken yet; posts before it are never taken again.
    int continueFrom = 1;
    /// Bytes of the dat read so far, up to its last whole line, and the posts they hold: the
    /// next update asks for what follows.
    long long datBytes = 0;
    int posts = 0;
    /// The thread's title (UTF-8), known once its first post was read.
    std::string title;
    /// Links to threads in the last posts read, where a next thread is looked for.
    std::vector<ThreadLink> links;
    /// The thread ended and no next thread was found: it is not fetched again.
    bool ended = false;

    // --- a published list ---
    std::string etag;
    std::string lastModified;

    // --- either ---
    std::string lastUpdate; ///< "YYYY-MM-DD HH:MM:SS" UTC; empty: never
    LastOutcome lastOutcome = LastOutcome::Never;
    long long lastAdded = 0;
    std::string lastReason; ///< Failed: "http 404", "no answer", "not a list", "not a thread"
    std::string movedFrom;  ///< Moved: the thread it followed on from
};

/// The settings file that holds the sources of the list at listPath:
/// $XDG_CONFIG_HOME/tolvane/sources/ (~/.config/tolvane/sources/), one file per list named by
/// the MD5 of the list's resolved path, which the file also holds.
std::string StorePath(const std::string& listPath);

/// The sources of the list at listPath, in the order added; none when it has no file yet.
/// False when the file exists but cannot be read.
bool ReadSources(const std::string& listPath, std::vector<Source>& sources);

/// Reads the sources, lets edit change them and writes them back, all under the store's lock,
/// so a window's dialog and a companion never lose each other's changes. The file is replaced
/// only after a complete write. False when it could not be read or written (nothing changed).
bool EditSources(const std::string& listPath, const std::function<void(std::vector<Source>&)>& edit);

/// A source for url: a read.cgi address is a thread (its trailing range "346-" the post to
/// continue from), any other http or https URL a published list. False for anything else.
bool MakeSource(const std::string& url, Take take, Source& source);

/// The index of the source that url names (its thread address or list URL as given, or as
/// MakeSource writes it), or -1.
int FindSource(const std::vector<Source>& sources, const std::string& url);

/// What adding or removing a source did.
enum class Edited
{
    Done,
    Unchanged,  ///< add: the source was there already; remove: there was none
    StoreFailed ///< the store could not be read or written (errno tells why)
};
/// Adds source (as MakeSource made it) unless the list has it already.
Edited AddSource(const std::string& listPath, const Source& source);
/// Removes the source that url names.
Edited RemoveSource(const std::string& listPath, const std::string& url);

const char* TakeName(Take take);
const char* OutcomeName(LastOutcome outcome);

} // namespace Sources
