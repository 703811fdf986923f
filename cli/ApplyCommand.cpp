// apply: what a browser request does to a list file, without a window.
#include "Commands.h"
#include "Heap.h"
#include "Images.h"
#include "ListIo.h"

#include "hash/CodePage.h"
#include "link/RequestSyntax.h"
#include "list/ListFileOps.h"
#include "net/DatParser.h"

#include <map>

namespace Cli
{

namespace
{

const Text kOperands{"expected add|del hash|image LIST DAT [RANGE], or one browser request",
                     "add|del hash|image LIST DAT [RANGE] か、専ブラの要求一つを指定してください"};
const Text kBadMode{"%1: the request must be add or del", "%1: 要求は add か del です"};
const Text kBadKind{"%1: the kind must be hash or image", "%1: 種類は hash か image です"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kCannotReadDat{"%1: cannot read the dat file", "%1: datが読めません"};
const Text kCannotWrite{"%1: cannot write the list (left as it was)", "%1: リストを書き込めません (元のままです)"};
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

// The request's deletion: the entry goes, and so does a row whose text is the hash in other
// letter case (its entry stays).
bool Erase(NGListModel& model, const std::wstring& hash)
{
    const bool erased = model.EraseEntry(hash);
    const long row = model.FindRow(hash);
    if (row >= 0)
        model.DeleteRows({static_cast<size_t>(row)});
    return erased;
}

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
    if (operands.size() == 1 && ParseBrowserRequest(operands[0], browser))
    {
        commandWord = browser.command;
        request.kind = browser.kind;
        request.list = RequestListFile(browser);
        request.dat = browser.target;
        request.range = browser.rest;
    }
    else if (operands.size() == 4 || operands.size() == 5)
    {
        commandWord = operands[0];
        request.kind = operands[1];
        request.list = operands[2];
        request.dat = operands[3];
        if (operands.size() == 5)
            request.range = operands[4];
    }
    else
    {
        return UsageError(command, Say(kOperands));
    }
    request.action = RequestActionOf(commandWord);
    if (request.action == RequestAction::None)
        return UsageError(command, Say(kBadMode, {commandWord}));
    if (request.kind != "hash" && request.kind != "image")
        return UsageError(command, Say(kBadKind, {request.kind}));

    PrepareHeapForLists({request.list});
    NGListModel& model = CommandModel();
    const ListFileOps::Loaded loaded = ListFileOps::Load(model, request.list);
    if (!loaded.opened)
    {
        Report(kCannotRead, {request.list});
        return kFailed;
    }
    bool changed = loaded.rewritten;
    const std::optional<std::string> text = Dat::ReadDatFile(request.dat);
    if (!text)
    {
        Report(kCannotReadDat, {request.dat});
        return kFailed;
    }

    const size_t before = model.GetEntryCount();
    size_t removed = 0;
    if (request.kind == "hash")
    {
        const Dat::DatHarvest harvest =
            Dat::ParseDat(*text, request.range, Dat::kCollectHashLines, std::wstring(), std::wstring(), nullptr);
        const std::vector<Dat::DatEntry>& entries = harvest.entries;
        if (request.action == RequestAction::Add && !entries.empty())
        {
            std::vector<std::wstring> touched;
            for (const Dat::DatEntry& entry : entries)
            {
                std::wstring hash = CodePage::DecodeCp932(entry.hash);
                model.MergeEntry(hash, CodePage::DecodeCp932(entry.comment));
                touched.push_back(std::move(hash));
            }
            if (model.NormalizeAllComments(true))
                changed = true;
            model.RefreshEntryRows(touched);
            changed = true;
        }
        else if (request.action == RequestAction::Delete)
        {
            for (const Dat::DatEntry& entry : entries)
                if (Erase(model, CodePage::DecodeCp932(entry.hash)))
                    ++removed;
        }
    }
    else
    {
        const Dat::DatHarvest harvest =
            Dat::ParseDat(*text, request.range, Dat::kCollectImageTails, DefaultImageExt(), std::wstring(), nullptr);
        const std::vector<std::string>& tails = harvest.imageTails;
        // The first comment met for a hash is the one it gets.
        std::map<std::wstring, std::wstring> comments;
        std::vector<std::wstring> downloaded;
        const DownloadCount count = DownloadImages(tails, [&](const std::wstring& hash, const std::wstring& comment) {
            comments.try_emplace(hash, comment);
            downloaded.push_back(hash);
        });
        if (count.failed > 0)
            Report(kImagesFailed, {std::to_string(count.failed), std::to_string(tails.size())});
        if (request.action == RequestAction::Add)
        {
            for (const std::wstring& hash : downloaded)
                model.AddEntryIfAbsent(hash, comments[hash]);
            if (model.NormalizeAllComments(true))
                changed = true;
            if (!downloaded.empty())
            {
                model.RefreshEntryRows(downloaded);
                changed = true;
            }
        }
        else
        {
            for (const auto& [hash, comment] : comments)
                if (Erase(model, hash))
                    ++removed;
        }
    }
    if (removed > 0)
        changed = true;

    if (changed && !ListFileOps::Save(model, request.list))
    {
        Report(kCannotWrite, {request.list});
        return kFailed;
    }
    if (request.action == RequestAction::Add)
        Report(kAdded, {request.list, std::to_string(model.GetEntryCount() - before)});
    else
        Report(kRemoved, {request.list, std::to_string(removed)});
    return kOk;
}

} // namespace Cli
