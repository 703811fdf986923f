#include "Ownership.h"

#include "Messages.h"

#include "link/LinkName.h"
#include "link/ListLink.h"
#include "session/ListSession.h"

#include <memory>
#include <vector>

namespace Cli
{

namespace
{

const Text kOpenElsewhere{"%1: the list is open in %2; left as it was",
                          "%1: リストは %2 で開かれているので、書き込みませんでした"};
const Text kRestored{"%1: restored the changes an earlier run of Tolvane had not saved",
                     "%1: 前回の Tolvane が保存しなかった変更を復元しました"};
const Text kSomeOwner{"another Tolvane", "別の Tolvane"};
const Text kOwnerByPid{"%1 (PID %2)", "%1 (PID %2)"};
const Text kNoLinkFolder{"%1: cannot use the folder %2 safely to see whether Tolvane has the list open; left as it was",
                         "%1: Tolvane がリストを開いているか確かめるためのフォルダ %2 を安全に使えないので、"
                         "書き込みませんでした"};

// Held until the process ends: the kernel drops the locks however it ends.
std::vector<std::unique_ptr<ListHold>>& Holds()
{
    static auto* const holds = new std::vector<std::unique_ptr<ListHold>>;
    return *holds;
}

} // namespace

Ownership TakeList(const std::string& path)
{
    // What a run killed before it saved left in the list's journal goes into the file first,
    // as the next run of Tolvane would put it there.
    if ( ListSession::RestoreUnsaved(path) == ListSession::Restore::Restored )
        Report(kRestored, {path});
    ListLink::Status status = ListLink::Status::OwnedElsewhere;
    std::unique_ptr<ListHold> hold = ListHold::TryHold(ResolveListPath(path), status);
    if ( hold )
    {
        Holds().push_back(std::move(hold));
        return Ownership::Owned;
    }
    if ( status == ListLink::Status::FolderUnusable )
    {
        Report(kNoLinkFolder, {path, LinkFolder()});
        return Ownership::Failed;
    }
    return Ownership::Elsewhere;
}

int RefuseList(const std::string& path)
{
    ListOwner owner;
    const std::string who = DescribeOwner(ResolveListPath(path), owner)
                                ? Say(kOwnerByPid, {owner.program, std::to_string(owner.pid)})
                                : Say(kSomeOwner);
    Report(kOpenElsewhere, {path, who});
    return kFailed;
}

bool OwnList(const std::string& path)
{
    switch ( TakeList(path) )
    {
        case Ownership::Owned: return true;
        case Ownership::Elsewhere: RefuseList(path); return false;
        case Ownership::Failed: return false;
    }
    return false;
}

} // namespace Cli
