#include "session/ListSession.h"

#include "settings/SettingsText.h"
#include "sources/UpdatePass.h"

#include "session/ListPath.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace
{

bool DownloadsImages(const BrowserRequest& request)
{
    return request.kind == "image" && RequestActionOf(request.command) != RequestAction::None;
}

} // namespace

ListSession::ListSession()
{
    m_document.SetPathListener([this] { FollowListFile(); });
    m_document.SetEntryListener([this](const ListDocument::EntryChanges& changes) { JournalChanges(changes); });
    m_changeListener = m_document.AddChangeListener([this] { OnDocumentChanged(); });
}

ListSession::~ListSession()
{
    m_document.SetPathListener(nullptr);
    m_document.SetEntryListener(nullptr);
    m_document.RemoveChangeListener(m_changeListener);
    // The link's thread writes into the queue and the journal: it stops first. Ending here
    // is letting the list go (saved or discarded after the question); a run killed never
    // gets here and leaves its journal to the next start.
    m_link.reset();
    EndJournal();
}

LinkServerOptions ListSession::JournalingOptions()
{
    LinkServerOptions options;
    // A sender told its request was taken must find it after a crash.
    options.beforeAnswer = [this](const BrowserRequest& request)
    {
        m_journal.AppendRequest(request);
    };
    options.raise = [this](const std::string& startupId)
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        return m_raiseListener && m_raiseListener(startupId);
    };
    return options;
}

void ListSession::OpenJournal(const std::string& linkPath)
{
    if ( m_journalPath == linkPath && m_journal.IsOpen() )
        return;
    m_journal.Close();
    m_journalPath = linkPath;
    m_recovery.reset();
    JournalContents contents = RecoveryJournal::Read(linkPath);
    if ( !contents.records.empty() )
        m_recovery = std::move(contents);
    m_journal.Open(linkPath);
    m_journalDirty = false;
}

void ListSession::EndJournal()
{
    if ( m_journalPath.empty() )
        return;
    m_journal.Close();
    if ( !m_keepJournal )
        RecoveryJournal::Discard(m_journalPath);
    m_keepJournal = false;
    m_journalPath.clear();
    m_recovery.reset();
}

void ListSession::JournalChanges(const ListDocument::EntryChanges& changes)
{
    if ( !m_journal.IsOpen() )
        return;
    m_journal.AppendStep(changes, m_carryingRequest);
    m_stepJournaled = true;
    m_journalDirty = true;
}

void ListSession::OnDocumentChanged()
{
    // What the file holds needs no journal; requests not yet carried out stay in it.
    if ( m_journalDirty && !m_recovery && m_journal.IsOpen() && !m_document.IsModified() )
    {
        m_journal.KeepPending();
        m_journalDirty = false;
    }
}

bool ListSession::Recover()
{
    if ( !HasRecovery() )
        return false;
    const JournalContents contents = std::move(*m_recovery);
    m_recovery.reset();
    const JournalReplayed replayed = ReplayJournal(m_document, contents);
    // Requests answered before the crash and never carried out: their journal records stay
    // pending until they are.
    for ( const JournalRequest& pending : replayed.requests )
        m_requests.Push(pending.request);
    if ( replayed.changed && !m_document.IsModified() )
        m_document.MarkModified();
    return replayed.changed;
}

void ListSession::DeclineRecovery()
{
    if ( !HasRecovery() )
        return;
    uint64_t last = 0;
    for ( const JournalRecord& record : m_recovery->records )
        if ( record.kind == JournalRecord::Kind::Request )
            last = std::max(last, record.sequence);
    m_recovery.reset();
    // Requests answered since this run owns the list stay journaled; the rest goes. No
    // request is answered while the journal is being replaced.
    const bool accepting = IsAccepting();
    StopAccepting();
    const std::vector<JournalRequest> pending = m_journal.GetPending();
    const std::string path = m_journalPath;
    m_journal.Close();
    RecoveryJournal::Discard(path);
    m_journal.Open(path);
    for ( const JournalRequest& request : pending )
        if ( request.sequence > last )
            m_journal.AppendRequest(request.request);
    if ( accepting )
        ResumeAccepting();
}

