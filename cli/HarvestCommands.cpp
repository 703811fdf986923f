// harvest and images: what the thread menu commands do, into a list file or to standard output.
#include "Commands.h"
#include "Images.h"
#include "ListIo.h"
#include "Ownership.h"

#include "hash/CodePage.h"
#include "list/HarvestOps.h"
#include "list/Heap.h"
#include "list/ListFileOps.h"

#include <cstdlib>
#include <filesystem>

namespace Cli
{

namespace
{

const Text kOneAddress{"exactly one thread address expected", "スレのアドレスを一つ指定してください"};
const Text kNotThread{"%1: %2", "%1: %2"};
const Text kCannotFetch{"%1: cannot fetch the thread (%2)", "%1: スレが取得できません (%2)"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kNotAList{"%1: holds no NG entries; left alone", "%1: NG情報が一つもないので、そのままにしました"};
const Text kCannotWrite{"%1: cannot write the list: %2 (left as it was)",
                        "%1: リストを書き込めません: %2 (元のままです)"};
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
        if ( output != args.values.end() )
            m_path = output->second;
    }

    /// Takes the list and loads it when there is one to merge into; false after reporting why not.
    bool Load()
    {
        if ( m_path.empty() )
            return true;
        // A list that does not exist yet may still be open, unsaved, in a window.
        if ( !OwnList(m_path) )
            return false;
        std::error_code error;
        if ( !std::filesystem::exists(m_path, error) )
            return true;
        PrepareHeapForLists({m_path});
        const ListFileOps::Loaded loaded = ListFileOps::Load(m_model, m_path);
        if ( !loaded.opened )
        {
            Report(loaded.notAList ? kNotAList : kCannotRead, {m_path});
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
        if ( m_path.empty() )
        {
            std::string out;
            for ( const auto& line : m_model.GetSaveLines() )
                AppendEntryLine(out, m_model.GetHash(line), m_model.GetComment(line));
            if ( !WriteOut(out) || !FinishOut() )
            {
                Report(kOutputFailed);
                return false;
            }
            return true;
        }
        if ( (m_changed || !m_existed) && !ListFileOps::Save(m_model, m_path) )
        {
            Report(kCannotWrite, {m_path, SaveFailureReason()});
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
    if ( ca != args.values.end() )
        ::setenv("SSL_CERT_FILE", ca->second.c_str(), 1);
}

// The thread's dat as the menu commands fetch it; false after reporting why not.
bool FetchDat(const std::string& address, HarvestOps::Display& display, std::string& dat)
{
    HarvestOps::ThreadDat fetched = HarvestOps::FetchThreadDat(address, &display);
    using Outcome = HarvestOps::ThreadDat::Outcome;
    if ( fetched.outcome == Outcome::Ok )
    {
        dat = std::move(fetched.text);
        return true;
    }
    // The window gives the same reasons.
    const Http::Reason reason = Http::DescribeFailure(fetched.failure, fetched.status);
    Report(fetched.outcome == Outcome::NotThread ? kNotThread : kCannotFetch,
           {address, UseJapanese() ? reason.ja : reason.en});
    return false;
}

// next is empty when the posts gave nothing: the next run starts from the same address.
void ReportNext(const std::string& address, const std::wstring& next)
{
    Report(kNext, {next.empty() ? address : CodePage::EncodeUtf8(next)});
}

} // namespace

int RunHarvest(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.size() != 1 )
        return UsageError(command, Say(kOneAddress));
    const std::string& address = args.operands.front();
    // Only the dat is fetched: nothing to show, only its bound.
    HarvestOps::Display display;
    std::string error;
    if ( !TakeFetchTimeout(args, display, error) )
        return UsageError(command, error);

    UseCaFile(args);
    Target target(args);
    std::string dat;
    if ( !target.Load() || !FetchDat(address, display, dat) )
        return kFailed;

    const Dat::DatHarvest harvest = HarvestOps::ReadPosts(dat, address, Dat::kCollectHashLines, {}, nullptr);
    const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadEntries(target.Model(), address, harvest);
    if ( result.changed )
        target.MarkChanged();

    if ( !target.Finish() )
        return kFailed;
    Report(kHarvested, {std::to_string(result.found), std::to_string(result.added)});
    ReportNext(address, result.next);
    return kOk;
}

int RunImages(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.size() != 1 )
        return UsageError(command, Say(kOneAddress));
    const std::string& address = args.operands.front();
    TerminalDisplay display;
    std::string error;
    if ( !TakeFetchTimeout(args, display, error) )
        return UsageError(command, error);
    UseCaFile(args);
    Target target(args);
    std::string dat;
    if ( !target.Load() || !FetchDat(address, display, dat) )
        return kFailed;

    const Dat::DatHarvest harvest =
        HarvestOps::ReadPosts(dat, address, Dat::kCollectImageTails, DefaultImageExt(), nullptr);
    const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadImages(target.Model(), address, harvest, &display);
    if ( result.changed )
        target.MarkChanged();

    if ( !target.Finish() )
        return kFailed;
    Report(kImagesDone,
           {std::to_string(result.found), std::to_string(result.images.fetched), std::to_string(result.added)});
    ReportNext(address, result.next);
    return kOk;
}

} // namespace Cli
