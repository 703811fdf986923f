// harvest and images: what the thread menu commands do, into a list file or to standard output.
#include "Commands.h"
#include "Heap.h"
#include "Images.h"
#include "ListIo.h"

#include "hash/CodePage.h"
#include "list/ListFileOps.h"
#include "net/DatParser.h"
#include "net/HttpFetch.h"

#include <cstdlib>
#include <filesystem>

namespace Cli
{

namespace
{

const Text kOneAddress{"exactly one thread address expected", "スレのアドレスを一つ指定してください"};
const Text kNotThread{"%1: not a thread address (…/test/read.cgi/BOARD/KEY/)",
                      "%1: スレのアドレスではありません (…/test/read.cgi/板/キー/)"};
const Text kNoAnswer{"%1: cannot fetch the thread (no answer)", "%1: スレが取得できません (応答がありません)"};
const Text kHttpStatus{"%1: cannot fetch the thread (HTTP %2)", "%1: スレが取得できません (HTTP %2)"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kCannotWrite{"%1: cannot write the list (left as it was)", "%1: リストを書き込めません (元のままです)"};
const Text kOutputFailed{"cannot write to standard output", "標準出力に書き込めません"};
const Text kHarvested{"NG entries in the posts: %1, new to the list: %2", "書き込み中のNG情報 %1 件、うち新規 %2 件"};
const Text kImagesDone{"image addresses: %1, fetched: %2, new to the list: %3",
                       "画像のアドレス %1 件、取得 %2 件、うち新規 %3 件"};
const Text kNext{"continue from: %1", "次回の取得先: %1"};

// Where the harvested entries go: a list file (loaded first when it exists) or standard output.
class Target
{
public:
    explicit Target(const ParsedArgs& args) : m_model(CommandModel())
    {
        const auto output = args.values.find("output");
        if (output != args.values.end())
            m_path = output->second;
    }

    /// Loads the list when there is one to merge into; false after reporting why not.
    bool Load()
    {
        std::error_code error;
        if (m_path.empty() || !std::filesystem::exists(m_path, error))
            return true;
        PrepareHeapForLists({m_path});
        const ListFileOps::Loaded loaded = ListFileOps::Load(m_model, m_path);
        if (!loaded.opened)
        {
            Report(kCannotRead, {m_path});
            return false;
        }
        m_existed = true;
        m_changed = loaded.rewritten;
        return true;
    }

    NGListModel& Model() { return m_model; }
    void MarkChanged() { m_changed = true; }

    /// Saves the list when it changed or is new, else prints the entries.
    bool Finish()
    {
        if (m_path.empty())
        {
            std::string out;
            for (const auto& line : m_model.GetSaveLines())
                AppendEntryLine(out, *line.hash, *line.comment);
            if (!WriteOut(out) || !FinishOut())
            {
                Report(kOutputFailed);
                return false;
            }
            return true;
        }
        if ((m_changed || !m_existed) && !ListFileOps::Save(m_model, m_path))
        {
            Report(kCannotWrite, {m_path});
            return false;
        }
        return true;
    }

private:
    std::string m_path;
    NGListModel& m_model;
    bool m_existed = false;
    bool m_changed = false;
};

// --cacert is SSL_CERT_FILE given on the command line: every fetch reads the store from there.
void UseCaFile(const ParsedArgs& args)
{
    const auto ca = args.values.find("cacert");
    if (ca != args.values.end())
        ::setenv("SSL_CERT_FILE", ca->second.c_str(), 1);
}

// The thread's dat as the menu commands fetch it; false after reporting why not.
bool FetchDat(const std::string& address, std::string& dat)
{
    Http::FetchRequest request;
    if (!Dat::ThreadDatLocation(address, request.hostAndPort, request.path, request.https))
    {
        Report(kNotThread, {address});
        return false;
    }
    request.limitKiB = 1024;
    request.timeoutSec = 5;
    const Http::FetchResult fetched = Http::Fetch(request);
    if (!fetched.Ok())
    {
        if (fetched.outcome == Http::FetchResult::Outcome::Status)
            Report(kHttpStatus, {address, std::to_string(fetched.status)});
        else
            Report(kNoAnswer, {address});
        return false;
    }
    dat = fetched.body.substr(0, fetched.body.find('\0'));
    return true;
}

// The menu commands advance only when the posts gave something; otherwise the next
// run starts from the same address.
void ReportNext(const std::string& address, int lastPost, bool advance)
{
    std::string next = address;
    if (advance)
    {
        bool matched = false;
        const std::wstring wide = Dat::NextThreadAddress(address, lastPost, matched);
        if (matched)
            next = CodePage::EncodeUtf8(wide);
    }
    Report(kNext, {next});
}

} // namespace

int RunHarvest(const Command& command, const ParsedArgs& args)
{
    if (args.operands.size() != 1)
        return UsageError(command, Say(kOneAddress));
    const std::string& address = args.operands.front();

    UseCaFile(args);
    Target target(args);
    std::string dat;
    if (!target.Load() || !FetchDat(address, dat))
        return kFailed;

    const Dat::DatHarvest harvest =
        Dat::ParseDat(dat, address, Dat::kCollectHashLines, std::wstring(), std::wstring(), nullptr);

    NGListModel& model = target.Model();
    const size_t before = model.GetEntryCount();
    std::vector<std::wstring> touched;
    touched.reserve(harvest.entries.size());
    for (const Dat::DatEntry& entry : harvest.entries)
    {
        std::wstring hash = CodePage::DecodeCp932(entry.hash);
        model.MergeEntry(hash, CodePage::DecodeCp932(entry.comment));
        touched.push_back(std::move(hash));
    }
    if (model.NormalizeAllComments(true))
        target.MarkChanged();
    if (!touched.empty())
    {
        model.RefreshEntryRows(touched);
        target.MarkChanged();
    }

    if (!target.Finish())
        return kFailed;
    Report(kHarvested, {std::to_string(harvest.entries.size()), std::to_string(model.GetEntryCount() - before)});
    ReportNext(address, harvest.lastPost, !harvest.entries.empty());
    return kOk;
}

int RunImages(const Command& command, const ParsedArgs& args)
{
    if (args.operands.size() != 1)
        return UsageError(command, Say(kOneAddress));
    const std::string& address = args.operands.front();
    UseCaFile(args);
    Target target(args);
    std::string dat;
    if (!target.Load() || !FetchDat(address, dat))
        return kFailed;

    const Dat::DatHarvest harvest =
        Dat::ParseDat(dat, address, Dat::kCollectImageTails, DefaultImageExt(), std::wstring(), nullptr);
    const std::vector<std::string>& tails = harvest.imageTails;

    NGListModel& model = target.Model();
    std::vector<std::wstring> touched;
    const DownloadCount count = DownloadImages(tails, [&](const std::wstring& hash, const std::wstring& comment) {
        if (model.AddEntryIfAbsent(hash, comment))
            touched.push_back(hash);
    });
    if (model.NormalizeAllComments(true))
        target.MarkChanged();
    if (!touched.empty())
    {
        model.RefreshEntryRows(touched);
        target.MarkChanged();
    }

    if (!target.Finish())
        return kFailed;
    Report(kImagesDone, {std::to_string(tails.size()), std::to_string(count.fetched), std::to_string(touched.size())});
    ReportNext(address, harvest.lastPost, !tails.empty());
    return kOk;
}

} // namespace Cli