std::chrono::milliseconds ListSession::HandOverPatience()
{
    // Requests are idempotent, so a sender may wait this long for an owner that is starting,
    // finishing or asking its user whether to save before it ends. Tests stop owners on
    // purpose and must not wait two minutes.
    if ( const char* value = std::getenv("TOLVANE_HANDOVER_MS") )
    {
        char* end = nullptr;
        const long milliseconds = std::strtol(value, &end, 10);
        if ( end != value && *end == '\0' && milliseconds > 0 )
            return std::chrono::milliseconds(milliseconds);
    }
    return std::chrono::seconds(120);
}

void ListSession::SetArrivalListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_arrivalListener = std::move(listener);
}

void ListSession::SetRaiseListener(std::function<bool(const std::string& startupId)> listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_raiseListener = std::move(listener);
}

Raising ListSession::RaiseOwnerOf(const std::string& path, const std::string& startupId,
                                  std::chrono::milliseconds patience)
{
    return RaiseOwner(LinkListPath(path), startupId, patience);
}

std::function<void()> ListSession::Notifier()
{
    return [this]
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        if ( m_arrivalListener )
            m_arrivalListener();
    };
}

bool ListSession::OwnsLinkOf(const std::string& listFile) const
{
    return m_link && !listFile.empty() && m_link->GetListPath() == LinkListPath(listFile);
}

bool ListSession::IsOwnedElsewhere(const std::string& path) const
{
    if ( OwnsLinkOf(path) )
        return false;
    return IsListOwned(LinkListPath(path));
}

void ListSession::FollowListFile()
{
    const std::string& path = m_document.GetPath();
    if ( path.empty() )
    {
        m_link.reset();
        EndJournal();
        return;
    }
    if ( OwnsLinkOf(path) )
    {
        m_link->ResumeAccepting();
        OpenJournal(m_link->GetListPath());
        return;
    }
    m_link.reset();
    EndJournal();
    ListLink::Status status;
    m_link = ListLink::TryOwn(LinkListPath(path), &m_requests, Notifier(), status, JournalingOptions());
    if ( status == ListLink::Status::FolderUnusable )
        NoteFolderUnusable();
    if ( m_link )
        OpenJournal(m_link->GetListPath());
}

void ListSession::NoteFolderUnusable()
{
    m_folderUnusable = true;
    if ( m_folderWarning )
        m_folderWarning();
}

void ListSession::StopAccepting()
{
    if ( m_link )
        m_link->StopAccepting();
}

void ListSession::ResumeAccepting()
{
    if ( m_link )
        m_link->ResumeAccepting();
}

bool ListSession::IsAccepting() const
{
    return m_link && m_link->IsAccepting();
}

Delivery ListSession::Deliver(const std::string& listFile, const std::string& text, bool mayOwn)
{
    std::unique_ptr<ListLink> link;
    const Delivery delivery = DeliverOrOwn(LinkListPath(listFile), text, &m_requests, Notifier(), HandOverPatience(),
                                           mayOwn ? &link : nullptr, JournalingOptions());
    if ( delivery == Delivery::Owned )
    {
        m_link = std::move(link);
        // Senders are answered from now on, long before the list's file is read.
        OpenJournal(m_link->GetListPath());
    }
    else if ( delivery == Delivery::FolderUnusable )
        NoteFolderUnusable();
    return delivery;
}

void ListSession::Push(const BrowserRequest& request)
{
    m_journal.AppendRequest(request);
    m_requests.Push(request);
}

