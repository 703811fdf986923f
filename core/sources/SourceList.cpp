/*
 * Keeps each list's sources in a small text settings file of their own. Format writes a header,
 * the resolved list path and one section per source with the fields of its kind. Parse reads that
 * back, clamping the numbers and dropping sources without an address. EditSources is the one write
 * path: it makes the folders and locks a file beside the store. It then reads the store, applies
 * the caller's change, and writes only when the formatted text differs. AddSource and RemoveSource
 * run through it and match sources with FindSource.
 */
#include "sources/SourceList.h"

#include "hash/CodePage.h"
#include "hash/FileHandle.h"
#include "hash/Md5.h"
#include "hash/SafeFile.h"
#include "link/LinkName.h"
#include "net/DatParser.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sources
{

namespace
{

// The sources of one list are a few hundred bytes; anything far larger is not ours.
constexpr int64_t kMaxStoreBytes = int64_t(1) << 20;

// XDG_CONFIG_HOME counts only when it is an absolute path; otherwise ~/.config is used, and with
// HOME unset or empty the path starts at "/.config".
std::string ConfigFolder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if ( config && *config == '/' )
        return std::string(config) + "/tolvane";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.config/tolvane";
}

std::string SourcesFolder()
{
    return ConfigFolder() + "/sources";
}

// Every missing folder on the way, as private as the settings they hold.
bool MakeFolders()
{
    const std::string path = SourcesFolder();
    // Creates each prefix ending before a slash with mode 0700, starting after the leading slash;
    // a folder that exists already is fine, and the last round (slash at npos) creates the full
    // path.
    for ( size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1) )
    {
        const std::string folder = path.substr(0, slash);
        if ( ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST )
            return false;
        if ( slash == std::string::npos )
            return true;
    }
}

// Values stand on one line each.
std::string OneLine(std::string value)
{
    // Line breaks or a NUL would split a value or cut it short when it is read back line by line,
    // so each becomes a space.
    for ( char& c : value )
    {
        if ( c == '\r' || c == '\n' || c == '\0' )
            c = ' ';
    }
    return value;
}

long long Number(const std::string& text)
{
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Only text that is wholly a number counts: "12" gives 12, "12x" gives 0, and empty text gives
    // 0 because strtoll stops at once on the terminator.
    return end && *end == '\0' ? value : 0;
}

const char* KindName(Kind kind)
{
    return kind == Kind::Thread ? "thread" : "list";
}

Take TakeOf(const std::string& name)
{
    if ( name == "images" )
        return Take::Images;
    if ( name == "both" )
        return Take::Both;
    // Unknown or empty names fall back to Hashes, as OutcomeOf falls back to Never.
    return Take::Hashes;
}

LastOutcome OutcomeOf(const std::string& name)
{
    for ( LastOutcome outcome :
          {LastOutcome::Read, LastOutcome::Unchanged, LastOutcome::Moved, LastOutcome::Ended, LastOutcome::Failed} )
    {
        if ( name == OutcomeName(outcome) )
            return outcome;
    }
    return LastOutcome::Never;
}

std::string Format(const std::string& listPath, const std::vector<Source>& sources)
{
    std::ostringstream out;
    out << "# The sources Tolvane updates this list from.\n";
    // The List line comes before any section, so Parse skips it; it records which list the file
    // belongs to.
    out << "List=" << OneLine(ResolveListPath(listPath)) << "\n";
    for ( const Source& s : sources )
    {
        out << "\n[" << KindName(s.kind) << "]\n";
        out << "Url=" << OneLine(s.url) << "\n";
        if ( s.kind == Kind::Thread )
        {
            out << "Take=" << TakeName(s.take) << "\n";
            out << "ContinueFrom=" << s.continueFrom << "\n";
            out << "DatBytes=" << s.datBytes << "\n";
            out << "Posts=" << s.posts << "\n";
            out << "Title=" << OneLine(s.title) << "\n";
            for ( const ThreadLink& link : s.links )
                out << "Link=" << link.post << " " << OneLine(link.address) << "\n";
            out << "Ended=" << (s.ended ? 1 : 0) << "\n";
        }
        else
        {
            out << "ETag=" << OneLine(s.etag) << "\n";
            out << "LastModified=" << OneLine(s.lastModified) << "\n";
        }
        out << "LastUpdate=" << OneLine(s.lastUpdate) << "\n";
        out << "LastOutcome=" << OutcomeName(s.lastOutcome) << "\n";
        out << "LastAdded=" << s.lastAdded << "\n";
        out << "LastReason=" << OneLine(s.lastReason) << "\n";
        if ( !s.movedFrom.empty() )
            out << "MovedFrom=" << OneLine(s.movedFrom) << "\n";
    }
    return out.str();
}

