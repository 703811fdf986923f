// apply: what a browser request does to a list file, without a window.
#include "Commands.h"
#include "Heap.h"
#include "Images.h"
#include "ListIo.h"

#include "link/RequestSyntax.h"
#include "list/HarvestOps.h"
#include "list/ListFileOps.h"

namespace Cli
{

namespace
{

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

struct Request
{
    RequestAction action = RequestAction::None;
    std::string kind;
    std::string list;
    std::string dat;
    std::string range;
};

} // namespace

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
    if ( !TakeFetchTimeout(args, display, error) )
        return UsageError(command, error);

    PrepareHeapForLists({request.list});
    NGListModel& model = CommandModel();
    const ListFileOps::Loaded loaded = ListFileOps::Load(model, request.list);
    if ( !loaded.opened )
    {
        Report(loaded.notAList ? kNotAList : kCannotRead, {request.list});
        return kFailed;
    }

    const HarvestOps::DatRequest dat{request.action, request.kind == "image", request.dat, request.range,
                                     DefaultImageExt()};
    const HarvestOps::RequestResult result = HarvestOps::ApplyDatRequest(model, dat, &display);
    if ( !result.datRead )
    {
        Report(kCannotReadDat, {request.dat});
        return kFailed;
    }
    if ( result.images.failed > 0 )
        Report(kImagesFailed, {std::to_string(result.images.failed), std::to_string(result.found)});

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
