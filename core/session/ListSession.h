#pragma once

#include "link/ListLink.h"
#include "link/RequestQueue.h"
#include "link/RequestSyntax.h"
#include "list/HarvestOps.h"
#include "list/ListDocument.h"
#include "session/RecoveryJournal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/// One list being worked on, without a toolkit: its document, the link that makes this
/// process the list's owner, the browser requests waiting for it, and carrying them out.
/// The window, a hidden run and the companion each drive one; whatever shows the list
/// observes the document and owns none of this.
///
/// Requests are carried out at safe points only: never while a Busy is held (a user
/// command, its dialogs, a download pass), never inside another carrying out.
class ListSession
{
public:
    ListSession();
    /// The link stops before the document and the queue it feeds go.
    ~ListSession();
    ListSession(const ListSession&) = delete;
    ListSession& operator=(const ListSession&) = delete;

    ListDocument& GetDocument() { return m_document; }
    const ListDocument& GetDocument() const { return m_document; }

    // --- the link -------------------------------------------------------------------

    /// Runs on the link's thread after each request it took (a window wakes its idle time).
    void SetArrivalListener(std::function<void()> listener);
    /// Runs on the link's thread when a start on the list asks this owner to bring its window
    /// forward, with the starter's startup id: true when a window is shown and will come
    /// forward (its owner raises it on its own thread). Without one the answer is "no window".
    void SetRaiseListener(std::function<bool(const std::string& startupId)> listener);
    /// Asks the process that owns the list file at path to bring its window forward (see
    /// RaiseOwner).
    static Raising RaiseOwnerOf(const std::string& path, const std::string& startupId,
                                std::chrono::milliseconds patience);
    /// This process owns a link (of the list's file, or of the file its first request names).
    bool HasLink() const { return m_link != nullptr; }
    /// The link owned is listFile's.
    bool OwnsLinkOf(const std::string& listFile) const;
    /// Another process owns the list file at path (this session's own link excepted).
    bool IsOwnedElsewhere(const std::string& path) const;
    /// Stops or resumes taking requests over the link; the ownership stays.
    void StopAccepting();
    void ResumeAccepting();
    bool IsAccepting() const;
    /// The link folder was found unusable: no request can be taken or handed over.
    bool IsLinkFolderUnusable() const { return m_folderUnusable; }
    /// Called when the link folder is found unusable (whoever shows the list tells it once).
    void SetFolderWarning(std::function<void()> warning) { m_folderWarning = std::move(warning); }

    /// How long a sender waits for an owner that is starting, finishing or asking its user
    /// whether to save: TOLVANE_HANDOVER_MS, else two minutes.
    static std::chrono::milliseconds HandOverPatience();

    /// What the browser requests of a command line came to.
    struct Taken
    {
        int found = 0;                     ///< arguments that were requests
        bool hidden = false;               ///< run without showing a window: save and end when done
        bool failed = false;               ///< a request could be neither handed over nor kept: exit 1
        std::vector<std::string> notTaken; ///< list files whose owner never answered
        bool keptImages = false;           ///< a kept request downloads images (its pass shows a window)
    };
    /// Hands each browser request among args to the instance that has its list, or keeps
    /// it here (the first kept request's list is the one this process owns).
    Taken TakeRequests(const std::vector<std::string>& args);
    /// A request kept without the link (tests).
    void Push(const BrowserRequest& request);
    size_t GetPendingCount() const { return m_requests.Count(); }

    // --- safe points ----------------------------------------------------------------

    /// Held while a user action works on the list: requests wait until none is held.
    class Busy
    {
    public:
        explicit Busy(ListSession& session) : m_session(session) { ++m_session.m_busy; }
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        ListSession& m_session;
    };
    bool IsBusy() const { return m_busy > 0; }
    /// Called each time the last Busy ends.
    void SetFreeListener(std::function<void()> listener) { m_freeListener = std::move(listener); }
    /// Requests are being carried out.
    bool IsCarryingOut() const { return m_carrying; }

    /// What carrying out requests needs from whoever shows the list.
    struct Context
    {
        HarvestOps::Display* display = nullptr; ///< progress of dat and image work, or none
        std::wstring imageExt;                  ///< for image requests
        /// The progress of reading a request's list file; it lives until the reading ended.
        std::function<ListFile::Progress(const std::string& path)> loadProgress;
        /// Stop before a request that downloads images (a run without a toolkit has no
        /// window for that pass): it stays first in the queue.
        bool stopAtImages = false;
        /// The command that holds the session busy lets the list go (New, Open, closing):
        /// the requests taken for it are carried out into it first, under that command.
        bool releasing = false;
        /// A request that gives the list its file restores what an earlier run of that file
        /// left unsaved without asking (nobody to ask).
        bool recoverSilently = false;
    };

