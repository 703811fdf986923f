// sources and update: the sources a list is kept current from, and one pass over them.
#include "Commands.h"
#include "Images.h"
#include "ListIo.h"
#include "Ownership.h"

#include "hash/SafeFile.h"
#include "link/LinkName.h"
#include "link/ListLink.h"
#include "link/RequestSyntax.h"
#include "net/HttpResponse.h"
#include "list/Heap.h"
#include "session/ListPath.h"
#include "session/ListSession.h"
#include "sources/SourceList.h"
#include "sources/UpdatePass.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace Cli
{

namespace
{

const Text kSourcesOperands{"expected LIST, LIST add [--images|--both] URL, or LIST remove URL",
                            "LIST か LIST add [--images|--both] URL か LIST remove URL を指定してください"};
const Text kTakeWithoutAdd{"--images and --both go with add only", "--images と --both は add とだけ使えます"};
const Text kImagesAndBoth{"give --images or --both, not both", "--images と --both はどちらか一方だけです"};
const Text kNotSource{"%1: neither a thread address (…/test/read.cgi/BOARD/KEY/) nor an http or https URL",
                      "%1: スレのアドレス (…/test/read.cgi/板/キー/) でも http や https の URL でもありません"};
const Text kAlreadySource{"%1: already a source of %2", "%1: 既に %2 の登録元です"};
const Text kNoSuchSource{"%1: not a source of %2", "%1: %2 の登録元ではありません"};
const Text kStoreFailed{"%1: cannot write the sources (%2)", "%1: 登録元を書き込めません (%2)"};
const Text kStoreUnreadable{"%1: cannot read the sources (%2)", "%1: 登録元が読めません (%2)"};
const Text kSourceAdded{"%1: source added: %2", "%1: 登録元を追加しました: %2"};
const Text kSourceRemoved{"%1: source removed: %2", "%1: 登録元を削除しました: %2"};
const Text kNoSources{"%1: has no sources (add one with \"tolvane-cli sources %1 add URL\")",
                      "%1: 登録元がありません (\"tolvane-cli sources %1 add URL\" で追加できます)"};

const Text kUpdateOperands{"exactly one list expected", "リストを一つ指定してください"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kNotAList{"%1: holds no NG entries; left alone", "%1: NG情報が一つもないので、そのままにしました"};
const Text kCannotWrite{"%1: cannot write the list: %2 (left as it was)",
                        "%1: リストを書き込めません: %2 (元のままです)"};
const Text kSourceNew{"%1: %2 new entries (%3 found)", "%1: 新規 %2 件 (見つかったもの %3 件)"};
const Text kSourceNothing{"%1: nothing new", "%1: 新しいものはありません"};
const Text kSourceUnchanged{"%1: unchanged since the last update", "%1: 前回の更新から変わっていません"};
const Text kSourceMoved{"%1: the thread ended; now watching its next thread %2",
                        "%1: スレが終わったので、次スレ %2 を見ます"};
const Text kSourceEnded{"%1: the thread ended and no next thread was found; no longer updated",
                        "%1: スレが終わり、次スレが見つからなかったので、以後は更新しません"};
const Text kSourceDropped{"%1: the thread is gone from its server", "%1: スレはサーバーから消えています"};
const Text kSourceSkipped{"%1: ended earlier; skipped", "%1: 以前に終わったスレなので飛ばしました"};
const Text kImagesFailed{"%1: images not fetched: %2", "%1: 取得できなかった画像 %2 件"};
const Text kSourceFailed{"%1: cannot update: %2", "%1: 更新できません: %2"};
const Text kHandedOver{
    "%1: the running Tolvane took the update and carries it out (see \"tolvane-cli sources %1\" for how each source "
    "fared)",
    "%1: 起動中の Tolvane が更新を受け取りました。実行はそちらで行います (結果は \"tolvane-cli sources %1\" で)"};
const Text kNotTaken{"%1: the Tolvane that has the list open did not take the update; nothing was done",
                     "%1: リストを開いている Tolvane が更新を受け取らなかったので、何もしませんでした"};
const Text kSummary{"%1: %2 sources, %3 entries added", "%1: %2 件の登録元から %3 個のエントリを追加しました"};
const Text kSummaryDry{"%1: %2 sources, %3 entries would be added (dry run: nothing written)",
                       "%1: %2 件の登録元から %3 個のエントリが加わります (試行のみ: 何も書き込みません)"};

// The store's own failures are rare enough for errno's words.
std::string Why()
{
    // Why reads errno, so it must run straight after the failing call, before anything else can
    // overwrite errno.
    const SafeFile::Reason reason = SafeFile::DescribeError(errno);
    return UseJapanese() ? reason.ja : reason.en;
}

std::string ReasonOf(const Sources::SourceResult& result)
{
    const Http::Reason reason = Sources::DescribeFailure(result);
    return UseJapanese() ? reason.ja : reason.en;
}

// One tab-separated line a source, the same words in every language (scripts read them).
std::string SourceLine(const Sources::Source& s)
{
    // Fields in order: kind, take name or "-", url, continueFrom for threads or "-", last update
    // or "-", outcome, entries added last time, and a reason only when one was recorded; an ended
    // thread shows "ended" in place of its last outcome.
    const bool thread = s.kind == Sources::Kind::Thread;
    std::string line = thread ? "thread" : "list";
    line += "\t";
    line += thread ? Sources::TakeName(s.take) : "-";
    line += "\t" + s.url;
    line += "\t" + (thread ? std::to_string(s.continueFrom) : std::string("-"));
    line += "\t" + (s.lastUpdate.empty() ? std::string("-") : s.lastUpdate);
    line += "\t";
    line += thread && s.ended ? "ended" : Sources::OutcomeName(s.lastOutcome);
    line += "\t" + std::to_string(s.lastAdded);
    if ( !s.lastReason.empty() )
        line += "\t" + s.lastReason;
    return line + "\n";
}

// Prints each stored source on its own line; an empty store prints nothing and still exits with
// kOk, while an unreadable store is reported with errno's reason.
int ListSources(const std::string& list)
{
    std::vector<Sources::Source> sources;
    if ( !Sources::ReadSources(list, sources) )
    {
        Report(kStoreUnreadable, {list, Why()});
        return kFailed;
    }
    std::string out;
    for ( const Sources::Source& s : sources )
        out += SourceLine(s);
    // The command succeeds only when both the write and the final flush succeed.
    if ( !WriteOut(out) || !FinishOut() )
        return kFailed;
    return kOk;
}

int AddSource(const Command& command, const ParsedArgs& args, const std::string& list, const std::string& url)
{
    // With neither flag the source takes hashes only; --images takes images and --both takes both.
    const bool images = args.flags.count("images") > 0;
    const bool both = args.flags.count("both") > 0;
    if ( images && both )
        return UsageError(command, Say(kImagesAndBoth));
    Sources::Source source;
    // A URL that MakeSource rejects is a usage error, so the caller sees the usage status rather
    // than kFailed.
    if ( !Sources::MakeSource(url,
                              both     ? Sources::Take::Both
                              : images ? Sources::Take::Images
                                       : Sources::Take::Hashes,
                              source) )
        return UsageError(command, Say(kNotSource, {url}));
    // Adding a source that is already there yields Unchanged, which is reported and exits with
    // failure rather than passing silently.
    switch ( Sources::AddSource(list, source) )
    {
        case Sources::Edited::Done: break;
        case Sources::Edited::Unchanged: Report(kAlreadySource, {url, list}); return kFailed;
        case Sources::Edited::StoreFailed: Report(kStoreFailed, {list, Why()}); return kFailed;
    }
    Report(kSourceAdded, {list, source.url});
    return kOk;
}

int RemoveSource(const std::string& list, const std::string& url)
{
    // The URL is matched as given; one not in the store yields Unchanged and exits with failure.
    switch ( Sources::RemoveSource(list, url) )
    {
        case Sources::Edited::Done: break;
        case Sources::Edited::Unchanged: Report(kNoSuchSource, {url, list}); return kFailed;
        case Sources::Edited::StoreFailed: Report(kStoreFailed, {list, Why()}); return kFailed;
    }
    Report(kSourceRemoved, {list, url});
    return kOk;
}

// A source that could not be read reports only its failure reason, and a skipped one reports only
// that; otherwise the drop, move or end, image failure and count lines can all appear for the same
// source, in that order.
void ReportSource(const Sources::SourceResult& r)
{
    const std::string& url = r.url;
    if ( !r.Read() )
    {
        Report(kSourceFailed, {url, ReasonOf(r)});
        return;
    }
    if ( r.skipped )
    {
        Report(kSourceSkipped, {url});
        return;
    }
    if ( r.dropped )
        Report(kSourceDropped, {url});
    if ( !r.movedTo.empty() )
        Report(kSourceMoved, {url, r.movedTo});
    else if ( r.ended )
        Report(kSourceEnded, {url});
    if ( r.imagesFailed > 0 )
        Report(kImagesFailed, {url, std::to_string(r.imagesFailed)});
    // A count line appears whenever anything was found, even if nothing was added: found 5 and
    // added 0 prints "0 new entries (5 found)". "Unchanged" is only for list sources, and "nothing
    // new" is left out when a move or end line already explains the result.
    if ( r.found > 0 || r.added > 0 )
        Report(kSourceNew, {url, std::to_string(r.added), std::to_string(r.found)});
    else if ( r.unchanged && r.kind == Sources::Kind::List )
        Report(kSourceUnchanged, {url});
    else if ( r.movedTo.empty() && !r.ended )
        Report(kSourceNothing, {url});
}

// The list is open in a running Tolvane: it gets the update as a request and runs the pass
// itself, so the list is written only there. An owner that lets go meanwhile leaves the list
// to this process (false). True when done, with the exit status in status.
bool HandOverUpdate(const std::string& list, int& status)
{
    std::string text;
    // Without request text there is nothing to deliver, so the list is refused as open elsewhere.
    if ( !UpdateRequestText(AbsoluteListPath(list), text) )
    {
        status = RefuseList(list);
        return true;
    }
    const std::string linkPath = ResolveListPath(list);
    // One deadline covers every attempt; each delivery waits only for the time left, clamped to at
    // least 1 ms so a deadline that has just passed never gives a zero or negative wait.
    const auto deadline = std::chrono::steady_clock::now() + ListSession::HandOverPatience();
    for ( ;; )
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        switch ( DeliverOrOwn(linkPath, text, nullptr, {}, std::max(left, std::chrono::milliseconds(1)), nullptr) )
        {
            case Delivery::HandedOver:
                Report(kHandedOver, {list});
                status = kOk;
                return true;
            // The owner let go of the list, so this process tries to take it; on success it
            // returns false and RunUpdate runs the pass here while keeping the hold.
            case Delivery::Unowned:
                switch ( TakeList(list) )
                {
                    case Ownership::Owned: return false;
                    case Ownership::Failed: status = kFailed; return true;
                    // Another process took the list first: delivery is retried while time remains,
                    // and once the deadline has passed control falls into the not-taken report.
                    case Ownership::Elsewhere: break; // someone else came first: try again
                }
                if ( std::chrono::steady_clock::now() < deadline )
                    continue;
                [[fallthrough]];
            // The remaining outcomes, like a race lost after the deadline, end with nothing done
            // and the failure status.
            case Delivery::Owned:
            case Delivery::TimedOut:
            case Delivery::FolderUnusable:
                Report(kNotTaken, {list});
                status = kFailed;
                return true;
        }
    }
}

// --cacert is SSL_CERT_FILE given on the command line, as for harvest.
void UseCaFile(const ParsedArgs& args)
{
    const auto ca = args.values.find("cacert");
    // The last argument 1 replaces any SSL_CERT_FILE already in the environment, so --cacert wins
    // for the fetches this process makes.
    if ( ca != args.values.end() )
        ::setenv("SSL_CERT_FILE", ca->second.c_str(), 1);
}

} // namespace

int RunSources(const Command& command, const ParsedArgs& args)
{
    const std::vector<std::string>& ops = args.operands;
    // --images and --both are accepted only with add; every other form that carries them is a
    // usage error.
    const bool take = args.flags.count("images") > 0 || args.flags.count("both") > 0;
    if ( ops.size() == 1 && !take )
        return ListSources(ops[0]);
    if ( ops.size() == 3 && ops[1] == "add" )
        return AddSource(command, args, ops[0], ops[2]);
    if ( ops.size() == 3 && ops[1] == "remove" )
        return take ? UsageError(command, Say(kTakeWithoutAdd)) : RemoveSource(ops[0], ops[2]);
    // "LIST --images" gets the specific message about add, and any other shape gets the general
    // operand message.
    return UsageError(command, Say(take && ops.size() == 1 ? kTakeWithoutAdd : kSourcesOperands));
}

int RunUpdate(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.size() != 1 )
        return UsageError(command, Say(kUpdateOperands));
    const std::string& list = args.operands.front();
    const bool dryRun = args.flags.count("dry-run") > 0;
    HarvestOps::Display limits;
    std::string error;
    // TakeFetchTimeout fills limits or an error text, and a bad timeout value is a usage error
    // before anything is read.
    if ( !TakeFetchTimeout(args, limits, error) )
        return UsageError(command, error);
    UseCaFile(args);

    std::vector<Sources::Source> sources;
    if ( !Sources::ReadSources(list, sources) )
    {
        Report(kStoreUnreadable, {list, Why()});
        return kFailed;
    }
    // No sources is not a failure: it only hints how to add one and exits with kOk before taking
    // or writing anything.
    if ( sources.empty() )
    {
        Report(kNoSources, {list});
        return kOk;
    }
    // A dry run writes nothing, so it needs no hold on the list.
    if ( !dryRun )
    {
        switch ( TakeList(list) )
        {
            case Ownership::Owned: break;
            case Ownership::Failed: return kFailed;
            // If HandOverUpdate returns false, this process has just taken the list itself, and
            // the switch falls out to run the pass here.
            case Ownership::Elsewhere:
            {
                int status = kFailed;
                if ( HandOverUpdate(list, status) )
                    return status;
                break;
            }
        }
    }

    PrepareHeapForLists({list});
    ListDocument document;
    document.SetHistoryEnabled(false);
    document.SetPath(AbsoluteListPath(list));
    std::error_code missing;
    bool rewritten = false;
    // A missing list file is not an error, and the pass starts from an empty document; the
    // error-code form of exists never throws, and a failed check counts as missing.
    if ( std::filesystem::exists(list, missing) )
    {
        const ListFileOps::Loaded loaded = document.LoadOwnFile();
        if ( !loaded.opened )
        {
            Report(loaded.notAList ? kNotAList : kCannotRead, {list});
            return kFailed;
        }
        // A load that reports rewritten forces a save below, even when the pass itself changes
        // nothing.
        rewritten = loaded.rewritten;
    }

    Sources::UpdateOptions options;
    options.limits = limits.limits;
    options.imageExt = DefaultImageExt();
    // The results are reported one by one before anything is written, so the messages appear even
    // when the save later fails.
    const Sources::UpdateReport report = Sources::UpdateSources(document, sources, options);
    for ( const Sources::SourceResult& result : report.results )
        ReportSource(result);

    if ( dryRun )
    {
        Report(kSummaryDry, {list, std::to_string(report.results.size()), std::to_string(report.added)});
        // A dry run still exits with failure when any source could not be read.
        return report.AllRead() ? kOk : kFailed;
    }
    // The list first: a source that moved past posts the file never got would lose them.
    if ( report.changed || rewritten )
    {
        // Changed means the file on disk moved on since it was loaded; its changes are merged in
        // and the save is tried once more, and a second Changed is reported as a write failure.
        ListDocument::Saved saved = document.SaveOwnFile();
        if ( saved == ListDocument::Saved::Changed )
        {
            document.MergeFileChange();
            saved = document.SaveOwnFile();
        }
        if ( saved != ListDocument::Saved::Done )
        {
            // errno is set from the document's own save error so that Why describes that error and
            // not a later one.
            errno = document.GetSaveError();
            Report(kCannotWrite, {list, Why()});
            return kFailed;
        }
    }
    // The results are stored only after the list is saved, and a store failure here leaves the
    // saved list in place but exits with failure.
    if ( !Sources::StoreResults(list, report) )
    {
        Report(kStoreFailed, {list, Why()});
        return kFailed;
    }
    Report(kSummary, {list, std::to_string(report.results.size()), std::to_string(report.added)});
    // The list and the results are already saved at this point, yet the exit status is still
    // failure if any source was unread.
    return report.AllRead() ? kOk : kFailed;
}

} // namespace Cli
