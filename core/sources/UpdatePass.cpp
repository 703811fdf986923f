/*
 * Runs one update pass over a list's sources. UpdateSources walks them in order and reads each
 * thread with ThreadReader or each published list with ReadList, both fetching through one shared
 * Fetcher that paces requests per host and watches the cancel callback. Each source's findings
 * collect in a Gathered kept beside its SourceResult at the same index. Apply merges all of them
 * into the list only after every source was read, and only then are the sources' states stamped
 * with their outcome. StoreResults later writes those states back into the store by each source's
 * former address.
 */
#include "sources/UpdatePass.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "list/ListFileOps.h"
#include "net/DatParser.h"
#include "net/ImageDownload.h"
#include "sources/FollowOn.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>
#include <unistd.h>

namespace Sources
{

const wchar_t* const kUpdateStepName = L"登録元から更新";

namespace
{

using Clock = std::chrono::steady_clock;

// As the harvests fetch: a dat within 1024 KiB, an image or a published list within 16384 KiB.
constexpr int kDatLimitKiB = 1024;
constexpr int kFileLimitKiB = 16384;
// Next threads fetched to check their title before the source is called ended.
constexpr size_t kCandidatesTried = 3;

// Formats the current time in UTC as year-month-day hours:minutes:seconds; the 32-byte buffer
// holds those 19 characters and the NUL.
std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string HostOf(const std::string& hostAndPort)
{
    // Drops everything from the first colon (the port) and lowers the letters, so pacing treats
    // one host under any port or letter case as one.
    std::string host = hostAndPort.substr(0, hostAndPort.find(':'));
    for ( char& c : host )
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Where a web address points: host, path and TLS.
struct Location
{
    std::string hostAndPort;
    std::string path;
    bool https = false;
};

bool LocateUrl(const std::string& url, Location& where)
{
    try
    {
        // The scheme, then everything up to the first slash as host and port, then the rest as the
        // path; mod_s lets the path hold any character, and an address with no path gets "/".
        static const boost::regex s_url("([A-Za-z]+)://([^/]+)(/.*)?", boost::regex::perl | boost::regex::mod_s);
        boost::smatch m;
        if ( !boost::regex_match(url, m, s_url) )
            return false;
        // A scheme ending in s or S asks for TLS, so https does and http does not.
        const std::string scheme = m.str(1);
        where.https = scheme.back() == 's' || scheme.back() == 'S';
        where.hostAndPort = m.str(2);
        where.path = m[3].matched ? m.str(3) : "/";
        return true;
    }
    catch ( const std::exception& )
    {
        // A regex error counts as an address that cannot be split, not as an error of the pass.
        return false;
    }
}

// Every request of the pass: one per host per interval, all within the caller's limits and
// cancel, TLS sessions kept from one to the next.
class Fetcher
{
public:
    // m_options is held by reference, so the options must outlive the fetcher; every request
    // shares the limits, the cancel callback and the one TLS session.
    explicit Fetcher(const UpdateOptions& options) : m_options(options)
    {
        m_fetchOptions.limits = options.limits;
        m_fetchOptions.cancelled = options.cancelled;
        m_fetchOptions.session = &m_session;
    }

    // With no cancel callback the pass cannot be cancelled.
    bool Cancelled() const { return m_options.cancelled && m_options.cancelled(); }

    /// Waits until host may be asked again; false when the pass was cancelled meanwhile.
    bool Pace(const std::string& hostAndPort)
    {
        const std::string host = HostOf(hostAndPort);
        const auto last = m_last.find(host);
        if ( last != m_last.end() )
        {
            // The wait counts from when the last request to this host was sent, not from when its
            // answer came.
            const Clock::time_point due = last->second + m_options.hostInterval;
            while ( Clock::now() < due )
            {
                if ( Cancelled() )
                    return false;
                // Sleeps in slices no longer than the fetch poll time, so a cancel is noticed
                // within one slice instead of after the whole interval.
                std::this_thread::sleep_for(
                    std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(Http::kFetchPollMs)));
            }
        }
        // Stamped for a host's first request too, which goes without waiting; a cancel found right
        // after the wait still stops the request.
        m_last[host] = Clock::now();
        return !Cancelled();
    }

    Http::FetchResult Get(const Location& where, int limitKiB, std::vector<std::string> headers = {})
    {
        if ( !Pace(where.hostAndPort) )
            return Http::FetchResult::Cancel();
        Http::FetchRequest request;
        request.hostAndPort = where.hostAndPort;
        request.path = where.path;
        request.https = where.https;
        request.limitKiB = limitKiB;
        request.options = m_fetchOptions;
        request.extraHeaders = std::move(headers);
        return Http::Fetch(request);
    }

    Http::FetchResult GetImage(const std::string& url)
    {
        Location where;
        // Pacing needs the host; GetUrl is given the full address either way.
        if ( LocateUrl(url, where) && !Pace(where.hostAndPort) )
            return Http::FetchResult::Cancel();
        return Http::GetUrl(url, m_fetchOptions);
    }

private:
    const UpdateOptions& m_options;
    Http::FetchSession m_session;
    Http::FetchOptions m_fetchOptions;
    std::map<std::string, Clock::time_point> m_last;
};

// What one source brings, before it reaches the list.
struct Gathered
{
    std::vector<std::pair<std::wstring, std::wstring>> merged; ///< by the merge rule
    std::vector<std::pair<std::wstring, std::wstring>> images; ///< added when not listed
};

void Fail(SourceResult& result, const Http::FetchResult& fetched)
{
    // The fetch's own cause is kept in every case; a cancel wins over a status, and any other
    // outcome becomes NoAnswer.
    result.fetchFailure = fetched.failure;
    if ( fetched.Cancelled() )
        result.failure = Failure::Cancelled;
    else if ( fetched.outcome == Http::FetchResult::Outcome::Status )
    {
        result.failure = Failure::HttpStatus;
        result.status = fetched.status;
    }
    else
        result.failure = Failure::NoAnswer;
}

bool IsRedirect(int status)
{
    // Permanent and temporary redirects alike; IsGone takes each as the thread having left its
    // address.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool IsGone(const Http::FetchResult& fetched)
{
    // Only an answered status counts, so a time-out or a refused connection stays a failure and is
    // not a gone thread.
    return fetched.outcome == Http::FetchResult::Outcome::Status &&
           (fetched.status == 404 || fetched.status == 410 || IsRedirect(fetched.status));
}

// The text a dat answer gives, up to its first NUL, as the harvests read it.
std::string DatText(std::string body)
{
    // Anything from a NUL byte on is dropped, so a dat padded with zeros reads as its text alone.
    const size_t nul = body.find('\0');
    if ( nul != std::string::npos )
        body.resize(nul);
    return body;
}

// Reads one thread source into m_result and m_gathered; Read is its only entry, and it may change
// the source's address when the thread follows on to its next one.
class ThreadReader
{
public:
    ThreadReader(Fetcher& fetcher, const UpdateOptions& options, SourceResult& result, Gathered& gathered)
        : m_fetcher(fetcher), m_options(options), m_result(result), m_gathered(gathered)
    {
    }

    void Read()
    {
        Source& s = m_result.state;
        Location where;
        // The source's address becomes its dat's host, path and TLS; an address that is no
        // thread's gives BadAddress without any fetch.
        if ( !Dat::ThreadDatLocation(s.url, where.hostAndPort, where.path, where.https) )
        {
            m_result.failure = Failure::BadAddress;
            return;
        }
        bool partial = false;
        Http::FetchResult fetched;
        // datBytes counts the whole lines already taken; with none taken, the whole dat is
        // fetched.
        if ( s.datBytes > 0 )
        {
            // One byte before the new ones: the line end the last read ended on. Anything else
            // there means the dat was rewritten, and it is read whole again.
            fetched = m_fetcher.Get(where, kDatLimitKiB, {"Range: bytes=" + std::to_string(s.datBytes - 1) + "-"});
            // A 206 starting with that newline is the continuation: the byte is cut off and the
            // rest is taken as posts after s.posts.
            if ( fetched.outcome == Http::FetchResult::Outcome::Status && fetched.status == 206 &&
                 !fetched.body.empty() && fetched.body[0] == '\n' )
            {
                partial = true;
                fetched.body.erase(0, 1);
            }
            else if ( fetched.outcome == Http::FetchResult::Outcome::Status &&
                      (fetched.status == 206 || fetched.status == 416) )
            {
                // A 206 starting otherwise, or a 416 (the range lies past the end, as when the dat
                // shrank), is refetched whole; any other answer, such as a 200 with the full dat,
                // is used as it came and read from the first post.
                fetched = m_fetcher.Get(where, kDatLimitKiB);
            }
        }
        else
        {
            fetched = m_fetcher.Get(where, kDatLimitKiB);
        }

        // A gone thread is not a failure here: it is marked dropped and goes on to FollowOn.
        const bool gone = IsGone(fetched);
        if ( !partial && !fetched.Ok() && !gone )
        {
            Fail(m_result, fetched);
            return;
        }
        if ( gone && s.posts == 0 )
        {
            // Never read: an address that leads nowhere, not a thread that ended.
            Fail(m_result, fetched);
            return;
        }
        // found is compared with its value here, so unchanged means that neither new entries nor
        // new posts came; a gone thread is never unchanged.
        size_t before = m_result.found;
        if ( !gone )
            TakePosts(DatText(std::move(fetched.body)), partial ? s.posts : 0);
        m_result.unchanged = !gone && m_result.found == before && !m_newPosts;
        m_result.dropped = gone;
        // A thread at kFullThread posts or more is handled as full, and its next thread is sought
        // as for a gone one.
        if ( gone || s.posts >= kFullThread )
            FollowOn();
    }

private:
    // The whole lines of text, the posts after base, into the source and the gathered entries.
    void TakePosts(const std::string& body, int base)
    {
        Source& s = m_result.state;
        // Only text up to the last newline is used; a line still being written is left for the
        // next read, since datBytes grows only by the whole lines taken.
        const size_t whole = body.rfind('\n');
        const std::string text = whole == std::string::npos ? std::string() : body.substr(0, whole + 1);
        // Base 0 means the dat is read from its start, so the counts and links of any earlier read
        // are dropped first.
        if ( base == 0 )
        {
            s.datBytes = 0;
            s.posts = 0;
            s.links.clear();
        }
        int post = base;
        size_t at = 0;
        while ( at < text.size() )
        {
            // text always ends in a newline here, so find never fails inside the loop; each line
            // is one post, numbered on from base.
            const size_t end = text.find('\n', at);
            ++post;
            for ( std::string& link : ThreadLinks(std::string_view(text).substr(at, end - at)) )
                s.links.push_back({post, std::move(link)});
            at = end + 1;
        }
        // Compared before s.posts is updated; after a reset s.posts is 0, so any line counts as a
        // new post.
        m_newPosts = post > s.posts;
        s.datBytes += static_cast<long long>(text.size());
        s.posts = post;
        // Only the links of the last kLinkPosts posts are kept: with 1000 posts, those of posts
        // above 1000 - kLinkPosts.
        std::erase_if(s.links, [&](const ThreadLink& link) { return link.post <= s.posts - kLinkPosts; });

        // Posts before continueFrom were harvested already, and posts up to base are not in text,
        // so harvesting starts at whichever comes later.
        const int first = std::max(s.continueFrom, base + 1);
        if ( first <= s.posts )
        {
            int flags = 0;
            // Take::Images leaves hash lines out and Take::Hashes leaves image links out; any
            // other value collects both.
            if ( s.take != Take::Images )
                flags |= Dat::kCollectHashLines;
            if ( s.take != Take::Hashes )
                flags |= Dat::kCollectImageTails;
            // The range counts lines of text, not post numbers: with base 950, continueFrom 951
            // and 980 posts it is "1-30".
            const std::string range = std::to_string(first - base) + "-" + std::to_string(s.posts - base);
            const Dat::DatHarvest harvest = Dat::ParseDat(text, range, flags, m_options.imageExt, {}, nullptr);
            for ( const Dat::DatEntry& entry : harvest.entries )
                m_gathered.merged.emplace_back(CodePage::DecodeCp932(entry.hash), CodePage::DecodeCp932(entry.comment));
            // Every image link found counts, whether or not its download below succeeds.
            m_result.found += harvest.entries.size() + harvest.imageTails.size();
            Download(harvest.imageTails);
        }
        // The title stands in the first post.
        if ( base == 0 )
        {
            // The first line alone is parsed, with no range and no flags, only for its title.
            const Dat::DatHarvest titled = Dat::ParseDat(text.substr(0, text.find('\n') + 1), "", 0, {}, {}, nullptr);
            s.title = CodePage::EncodeUtf8(titled.title);
        }
        // continueFrom never moves back, so posts harvested once are not harvested again after the
        // dat is rewritten and read whole.
        s.continueFrom = std::max(s.continueFrom, s.posts + 1);
    }

    void Download(const std::vector<std::string>& tails)
    {
        // A cancel stops the remaining downloads at once; a failed image is counted and the rest
        // are still tried.
        for ( const std::string& found : tails )
        {
            const Http::FetchResult image = m_fetcher.GetImage(Images::ImageUrl(found));
            if ( image.Cancelled() )
                return;
            if ( !image.Ok() )
            {
                ++m_result.imagesFailed;
                continue;
            }
            // The entry's hash is computed from the downloaded bytes, and its comment is made from
            // the link.
            m_gathered.images.emplace_back(NGHash::GetDataNGHash(image.body.data(), image.body.size()),
                                           Images::ImageComment(found));
        }
    }

    // The thread is full or gone: its next thread is the one its last posts link to whose
    // title is its own but for numbers and brackets. None: the source has ended.
    void FollowOn()
    {
        Source& s = m_result.state;
        const std::wstring key = TitleKey(CodePage::DecodeUtf8(s.title));
        // A title whose key is empty matches nothing, so the source is ended without fetching any
        // candidate.
        if ( !key.empty() )
        {
            // At most kCandidatesTried addresses, drawn from the source's address, its post count
            // and the links of its last posts.
            for ( const std::string& next : NextThreadCandidates(s.url, s.posts, s.links, kCandidatesTried) )
            {
                Location where;
                if ( !Dat::ThreadDatLocation(next, where.hostAndPort, where.path, where.https) )
                    continue;
                Http::FetchResult fetched = m_fetcher.Get(where, kDatLimitKiB);
                // A cancel here makes the whole source cancelled, and UpdateSources then restores
                // its state from before the pass.
                if ( fetched.Cancelled() )
                {
                    m_result.failure = Failure::Cancelled;
                    return;
                }
                // A candidate that fails, has no title or has a title of another key is passed
                // over for the next one.
                if ( !fetched.Ok() )
                    continue;
                std::string text = DatText(std::move(fetched.body));
                const Dat::DatHarvest titled =
                    Dat::ParseDat(text.substr(0, text.find('\n') + 1), "", 0, {}, {}, nullptr);
                if ( titled.title.empty() || TitleKey(titled.title) != key )
                    continue;
                // Watched from its first post from now on.
                Source moved = s;
                // The copy keeps every other field of the source, such as what it takes; the read
                // state is reset so that TakePosts reads the new thread whole.
                moved.url = next;
                moved.continueFrom = 1;
                moved.datBytes = 0;
                moved.posts = 0;
                moved.links.clear();
                moved.title.clear();
                moved.movedFrom = s.url;
                s = std::move(moved);
                m_result.movedTo = next;
                // With continueFrom at 1, every post of the new thread is harvested and its title
                // taken.
                TakePosts(text, 0);
                // dropped and the found count from the old thread stay as they were.
                m_result.unchanged = false;
                return;
            }
        }
        // Reached when no candidate matched; an ended thread is skipped by later passes.
        s.ended = true;
        m_result.ended = true;
    }

    Fetcher& m_fetcher;
    const UpdateOptions& m_options;
    SourceResult& m_result;
    Gathered& m_gathered;
    bool m_newPosts = false;
};

// A published list: asked only for a change since it was last read; a file that is no list
// (text without an entry line) is refused, as Open refuses it.
void ReadList(Fetcher& fetcher, SourceResult& result, Gathered& gathered)
{
    // The validators stored from the last good read are sent; a 304 leaves found at 0 and those
    // validators as they were.
    Source& s = result.state;
    Location where;
    if ( !LocateUrl(s.url, where) )
    {
        result.failure = Failure::BadAddress;
        return;
    }
    std::vector<std::string> headers;
    if ( !s.etag.empty() )
        headers.push_back("If-None-Match: " + s.etag);
    if ( !s.lastModified.empty() )
        headers.push_back("If-Modified-Since: " + s.lastModified);
    const Http::FetchResult fetched = fetcher.Get(where, kFileLimitKiB, headers);
    if ( fetched.outcome == Http::FetchResult::Outcome::Status && fetched.status == 304 )
    {
        result.unchanged = true;
        return;
    }
    if ( !fetched.Ok() )
    {
        Fail(result, fetched);
        return;
    }

    // The one reader of list files reads from a file: the body goes to a private one first.
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; mkstemp replaces the trailing XXXXXX in
    // place and creates the file for this process alone.
    std::string path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tolvane-list-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if ( fd < 0 )
    {
        result.failure = Failure::NoAnswer;
        return;
    }
    bool written = true;
    // write may take less than asked, so it loops until the whole body is out; a write of zero or
    // an error stops with written false.
    for ( size_t at = 0; at < fetched.body.size(); )
    {
        const ssize_t n = ::write(fd, fetched.body.data() + at, fetched.body.size() - at);
        if ( n <= 0 )
        {
            written = false;
            break;
        }
        at += static_cast<size_t>(n);
    }
    ::close(fd);
    FileEntries entries;
    const bool isList = written && ListFileOps::ReadEntries(path, entries);
    ::unlink(path.c_str());
    // By here the file is removed, whether or not it could be read.
    if ( !written )
    {
        result.failure = Failure::NoAnswer;
        return;
    }
    if ( !isList )
    {
        result.failure = Failure::NotAList;
        return;
    }
    for ( const FileEntries::Entry& entry : entries.Get() )
        gathered.merged.emplace_back(entry.HashText(), std::wstring(entry.comment));
    result.found = entries.Get().size();
    // The validators are replaced only after a good read, so a failed read keeps the old ones and
    // the next pass asks conditionally again.
    s.etag = fetched.Field("ETag");
    s.lastModified = fetched.Field("Last-Modified");
}

// Everything gathered, into the list as one step; the entries each source made new counted
// for it.
void Apply(ListDocument& document, std::vector<Gathered>& gathered, UpdateReport& report)
{
    // With nothing gathered no step is opened, and report.changed stays false.
    bool any = false;
    for ( const Gathered& g : gathered )
        any = any || !g.merged.empty() || !g.images.empty();
    if ( !any )
        return;
    NGListModel& model = document.GetModel();
    // step lives to the end of the function, so every merge, addition and normalisation below
    // falls within the one step named kUpdateStepName.
    ListDocument::Step step(document, kUpdateStepName);
    const uint64_t before = model.GetVersion();
    std::vector<NGListModel::EntryId> touched;
    for ( size_t i = 0; i < gathered.size(); ++i )
    {
        // gathered and report.results hold one element per source in the same order, skipped and
        // cancelled ones included, so index i matches them.
        SourceResult& result = report.results[i];
        for ( const auto& [hash, comment] : gathered[i].merged )
        {
            bool inserted = false;
            // Every merged entry is touched, new or not, since a listed hash's comment may have
            // been extended; only an inserted one counts as added.
            touched.push_back(model.MergeEntryAt(hash, comment, inserted));
            if ( inserted )
                ++result.added;
        }
        for ( const auto& [hash, comment] : gathered[i].images )
        {
            // An image hash already listed is left alone and not counted.
            if ( model.AddEntryIfAbsent(hash, comment) )
            {
                ++result.added;
                touched.push_back(model.FindEntry(hash));
            }
        }
        report.added += result.added;
    }
    // Runs over the whole list, not only the touched entries.
    model.NormalizeAllComments(true);
    if ( !touched.empty() )
    {
        model.DeselectAll();
        model.RefreshRowsOf(touched);
    }
    // Judged by the model's version, so any change made within the step counts, not only
    // additions.
    report.changed = model.GetVersion() != before;
}

} // namespace

bool UpdateReport::AllRead() const
{
    // A cancelled pass is never all read, even when every result it holds was; skipped results
    // count as read, since their failure stays None.
    return !cancelled && std::all_of(results.begin(), results.end(), [](const SourceResult& r) { return r.Read(); });
}

UpdateReport UpdateSources(ListDocument& document, const std::vector<Source>& sources, const UpdateOptions& options)
{
    UpdateReport report;
    Fetcher fetcher(options);
    // A fixed options.now gives every source the same stamp; otherwise the clock is read once,
    // before the first fetch.
    const std::string now = options.now.empty() ? UtcNow() : options.now;
    std::vector<Gathered> gathered;
    for ( size_t i = 0; i < sources.size(); ++i )
    {
        // Cancel is checked before each source, so a cancelled pass leaves results shorter than
        // sources.
        if ( fetcher.Cancelled() )
        {
            report.cancelled = true;
            break;
        }
        if ( options.progress )
            options.progress(i, sources.size(), sources[i].url);
        // result and g refer into vectors that grow on each turn; each is used only within its own
        // turn, before the next emplace_back can move it.
        SourceResult& result = report.results.emplace_back();
        result.url = sources[i].url;
        result.kind = sources[i].kind;
        result.state = sources[i];
        Gathered& g = gathered.emplace_back();
        // An ended thread keeps an empty Gathered, so the indexes of gathered and results stay in
        // step.
        if ( sources[i].kind == Kind::Thread && sources[i].ended )
        {
            result.skipped = true;
            continue;
        }
        if ( sources[i].kind == Kind::Thread )
            ThreadReader(fetcher, options, result, g).Read();
        else
            ReadList(fetcher, result, g);
        // A source cancelled part way loses its state and findings, so a later pass reads it again
        // from where its last complete read left off.
        if ( result.failure == Failure::Cancelled )
        {
            report.cancelled = true;
            // What was read of it stays unread: its state is as before, nothing of it is added.
            result.state = sources[i];
            g = Gathered();
        }
    }
    Apply(document, gathered, report);

    // Stamped after Apply, because added is counted there.
    for ( SourceResult& result : report.results )
    {
        if ( result.skipped || result.failure == Failure::Cancelled )
            continue;
        Source& s = result.state;
        s.lastUpdate = now;
        s.lastAdded = static_cast<long long>(result.added);
        s.lastReason.clear();
        // Outcomes are chosen in order: a failure, then a move, then an end, then nothing new,
        // else a read; a moved thread that also brought entries is Moved.
        if ( result.failure != Failure::None )
        {
            s.lastOutcome = LastOutcome::Failed;
            switch ( result.failure )
            {
                case Failure::BadAddress: s.lastReason = "bad address"; break;
                case Failure::NoAnswer: s.lastReason = "no answer"; break;
                case Failure::HttpStatus: s.lastReason = "http " + std::to_string(result.status); break;
                case Failure::NotAList: s.lastReason = "not a list"; break;
                case Failure::None:
                case Failure::Cancelled: break;
            }
        }
        else if ( !result.movedTo.empty() )
            s.lastOutcome = LastOutcome::Moved;
        else if ( result.ended )
            s.lastOutcome = LastOutcome::Ended;
        else if ( result.unchanged && result.added == 0 )
            s.lastOutcome = LastOutcome::Unchanged;
        else
            s.lastOutcome = LastOutcome::Read;
    }
    return report;
}

bool StoreResults(const std::string& listPath, const UpdateReport& report)
{
    return EditSources(listPath,
                       [&report](std::vector<Source>& stored)
                       {
                           for ( const SourceResult& result : report.results )
                           {
                               // Skipped and cancelled sources leave the stored entry as it is.
                               if ( result.skipped || result.failure == Failure::Cancelled )
                                   continue;
                               for ( Source& s : stored )
                               {
                                   // Matched by the address before the pass and by kind, so a
                                   // thread that moved still finds its old entry, which then takes
                                   // the new address; only the first match is replaced, and a
                                   // source removed meanwhile is just not found.
                                   if ( s.url == result.url && s.kind == result.kind )
                                   {
                                       s = result.state;
                                       break;
                                   }
                               }
                           }
                       });
}

Http::Reason DescribeFailure(const SourceResult& result)
{
    switch ( result.failure )
    {
        case Failure::BadAddress: return {"not a thread address or URL", "スレのアドレスでも URL でもありません"};
        case Failure::NoAnswer:
        case Failure::HttpStatus:
            // The fetch's own cause where it knows one (refused, a time-out, a name not found…).
            if ( result.fetchFailure != Http::Failure::None && result.fetchFailure != Http::Failure::Other )
                return Http::DescribeFailure(result.fetchFailure, result.status);
            // Without a specific cause, a status failure is worded by its status and anything else
            // as no answer.
            if ( result.failure == Failure::HttpStatus )
                return Http::DescribeFailure(Http::Failure::Status, result.status);
            return {"no answer", "応答がありません"};
        case Failure::NotAList:
            return {"the file is not a list (no NG entry line)", "リストではありません (NG情報の行がありません)"};
        case Failure::Cancelled: return {"stopped", "中止しました"};
        case Failure::None: break;
    }
    // Reached only for None, a source that was read.
    return {};
}

} // namespace Sources
