/*
 * Replays a recovery journal onto a list document. A first pass keeps, for each hash, the entry of
 * the last Step record that touched it, in the order hashes were first seen, and notes which
 * request sequences a step finished. Request records with no such step are handed back to be
 * carried out again. The kept entries are then applied inside one ListDocument::Step named name:
 * removals erased together, new hashes appended as rows at the end, existing ones given the
 * journal's comment.
 */
#include "session/RecoveryJournal.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

JournalReplayed ReplayJournal(ListDocument& document, const JournalContents& contents, const std::wstring& name)
{
    JournalReplayed replayed;
    // Each hash ends as the last step that touched it left it; the file's own changes to
    // hashes no step touched stay.
    std::unordered_map<std::wstring_view, size_t> slot;
    std::vector<const JournalEntry*> last;
    std::unordered_set<uint64_t> done;
    for ( const JournalRecord& record : contents.records )
    {
        if ( record.kind != JournalRecord::Kind::Step )
            continue;
        // A sequence of 0 never marks a request as done.
        if ( record.sequence != 0 )
            done.insert(record.sequence);
        for ( const JournalEntry& entry : record.entries )
        {
            // Keys view hashes inside contents, which outlives the map; a hash added in one step
            // and removed in a later one has one slot whose entry is the removal.
            const auto [at, fresh] = slot.try_emplace(entry.hash, last.size());
            if ( fresh )
                last.push_back(&entry);
            else
                last[at->second] = &entry;
        }
    }
    for ( const JournalRecord& record : contents.records )
    {
        if ( record.kind == JournalRecord::Kind::Request && !done.contains(record.sequence) )
            replayed.requests.push_back({record.sequence, record.request});
    }
    if ( last.empty() )
        return replayed;

    NGListModel& model = document.GetModel();
    const uint64_t before = model.GetVersion();
    ListDocument::Step step(document, name);
    std::vector<std::wstring> added;
    std::unordered_set<NGListModel::EntryId> doomed;
    for ( const JournalEntry* entry : last )
    {
        if ( entry->removed )
        {
            // Removing a hash the model does not hold does nothing.
            const NGListModel::EntryId found = model.FindEntry(entry->hash);
            if ( found != NGListModel::kNoEntry )
                doomed.insert(found);
        }
        else if ( model.AddEntryIfAbsent(entry->hash, entry->comment) )
        {
            added.push_back(entry->hash);
        }
        else
        {
            model.SetComment(entry->hash, entry->comment);
        }
    }
    if ( !doomed.empty() )
    {
        // One pass over the rows: removing entries one by one would move the rows each time.
        std::vector<size_t> rows;
        std::vector<std::wstring> rowless;
        std::unordered_set<NGListModel::EntryId> rowed;
        for ( size_t row = 0; row < model.GetRowCount(); ++row )
        {
            const NGListModel::EntryId entry = model.GetRowEntry(row);
            if ( doomed.contains(entry) )
            {
                rows.push_back(row);
                rowed.insert(entry);
            }
        }
        // Entries without a row, left by a delete of rows alone.
        for ( NGListModel::EntryId entry : doomed )
            if ( !rowed.contains(entry) )
                rowless.push_back(model.GetHash(entry));
        // Rows go first in one call; entries that never had a row are erased by hash afterwards.
        model.EraseRows(std::move(rows));
        for ( const std::wstring& hash : rowless )
            model.EraseEntry(hash);
    }
    model.AppendEntryRows(added);
    // True only when the model's version moved during this replay.
    replayed.changed = model.GetVersion() != before;
    return replayed;
}
