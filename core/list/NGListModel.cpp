/*
 * Keeps a list of hash entries, the rows that show them, and an undo journal of every change. Each
 * entry lives in a slot. A key that parses as a hash is stored packed in the slot, and any other
 * key ("odd") is stored as text in m_oddKeys. A mixed-hash table finds an entry by its key, and
 * every live slot holds one counted id in a shared CommentPool. Rows are entry ids with a mark and
 * a selected byte each; m_rowOf, the first row of each entry, is rebuilt lazily and must be
 * validated before it is read. LoadMerger gathers a file's lines first, then Finish merges them in
 * one pass, normalises the comments and adds the rows.
 */
#include "list/NGListModel.h"

#include "hash/CodePage.h"
#include "list/NormalForm.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <unordered_map>

namespace
{

wchar_t FoldAscii(wchar_t c)
{
    // Only the 26 ASCII lower-case letters move, to upper case; every other character, accented or
    // not, is returned unchanged.
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
}

uint64_t MixText(std::wstring_view text)
{
    // The library hash is multiplied by an odd constant and its high bits are folded down by the
    // shift, so the low bits of the result depend on the whole hash. Only odd keys are mixed this
    // way; parsed hashes use HashKey::Mix.
    const uint64_t h = std::hash<std::wstring_view>()(text) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

} // namespace

// --- entries ----------------------------------------------------------------------------

std::wstring NGListModel::Fold(std::wstring_view text)
{
    std::wstring folded(text);
    for ( wchar_t& c : folded )
        c = FoldAscii(c);
    return folded;
}

NGListModel::Lookup NGListModel::LookupOf(std::wstring_view text) const
{
    Lookup lookup;
    lookup.text = text;
    // A text that parses takes the packed key and its mix; any other text stays odd and is mixed
    // by its characters. Both must agree with MixOf for the same stored key, or Find would look in
    // the wrong place.
    lookup.hash = HashKey::Parse(text, lookup.key);
    lookup.mix = lookup.hash ? lookup.key.Mix() : MixText(text);
    return lookup;
}

bool NGListModel::SameKey(EntryId entry, const Lookup& lookup) const
{
    const Slot& slot = m_slots[entry];
    const uint8_t flags = m_flags[entry];
    // A parsed hash matches only a non-odd slot with equal high and low words and equal tail bits.
    // The tail bits live in the flags byte beside the flag bits.
    if ( lookup.hash )
        return (flags & kOddFlag) == 0 && slot.high == lookup.key.high && slot.low == lookup.key.low &&
               (flags & kTailBits) == lookup.key.tail;
    // An odd key matches only an odd slot, by exact text, so "abc" and "ABC" are two entries.
    return (flags & kOddFlag) != 0 && m_oddKeys[slot.high] == lookup.text;
}

uint64_t NGListModel::MixOf(EntryId entry) const
{
    // Recomputes the mix of a stored entry. The lookup table gets this as a callback to place ids
    // again when it grows or erases, so it must give the same value LookupOf gave at insertion.
    return IsOdd(entry) ? MixText(m_oddKeys[m_slots[entry].high]) : KeyOf(entry).Mix();
}

NGListModel::EntryId NGListModel::Find(const Lookup& lookup) const
{
    // Returns kNoEntry when no stored id has the mix and the same key.
    return m_lookup.Find(lookup.mix, [&](EntryId id) { return SameKey(id, lookup); });
}

NGListModel::EntryId NGListModel::FindEntry(std::wstring_view hash) const
{
    return Find(LookupOf(hash));
}

NGListModel::EntryId NGListModel::FindEntry(const HashKey& key) const
{
    // Skips the parse: the key is already packed, so the lookup is built directly as a hash one.
    Lookup lookup;
    lookup.hash = true;
    lookup.key = key;
    lookup.mix = key.Mix();
    return Find(lookup);
}

std::wstring NGListModel::GetHash(EntryId entry) const
{
    return IsOdd(entry) ? m_oddKeys[m_slots[entry].high] : KeyOf(entry).Text();
}

bool NGListModel::WriteHash(EntryId entry, char* out) const
{
    // Odd keys have no packed form. EncodeLines then takes back the room it made and writes
    // GetHash's text in its place.
    if ( IsOdd(entry) )
        return false;
    KeyOf(entry).Write(out);
    return true;
}

bool NGListModel::Less(EntryId a, EntryId b) const
{
    // Two packed keys compare as keys. As soon as either side is odd, both are compared as text by
    // CompareUtf16.
    if ( !IsOdd(a) && !IsOdd(b) )
        return KeyOf(a) < KeyOf(b);
    return CompareUtf16(GetHash(a), GetHash(b)) < 0;
}

std::vector<NGListModel::EntryId> NGListModel::GetEntriesInOrder() const
{
    std::vector<EntryId> order;
    order.reserve(m_liveCount);
    // With no odd keys every comparison is key against key, so the sort runs on copies and never
    // reads the slots again.
    if ( m_oddCount == 0 )
    {
        // Keys copied next to their ids sort without reaching back into the slots.
        struct Keyed
        {
            HashKey key;
            EntryId id;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(m_liveCount);
        for ( EntryId id = 0; id < m_slots.size(); ++id )
            if ( (m_flags[id] & (kReservedFlag | kFreeFlag)) == 0 )
                keyed.push_back({KeyOf(id), id});
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        for ( const Keyed& k : keyed )
            order.push_back(k.id);
        return order;
    }
    for ( EntryId id = 0; id < m_slots.size(); ++id )
        if ( (m_flags[id] & (kReservedFlag | kFreeFlag)) == 0 )
            order.push_back(id);
    // General path: ids are sorted through Less, which reaches into the slots and may compare
    // texts.
    std::sort(order.begin(), order.end(), [this](EntryId a, EntryId b) { return Less(a, b); });
    return order;
}

std::vector<NGListModel::EntryId> NGListModel::GetLiveEntries() const
{
    std::vector<EntryId> entries;
    entries.reserve(m_liveCount);
    // Slot order, not key order: ids come out as they lie in the slots, including reused ones.
    for ( EntryId id = 0; id < m_slots.size(); ++id )
        if ( (m_flags[id] & (kReservedFlag | kFreeFlag)) == 0 )
            entries.push_back(id);
    return entries;
}

NGListModel::Store NGListModel::GetEntries() const
{
    Store store;
    // The ids come in ascending order, so each pair is placed at the end by the hint without a
    // search.
    for ( EntryId id : GetEntriesInOrder() )
        store.emplace_hint(store.end(), GetHash(id), GetComment(id));
    return store;
}

const std::wstring* NGListModel::FindComment(std::wstring_view hash) const
{
    const EntryId id = FindEntry(hash);
    // nullptr when no entry has exactly this key; no case folding is tried.
    return id == kNoEntry ? nullptr : &GetComment(id);
}

NGListModel::EntryId NGListModel::NewEntry(const Lookup& lookup, CommentId comment)
{
    EntryId id;
    // A freed slot is reused last-freed first. A new slot grows m_flags, m_journaled and, while
    // valid, m_rowOf to match, so every per-slot array can be indexed by the id.
    if ( m_freeSlots.empty() )
    {
        id = static_cast<EntryId>(m_slots.size());
        m_slots.emplace_back();
        m_flags.push_back(0);
        m_journaled.push_back(false);
        if ( m_rowOfValid )
            m_rowOf.push_back(kNoRow);
    }
    else
    {
        id = m_freeSlots.back();
        m_freeSlots.pop_back();
        // A reused slot may still carry its old row in the index; it starts rowless.
        if ( m_rowOfValid )
            m_rowOf[id] = kNoRow;
    }
    Slot& slot = m_slots[id];
    // The caller passes an id that already carries a hold (Intern's); the entry now owns it, and
    // FreeSlot or SetCommentOf gives it back.
    slot.comment = comment;
    if ( lookup.hash )
    {
        slot.high = lookup.key.high;
        slot.low = lookup.key.low;
        // A packed key's flags are its tail bits alone, so no flag bit is set.
        m_flags[id] = lookup.key.tail;
    }
    else
    {
        m_flags[id] = kOddFlag;
        // high indexes the odd text, which is only appended. A freed odd slot leaves its text in
        // m_oddKeys.
        slot.high = m_oddKeys.size();
        slot.low = 0;
        m_oddKeys.emplace_back(lookup.text);
        // The folded form lets FindRow match odd keys regardless of letter case; several entries
        // may share one folded text.
        m_oddFolded.emplace(Fold(lookup.text), id);
        ++m_oddCount;
    }
    m_lookup.Insert(id, lookup.mix, [this](EntryId stored) { return MixOf(stored); });
    ++m_liveCount;
    return id;
}

void NGListModel::TakeOut(EntryId entry)
{
    // The entry leaves the lookup and the live count at once, whatever happens to its slot next.
    m_lookup.Erase(entry, MixOf(entry), [this](EntryId stored) { return MixOf(stored); });
    --m_liveCount;
    if ( IsOdd(entry) )
    {
        // Several odd keys may fold alike, so only the pair that names this entry is erased.
        auto [from, to] = m_oddFolded.equal_range(Fold(m_oddKeys[m_slots[entry].high]));
        for ( auto it = from; it != to; ++it )
        {
            if ( it->second == entry )
            {
                m_oddFolded.erase(it);
                break;
            }
        }
        --m_oddCount;
    }
    if ( !m_journal )
    {
        // Without a journal nothing can bring the entry back: the slot is freed at once.
        FreeSlot(entry);
        return;
    }
    if ( NamesRemovedByKey(entry) )
    {
        // Nothing reads an entry gone from a journal of names but its key: the entry goes
        // now, while its slot is at hand (held to the step's end and let go there, the
        // journal added up to a sixth to a delete of 10,000).
        m_journal->removedKeys.push_back(KeyOf(entry));
        Name(entry, false);
        FreeSlot(entry);
        return;
    }
    // Reserved: out of the lookup and the live lists, but keeping its key so Revert can PutBack or
    // Release can FreeSlot.
    m_flags[entry] |= kReservedFlag;
    if ( m_journal->namesOnly )
    {
        // Held only to be told by its text: its comment goes now.
        Slot& slot = m_slots[entry];
        if ( slot.comment != CommentPool::kNone )
            m_comments.Release(slot.comment);
        slot.comment = CommentPool::kNone;
    }
}

void NGListModel::PutBack(EntryId entry)
{
    // Undoes TakeOut for a reserved entry. The slot kept its key, so the entry only goes back into
    // the lookup, the live count and, when odd, the folded map.
    m_flags[entry] &= static_cast<uint8_t>(~kReservedFlag);
    m_lookup.Insert(entry, MixOf(entry), [this](EntryId stored) { return MixOf(stored); });
    ++m_liveCount;
    if ( IsOdd(entry) )
    {
        m_oddFolded.emplace(Fold(m_oddKeys[m_slots[entry].high]), entry);
        ++m_oddCount;
    }
}

void NGListModel::FreeSlot(EntryId entry)
{
    // Gives back the entry's comment hold. Its odd text, if any, stays in m_oddKeys.
    Slot& slot = m_slots[entry];
    if ( slot.comment != CommentPool::kNone )
        m_comments.Release(slot.comment);
    slot.comment = CommentPool::kNone;
    m_flags[entry] = kFreeFlag;
    m_freeSlots.push_back(entry);
}

void NGListModel::SetCommentOf(EntryId entry, CommentId comment)
{
    // comment arrives held. The old id's hold either moves into the journal as the undo value or
    // is released here.
    const CommentId before = m_slots[entry].comment;
    m_slots[entry].comment = comment;
    ++m_version;
    // Only the first change of an entry's comment within a journal keeps the old id; later changes
    // release theirs, so undo returns to the comment before the first change.
    if ( KeepsComment(entry) )
        RecordComment(entry, before);
    else
        m_comments.Release(before);
}

void NGListModel::AppendComment(EntryId entry, std::wstring_view comment)
{
    const std::wstring& before = GetComment(entry);
    std::wstring joined;
    // Joined with a bar and not normalised here: "a" then "b" gives "a|b", and an empty comment
    // then "b" gives "|b".
    joined.reserve(before.size() + 1 + comment.size());
    joined += before;
    joined += L'|';
    joined += comment;
    SetCommentOf(entry, m_comments.Intern(std::move(joined)));
}

bool NGListModel::SetRowComment(size_t row, std::wstring text)
{
    // row must be below the row count; it is not checked. An equal text returns false with no
    // version step and no journal record.
    const EntryId entry = m_rowEntry[row];
    if ( GetComment(entry) == text )
        return false;
    SetCommentOf(entry, m_comments.Intern(std::move(text)));
    return true;
}

bool NGListModel::SetComment(std::wstring_view hash, std::wstring text)
{
    const EntryId entry = FindEntry(hash);
    // False both when no entry has this exact key and when the text is unchanged.
    return entry != kNoEntry && SetEntryComment(entry, std::move(text));
}

bool NGListModel::SetEntryComment(EntryId entry, std::wstring text)
{
    if ( GetComment(entry) == text )
        return false;
    SetCommentOf(entry, m_comments.Intern(std::move(text)));
    return true;
}

bool NGListModel::MergeEntry(std::wstring_view hash, std::wstring_view comment)
{
    bool inserted = false;
    MergeEntryAt(hash, comment, inserted);
    // True only when the hash was new; a known hash had the comment appended.
    return inserted;
}

NGListModel::EntryId NGListModel::MergeEntryAt(std::wstring_view hash, std::wstring_view comment, bool& inserted)
{
    const Lookup lookup = LookupOf(hash);
    EntryId entry = Find(lookup);
    inserted = entry == kNoEntry;
    // The version steps for either case: a new entry, or a known one whose comment grew.
    ++m_version;
    if ( inserted )
    {
        entry = NewEntry(lookup, m_comments.Intern(comment));
        RecordAdded(entry);
    }
    else
    {
        AppendComment(entry, comment);
    }
    return entry;
}

void NGListModel::MergeEntries(const std::vector<EntryText>& batch, std::vector<MergeResult>& results)
{
    // One result per batch line, in batch order; New is only a default until the line is handled.
    results.assign(batch.size(), MergeResult{kNoEntry, Merged::New});
    if ( batch.empty() )
        return;
    ++m_version;
    // Room for the case where every line is new, so the table does not grow during the loop.
    m_lookup.Reserve(m_liveCount + batch.size(), [this](EntryId stored) { return MixOf(stored); });
    // Entries this batch made: a later line of the same hash is a repeat, not a known hash.
    std::vector<bool> made;
    constexpr size_t kAhead = 8;
    std::vector<Lookup> ahead(kAhead);
    for ( size_t i = 0; i < batch.size() && i < kAhead; ++i )
        ahead[i] = LookupOf(batch[i].hash);
    for ( size_t i = 0; i < batch.size(); ++i )
    {
        // The slot of a coming hash is anywhere in a large table: asked for ahead.
        const Lookup lookup = ahead[i % kAhead];
        if ( i + kAhead < batch.size() )
        {
            ahead[i % kAhead] = LookupOf(batch[i + kAhead].hash);
            m_lookup.Prefetch(ahead[i % kAhead].mix);
        }
        const std::wstring_view comment = batch[i].comment;
        EntryId entry = Find(lookup);
        if ( entry == kNoEntry )
        {
            entry = NewEntry(lookup, m_comments.Intern(comment));
            RecordAdded(entry);
            if ( made.size() <= entry )
                made.resize(std::max<size_t>(entry + 1, m_slots.size()), false);
            made[entry] = true;
            results[i] = {entry, Merged::New};
            continue;
        }
        AppendComment(entry, comment);
        // A known entry made earlier in this batch is a Repeat; one that stood before the batch is
        // Known.
        results[i] = {entry, entry < made.size() && made[entry] ? Merged::Repeat : Merged::Known};
    }
}

bool NGListModel::AddEntryIfAbsent(std::wstring_view hash, std::wstring_view comment)
{
    const Lookup lookup = LookupOf(hash);
    // A present key leaves its comment and the version untouched.
    if ( Find(lookup) != kNoEntry )
        return false;
    ++m_version;
    RecordAdded(NewEntry(lookup, m_comments.Intern(comment)));
    return true;
}

bool NGListModel::EraseEntry(std::wstring_view hash)
{
    const EntryId entry = FindEntry(hash);
    if ( entry == kNoEntry )
        return false;
    // The row to go is the one of this entry, which FindRow's folded key may not reach
    // first when another key differs only in letter case.
    const long row = FindRowOf(entry);
    if ( row >= 0 )
        RemoveRows({static_cast<size_t>(row)}, false);
    ++m_version;
    RecordRemoved(entry);
    TakeOut(entry);
    return true;
}

void NGListModel::EraseHashesOneByOne(const std::vector<std::wstring>& hashes, size_t& removed)
{
    for ( const std::wstring& hash : hashes )
    {
        if ( EraseEntry(hash) )
            ++removed;
        // The same text is then tried folded, so a row of a key that differs only in letter case
        // (e.g. odd "ABC" after "abc" was erased) also loses one row.
        const long row = FindRow(hash);
        if ( row >= 0 )
            RemoveRows({static_cast<size_t>(row)}, false);
    }
}

size_t NGListModel::EraseHashes(const std::vector<std::wstring>& hashes)
{
    if ( hashes.empty() )
        return 0;
    size_t removed = 0;
    // m_sharedRows is set only by this rebuild, and the fast path below reads m_rowOf, so the
    // index must be current first.
    ValidateRowIndex();
    if ( m_oddCount > 0 || m_sharedRows )
    {
        // Keys that differ only in letter case, or entries with several rows: rare
        // enough to go hash by hash.
        EraseHashesOneByOne(hashes, removed);
        return removed;
    }
    // Every key is a hash in upper case with at most one row: a hash erases its entry
    // and that row; a hash in other letter case only the row of its upper-case form.
    std::vector<bool> doomed(m_rowEntry.size(), false);
    std::vector<size_t> rows;
    std::vector<EntryId> erased;
    std::vector<bool> gone(m_slots.size(), false);
    constexpr size_t kAhead = 8;
    std::vector<Lookup> ahead(kAhead);
    for ( size_t i = 0; i < hashes.size() && i < kAhead; ++i )
        ahead[i] = LookupOf(hashes[i]);
    for ( size_t i = 0; i < hashes.size(); ++i )
    {
        Lookup lookup = ahead[i % kAhead];
        if ( i + kAhead < hashes.size() )
        {
            ahead[i % kAhead] = LookupOf(hashes[i + kAhead]);
            m_lookup.Prefetch(ahead[i % kAhead].mix);
        }
        EntryId entry = Find(lookup);
        if ( entry != kNoEntry && !gone[entry] )
        {
            gone[entry] = true;
            erased.push_back(entry);
        }
        else
        {
            // Not found, or already erased by an earlier copy of this text. A text that did not
            // parse is folded and tried again. For example, a lower-case hash folds to its
            // upper-case form, which parses; its row is removed but its entry stays.
            std::wstring folded;
            if ( !lookup.hash )
            {
                folded = Fold(hashes[i]);
                lookup = LookupOf(folded);
            }
            entry = lookup.hash ? Find(lookup) : kNoEntry;
            if ( entry == kNoEntry )
                continue;
        }
        // Still valid: nothing has changed rows or slots since ValidateRowIndex above.
        const uint32_t row = m_rowOf[entry];
        if ( row != kNoRow && !doomed[row] )
        {
            doomed[row] = true;
            rows.push_back(row);
        }
    }
    if ( rows.empty() && erased.empty() )
        return 0;
    // Rows first, then entries, as RemoveRows records them: undo brings the entries back
    // before the rows that point at them.
    RemoveRows(rows, false);
    ++m_version;
    if ( m_journal )
    {
        // TakeOut may push one key per erased entry; room for them all up front.
        if ( m_journal->namesOnly )
            m_journal->removedKeys.reserve(m_journal->removedKeys.size() + erased.size());
        // One EntriesRemoved change for the whole call. Entries NamesRemovedByKey covers are left
        // out here because TakeOut records their keys.
        Change& change = Record(Change::Kind::EntriesRemoved);
        for ( EntryId entry : erased )
            if ( !NamesRemovedByKey(entry) )
                m_journal->bytes += change.entries.push_back(entry) + kHeldEntryBytes;
    }
    for ( EntryId entry : erased )
        TakeOut(entry);
    return erased.size();
}

bool NGListModel::NormalizeAllComments(bool keepAsterisk)
{
    // Each distinct comment is brought to normal form once; entries then only change ids.
    // Line breaks go first: a part that differs from another only by a trailing CR
    // (the last line of a file without a final line break) must merge with it.
    const size_t limit = m_comments.GetIdLimit();
    enum : uint8_t
    {
        Unseen,
        Normal,
        Changed,
        FormChanged
    };
    // seen and normal are indexed by the ids that existed at the start. Ids Interned during the
    // pass are set only on entries already visited, so they are never looked up.
    std::vector<uint8_t> seen(limit, Unseen);
    std::vector<CommentId> normal(limit, CommentPool::kNone);
    // Every comment looked at stays held through the pass, so no id is freed and reused
    // while the tables above still speak of it.
    std::vector<CommentId> held;
    bool changed = false;
    for ( EntryId entry = 0; entry < m_slots.size(); ++entry )
    {
        if ( m_flags[entry] & (kReservedFlag | kFreeFlag) )
            continue;
        const CommentId comment = m_slots[entry].comment;
        if ( seen[comment] == Unseen )
        {
            // Held so that when SetCommentOf releases the last entry's hold, the id is not freed
            // and reused by a later Intern while seen and normal still describe it.
            m_comments.Hold(comment);
            held.push_back(comment);
            const std::wstring& text = m_comments.Text(comment);
            const bool breaks =
                std::any_of(text.begin(), text.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
            if ( !breaks && IsNormalComment(text, keepAsterisk) )
            {
                seen[comment] = Normal;
            }
            else
            {
                std::wstring copy = text;
                StripLineBreaks(copy);
                // FormChanged when NormalizeCommentText reports a change after line breaks were
                // stripped; Changed otherwise. Both move entries to the new id, but only
                // FormChanged makes the result true.
                seen[comment] = NormalizeCommentText(copy, keepAsterisk) ? FormChanged : Changed;
                normal[comment] = m_comments.Intern(std::move(copy));
                held.push_back(normal[comment]);
            }
        }
        if ( seen[comment] == Normal )
            continue;
        if ( seen[comment] == FormChanged )
            changed = true;
        // A second hold, handed to the entry through SetCommentOf; Intern's own hold sits in held
        // until the end.
        m_comments.Hold(normal[comment]);
        SetCommentOf(entry, normal[comment]);
    }
    for ( CommentId comment : held )
        m_comments.Release(comment);
    return changed;
}

// --- journal ----------------------------------------------------------------------------

NGListModel::Change& NGListModel::Record(Change::Kind kind)
{
    // Entries and comments of one kind undo in any grouping; rows only while they are
    // appended one after another (their indices then stay put).
    auto& changes = m_journal->changes;
    // Records of these kinds are lists that can grow. Reorders and removed rows each need a record
    // of their own.
    const bool mergeable = kind == Change::Kind::EntriesAdded || kind == Change::Kind::EntriesRemoved ||
                           kind == Change::Kind::CommentsChanged || kind == Change::Kind::RowsInserted;
    // The same kind as the last record extends it instead of starting a new one.
    if ( mergeable && !changes.empty() && changes.back().kind == kind )
        return changes.back();
    // Each new record adds its own size to the journal's byte count.
    m_journal->bytes += sizeof(Change);
    return changes.emplace_back(Change{kind, {}, {}, {}, {}});
}

void NGListModel::SetJournal(Journal* journal)
{
    m_journal = journal;
    if ( m_anyJournaled )
    {
        // The first-change marks belong to the journal before, so they are cleared and the new
        // journal keeps first comments again.
        std::fill(m_journaled.begin(), m_journaled.end(), false);
        m_anyJournaled = false;
    }
    // An empty journal is tied to the current store; a journal made before a Clear keeps its old
    // generation and is dropped on Revert.
    if ( journal && journal->changes.empty() )
        journal->generation = m_generation;
}

bool NGListModel::KeepsComment(EntryId entry)
{
    if ( !m_journal )
        return false;
    if ( m_journal->namesOnly )
    {
        Name(entry);
        return false;
    }
    // True only once per entry per journal, so one change can carry the first old comment.
    if ( m_journaled[entry] )
        return false;
    m_journaled[entry] = true;
    m_anyJournaled = true;
    return true;
}

void NGListModel::Name(EntryId entry, bool on)
{
    // A bit, not a change: naming each of a whole list's entries in a change cost a hidden
    // run's asterisk step 5 %.
    std::vector<uint64_t>& named = m_journal->named;
    // One bit per entry id, e.g. entry 130 is word 2, bit 1 << 2.
    const size_t word = entry / 64;
    const uint64_t bit = uint64_t(1) << (entry % 64);
    if ( word >= named.size() )
    {
        // A bit past the end is already clear: clearing it needs no growth.
        if ( !on )
            return;
        // Grown to cover every slot at once, not word by word.
        named.resize(std::max(word + 1, m_slots.size() / 64 + 1), 0);
    }
    // namedCount moves only when the bit actually flips, so it always equals the set bits.
    if ( ((named[word] & bit) != 0) == on )
        return;
    named[word] ^= bit;
    on ? ++m_journal->namedCount : --m_journal->namedCount;
}

void NGListModel::RecordAdded(EntryId entry)
{
    if ( !m_journal )
        return;
    if ( m_journal->namesOnly )
    {
        Name(entry);
        // Notes that this add came after keys were removed in the same journal.
        m_journal->addedAfterRemoved = m_journal->addedAfterRemoved || !m_journal->removedKeys.empty();
        return;
    }
    // A new entry is marked as journaled: undo takes the whole entry out, so later comment changes
    // on it need no old value.
    m_journaled[entry] = true;
    m_anyJournaled = true;
    m_journal->bytes += Record(Change::Kind::EntriesAdded).entries.push_back(entry);
}

void NGListModel::RecordRemoved(EntryId entry)
{
    // Entries NamesRemovedByKey covers are recorded by key in TakeOut instead.
    if ( !m_journal || NamesRemovedByKey(entry) )
        return;
    m_journal->bytes += Record(Change::Kind::EntriesRemoved).entries.push_back(entry) + kHeldEntryBytes;
}

void NGListModel::RecordComment(EntryId entry, CommentId before)
{
    Change& change = Record(Change::Kind::CommentsChanged);
    // Entries named before without their comments keep their places in before.
    if ( change.before.size() < change.entries.size() )
        change.before.resize(change.entries.size(), CommentPool::kNone);
    m_journal->bytes += change.entries.push_back(entry) + sizeof(CommentId);
    change.before.push_back(before);
}

void NGListModel::RecordAppendedRows(size_t first, size_t count)
{
    if ( !RecordsRows() || count == 0 )
        return;
    std::vector<uint32_t>& rows = Record(Change::Kind::RowsInserted).rows;
    // The appended rows are first to first + count - 1; consecutive appends extend one record.
    for ( size_t i = first; i < first + count; ++i )
        rows.push_back(static_cast<uint32_t>(i));
    m_journal->bytes += count * sizeof(uint32_t);
}

void NGListModel::Revert(Journal& journal)
{
    // Ids in this journal belong to a store Clear replaced; replaying them would touch the wrong
    // entries.
    if ( journal.generation != m_generation )
    {
        // Its entries went with the store it was made on.
        journal.changes.clear();
        journal.bytes = 0;
        return;
    }
    for ( auto change = journal.changes.rbegin(); change != journal.changes.rend(); ++change )
    {
        switch ( change->kind )
        {
            case Change::Kind::EntriesAdded:
                // Entries already reserved or freed are skipped. Each one taken out is recorded in
                // the current journal, which may be a different one from the journal being
                // reverted.
                change->entries.ForEachBackward(
                    [this](EntryId entry)
                    {
                        if ( m_flags[entry] & (kReservedFlag | kFreeFlag) )
                            return;
                        ++m_version;
                        RecordRemoved(entry);
                        TakeOut(entry);
                    });
                break;
            case Change::Kind::EntriesRemoved:
                change->entries.ForEachBackward(
                    [this](EntryId entry)
                    {
                        // Only entries still reserved can come back; a freed slot no longer holds
                        // its entry.
                        if ( (m_flags[entry] & kReservedFlag) == 0 )
                            return;
                        PutBack(entry);
                        ++m_version;
                        RecordAdded(entry);
                    });
                break;
            case Change::Kind::CommentsChanged:
            {
                // Entries named without their comments (at the end, or all) have none.
                size_t at = change->entries.size();
                change->entries.ForEachBackward(
                    [this, &change, &at](EntryId entry)
                    {
                        if ( --at >= change->before.size() )
                            return;
                        CommentId& before = change->before[at];
                        if ( before == CommentPool::kNone )
                            return;
                        SetCommentOf(entry, before);
                        // kNone keeps Release from giving the same hold back a second time.
                        before = CommentPool::kNone; // its hold went to the entry
                    });
                break;
            }
            // The recorded indices are the appended rows; removing them restores the rows before.
            case Change::Kind::RowsInserted: RemoveRows({change->rows.begin(), change->rows.end()}, false); break;
            // The removed (index, entry) pairs go back to their own places, unselected.
            case Change::Kind::RowsRemoved: InsertRows(change->removed); break;
            case Change::Kind::RowsReordered:
                // Recorded by entries: RowsOf gives each old entry's current row in the old order,
                // and reordering by that restores it. This works only because such a record is
                // made when no entry has two rows.
                if ( change->rows.empty() && !change->entries.empty() )
                    Reorder(RowsOf(change->entries));
                else
                    Reorder(change->rows);
                break;
        }
    }
    journal.changes.clear();
    journal.bytes = 0;
}

void NGListModel::Release(Journal& journal)
{
    // Committing: reserved entries are freed and the kept old comments are released. After a Clear
    // the ids mean nothing, and Clear has already dropped them.
    if ( journal.generation == m_generation )
    {
        for ( const Change& change : journal.changes )
        {
            if ( change.kind == Change::Kind::EntriesRemoved )
            {
                change.entries.ForEach(
                    [this](EntryId entry)
                    {
                        if ( m_flags[entry] & kReservedFlag )
                            FreeSlot(entry);
                    });
            }
            else if ( change.kind == Change::Kind::CommentsChanged )
            {
                for ( CommentId before : change.before )
                    if ( before != CommentPool::kNone )
                        m_comments.Release(before);
            }
        }
    }
    journal.changes.clear();
    journal.named.clear();
    journal.namedCount = 0;
    journal.removedKeys.clear();
    journal.addedAfterRemoved = false;
    journal.bytes = 0;
}

// --- rows -------------------------------------------------------------------------------

void NGListModel::ValidateRowIndex() const
{
    // Rebuilt when marked invalid or when slots grew past it; new slots have no row entries yet.
    if ( m_rowOfValid && m_rowOf.size() == m_slots.size() )
        return;
    m_rowOf.assign(m_slots.size(), kNoRow);
    bool shared = false;
    // From the bottom up, so the first row of an entry is the one left.
    for ( size_t row = m_rowEntry.size(); row-- > 0; )
    {
        uint32_t& first = m_rowOf[m_rowEntry[row]];
        shared = shared || first != kNoRow;
        first = static_cast<uint32_t>(row);
    }
    const_cast<NGListModel*>(this)->m_sharedRows = shared;
    m_rowOfValid = true;
}

std::vector<uint32_t> NGListModel::RowsOf(const EntryRuns& entries) const
{
    ValidateRowIndex();
    std::vector<uint32_t> rows;
    rows.reserve(entries.size());
    // An entry without a row gives kNoRow.
    entries.ForEach([this, &rows](EntryId entry) { rows.push_back(m_rowOf[entry]); });
    return rows;
}

long NGListModel::FindRowOf(EntryId entry) const
{
    ValidateRowIndex();
    const uint32_t row = m_rowOf[entry];
    // The entry's first row, or -1.
    return row == kNoRow ? -1 : static_cast<long>(row);
}

long NGListModel::FindRow(std::wstring_view text) const
{
    ValidateRowIndex();
    long found = -1;
    HashKey key;
    // A text of 26 characters is folded and tried as a packed key. A lower-case hash then finds
    // the row of its upper-case form.
    if ( text.size() == 26 )
    {
        wchar_t folded[26];
        for ( size_t i = 0; i < 26; ++i )
            folded[i] = FoldAscii(text[i]);
        if ( HashKey::Parse(std::wstring_view(folded, 26), key) )
        {
            const EntryId entry = FindEntry(key);
            if ( entry != kNoEntry && m_rowOf[entry] != kNoRow )
                found = m_rowOf[entry];
        }
    }
    if ( m_oddCount > 0 )
    {
        // Odd keys are matched by folded text, and the lowest of their rows wins over the packed
        // match.
        auto [from, to] = m_oddFolded.equal_range(Fold(text));
        for ( auto it = from; it != to; ++it )
        {
            const uint32_t row = m_rowOf[it->second];
            if ( row != kNoRow && (found < 0 || row < found) )
                found = row;
        }
    }
    return found;
}

void NGListModel::PushRow(EntryId entry)
{
    m_rowEntry.push_back(entry);
    // A new row starts unmarked and selected.
    m_marks.resize(m_rowEntry.size());
    m_selected.push_back(1);
    ++m_selectedCount;
    // While the index is valid it is kept up to date here: a first row is recorded, and a second
    // row of the same entry only sets m_sharedRows.
    if ( m_rowOfValid )
    {
        if ( m_rowOf.size() < m_slots.size() )
            m_rowOf.resize(m_slots.size(), kNoRow);
        if ( m_rowOf[entry] == kNoRow )
            m_rowOf[entry] = static_cast<uint32_t>(m_rowEntry.size() - 1);
        else
            m_sharedRows = true;
    }
    // One row at a time extends the same RowsInserted record as any append just before it.
    ++m_version;
    RecordAppendedRows(m_rowEntry.size() - 1, 1);
}

long NGListModel::AppendEntryRows(const std::vector<std::wstring>& hashes)
{
    if ( hashes.empty() )
        return -1;
    // The index the first new row takes. Hashes without an entry are skipped, so when none is
    // found no row is there.
    const long first = static_cast<long>(m_rowEntry.size());
    for ( const auto& hash : hashes )
    {
        const EntryId entry = FindEntry(hash);
        if ( entry != kNoEntry )
            PushRow(entry);
    }
    return first;
}

long NGListModel::AppendRowsOf(const std::vector<EntryId>& entries)
{
    if ( entries.empty() )
        return -1;
    const size_t first = m_rowEntry.size();
    const size_t count = first + entries.size();
    // All rows added at once, selected and unmarked, with one journal record for the range.
    m_rowEntry.insert(m_rowEntry.end(), entries.begin(), entries.end());
    m_marks.resize(count);
    m_selected.resize(count, 1);
    m_selectedCount += entries.size();
    if ( m_rowOfValid )
    {
        if ( m_rowOf.size() < m_slots.size() )
            m_rowOf.resize(m_slots.size(), kNoRow);
        for ( size_t row = first; row < count; ++row )
        {
            uint32_t& at = m_rowOf[m_rowEntry[row]];
            if ( at == kNoRow )
                at = static_cast<uint32_t>(row);
            else
                m_sharedRows = true;
        }
    }
    ++m_version;
    RecordAppendedRows(first, entries.size());
    return static_cast<long>(first);
}

long NGListModel::RefreshEntryRows(const std::vector<std::wstring>& hashes)
{
    std::vector<EntryId> entries;
    entries.reserve(hashes.size());
    for ( const auto& hash : hashes )
    {
        const EntryId entry = FindEntry(hash);
        if ( entry != kNoEntry )
            entries.push_back(entry);
    }
    return RefreshRowsOf(entries);
}

long NGListModel::RefreshRowsOf(const std::vector<EntryId>& entries)
{
    // Each entry's row is selected if it has one, or a new selected row is appended. The lowest
    // row touched is returned, or -1 for no entries.
    long lowest = -1;
    for ( EntryId entry : entries )
    {
        // A row of the same hash in other letter case may stand before the entry's own.
        long row = m_oddCount > 0 ? FindRow(GetHash(entry)) : FindRowOf(entry);
        if ( row < 0 )
        {
            PushRow(entry);
            row = static_cast<long>(m_rowEntry.size()) - 1;
        }
        else
        {
            // Only the selection changes, not m_version.
            SetSelected(row, true);
        }
        if ( lowest < 0 || row < lowest )
            lowest = row;
    }
    return lowest;
}

void NGListModel::DeleteRows(std::vector<size_t> rows)
{
    // Entries stay and become rowless. GetSaveLines then saves them after the rows.
    RemoveRows(rows, false);
}

size_t NGListModel::EraseRows(std::vector<size_t> rows)
{
    // Sorted, deduplicated and cut to the row range, so the returned count is the rows that
    // actually went.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while ( !rows.empty() && rows.back() >= m_rowEntry.size() )
        rows.pop_back();
    RemoveRows(rows, true);
    return rows.size();
}

void NGListModel::RemoveRows(const std::vector<size_t>& rows, bool eraseEntries)
{
    if ( rows.empty() )
        return;
    // rows may be in any order; indices past the end are ignored.
    std::vector<bool> doomed(m_rowEntry.size(), false);
    for ( size_t r : rows )
        if ( r < m_rowEntry.size() )
            doomed[r] = true;

    Change* removed = nullptr;
    Change* erased = nullptr;
    // TakeOut may push a key per erased entry in names-only mode.
    if ( eraseEntries && m_journal && m_journal->namesOnly )
        m_journal->removedKeys.reserve(m_journal->removedKeys.size() + rows.size());
    if ( m_journal )
    {
        // Rows go back before their entries are needed again: record rows first.
        const bool rows = RecordsRows();
        m_journal->bytes += ((rows ? 1 : 0) + (eraseEntries ? 1 : 0)) * sizeof(Change);
        // RowsRemoved is added before EntriesRemoved. Revert walks backward, so entries come back
        // before the rows that name them.
        if ( rows )
            m_journal->changes.emplace_back(Change{Change::Kind::RowsRemoved, {}, {}, {}, {}});
        if ( eraseEntries )
            m_journal->changes.emplace_back(Change{Change::Kind::EntriesRemoved, {}, {}, {}, {}});
        // Both pointers are taken after both records are added: no later add in this call can move
        // them.
        if ( rows )
            removed = &m_journal->changes[m_journal->changes.size() - (eraseEntries ? 2 : 1)];
        if ( eraseEntries )
            erased = &m_journal->changes.back();
    }
    ++m_version;
    size_t out = 0;
    // Kept rows move down in place in their order, with their marks and selection.
    for ( size_t in = 0; in < m_rowEntry.size(); ++in )
    {
        const EntryId entry = m_rowEntry[in];
        if ( doomed[in] )
        {
            if ( m_selected[in] )
                --m_selectedCount;
            if ( removed )
                removed->removed.emplace_back(static_cast<uint32_t>(in), entry);
            // An entry with several doomed rows is taken out once; later rows find it reserved or
            // free.
            if ( eraseEntries && (m_flags[entry] & (kReservedFlag | kFreeFlag)) == 0 )
            {
                if ( erased && !NamesRemovedByKey(entry) )
                    m_journal->bytes += erased->entries.push_back(entry) + kHeldEntryBytes;
                TakeOut(entry);
            }
            continue;
        }
        if ( out != in )
        {
            m_rowEntry[out] = entry;
            m_marks.Move(out, in);
            m_selected[out] = m_selected[in];
        }
        ++out;
    }
    // The pairs are counted all at once after the loop.
    if ( removed )
        m_journal->bytes += removed->removed.size() * sizeof(std::pair<uint32_t, EntryId>);
    m_rowEntry.resize(out);
    m_marks.resize(out);
    m_selected.resize(out);
    // A list emptied or nearly so gives its rows' room back.
    if ( out < m_rowEntry.capacity() / 4 )
    {
        m_rowEntry.shrink_to_fit();
        m_marks.shrink_to_fit();
        m_selected.shrink_to_fit();
    }
    // Rows moved, so every entry's first row may differ; the next reader rebuilds.
    m_rowOfValid = false;
}

// rows must be ascending by index, each index being the row's final place. Old [A, B] with (1, X)
// becomes [A, X, B].
void NGListModel::InsertRows(const std::vector<std::pair<uint32_t, EntryId>>& rows)
{
    if ( rows.empty() )
        return;
    const size_t count = m_rowEntry.size() + rows.size();
    BigVector<EntryId> entries;
    RowMarks marks = m_marks.Like(count);
    BigVector<uint8_t> selected;
    const bool marked = !m_marks.empty();
    entries.reserve(count);
    selected.reserve(count);
    size_t old = 0;
    auto keep = [&]
    {
        entries.push_back(m_rowEntry[old]);
        if ( marked )
            marks.Append(m_marks[old]);
        selected.push_back(m_selected[old]);
        ++old;
    };
    for ( const auto& [index, entry] : rows )
    {
        while ( entries.size() < index && old < m_rowEntry.size() )
            keep();
        entries.push_back(entry);
        if ( marked )
            marks.Append(0);
        // Inserted rows come back unselected and unmarked, so m_selectedCount stays right without
        // change.
        selected.push_back(0);
    }
    while ( old < m_rowEntry.size() )
        keep();
    m_rowEntry.swap(entries);
    m_marks.swap(marks);
    m_selected.swap(selected);
    m_rowOfValid = false;
    ++m_version;
    if ( RecordsRows() )
    {
        // A change of its own: these rows are anywhere, not appended.
        m_journal->bytes += sizeof(Change) + rows.size() * sizeof(uint32_t);
        std::vector<uint32_t>& indices =
            m_journal->changes.emplace_back(Change{Change::Kind::RowsInserted, {}, {}, {}, {}}).rows;
        indices.reserve(rows.size());
        for ( const auto& [index, entry] : rows )
            indices.push_back(index);
    }
}

void NGListModel::Reorder(const std::vector<uint32_t>& order)
{
    const size_t count = m_rowEntry.size();
    // Undo can name the old order by its entries when no entry has two rows: a list as
    // loaded is its entries in order, one run instead of four bytes a row.
    bool byEntries = false;
    if ( RecordsRows() )
    {
        ValidateRowIndex();
        // Recording by entries needs each entry on one row, and a row count that cannot reach
        // kNoRow.
        byEntries = !m_sharedRows && count < kNoRow;
    }
    const bool marked = !m_marks.empty();
    BigVector<EntryId> entries(count);
    RowMarks marks = m_marks.Like(count);
    BigVector<uint8_t> selected(count);
    // order[i] is the old row that lands at row i.
    for ( size_t i = 0; i < order.size() && i < count; ++i )
    {
        entries[i] = m_rowEntry[order[i]];
        if ( marked )
            marks.Append(m_marks[order[i]]);
        selected[i] = m_selected[order[i]];
    }
    if ( marked )
        marks.resize(count);
    m_rowEntry.swap(entries);
    m_marks.swap(marks);
    m_selected.swap(selected);
    m_rowOfValid = false;
    ++m_version;
    if ( RecordsRows() )
    {
        Change& change = Record(Change::Kind::RowsReordered);
        if ( byEntries )
        {
            for ( EntryId entry : entries ) // the old order, swapped out above
                m_journal->bytes += change.entries.push_back(entry);
            return;
        }
        std::vector<uint32_t>& undo = change.rows;
        undo.resize(order.size());
        // The inverse permutation: order {2, 0, 1} gives undo {1, 2, 0}, and reordering by undo
        // puts each row back.
        for ( size_t i = 0; i < order.size(); ++i )
            undo[order[i]] = static_cast<uint32_t>(i);
        m_journal->bytes += order.size() * sizeof(uint32_t);
    }
}

void NGListModel::Clear()
{
    ++m_version;
    // Ids of the store that goes mean nothing to the one that comes: what the journal holds
    // of it is dropped (it holds nothing of the old store's comments either).
    ++m_generation;
    if ( m_journal )
    {
        m_journal->complete = false;
        m_journal->changes.clear();
        m_journal->named.clear();
        m_journal->namedCount = 0;
        m_journal->removedKeys.clear();
        m_journal->addedAfterRemoved = false;
        m_journal->bytes = 0;
        m_journal->generation = m_generation;
    }
    // Comments, odd texts, rows and the lookup all go, and the empty row index counts as valid.
    m_slots = {};
    m_flags = {};
    m_freeSlots = {};
    m_lookup.Clear();
    m_liveCount = 0;
    m_comments.Clear();
    m_oddKeys = {};
    m_oddFolded.clear();
    m_oddCount = 0;
    m_rowEntry = {};
    m_marks.clear();
    m_selected = {};
    m_rowOf = {};
    m_rowOfValid = true;
    m_sharedRows = false;
    m_selectedCount = 0;
    m_journaled = {};
    m_anyJournaled = false;
}

// --- selection --------------------------------------------------------------------------

void NGListModel::SetSelected(size_t row, bool on)
{
    // A row already in that state changes nothing, not even the selection version.
    if ( (m_selected[row] != 0) == on )
        return;
    ++m_selectionVersion;
    m_selected[row] = on ? 1 : 0;
    if ( on )
        ++m_selectedCount;
    else
        --m_selectedCount;
}

void NGListModel::SelectAll()
{
    ++m_selectionVersion;
    std::fill(m_selected.begin(), m_selected.end(), 1);
    m_selectedCount = m_selected.size();
}

void NGListModel::DeselectAll()
{
    ++m_selectionVersion;
    std::fill(m_selected.begin(), m_selected.end(), 0);
    m_selectedCount = 0;
}

void NGListModel::InvertSelection()
{
    ++m_selectionVersion;
    for ( auto& s : m_selected )
        s = s ? 0 : 1;
    // Every row flips, so the count becomes its complement.
    m_selectedCount = m_selected.size() - m_selectedCount;
}

std::vector<size_t> NGListModel::GetSelectedRows() const
{
    std::vector<size_t> rows;
    rows.reserve(m_selectedCount);
    for ( size_t i = 0; i < m_selected.size(); ++i )
        if ( m_selected[i] )
            rows.push_back(i);
    return rows;
}

// --- marks and order --------------------------------------------------------------------

void NGListModel::ClearMarks()
{
    // Rows without marks all read 0.
    m_marks.clear();
}

void NGListModel::SortByMarks(int direction)
{
    // Sorting (mark, old index) as one number is a stable sort that also tells the order,
    // which undo keeps, and whether anything moved at all.
    std::vector<uint64_t> keyed(m_rowEntry.size());
    for ( size_t i = 0; i < keyed.size(); ++i )
    {
        // A descending sort negates the mark, so larger marks come first. Ties keep their old row
        // order in either direction.
        const int64_t mark = direction >= 0 ? GetMark(i) : -int64_t(GetMark(i));
        // A mark or its negation lifted by 2^32 is a 33-bit unsigned number; rows take 31 bits.
        keyed[i] = static_cast<uint64_t>(mark + (int64_t(1) << 32)) << 31 | i;
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> order(keyed.size());
    bool moved = false;
    for ( size_t i = 0; i < keyed.size(); ++i )
    {
        // The low 31 bits are the old row index.
        order[i] = static_cast<uint32_t>(keyed[i] & 0x7FFFFFFFu);
        moved = moved || order[i] != i;
    }
    if ( moved )
        Reorder(order);
}

void NGListModel::SortByColumn(int column, int direction)
{
    // Each row gets an integer rank of its key, so the row sort compares integers only.
    int32_t* marks = m_marks.Wide(m_rowEntry.size());
    if ( column == 0 )
    {
        std::vector<int32_t> rank(m_slots.size(), 0);
        int32_t next = 0;
        // Rank is the entry's place in key order; rows of the same entry share one rank.
        for ( EntryId entry : GetEntriesInOrder() )
            rank[entry] = next++;
        for ( size_t row = 0; row < m_rowEntry.size(); ++row )
            marks[row] = rank[m_rowEntry[row]];
    }
    else
    {
        // Comments are shared: the distinct texts are ranked, not the rows.
        std::vector<int32_t> rank(m_comments.GetIdLimit(), -1);
        std::vector<CommentId> distinct;
        for ( EntryId entry : m_rowEntry )
        {
            const CommentId comment = m_slots[entry].comment;
            if ( rank[comment] < 0 )
            {
                rank[comment] = 0;
                distinct.push_back(comment);
            }
        }
        std::sort(distinct.begin(), distinct.end(),
                  [this](CommentId a, CommentId b)
                  { return CompareUtf16(m_comments.Text(a), m_comments.Text(b)) < 0; });
        for ( size_t i = 0; i < distinct.size(); ++i )
            rank[distinct[i]] = static_cast<int32_t>(i);
        for ( size_t row = 0; row < m_rowEntry.size(); ++row )
            marks[row] = rank[m_slots[m_rowEntry[row]].comment];
    }
    SortByMarks(direction);
}

std::vector<NGListModel::EntryId> NGListModel::GetSaveLines() const
{
    std::vector<EntryId> lines(m_rowEntry.begin(), m_rowEntry.end());
    ValidateRowIndex();
    bool rowless = false;
    for ( EntryId entry = 0; entry < m_slots.size() && !rowless; ++entry )
        rowless = (m_flags[entry] & (kReservedFlag | kFreeFlag)) == 0 && m_rowOf[entry] == kNoRow;
    // Every live entry in a row and no odd keys: the rows alone are the file.
    if ( !rowless && m_oddCount == 0 )
        return lines;
    // Rowless entries follow the rows in key order. Rows of one entry repeat its line.
    for ( EntryId entry : GetEntriesInOrder() )
        if ( m_rowOf[entry] == kNoRow )
            lines.push_back(entry);
    return lines;
}

size_t NGListModel::GetBytes() const
{
    // An estimate from capacities, with the journaled flags counted as bits.
    return m_slots.capacity() * sizeof(Slot) + m_flags.capacity() + m_freeSlots.capacity() * sizeof(EntryId) +
           m_lookup.GetBytes() + m_comments.GetBytes() + m_rowEntry.capacity() * sizeof(EntryId) + m_marks.GetBytes() +
           m_selected.capacity() + m_rowOf.capacity() * sizeof(uint32_t) + m_journaled.capacity() / 8;
}

// --- loading ----------------------------------------------------------------------------

void LoadMerger::Add(std::wstring&& hash, std::wstring&& comment)
{
    Pending pending{};
    pending.comment = m_comments.Intern(std::move(comment));
    // The comment stays held once by this merger, however often it comes.
    if ( m_comments.GetHolders(pending.comment) > 1 )
        m_comments.Release(pending.comment);
    pending.odd = !HashKey::Parse(hash, pending.key);
    if ( pending.odd )
    {
        // An odd hash gets its text's index in m_oddHashes as its key's high word.
        pending.key = HashKey{m_oddHashes.size(), 0, 0};
        m_oddHashes.push_back(std::move(hash));
    }
    m_pending.push_back(pending);
}

void LoadMerger::AddBytes(std::string_view hash, std::string_view comment)
{
    Pending pending{};
    pending.odd = !HashKey::Parse(hash, pending.key);
    if ( pending.odd )
    {
        pending.key = HashKey{m_oddHashes.size(), 0, 0};
        m_oddHashes.emplace_back(hash.begin(), hash.end());
    }
    // Lists repeat a few texts over many lines, often line after line: each distinct
    // text is decoded once.
    auto same = [this, comment](uint32_t at)
    {
        const Bytes& bytes = m_bytes[at];
        return std::string_view(m_byteTexts.data() + bytes.offset, bytes.size) == comment;
    };
    // Repeated texts are found first from the line before, then through a table of their byte
    // forms.
    uint32_t at = m_lastBytes;
    if ( at == UINT32_MAX || !same(at) )
    {
        const uint64_t h = std::hash<std::string_view>()(comment) * 0x9E3779B97F4A7C15ull;
        at = m_byteTable.Find(h, [&](uint32_t i) { return m_bytes[i].hash == h && same(i); });
        if ( at == IdTable::kNone )
        {
            at = static_cast<uint32_t>(m_bytes.size());
            // The bytes are kept in m_byteTexts so later lines compare bytes, not decoded text.
            m_bytes.push_back({h, static_cast<uint32_t>(m_byteTexts.size()), static_cast<uint32_t>(comment.size()),
                               CommentPool::kNone});
            m_byteTexts.append(comment);
            m_byteTable.Insert(at, h, [this](uint32_t i) { return m_bytes[i].hash; });
            const CommentPool::Id id = m_comments.Intern(CodePage::DecodeCp932(comment));
            // Two byte forms may decode alike; the merger holds each text once.
            if ( m_comments.GetHolders(id) > 1 )
                m_comments.Release(id);
            m_bytes[at].comment = id;
        }
        m_lastBytes = at;
    }
    pending.comment = m_bytes[at].comment;
    m_pending.push_back(pending);
}

void LoadMerger::ForEachPending(
    const std::function<void(std::wstring_view hash, std::wstring_view comment)>& visit) const
{
    for ( const Pending& pending : m_pending )
    {
        // Lines come in file order, repeats included; odd hashes as read.
        const std::wstring hash = pending.odd ? m_oddHashes[pending.key.high] : pending.key.Text();
        visit(hash, m_comments.Text(pending.comment));
    }
}

long LoadMerger::Finish(bool& normalFormChanged)
{
    NGListModel& model = m_model;
    using EntryId = NGListModel::EntryId;
    std::vector<EntryId> fresh;
    std::vector<EntryId> existing;
    if ( !m_pending.empty() )
    {
        ++model.m_version;
        // Room for every pending line as a new entry, so the table does not grow in the loop.
        model.m_lookup.Reserve(model.m_liveCount + m_pending.size(),
                               [&model](EntryId stored) { return model.MixOf(stored); });
        fresh.reserve(m_pending.size());
    }
    // The model's copy of each distinct comment, held once by this pass. A model without
    // comments takes this merger's texts as they are.
    std::vector<NGListModel::CommentId> stored(m_comments.GetIdLimit(), CommentPool::kNone);
    if ( model.m_comments.GetCount() == 0 )
    {
        // A model without comments takes the merger's pool whole: ids stay the same and each live
        // id maps to itself. The merger's one hold is now the pass's hold.
        std::swap(model.m_comments, m_comments);
        for ( CommentPool::Id id = 0; id < stored.size(); ++id )
            if ( model.m_comments.GetHolders(id) > 0 )
                stored[id] = id;
    }
    std::vector<bool> made;
    // A comment to join to an entry's, in the order the file gave them.
    struct Join
    {
        EntryId entry;
        NGListModel::CommentId comment;
    };
    std::vector<Join> joins;
    auto lookupOf = [&](const Pending& pending)
    {
        NGListModel::Lookup lookup;
        if ( pending.odd )
            return model.LookupOf(m_oddHashes[pending.key.high]);
        lookup.hash = true;
        lookup.key = pending.key;
        lookup.mix = pending.key.Mix();
        return lookup;
    };
    constexpr size_t kAhead = 8;
    for ( size_t i = 0; i < m_pending.size(); ++i )
    {
        // The slot of a coming hash is anywhere in a large table: asked for ahead.
        if ( i + kAhead < m_pending.size() && !m_pending[i + kAhead].odd )
            model.m_lookup.Prefetch(m_pending[i + kAhead].key.Mix());
        const Pending& pending = m_pending[i];
        const NGListModel::Lookup lookup = lookupOf(pending);
        NGListModel::CommentId& comment = stored[pending.comment];
        if ( comment == CommentPool::kNone )
            comment = model.m_comments.Intern(m_comments.Take(pending.comment)); // read once, never again
        EntryId entry = model.Find(lookup);
        if ( entry == NGListModel::kNoEntry )
        {
            // The pass's hold stays with the pass; the new entry gets one of its own.
            model.m_comments.Hold(comment);
            entry = model.NewEntry(lookup, comment);
            model.RecordAdded(entry);
            if ( made.size() <= entry )
                made.resize(std::max<size_t>(entry + 1, model.m_slots.size()), false);
            // Marked so that a later line of the same hash in this file joins the comment but does
            // not count the entry as existing.
            made[entry] = true;
            fresh.push_back(entry);
            continue;
        }
        joins.push_back({entry, comment});
        // A hash first met in this file keeps its single new row.
        m_mergedIntoExisting = true;
        if ( entry >= made.size() || !made[entry] )
            existing.push_back(entry);
    }

    // Comments joined to an entry's are joined and brought to normal form entry by entry,
    // each distinct pair of texts once. A comment joined to itself keeps the normal form
    // it had: a list loaded over itself changes no comment at all.
    bool joinedChanged = false;
    // Stable, so an entry's comments are joined in the order the file gave them.
    std::stable_sort(joins.begin(), joins.end(), [](const Join& a, const Join& b) { return a.entry < b.entry; });
    std::unordered_map<uint64_t, std::pair<NGListModel::CommentId, bool>> joined;
    std::wstring text;
    for ( size_t i = 0; i < joins.size(); )
    {
        const EntryId entry = joins[i].entry;
        size_t end = i + 1;
        while ( end < joins.size() && joins[end].entry == entry )
            ++end;
        const NGListModel::CommentId before = model.m_slots[entry].comment;
        // single: one file line for this entry. Only singles are cached by (old comment, new
        // comment).
        const bool single = end == i + 1;
        if ( single && joins[i].comment == before )
        {
            // "x|x" is never normal: the pass below would have said the form changed.
            joinedChanged = true;
            i = end;
            continue;
        }
        // The pair packs the two ids into one 64-bit key, old id in the high half.
        const uint64_t pair = uint64_t(before) << 32 | joins[i].comment;
        auto found = single ? joined.find(pair) : joined.end();
        if ( found == joined.end() )
        {
            text = model.m_comments.Text(before);
            // E.g. an entry "a" with file lines "b" and "c" gives "a|b|c", then is stripped and
            // normalised.
            for ( size_t k = i; k < end; ++k )
            {
                text += L'|';
                text += model.m_comments.Text(joins[k].comment);
            }
            StripLineBreaks(text);
            const bool changed = NormalizeCommentText(text, true);
            const NGListModel::CommentId normal = model.m_comments.Intern(text);
            if ( !single )
            {
                joinedChanged = joinedChanged || changed;
                // Intern's hold goes straight to the entry.
                model.SetCommentOf(entry, normal);
                i = end;
                continue;
            }
            // The table holds the text once until the end of the pass.
            found = joined.emplace(pair, std::make_pair(normal, changed)).first;
        }
        joinedChanged = joinedChanged || found->second.second;
        // The table keeps Intern's hold, and each entry using the cached result gets a new one.
        model.m_comments.Hold(found->second.first);
        model.SetCommentOf(entry, found->second.first);
        i = end;
    }
    // The table's holds and the pass's copies go back; what remains is held by the entries.
    for ( const auto& [pair, normal] : joined )
        model.m_comments.Release(normal.first);
    for ( NGListModel::CommentId comment : stored )
        if ( comment != CommentPool::kNone )
            model.m_comments.Release(comment);
    // The merger is left empty so it can read another file.
    m_pending = {};
    m_oddHashes = {};
    m_comments.Clear();
    m_byteTexts = {};
    m_bytes = {};
    m_byteTable.Clear();
    m_lastBytes = UINT32_MAX;

    // Every comment in the model is normalised, including the new entries' raw ones; the merge
    // reports a change when either step changed a form.
    normalFormChanged = model.NormalizeAllComments(true) || joinedChanged;
    // Known entries get their rows selected and new entries get appended rows. The lowest known
    // row wins, else the first new row, or -1 when nothing was merged.
    const long lowest = model.RefreshRowsOf(existing);
    const long first = model.AppendRowsOf(fresh);
    return lowest >= 0 ? lowest : first;
}

int ColumnClick(int clicked, int& sortColumn, int& sortDirection)
{
    // The direction cycles: 0 becomes 1, 1 becomes -1, and -1 becomes 1.
    sortDirection = sortDirection == 0 ? 1 : -sortDirection;
    // Column 0 sorts by hash; any other click sorts by comment, column 1.
    const int column = clicked == 0 ? 0 : 1;
    // A click on another column starts it ascending. With column 0 at 1, clicking 0 gives -1, and
    // clicking 2 gives column 1 at 1.
    if ( sortColumn != column )
        sortDirection = 1;
    sortColumn = column;
    return sortDirection;
}