ListSession::Taken ListSession::TakeRequests(const std::vector<std::string>& args)
{
    Taken taken;
    const auto keep = [&](const BrowserRequest& request)
    {
        Push(request);
        taken.keptImages = taken.keptImages || DownloadsImages(request);
        switch ( HiddenRunEffect(request.command) )
        {
            case HiddenRunChange::Set: taken.hidden = true; break;
            case HiddenRunChange::Clear: taken.hidden = false; break;
            case HiddenRunChange::Keep: break;
        }
    };
    for ( const std::string& arg : args )
    {
        BrowserRequest request;
        if ( !ParseBrowserRequest(arg, request) )
            continue;
        ++taken.found;
        // An update names its list itself; a browser's request names the list's folder.
        const std::string listFile =
            IsUpdateRequest(request) ? AbsoluteListPath(request.target) : RequestListPath(request);
        if ( OwnsLinkOf(listFile) )
        {
            keep(request);
            continue;
        }
        // Only the first kept request decides the list; later ones of other folders join it
        // unless their own list has an owner.
        switch ( Deliver(listFile, arg, !HasLink()) )
        {
            case Delivery::HandedOver: taken.hidden = true; break;
            case Delivery::Owned:
            case Delivery::Unowned: keep(request); break;
            case Delivery::FolderUnusable:
                // Two owners of one list would each save their own copy: run none.
                taken.hidden = true;
                taken.failed = true;
                break;
            case Delivery::TimedOut:
                taken.notTaken.push_back(listFile);
                taken.hidden = true;
                taken.failed = true;
                break;
        }
    }
    return taken;
}

ListSession::Busy::~Busy()
{
    if ( --m_session.m_busy == 0 && m_session.m_freeListener )
        m_session.m_freeListener();
}

ListSession::CarriedOut ListSession::CarryOutRequests(const Context& context)
{
    CarriedOut out;
    if ( (IsBusy() && !context.releasing) || m_carrying )
        return out;
    m_carrying = true;
    // Asks the queue again each time: requests that arrive during a pass are carried out in
    // this same round.
    for ( ;; )
    {
        std::optional<BrowserRequest> request = std::move(m_held);
        m_held.reset();
        if ( !request )
            request = m_requests.Pop();
        if ( !request )
            break;
        if ( context.stopAtImages && DownloadsImages(*request) )
        {
            m_held = std::move(request);
            out.stoppedAtImages = true;
            break;
        }
        ++out.done;
        CarryOut(*request, context, out);
    }
    m_carrying = false;
    return out;
}

void ListSession::CarryOut(const BrowserRequest& request, const Context& context, CarriedOut& out)
{
    NGListModel& model = m_document.GetModel();
    if ( m_document.GetPath().empty() )
    {
        // An update names its list itself; a browser's request names the list's folder.
        const std::string listFile =
            IsUpdateRequest(request) ? AbsoluteListPath(request.target) : RequestListPath(request);
        const ListFileOps::Loaded loaded = m_document.AdoptFile(
            listFile, context.loadProgress ? context.loadProgress(listFile) : ListFile::Progress());
        if ( !loaded.opened )
        {
            out.problems.push_back({Problem::Kind::ListNotOpened, listFile, loaded.notAList});
            return;
        }
        out.adopted = true;
        // Nobody to ask in a hidden run: what an earlier run left unsaved comes back.
        if ( context.recoverSilently && HasRecovery() )
            Recover();
    }

    const RequestAction action = RequestActionOf(request.command);
    if ( action == RequestAction::None && !IsUpdateRequest(request) )
    {
        model.DeselectAll();
        return;
    }
    // The journal numbered the request when it was answered; its step says it was done.
    m_carryingRequest = m_journal.FindPending(request);
    m_stepJournaled = false;
    struct Done
    {
        ListSession& session;
        ~Done()
        {
            if ( session.m_carryingRequest != 0 && !session.m_stepJournaled )
                session.m_journal.AppendDone(session.m_carryingRequest);
            session.m_carryingRequest = 0;
        }
    } done{*this};
    if ( IsUpdateRequest(request) )
    {
        UpdateFromSources(context);
        return;
    }
    // Each request carried out can be undone on its own.
    ListDocument::Step step(m_document, L"専ブラからの要求");
    model.DeselectAll();
    const HarvestOps::DatRequest dat{action, request.kind == "image", request.target, request.rest,
                                     request.kind == "image" ? context.imageExt : std::wstring()};
    const HarvestOps::RequestResult result = HarvestOps::ApplyDatRequest(model, dat, context.display);
    if ( !result.datRead )
    {
        out.problems.push_back({Problem::Kind::DatUnreadable, request.target, false});
        return;
    }
    if ( result.found > 0 && result.lowestRow >= 0 && (out.lowestRow < 0 || result.lowestRow < out.lowestRow) )
        out.lowestRow = result.lowestRow;
}