void Parse(const std::string& text, std::vector<Source>& sources)
{
    std::istringstream in(text);
    std::string line;
    Source* current = nullptr;
    while ( std::getline(in, line) )
    {
        if ( !line.empty() && line.back() == '\r' )
            line.pop_back();
        if ( line.empty() || line[0] == '#' )
            continue;
        if ( line == "[thread]" || line == "[list]" )
        {
            sources.emplace_back();
            current = &sources.back();
            current->kind = line == "[thread]" ? Kind::Thread : Kind::List;
            continue;
        }
        const size_t eq = line.find('=');
        // Lines before the first section header, such as List, and lines without "=" are ignored;
        // only the first "=" splits, so values may contain more.
        if ( !current || eq == std::string::npos )
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        Source& s = *current;
        // A repeated key overwrites the earlier value, except Link, which appends. ContinueFrom is
        // clamped to 1 through 2^30, Posts to 0 through 2^30, and DatBytes to at least 0.
        if ( key == "Url" )
            s.url = value;
        else if ( key == "Take" )
            s.take = TakeOf(value);
        else if ( key == "ContinueFrom" )
            s.continueFrom = static_cast<int>(std::max(1LL, std::min(Number(value), 1LL << 30)));
        else if ( key == "DatBytes" )
            s.datBytes = std::max(0LL, Number(value));
        else if ( key == "Posts" )
            s.posts = static_cast<int>(std::max(0LL, std::min(Number(value), 1LL << 30)));
        else if ( key == "Title" )
            s.title = value;
        else if ( key == "Link" )
        {
            // A Link value is a post number, a space, then the address; one without a space is
            // dropped.
            const size_t space = value.find(' ');
            if ( space != std::string::npos )
                s.links.push_back({static_cast<int>(Number(value.substr(0, space))), value.substr(space + 1)});
        }
        else if ( key == "Ended" )
            s.ended = value == "1";
        else if ( key == "ETag" )
            s.etag = value;
        else if ( key == "LastModified" )
            s.lastModified = value;
        else if ( key == "LastUpdate" )
            s.lastUpdate = value;
        else if ( key == "LastOutcome" )
            s.lastOutcome = OutcomeOf(value);
        else if ( key == "LastAdded" )
            s.lastAdded = Number(value);
        else if ( key == "LastReason" )
            s.lastReason = value;
        else if ( key == "MovedFrom" )
            s.movedFrom = value;
    }
    // A source without its address is no source.
    std::erase_if(sources, [](const Source& s) { return s.url.empty(); });
}

// A thread's read data is only good with the numbers that go with it.
bool ReadStore(const std::string& path, std::vector<Source>& sources)
{
    std::string bytes;
    // A missing store is a list without sources, so a failure whose errno is ENOENT still returns
    // true with nothing added; files above kMaxStoreBytes are not read.
    if ( !ReadRegularFile(path, bytes, kMaxStoreBytes) )
        return errno == ENOENT;
    Parse(bytes, sources);
    return true;
}

