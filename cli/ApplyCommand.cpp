// apply: what a browser request does to a list file, without a window.
#include "Commands.h"
#include "Images.h"
#include "ListIo.h"
#include "Ownership.h"

#include "hash/FileHandle.h"
#include "link/LinkName.h"
#include "link/ListLink.h"
#include "link/RequestSyntax.h"
#include "list/HarvestOps.h"
#include "list/Heap.h"
#include "list/ListFileOps.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace Cli
{

namespace
{

// Each Text holds an English and a Japanese form; %1 and %2 are filled in order from the list
// given to Report or Say.
const Text kOperands{"expected add|del hash|image LIST DAT [RANGE], or one browser request",
                     "add|del hash|image LIST DAT [RANGE] か、専ブラの要求一つを指定してください"};
const Text kBadMode{"%1: the request must be add or del", "%1: 要求は add か del です"};
const Text kBadKind{"%1: the kind must be hash or image", "%1: 種類は hash か image です"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kNotAList{"%1: holds no NG entries; left alone", "%1: NG情報が一つもないので、そのままにしました"};
const Text kCannotReadDat{"%1: cannot read the dat file", "%1: datが読めません"};
const Text kCannotWrite{"%1: cannot write the list: %2 (left as it was)",
                        "%1: リストを書き込めません: %2 (元のままです)"};
const Text kAdded{"%1: entries added: %2", "%1: NG情報を %2 件追加しました"};
const Text kRemoved{"%1: entries removed: %2", "%1: NG情報を %2 件削除しました"};
const Text kImagesFailed{"images not fetched: %1 of %2", "画像 %2 件のうち %1 件が取得できませんでした"};
const Text kHandedOver{"%1: the running Tolvane took the request and carries it out",
                       "%1: 起動中の Tolvane が要求を受け取りました。実行はそちらで行います"};
const Text kNotTaken{"%1: the Tolvane that has the list open did not take the request; nothing was done",
                     "%1: リストを開いている Tolvane が要求を受け取らなかったので、何もしませんでした"};

// Filled from either the positional operands or a single browser request; range stays empty when
// none is given.
struct Request
{
    RequestAction action = RequestAction::None;
    std::string kind;
    std::string list;
    std::string dat;
    std::string range;
};

// As long as a browser waits for a running Tolvane; TOLVANE_HANDOVER_MS sets another wait, as
// for the program.
std::chrono::milliseconds HandOverPatience()
{
    const char* value = std::getenv("TOLVANE_HANDOVER_MS");
    char* end = nullptr;
    // Only a value that is all digits and positive counts: "500" gives 500 ms, while "5s" or "0"
    // falls back to 120 seconds.
    const long milliseconds = value ? std::strtol(value, &end, 10) : 0;
    if ( value && *end == '\0' && milliseconds > 0 )
        return std::chrono::milliseconds(milliseconds);
    return std::chrono::seconds(120);
}

// The request as a browser gives it to the running Tolvane, which finds the list from the
// folder alone: false for a list not named NGFiles.txt, or a path the request's form cannot
// carry (a ":" in the folder, a "/" in the range).
bool BrowserForm(const Request& request, const std::string& listPath, std::string& text)
{
    namespace fs = std::filesystem;
    const fs::path list(listPath);
    if ( list.filename() != "NGFiles.txt" )
        return false;
    std::error_code error;
    const std::string folder = list.parent_path().string() + "/";
    // Made absolute so the dat path does not depend on this process's working directory.
    const std::string dat = fs::absolute(request.dat, error).lexically_normal().string();
    if ( error )
        return false;
    // For example, add hash with list /u/x/NGFiles.txt, dat /d/1.dat and range 5-10 gives
    // "--add:hash:/u/x/:/d/1.dat/5-10".
    text = std::string(request.action == RequestAction::Add ? "--add:" : "--del:") + request.kind + ":" + folder + ":" +
           dat + "/" + request.range;
    BrowserRequest parsed;
    // Parsing the text back and comparing every part rejects paths the form cannot carry. A ":" in
    // the folder or a "/" in the range would split the text at a different place.
    return ParseBrowserRequest(text, parsed) && parsed.folder == folder && parsed.target == dat &&
           parsed.rest == request.range;
}

enum class AfterHandOver
{
    Finished,     ///< the owner took the request, or the command failed; status says which
    CarryOutHere, ///< the list is this process's now
};

// The list is open in a running Tolvane: it gets the request, as from a browser. An owner that
// lets go meanwhile leaves the list to this process.
AfterHandOver HandOverRequest(const Request& request, int& status)
{
    const std::string listPath = ResolveListPath(request.list);
    std::string text;
    // A list the request form cannot name cannot be handed over, so it is refused outright.
    if ( !BrowserForm(request, listPath, text) )
    {
        status = RefuseList(request.list);
        return AfterHandOver::Finished;
    }
    // Refused here as it would be here: the owner would only have an error to show.
    if ( OpenRegularFile(request.dat).fd < 0 )
    {
        Report(kCannotReadDat, {request.dat});
        status = kFailed;
        return AfterHandOver::Finished;
    }
    // One deadline covers every attempt, including the retries after losing a race for the list.
    const auto deadline = std::chrono::steady_clock::now() + HandOverPatience();
    for ( ;; )
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // At least 1 ms, so an attempt made after the deadline still waits briefly instead of
        // being given a zero or negative wait.
        switch ( DeliverOrOwn(listPath, text, nullptr, {}, std::max(left, std::chrono::milliseconds(1)), nullptr) )
        {
            case Delivery::HandedOver:
                Report(kHandedOver, {request.list});
                status = kOk;
                return AfterHandOver::Finished;
            // No owner answered, so this process tries to take the list and, if it gets it,
            // carries out the request itself.
            case Delivery::Unowned:
                switch ( TakeList(request.list) )
                {
                    case Ownership::Owned: return AfterHandOver::CarryOutHere;
                    case Ownership::Failed: status = kFailed; return AfterHandOver::Finished;
                    case Ownership::Elsewhere: break; // someone else came first: try again
                }
                // Another process took the list first, so delivery is tried again while time
                // remains; once time runs out, it is reported as not taken.
                if ( std::chrono::steady_clock::now() < deadline )
                    continue;
                [[fallthrough]];
            case Delivery::Owned:
            case Delivery::TimedOut:
            case Delivery::FolderUnusable:
                Report(kNotTaken, {request.list});
                status = kFailed;
                return AfterHandOver::Finished;
        }
    }
}

} // namespace

// Its signature matches Command::isOperand, so ParseArgs can keep a request starting with "--add:"
// as an operand instead of reading it as an unknown option.
bool IsBrowserRequest(const std::string& arg)
{
    BrowserRequest request;
    return ParseBrowserRequest(arg, request);
}

int RunApply(const Command& command, const ParsedArgs& args)
{
    const std::vector<std::string>& operands = args.operands;
    Request request;
    std::string commandWord;
    BrowserRequest browser;
    // A single operand that does not parse as a request falls through to the usage error, because
    // it matches neither the one-operand nor the four- or five-operand form.
    if ( operands.size() == 1 && ParseBrowserRequest(operands[0], browser) )
    {
        commandWord = browser.command;
        request.kind = browser.kind;
        request.list = RequestListFile(browser);
        request.dat = browser.target;
        request.range = browser.rest;
    }
    else if ( operands.size() == 4 || operands.size() == 5 )
    {
        commandWord = operands[0];
        request.kind = operands[1];
        request.list = operands[2];
        request.dat = operands[3];
        if ( operands.size() == 5 )
            request.range = operands[4];
    }
    else
    {
        return UsageError(command, Say(kOperands));
    }
    request.action = RequestActionOf(commandWord);
    if ( request.action == RequestAction::None )
        return UsageError(command, Say(kBadMode, {commandWord}));
    if ( request.kind != "hash" && request.kind != "image" )
        return UsageError(command, Say(kBadKind, {request.kind}));
    TerminalDisplay display;
    std::string error;
    // Options are checked before the list is taken, so a usage error leaves ownership untouched.
    if ( !TakeFetchTimeout(args, display, error) )
        return UsageError(command, error);

    // Elsewhere means another Tolvane holds the list. The request either goes to it or, once that
    // owner lets go, continues here through the break with the list already taken.
    switch ( TakeList(request.list) )
    {
        case Ownership::Owned: break;
        case Ownership::Failed: return kFailed;
        case Ownership::Elsewhere:
        {
            int status = kFailed;
            if ( HandOverRequest(request, status) == AfterHandOver::Finished )
                return status;
            break;
        }
    }

    PrepareHeapForLists({request.list});
    NGListModel& model = CommandModel();
    // notAList separates a readable file with no entries from one that could not be read; neither
    // is saved over.
    const ListFileOps::Loaded loaded = ListFileOps::Load(model, request.list);
    if ( !loaded.opened )
    {
        Report(loaded.notAList ? kNotAList : kCannotRead, {request.list});
        return kFailed;
    }

    const HarvestOps::DatRequest dat{request.action, request.kind == "image", request.dat, request.range,
                                     DefaultImageExt()};
    const HarvestOps::RequestResult result = HarvestOps::ApplyDatRequest(model, dat, &display);
    // A dat that cannot be read fails before any save, so the list file stays as it was.
    if ( !result.datRead )
    {
        Report(kCannotReadDat, {request.dat});
        return kFailed;
    }
    // Failed image fetches are reported but do not fail the command; any entries that were added
    // are still saved.
    if ( result.images.failed > 0 )
        Report(kImagesFailed, {std::to_string(result.images.failed), std::to_string(result.found)});

    // Writes only when loading rewrote the entries or the request changed them; otherwise the file
    // is not touched.
    if ( (loaded.rewritten || result.changed) && !ListFileOps::Save(model, request.list) )
    {
        Report(kCannotWrite, {request.list, SaveFailureReason()});
        return kFailed;
    }
    if ( request.action == RequestAction::Add )
        Report(kAdded, {request.list, std::to_string(result.added)});
    else
        Report(kRemoved, {request.list, std::to_string(result.removed)});
    return kOk;
}

} // namespace Cli