void ListSession::UpdateFromSources(const Context& context)
{
    std::vector<Sources::Source> sources;
    if ( !Sources::ReadSources(m_document.GetPath(), sources) || sources.empty() )
        return;
    Sources::UpdateOptions options;
    if ( context.display )
        options.limits = context.display->limits;
    options.imageExt =
        context.imageExt.empty() ? Settings::NormalizeImageExt(Settings::kDefaultImageExt) : context.imageExt;
    // Its own step, as the window's command makes it; how each source fared stays with it.
    const Sources::UpdateReport report = Sources::UpdateSources(m_document, sources, options);
    Sources::StoreResults(m_document.GetPath(), report);
}

ListSession::HiddenEnd ListSession::FinishHiddenRun(const Context& context)
{
    HiddenEnd end;
    const auto carry = [&]
    {
        CarriedOut round = CarryOutRequests(context);
        end.carried.done += round.done;
        end.carried.adopted = end.carried.adopted || round.adopted;
        end.carried.stoppedAtImages = round.stoppedAtImages;
        for ( Problem& problem : round.problems )
            end.carried.problems.push_back(std::move(problem));
        return !round.stoppedAtImages;
    };
    if ( HasRecovery() )
        Recover();
    if ( !carry() )
        return end;
    // Stop taking requests before the one save: whatever was taken until then is carried out
    // first; later senders wait for the lock and then own the list themselves.
    StopAccepting();
    if ( !carry() )
        return end;

    const std::string path = m_document.GetPath();
    if ( m_document.IsModified() && !path.empty() )
    {
        // Nobody to ask: what another program wrote joins the list, also when it comes while
        // the list is being saved; then the list is saved again.
        ListDocument::Saved saved = ListDocument::Saved::Changed;
        while ( saved != ListDocument::Saved::Failed && (m_document.IsModified() || m_document.IsFileChangedOnDisk()) )
        {
            if ( m_document.IsFileChangedOnDisk() )
            {
                const OutsideMerged merged = m_document.MergeFileChange();
                if ( merged.differs && !m_document.IsModified() )
                    m_document.MarkModified();
            }
            if ( m_document.IsModified() )
                saved = m_document.SaveOwnFile();
        }
        if ( saved == ListDocument::Saved::Failed )
        {
            end.saveFailed = true;
            end.saveError = m_document.GetSaveError();
            end.savePath = path;
            // The file stays as it was; the changes stay in the list, of no file, so they
            // can be saved elsewhere, and in the journal, so the next start restores them.
            m_keepJournal = true;
            m_document.SetPath(std::string());
            return end;
        }
    }
    m_document.SetPath(std::string());
    return end;
}

ListSession::Restore ListSession::RestoreUnsaved(const std::string& listPath)
{
    if ( !RecoveryJournal::Exists(LinkListPath(listPath)) )
        return Restore::Nothing;
    ListSession session;
    session.GetDocument().SetHistoryEnabled(false);
    ListDocument& document = session.GetDocument();
    document.SetPath(AbsoluteListPath(listPath));
    if ( !session.HasLink() || !session.HasRecovery() )
    {
        document.SetPath(std::string());
        return Restore::Nothing;
    }
    const ListFileOps::Loaded loaded = document.LoadOwnFile();
    if ( !loaded.opened )
    {
        // The journal waits for a file that can be read.
        session.m_keepJournal = true;
        document.SetPath(std::string());
        return Restore::Failed;
    }
    document.MarkSaved();
    session.Recover();
    session.StopAccepting();
    ListSession::Context context;
    context.recoverSilently = true;
    const HiddenEnd end = session.FinishHiddenRun(context);
    return end.saveFailed ? Restore::Failed : Restore::Restored;
}