    /// A request that could not be carried out, to be told in one message with the others.
    struct Problem
    {
        enum class Kind
        {
            ListNotOpened, ///< its list file could not be read, or held no entry line
            DatUnreadable, ///< its dat file could not be read
        };
        Kind kind = Kind::DatUnreadable;
        std::string path; ///< the list file or the dat file
        bool notAList = false;
    };

    /// What one round of carrying out did.
    struct CarriedOut
    {
        int done = 0;         ///< requests taken from the queue
        bool adopted = false; ///< the list took the file of a request (it had none)
        long lowestRow = -1;  ///< the topmost row a request touched
        bool stoppedAtImages = false;
        std::vector<Problem> problems;
    };
    /// Carries out every request waiting, each as one undo step, unless a Busy is held (and
    /// the list is not being let go) or a carrying out is running (nothing done then). Requests that arrive meanwhile are
    /// carried out in the same round.
    CarriedOut CarryOutRequests(const Context& context);

    // --- recovery -------------------------------------------------------------------

    /// The list's file has a journal of changes a run before this one never saved (it was
    /// killed, or its machine went down): found when this process became the list's owner.
    /// Only once the list holds its file: the journal is replayed onto what the file holds.
    bool HasRecovery() const { return m_recovery.has_value() && !m_document.GetPath().empty(); }
    /// Applies the journal onto the list as loaded, as one step (the list is then modified),
    /// and queues the requests it answered but never carried out. False when it changed nothing.
    bool Recover();
    /// Drops what the journal held from before; what was journaled since stays.
    void DeclineRecovery();

    /// What RestoreUnsaved did.
    enum class Restore
    {
        Nothing,  ///< no journal of the list, or another process owns the list
        Restored, ///< the journal's changes are in the file now, the journal gone
        Failed,   ///< the list could not be read or saved; the journal stays
    };
    /// Before a program without a window writes a list (the companion): what an earlier run
    /// left unsaved in the list's journal is restored into the file and saved, as a hidden
    /// run would, as the list's owner for that time.
    static Restore RestoreUnsaved(const std::string& listPath);

    // --- hidden runs ----------------------------------------------------------------

    /// How a hidden run ended.
    struct HiddenEnd
    {
        CarriedOut carried; ///< every request, problems included
        bool saveFailed = false;
        int saveError = 0; ///< errno of the failed save
        std::string savePath;
    };
    /// Carries out the requests, stops taking more once none waits, carries out those taken
    /// until then, and saves until neither the list nor its file changed (what another
    /// program wrote is merged, never dropped). Then, or when the save failed, the list belongs to
    /// no file and the link is released; after a failed save the list keeps its changes.
    /// With context.stopAtImages, it may end early (carried.stoppedAtImages): nothing saved yet.
    HiddenEnd FinishHiddenRun(const Context& context);

private:
    /// The list now belongs to another file (or none): own that file's link if nobody does.
    void FollowListFile();
    /// Journals the list at linkPath from now on (its owner), keeping what an earlier run
    /// left there to be recovered.
    void OpenJournal(const std::string& linkPath);
    /// The list leaves its file the usual way (saved or discarded): its journal ends.
    void EndJournal();
    LinkServerOptions JournalingOptions();
    /// A finished step, undo or redo: journaled before anything shows it as done.
    void JournalChanges(const ListDocument::EntryChanges& changes);
    /// The list equals its file again (saved, or undone to the saved state).
    void OnDocumentChanged();
    /// Carries out one request; false when it was left in the queue (stopAtImages).
    void CarryOut(const BrowserRequest& request, const Context& context, CarriedOut& out);
    /// A companion's "update" handed over: one pass over the list's sources, stored.
    void UpdateFromSources(const Context& context);
    Delivery Deliver(const std::string& listFile, const std::string& text, bool mayOwn);
    std::function<void()> Notifier();

    ListDocument m_document;
    RequestQueue m_requests;
    std::unique_ptr<ListLink> m_link;
    std::mutex m_listenerMutex;
    std::function<void()> m_arrivalListener;
    std::function<bool(const std::string&)> m_raiseListener;
    // A request taken from the queue but left for a run that can show its pass.
    std::optional<BrowserRequest> m_held;
    bool m_folderUnusable = false;
    std::function<void()> m_folderWarning;
    void NoteFolderUnusable();
    int m_busy = 0;
    bool m_carrying = false;
    std::function<void()> m_freeListener;

    RecoveryJournal m_journal;
    std::string m_journalPath;
    std::optional<JournalContents> m_recovery;
    // The request being carried out (its journal number), and whether its step was journaled.
    uint64_t m_carryingRequest = 0;
    bool m_stepJournaled = false;
    // Steps were journaled since the list last equalled its file.
    bool m_journalDirty = false;
    // A hidden run that could not save keeps its journal: the next start restores it.
    bool m_keepJournal = false;
    ListDocument::ListenerId m_changeListener = 0;
};
