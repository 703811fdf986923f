#pragma once

#include "link/RequestSyntax.h"
#include "list/ListDocument.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/// One entry as a journaled step left it.
struct JournalEntry
{
    std::wstring hash;
    std::wstring comment;
    bool removed = false;

    bool operator==(const JournalEntry&) const = default;
};

/// An answered browser request, numbered in the order the journal took them.
struct JournalRequest
{
    uint64_t sequence = 0;
    BrowserRequest request;
};

/// One record of a journal, in the order it was written.
struct JournalRecord
{
    enum class Kind : uint8_t
    {
        Step = 1,
        Request = 2
    };
    Kind kind = Kind::Step;
    /// Request: its sequence number. Step: the request the step carried out, 0 for none.
    uint64_t sequence = 0;
    BrowserRequest request;            ///< Request only
    std::vector<JournalEntry> entries; ///< Step only
};

/// Bytes a record is made in before they go to the file (not zeroed).
struct JournalBuffer
{
    std::unique_ptr<char[]> data;
    size_t size = 0;
};

/// What a journal holds up to its last whole record.
struct JournalContents
{
    std::vector<JournalRecord> records;
    /// Bytes after the last whole record (a write cut short, damage, or room a save left
    /// for the steps to come): they are ignored.
    size_t ignoredBytes = 0;
};

/// The recovery journal of one list file: every finished step's changes and every answered
/// browser request since the list was last saved, so that a crash loses none of them. It
/// lives in $XDG_STATE_HOME/tolvane (~/.local/state/tolvane), a private folder, one file a
/// list named by a digest of the list's path, which the file also holds.
///
/// Each record carries its length and a checksum: a journal cut short or damaged is read up
/// to its last whole record. Every append reaches the kernel before it returns, so a process
/// killed right after loses nothing; the data is not synced to the disk unless asked
/// (SetSyncEachRecord), since a sync costs more than a large step.
class RecoveryJournal
{
public:
    RecoveryJournal() = default;
    RecoveryJournal(const RecoveryJournal&) = delete;
    RecoveryJournal& operator=(const RecoveryJournal&) = delete;
    ~RecoveryJournal();

    /// The folder of the journals; empty when neither XDG_STATE_HOME nor a home is known.
    static std::string Folder();
    /// The journal file of listPath (resolved, absolute, UTF-8); empty without a folder.
    static std::string FileOf(const std::string& listPath);
    /// A journal of listPath holds something (its first record's head alone read: it may turn out
    /// cut or another list's).
    static bool Exists(const std::string& listPath);
    /// The records of listPath's journal up to its last whole record; none when it is
    /// missing, unreadable, damaged from the start or another list's. Never fails.
    static JournalContents Read(const std::string& listPath);
    /// Removes listPath's journal (closing with "discard"); true when none is left.
    static bool Discard(const std::string& listPath);

    /// Journals listPath from now on. An existing journal of it is kept with its whole
    /// records (a cut or damaged rest is dropped) and its requests still pending; else an
    /// empty one is made now, so that the first step does not pay for it. False when the
    /// folder cannot be used safely.
    bool Open(const std::string& listPath);
    /// Stops journaling; the file stays unless it holds no record.
    void Close();
    bool IsOpen() const;

    /// Appends a finished step, naming the request it carried out (0: none), which then
    /// is no longer pending. False when it could not be written (nothing of it is kept).
    bool AppendStep(const ListDocument::EntryChanges& changes, uint64_t request = 0);
    /// AppendStep of entries given by value.
    bool AppendStep(const std::vector<JournalEntry>& entries, uint64_t request = 0);
    /// Appends that request was carried out without changing the list (a step of nothing).
    bool AppendDone(uint64_t request) { return AppendStep(ListDocument::EntryChanges(), request); }
    /// Appends an answered request; its sequence number, or 0 when it could not be written.
    uint64_t AppendRequest(const BrowserRequest& request);

    /// The requests journaled and not yet carried out by a journaled step, in order.
    std::vector<JournalRequest> GetPending() const;
    /// The number of the oldest pending request equal to request, 0 when none is.
    uint64_t FindPending(const BrowserRequest& request) const;
    /// After a save: the journal keeps only the requests still pending, rewritten whole
    /// (a temporary file renamed over it), or is emptied when none is (a new epoch: the file
    /// keeps its bytes for the next steps to write over). False when the journal could not
    /// be rewritten; it then stays as it was.
    bool KeepPending();

    /// Syncs each record to the disk before an append returns (off by default).
    void SetSyncEachRecord(bool sync) { m_sync = sync; }

private:
    /// A step record of kind whose body (after kind and request) putBody(stream) writes.
    template <class PutBody>
    bool AppendStepRecord(uint8_t kind, uint64_t request, const PutBody& putBody);
    bool EnsureFile();
    void Reserve();
    bool Write(const char* record, size_t size);
    /// After a failed write: the file ends at the last whole record.
    void CutAtEnd();
    void CloseFile();

    mutable std::mutex m_mutex;
    std::string m_listPath;
    std::string m_file;
    int m_fd = -1;
    uint64_t m_end = 0;        // where the next record goes
    uint64_t m_epoch = 0;      // the file's, mixed into its records' checksums (0: a file without)
    uint64_t m_headerSize = 0; // where the first record goes
    uint64_t m_lastSequence = 0;
    std::map<uint64_t, BrowserRequest> m_pending;
    bool m_sync = false;
    JournalBuffer m_buffer;               // a step's record on its way to the file
    std::vector<uint32_t> m_commentIndex; // a comment's number in the record being made
};

/// What a replay did.
struct JournalReplayed
{
    bool changed = false;                 ///< the list differs from before the replay
    std::vector<JournalRequest> requests; ///< answered but never carried out, in order
};

/// Applies the journaled steps onto document's list as it is now (its file as loaded at
/// the next start) in one undo step named name: each entry a step touched gets the comment
/// the last such step left, or is removed; an entry the list lacks is added with a row at
/// the end, selected, as a load adds it. Entries no step touched stay as the file has them.
JournalReplayed ReplayJournal(ListDocument& document, const JournalContents& contents,
                              const std::wstring& name = L"復元");