// Held while the store is read, changed and written.
class StoreLock
{
public:
    explicit StoreLock(const std::string& storePath)
    {
        // The lock is held on a separate ".lock" file beside the store, so replacing the store
        // leaves the locked file in place; O_NOFOLLOW refuses a symlink there. If the file cannot
        // be opened or locked, Held is false.
        m_fd = ::open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if ( m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 )
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~StoreLock()
    {
        if ( m_fd >= 0 )
            ::close(m_fd);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

std::string ThreadAddress(const std::string& url)
{
    bool matched = false;
    return CodePage::EncodeUtf8(Dat::NextThreadAddress(url, 0, matched));
}

bool IsWebUrl(const std::string& url)
{
    const size_t colon = url.find("://");
    if ( colon == std::string::npos || url.size() <= colon + 3 || url[colon + 3] == '/' )
        return false;
    std::string scheme = url.substr(0, colon);
    for ( char& c : scheme )
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ( scheme != "http" && scheme != "https" )
        return false;
    // Any space or control byte, DEL included, disqualifies the URL; bytes above 0x7F pass.
    for ( unsigned char c : url )
    {
        if ( c <= 0x20 || c == 0x7F )
            return false;
    }
    return true;
}

} // namespace

const char* TakeName(Take take)
{
    switch ( take )
    {
        case Take::Hashes: return "hashes";
        case Take::Images: return "images";
        case Take::Both: return "both";
    }
    return "hashes";
}

const char* OutcomeName(LastOutcome outcome)
{
    switch ( outcome )
    {
        case LastOutcome::Never: return "never";
        case LastOutcome::Read: return "read";
        case LastOutcome::Unchanged: return "unchanged";
        case LastOutcome::Moved: return "moved";
        case LastOutcome::Ended: return "ended";
        case LastOutcome::Failed: return "failed";
    }
    return "never";
}

std::string StorePath(const std::string& listPath)
{
    const std::string resolved = ResolveListPath(listPath);
    // The MD5 hex digest of the resolved path gives each list a fixed file name, and the same
    // resolved path always maps to the same file.
    md5 digest(resolved.size(), resolved.data());
    return SourcesFolder() + "/" + digest.hex() + ".sources";
}

bool ReadSources(const std::string& listPath, std::vector<Source>& sources)
{
    // Cleared first, because ReadStore only appends and adds nothing for a missing file.
    sources.clear();
    return ReadStore(StorePath(listPath), sources);
}

bool EditSources(const std::string& listPath, const std::function<void(std::vector<Source>&)>& edit)
{
    if ( !MakeFolders() )
        return false;
    const std::string path = StorePath(listPath);
    // The lock is taken before reading, so no other editor can write between this read and the
    // write below.
    StoreLock lock(path);
    std::vector<Source> sources;
    if ( !lock.Held() || !ReadStore(path, sources) )
        return false;
    // Comparing the formatted text before and after the edit skips the write when nothing changed,
    // so only a changed store is replaced.
    const std::string before = Format(listPath, sources);
    edit(sources);
    const std::string after = Format(listPath, sources);
    return after == before || SafeFile::WriteAtomically(path, after);
}

bool MakeSource(const std::string& url, Take take, Source& source)
{
    source = Source();
    source.url = url;
    std::string host;
    std::string datPath;
    bool https = false;
    // A thread needs both a dat location and a plain web URL; failing either, the URL is treated
    // as a list.
    if ( Dat::ThreadDatLocation(url, host, datPath, https) && IsWebUrl(url) )
    {
        source.kind = Kind::Thread;
        source.take = take;
        source.url = ThreadAddress(url);
        // "…/1234/346-" starts at post 346; a bare thread address at its first post.
        const Dat::PostRange range = Dat::ParsePostRange(url.substr(url.rfind('/') + 1));
        if ( !range.Empty() )
            source.continueFrom = std::max(1, range.Spans().front().first);
        return true;
    }
    source.kind = Kind::List;
    // source.url stays as given, and kind is List even when false is returned.
    return IsWebUrl(url);
}

int FindSource(const std::vector<Source>& sources, const std::string& url)
{
    Source made;
    // The result is ignored. made.url, the address as MakeSource would store it, is compared
    // alongside the URL as given, so "…/1234/346-" finds the stored thread address.
    MakeSource(url, Take::Hashes, made);
    for ( size_t i = 0; i < sources.size(); ++i )
    {
        if ( sources[i].url == url || (!made.url.empty() && sources[i].url == made.url) )
            return static_cast<int>(i);
    }
    return -1;
}

Edited AddSource(const std::string& listPath, const Source& source)
{
    bool already = false;
    const bool stored = EditSources(listPath,
                                    [&](std::vector<Source>& sources)
                                    {
                                        // The check runs on the sources read under the lock, so
                                        // two callers adding the same URL cannot both append it.
                                        already = FindSource(sources, source.url) >= 0;
                                        if ( !already )
                                            sources.push_back(source);
                                    });
    return !stored ? Edited::StoreFailed : already ? Edited::Unchanged : Edited::Done;
}

Edited RemoveSource(const std::string& listPath, const std::string& url)
{
    bool found = false;
    const bool stored = EditSources(listPath,
                                    [&](std::vector<Source>& sources)
                                    {
                                        const int at = FindSource(sources, url);
                                        found = at >= 0;
                                        if ( found )
                                            sources.erase(sources.begin() + at);
                                    });
    return !stored ? Edited::StoreFailed : found ? Edited::Done : Edited::Unchanged;
}

} // namespace Sources
