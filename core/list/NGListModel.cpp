#include "list/NGListModel.h"

#include "list/NormalForm.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <tuple>

const std::wstring* NGListModel::FindComment(const std::wstring& hash) const
{
    const auto it = m_entries.find(hash);
    return it == m_entries.end() ? nullptr : &it->second;
}

bool NGListModel::SetRowComment(size_t row, std::wstring text)
{
    std::wstring& comment = m_rows[row].entry->second;
    if ( comment == text )
        return false;
    std::swap(comment, text);
    ++m_version;
    if ( KeepsComment(m_rows[row].entry) )
        RecordComment(m_rows[row].entry, std::move(text));
    return true;
}

bool NGListModel::SetComment(const std::wstring& hash, std::wstring text)
{
    const auto it = m_entries.find(hash);
    if ( it == m_entries.end() || it->second == text )
        return false;
    std::swap(it->second, text);
    ++m_version;
    if ( KeepsComment(&*it) )
        RecordComment(&*it, std::move(text));
    return true;
}

namespace
{

// Heap bytes of a string's buffer; short strings live inside the object.
size_t HeapBytes(const std::wstring& text)
{
    return text.capacity() > 3 ? (text.capacity() + 1) * sizeof(wchar_t) : 0;
}

// A store node: the tree's links and colour, the pair, and the texts.
size_t NodeBytes(const std::wstring& hash, const std::wstring& comment)
{
    return 32 + 2 * sizeof(std::wstring) + HeapBytes(hash) + HeapBytes(comment);
}

} // namespace

NGListModel::Change& NGListModel::Record(Change::Kind kind)
{
    // Entries and comments of one kind undo in any grouping; rows only while they are
    // appended one after another (their indices then stay put).
    auto& changes = m_journal->changes;
    const bool mergeable = kind == Change::Kind::EntriesAdded || kind == Change::Kind::EntriesRemoved ||
                           kind == Change::Kind::CommentsChanged || kind == Change::Kind::RowsInserted;
    if ( mergeable && !changes.empty() && changes.back().kind == kind )
        return changes.back();
    m_journal->bytes += sizeof(Change);
    return changes.emplace_back(Change{kind, {}, {}, {}, {}, {}});
}

void NGListModel::SetJournal(Journal* journal)
{
    m_journal = journal;
    m_journaled.clear();
}

bool NGListModel::KeepsComment(const Store::value_type* entry)
{
    if ( !m_journal )
        return false;
    if ( m_journal->namesOnly )
    {
        // Noted without its comment, as often as it changes: no copy, no lookup.
        Record(Change::Kind::CommentsChanged)
            .comments.emplace_back(const_cast<Store::value_type*>(entry), std::wstring());
        return false;
    }
    return m_journaled.insert(entry).second;
}

void NGListModel::RecordAdded(Store::value_type* entry)
{
    if ( !m_journal )
        return;
    if ( !m_journal->namesOnly )
        m_journaled.insert(entry);
    Record(Change::Kind::EntriesAdded).entries.push_back(entry);
    m_journal->bytes += sizeof(entry);
}

void NGListModel::RecordComment(Store::value_type* entry, std::wstring before)
{
    // Callers ask KeepsComment first, which also notes the entry.
    if ( !m_journal )
        return;
    m_journal->bytes += sizeof(std::pair<Store::value_type*, std::wstring>) + HeapBytes(before);
    Record(Change::Kind::CommentsChanged).comments.emplace_back(entry, std::move(before));
}

void NGListModel::RecordAppendedRows(size_t first, size_t count)
{
    if ( !m_journal || count == 0 )
        return;
    std::vector<uint32_t>& rows = Record(Change::Kind::RowsInserted).rows;
    for ( size_t i = first; i < first + count; ++i )
        rows.push_back(static_cast<uint32_t>(i));
    m_journal->bytes += count * sizeof(uint32_t);
}

void NGListModel::Revert(Journal& journal)
{
    for ( auto change = journal.changes.rbegin(); change != journal.changes.rend(); ++change )
    {
        switch ( change->kind )
        {
            case Change::Kind::EntriesAdded:
                for ( auto entry = change->entries.rbegin(); entry != change->entries.rend(); ++entry )
                {
                    Store::node_type node = m_entries.extract((*entry)->first);
                    if ( node.empty() )
                        continue;
                    ++m_version;
                    if ( m_journal )
                    {
                        m_journal->bytes += sizeof(Store::node_type) + NodeBytes(node.key(), node.mapped());
                        Record(Change::Kind::EntriesRemoved).nodes.push_back(std::move(node));
                    }
                }
                break;
            case Change::Kind::EntriesRemoved:
                for ( auto node = change->nodes.rbegin(); node != change->nodes.rend(); ++node )
                {
                    const auto inserted = m_entries.insert(std::move(*node));
                    ++m_version;
                    RecordAdded(&*inserted.position);
                }
                break;
            case Change::Kind::CommentsChanged:
                for ( auto it = change->comments.rbegin(); it != change->comments.rend(); ++it )
                {
                    std::swap(it->first->second, it->second);
                    ++m_version;
                    if ( KeepsComment(it->first) )
                        RecordComment(it->first, std::move(it->second));
                }
                break;
            case Change::Kind::RowsInserted: RemoveRows({change->rows.begin(), change->rows.end()}, false); break;
            case Change::Kind::RowsRemoved: InsertRows(change->removed); break;
            case Change::Kind::RowsReordered: Reorder(change->rows); break;
        }
    }
    journal.changes.clear();
    journal.bytes = 0;
}

void NGListModel::InsertRows(const std::vector<std::pair<uint32_t, Store::value_type*>>& rows)
{
    if ( rows.empty() )
        return;
    std::vector<Row> merged;
    merged.reserve(m_rows.size() + rows.size());
    size_t old = 0;
    for ( const auto& [index, entry] : rows )
    {
        while ( merged.size() < index && old < m_rows.size() )
            merged.push_back(m_rows[old++]);
        merged.push_back(Row{entry, 0, false});
    }
    while ( old < m_rows.size() )
        merged.push_back(m_rows[old++]);
    m_rows.swap(merged);
    RebuildIndex();
    ++m_version;
    if ( m_journal )
    {
        // A change of its own: these rows are anywhere, not appended.
        m_journal->bytes += sizeof(Change);
        std::vector<uint32_t>& indices =
            m_journal->changes.emplace_back(Change{Change::Kind::RowsInserted, {}, {}, {}, {}, {}}).rows;
        for ( const auto& [index, entry] : rows )
            indices.push_back(index);
        m_journal->bytes += rows.size() * sizeof(uint32_t);
    }
}

void NGListModel::Reorder(const std::vector<uint32_t>& order)
{
    std::vector<Row> rows(m_rows.size());
    for ( size_t i = 0; i < order.size() && i < rows.size(); ++i )
        rows[i] = m_rows[order[i]];
    m_rows.swap(rows);
    RebuildIndex();
    ++m_version;
    if ( m_journal )
    {
        std::vector<uint32_t>& undo = Record(Change::Kind::RowsReordered).rows;
        undo.resize(order.size());
        for ( size_t i = 0; i < order.size(); ++i )
            undo[order[i]] = static_cast<uint32_t>(i);
        m_journal->bytes += order.size() * sizeof(uint32_t);
    }
}

bool NGListModel::MergeEntry(const std::wstring& hash, const std::wstring& comment)
{
    bool inserted = false;
    MergeEntryAt(hash, comment, inserted);
    return inserted;
}

NGListModel::Store::value_type& NGListModel::MergeEntryAt(const std::wstring& hash, const std::wstring& comment,
                                                          bool& inserted)
{
    const auto result = m_entries.try_emplace(hash, comment);
    inserted = result.second;
    ++m_version;
    if ( inserted )
    {
        RecordAdded(&*result.first);
    }
    else
    {
        if ( KeepsComment(&*result.first) )
            RecordComment(&*result.first, result.first->second);
        result.first->second += L'|';
        result.first->second += comment;
    }
    return *result.first;
}

void NGListModel::MergeEntries(const std::vector<EntryText>& batch, std::vector<MergeResult>& results)
{
    // Inserting in hash order turns a descent from the root per entry (a cache miss for
    // each node and each key on the way) into a walk along the store, and the new nodes
    // lie in memory in the order later walks visit them.
    struct Sorted
    {
        uint64_t key;
        uint32_t at;
    };
    std::vector<Sorted> order(batch.size());
    for ( uint32_t i = 0; i < order.size(); ++i )
        order[i] = {Utf16OrderKey(batch[i].hash), i};
    // Entries of one hash keep their batch order, so their comments join as one by one.
    std::sort(order.begin(), order.end(),
              [&batch](const Sorted& a, const Sorted& b)
              {
                  if ( a.key != b.key )
                      return a.key < b.key;
                  const int c = CompareUtf16(batch[a.at].hash, batch[b.at].hash);
                  return c < 0 || (c == 0 && a.at < b.at);
              });

    results.assign(batch.size(), MergeResult{nullptr, Merged::New});
    if ( !batch.empty() )
        ++m_version;
    constexpr size_t kAhead = 8;
    // A small batch into a large store is better served by one descent per hash.
    const bool walk = batch.size() * 16 >= m_entries.size();
    auto next = m_entries.begin();
    MergeResult previous{nullptr, Merged::New};
    uint64_t previousKey = 0;
    for ( size_t k = 0; k < order.size(); ++k )
    {
        // Hash order jumps around the batch: what the coming steps read is asked for
        // ahead, so the walk does not wait on memory for each entry.
        if ( k + 2 * kAhead < order.size() )
        {
            __builtin_prefetch(&batch[order[k + 2 * kAhead].at]);
            __builtin_prefetch(&results[order[k + 2 * kAhead].at], 1);
        }
        if ( k + kAhead < order.size() )
        {
            const EntryText& ahead = batch[order[k + kAhead].at];
            __builtin_prefetch(ahead.hash.data());
            __builtin_prefetch(ahead.comment.data());
        }
        const auto [key, at] = order[k];
        const auto [hash, comment] = batch[at];
        if ( previous.entry && previousKey == key && previous.entry->first == hash )
        {
            // A hash new to the list goes as a whole on undo; a known one needs each comment.
            if ( previous.how == Merged::Known && KeepsComment(previous.entry) )
                RecordComment(previous.entry, previous.entry->second);
            previous.entry->second += L'|';
            previous.entry->second += comment;
            results[at] = {previous.entry, previous.how == Merged::New ? Merged::Repeat : previous.how};
            continue;
        }
        if ( walk )
        {
            while ( next != m_entries.end() && CompareUtf16(next->first, hash) < 0 )
                ++next;
        }
        else
        {
            next = m_entries.lower_bound(hash);
        }
        if ( next != m_entries.end() && next->first == hash )
        {
            if ( KeepsComment(&*next) )
                RecordComment(&*next, next->second);
            next->second += L'|';
            next->second += comment;
            previous = {&*next, Merged::Known};
            // Later hashes are greater: the walk goes on after this one.
            ++next;
        }
        else
        {
            const auto inserted = m_entries.emplace_hint(next, std::piecewise_construct, std::forward_as_tuple(hash),
                                                         std::forward_as_tuple(comment));
            previous = {&*inserted, Merged::New};
            RecordAdded(&*inserted);
        }
        previousKey = key;
        results[at] = previous;
    }
}

bool NGListModel::AddEntryIfAbsent(const std::wstring& hash, const std::wstring& comment)
{
    const auto result = m_entries.try_emplace(hash, comment);
    if ( !result.second )
        return false;
    ++m_version;
    RecordAdded(&*result.first);
    return true;
}

bool NGListModel::EraseEntry(const std::wstring& hash)
{
    const auto it = m_entries.find(hash);
    if ( it == m_entries.end() )
        return false;
    // The row to go is the one pointing at this entry, which FindRow's folded key may
    // not reach first when another key differs only in letter case.
    for ( size_t row = 0; row < m_rows.size(); ++row )
    {
        if ( m_rows[row].entry == &*it )
        {
            RemoveRows({row}, false);
            break;
        }
        if ( row == 0 )
        {
            const long found = FindRow(hash);
            if ( found >= 0 && m_rows[found].entry == &*it )
            {
                RemoveRows({static_cast<size_t>(found)}, false);
                break;
            }
        }
    }
    ++m_version;
    if ( m_journal )
    {
        m_journal->bytes += sizeof(Store::node_type) + NodeBytes(it->first, it->second);
        Record(Change::Kind::EntriesRemoved).nodes.push_back(m_entries.extract(it));
    }
    else
    {
        m_entries.erase(it);
    }
    return true;
}

std::vector<NGListModel::Store::iterator> NGListModel::FindInOrder(const std::vector<std::wstring>& hashes,
                                                                   std::vector<Store::iterator>& inOrder)
{
    struct Sorted
    {
        uint64_t key;
        uint32_t at;
    };
    std::vector<Sorted> order(hashes.size());
    for ( uint32_t i = 0; i < order.size(); ++i )
        order[i] = {Utf16OrderKey(hashes[i]), i};
    std::sort(order.begin(), order.end(),
              [&hashes](const Sorted& a, const Sorted& b)
              {
                  if ( a.key != b.key )
                      return a.key < b.key;
                  const int c = CompareUtf16(hashes[a.at], hashes[b.at]);
                  return c < 0 || (c == 0 && a.at < b.at);
              });
    std::vector<Store::iterator> found(hashes.size(), m_entries.end());
    // A few hashes in a large store are better served by one descent each.
    const bool walk = hashes.size() * 16 >= m_entries.size();
    auto next = m_entries.begin();
    // The texts of the nodes the walk comes to next are asked for ahead.
    constexpr int kAhead = 4;
    auto ahead = m_entries.begin();
    for ( int i = 0; walk && i < kAhead && ahead != m_entries.end(); ++i )
        ++ahead;
    const std::wstring* previous = nullptr;
    for ( const auto& [key, at] : order )
    {
        const std::wstring& hash = hashes[at];
        if ( previous && *previous == hash )
            continue;
        previous = &hash;
        if ( walk )
        {
            while ( next != m_entries.end() && CompareUtf16(next->first, hash) < 0 )
            {
                ++next;
                if ( ahead != m_entries.end() )
                {
                    __builtin_prefetch(ahead->first.data());
                    ++ahead;
                }
            }
        }
        else
        {
            next = m_entries.lower_bound(hash);
        }
        if ( next != m_entries.end() && next->first == hash )
        {
            found[at] = next;
            inOrder.push_back(next);
        }
    }
    return found;
}

void NGListModel::FindRowsAnyCase(const std::vector<std::wstring>& hashes, const std::vector<Store::iterator>& found,
                                  std::vector<bool>& doomed, std::vector<size_t>& rows) const
{
    // The rows of each requested hash, found without case in one walk over the rows: the
    // key's slot in a small index of the request, then the rows of that key in order.
    RowIndex requested;
    requested.Reserve(hashes.size());
    std::vector<uint32_t> keyOf(hashes.size());
    size_t keys = 0;
    for ( size_t i = 0; i < hashes.size(); ++i )
    {
        long key = requested.Find(hashes[i]);
        if ( key < 0 )
        {
            key = static_cast<long>(keys++);
            requested.Add(hashes[i], key);
        }
        keyOf[i] = static_cast<uint32_t>(key);
    }
    // Rows per key laid out one key after another: first[k] .. first[k + 1].
    std::vector<uint32_t> rowKey(m_rows.size(), UINT32_MAX);
    std::vector<uint32_t> first(keys + 1, 0);
    for ( size_t row = 0; row < m_rows.size(); ++row )
    {
        const long key = requested.Find(m_rows[row].entry->first);
        if ( key < 0 )
            continue;
        rowKey[row] = static_cast<uint32_t>(key);
        ++first[key + 1];
    }
    for ( size_t k = 0; k < keys; ++k )
        first[k + 1] += first[k];
    std::vector<uint32_t> rowsOfKey(first.back());
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for ( size_t row = 0; row < m_rows.size(); ++row )
        if ( rowKey[row] != UINT32_MAX )
            rowsOfKey[next[rowKey[row]]++] = static_cast<uint32_t>(row);

    // Hash by hash as one by one would go; next[k] becomes the first row of key k not yet taken.
    std::copy(first.begin(), first.end() - 1, next.begin());
    for ( size_t i = 0; i < hashes.size(); ++i )
    {
        const uint32_t key = keyOf[i];
        if ( found[i] != m_entries.end() )
        {
            for ( uint32_t at = first[key]; at < first[key + 1]; ++at )
            {
                const uint32_t row = rowsOfKey[at];
                if ( m_rows[row].entry == &*found[i] && !doomed[row] )
                {
                    doomed[row] = true;
                    rows.push_back(row);
                }
            }
        }
        while ( next[key] < first[key + 1] && doomed[rowsOfKey[next[key]]] )
            ++next[key];
        if ( next[key] < first[key + 1] )
        {
            const uint32_t row = rowsOfKey[next[key]++];
            doomed[row] = true;
            rows.push_back(row);
        }
    }
}

size_t NGListModel::EraseHashes(const std::vector<std::wstring>& hashes)
{
    if ( hashes.empty() )
        return 0;
    // Each hash's entry, looked up in hash order: a walk along the store instead of a
    // descent from the root per hash. Only the first of equal hashes in the request
    // erases; the others find nothing, as they would once it was gone.
    // They are taken out in hash order too, which keeps the tree's nodes in the cache.
    std::vector<Store::iterator> erased;
    const std::vector<Store::iterator> found = FindInOrder(hashes, erased);

    // The rows to go are marked, not removed, and removed together afterwards.
    std::vector<bool> doomed(m_rows.size(), false);
    std::vector<size_t> rows;
    if ( m_index.GetKeyCount() == m_rows.size() )
    {
        // No two rows whose hashes differ only in letter case (the usual list): a hash has
        // at most one row, the index's, whether it is the erased entry's or not.
        // The slots are anywhere in a large index: each is asked for a few hashes ahead.
        constexpr size_t kAhead = 8;
        std::vector<uint64_t> keys(hashes.size());
        for ( size_t i = 0; i < hashes.size(); ++i )
            keys[i] = RowIndex::Hash(hashes[i]);
        for ( size_t i = 0; i < hashes.size(); ++i )
        {
            if ( i + kAhead < hashes.size() )
                m_index.Prefetch(keys[i + kAhead]);
            const long row = m_index.Find(hashes[i], keys[i]);
            if ( row >= 0 && !doomed[row] )
            {
                doomed[row] = true;
                rows.push_back(static_cast<size_t>(row));
            }
        }
    }
    else
    {
        FindRowsAnyCase(hashes, found, doomed, rows);
    }
    if ( rows.empty() && erased.empty() )
        return 0;

    // Rows first, then entries, as RemoveRows records them: undo brings the entries back
    // before the rows that point at them.
    RemoveRows(rows, false);
    ++m_version;
    if ( m_journal )
    {
        Change& change = Record(Change::Kind::EntriesRemoved);
        change.nodes.reserve(change.nodes.size() + erased.size());
        for ( const auto it : erased )
        {
            m_journal->bytes += sizeof(Store::node_type) + NodeBytes(it->first, it->second);
            change.nodes.push_back(m_entries.extract(it));
        }
    }
    else
    {
        for ( const auto it : erased )
            m_entries.erase(it);
    }
    return erased.size();
}

bool NGListModel::NormalizeAllComments(bool keepAsterisk)
{
    // Line breaks go first: a part that differs from another only by a trailing CR
    // (the last line of a file without a final line break) must merge with it.
    bool changed = false;
    if ( m_journal )
    {
        // Undo needs every comment that changes at all, a line break included; the
        // unchanged majority is told apart without a copy.
        for ( auto& entry : m_entries )
        {
            std::wstring& comment = entry.second;
            const bool breaks =
                std::any_of(comment.begin(), comment.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
            if ( !breaks && IsNormalComment(comment, keepAsterisk) )
                continue;
            std::wstring before;
            const bool keep = KeepsComment(&entry);
            if ( keep )
                before = comment;
            StripLineBreaks(comment);
            if ( NormalizeCommentText(comment, keepAsterisk) )
                changed = true;
            ++m_version;
            if ( keep )
                RecordComment(&entry, std::move(before));
        }
        return changed;
    }
    for ( auto& [hash, comment] : m_entries )
    {
        if ( StripLineBreaks(comment) )
            ++m_version;
        if ( NormalizeCommentText(comment, keepAsterisk) )
        {
            changed = true;
            ++m_version;
        }
    }
    return changed;
}

long NGListModel::FindRow(std::wstring_view text) const
{
    return m_index.Find(text);
}

void NGListModel::PushRow(Store::value_type& entry)
{
    m_rows.push_back(Row{&entry, 0, true});
    ++m_selectedCount;
    m_index.Add(entry.first, m_rows.size() - 1);
    ++m_version;
    RecordAppendedRows(m_rows.size() - 1, 1);
}

long NGListModel::AppendEntryRows(const std::vector<std::wstring>& hashes)
{
    if ( hashes.empty() )
        return -1;
    const long first = static_cast<long>(m_rows.size());
    for ( const auto& hash : hashes )
    {
        const auto it = m_entries.find(hash);
        if ( it != m_entries.end() )
            PushRow(*it);
    }
    return first;
}

long NGListModel::AppendRowsOf(const std::vector<Store::value_type*>& entries)
{
    if ( entries.empty() )
        return -1;
    const long first = static_cast<long>(m_rows.size());
    m_rows.reserve(m_rows.size() + entries.size());
    m_index.Reserve(m_rows.size() + entries.size());
    // The entries lie in hash order in memory and come here in file order, and their
    // slots in the index are anywhere: both are asked for a few entries ahead.
    constexpr size_t kAhead = 8;
    std::vector<uint64_t> hashes(entries.size());
    for ( size_t k = 0; k < entries.size(); ++k )
    {
        if ( k + 2 * kAhead < entries.size() )
            __builtin_prefetch(entries[k + 2 * kAhead]);
        if ( k + kAhead < entries.size() )
            __builtin_prefetch(entries[k + kAhead]->first.data());
        hashes[k] = RowIndex::Hash(entries[k]->first);
    }
    for ( size_t k = 0; k < entries.size(); ++k )
    {
        if ( k + kAhead < entries.size() )
            m_index.Prefetch(hashes[k + kAhead]);
        m_rows.push_back(Row{entries[k], 0, true});
        m_index.Add(entries[k]->first, m_rows.size() - 1, hashes[k]);
    }
    m_selectedCount += entries.size();
    ++m_version;
    RecordAppendedRows(static_cast<size_t>(first), entries.size());
    return first;
}

long NGListModel::RefreshEntryRows(const std::vector<std::wstring>& hashes)
{
    std::vector<Store::value_type*> entries;
    entries.reserve(hashes.size());
    for ( const auto& hash : hashes )
    {
        const auto it = m_entries.find(hash);
        if ( it != m_entries.end() )
            entries.push_back(&*it);
    }
    return RefreshRowsOf(entries);
}

long NGListModel::RefreshRowsOf(const std::vector<Store::value_type*>& entries)
{
    long lowest = -1;
    for ( Store::value_type* entry : entries )
    {
        long row = FindRow(entry->first);
        if ( row < 0 )
        {
            PushRow(*entry);
            row = static_cast<long>(m_rows.size()) - 1;
        }
        else
        {
            SetSelected(row, true);
        }
        if ( lowest < 0 || row < lowest )
            lowest = row;
    }
    return lowest;
}

void NGListModel::DeleteRows(std::vector<size_t> rows)
{
    RemoveRows(rows, false);
}

size_t NGListModel::EraseRows(std::vector<size_t> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while ( !rows.empty() && rows.back() >= m_rows.size() )
        rows.pop_back();
    RemoveRows(rows, true);
    return rows.size();
}

void NGListModel::RemoveRows(const std::vector<size_t>& rows, bool eraseEntries)
{
    if ( rows.empty() )
        return;
    std::vector<bool> doomed(m_rows.size(), false);
    for ( size_t r : rows )
        if ( r < m_rows.size() )
            doomed[r] = true;

    Change* removed = nullptr;
    Change* erased = nullptr;
    if ( m_journal )
    {
        // Rows go back before their entries are needed again: record rows first.
        m_journal->bytes += 2 * sizeof(Change);
        removed = &m_journal->changes.emplace_back(Change{Change::Kind::RowsRemoved, {}, {}, {}, {}, {}});
        if ( eraseEntries )
        {
            m_journal->changes.emplace_back(Change{Change::Kind::EntriesRemoved, {}, {}, {}, {}, {}});
            removed = &m_journal->changes[m_journal->changes.size() - 2];
            erased = &m_journal->changes.back();
        }
    }
    ++m_version;
    // With every row in the index (no two keys equal without case) the rows left keep their
    // slots and only get their new numbers; else the first of equal keys may be another row.
    const bool renumber = m_index.GetKeyCount() == m_rows.size();
    std::vector<uint32_t> newRow;
    if ( renumber )
        newRow.assign(m_rows.size(), RowIndex::kGone);
    else
        m_index.Clear(); // its keys are entries that may go now
    size_t out = 0;
    for ( size_t in = 0; in < m_rows.size(); ++in )
    {
        if ( doomed[in] )
        {
            if ( m_rows[in].selected )
                --m_selectedCount;
            if ( removed )
            {
                removed->removed.emplace_back(static_cast<uint32_t>(in), m_rows[in].entry);
                m_journal->bytes += sizeof(std::pair<uint32_t, Store::value_type*>);
            }
            if ( erased )
            {
                Store::node_type node = m_entries.extract(m_rows[in].entry->first);
                if ( !node.empty() )
                {
                    m_journal->bytes += sizeof(Store::node_type) + NodeBytes(node.key(), node.mapped());
                    erased->nodes.push_back(std::move(node));
                }
            }
            else if ( eraseEntries )
            {
                m_entries.erase(m_rows[in].entry->first);
            }
            continue;
        }
        if ( out != in )
            m_rows[out] = m_rows[in];
        if ( renumber )
            newRow[in] = static_cast<uint32_t>(out);
        ++out;
    }
    m_rows.resize(out);
    if ( renumber )
        m_index.Renumber(newRow);
    else
        RebuildIndex();
}

void NGListModel::Clear()
{
    ++m_version;
    if ( m_journal )
        m_journal->complete = false;
    m_entries.clear();
    m_rows.clear();
    m_index.Clear();
    m_selectedCount = 0;
}

void NGListModel::SetSelected(size_t row, bool on)
{
    Row& r = m_rows[row];
    if ( r.selected == on )
        return;
    ++m_selectionVersion;
    r.selected = on;
    if ( on )
        ++m_selectedCount;
    else
        --m_selectedCount;
}

void NGListModel::SelectAll()
{
    ++m_selectionVersion;
    for ( auto& r : m_rows )
        r.selected = true;
    m_selectedCount = m_rows.size();
}

void NGListModel::DeselectAll()
{
    ++m_selectionVersion;
    for ( auto& r : m_rows )
        r.selected = false;
    m_selectedCount = 0;
}

void NGListModel::InvertSelection()
{
    ++m_selectionVersion;
    for ( auto& r : m_rows )
        r.selected = !r.selected;
    m_selectedCount = m_rows.size() - m_selectedCount;
}

std::vector<size_t> NGListModel::GetSelectedRows() const
{
    std::vector<size_t> rows;
    rows.reserve(m_selectedCount);
    for ( size_t i = 0; i < m_rows.size(); ++i )
        if ( m_rows[i].selected )
            rows.push_back(i);
    return rows;
}

void NGListModel::ClearMarks()
{
    for ( auto& r : m_rows )
        r.mark = 0;
}

void NGListModel::SortByMarks(int direction)
{
    // Sorting (mark, old index) pairs is a stable sort that also tells the order, which
    // undo keeps, and whether anything moved at all.
    std::vector<std::pair<long, uint32_t>> keyed(m_rows.size());
    for ( size_t i = 0; i < m_rows.size(); ++i )
        keyed[i] = {direction >= 0 ? m_rows[i].mark : -m_rows[i].mark, static_cast<uint32_t>(i)};
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> order(keyed.size());
    bool moved = false;
    for ( size_t i = 0; i < keyed.size(); ++i )
    {
        order[i] = keyed[i].second;
        moved = moved || order[i] != i;
    }
    if ( moved )
        Reorder(order);
}

void NGListModel::SortByColumn(int column, int direction)
{
    // Each row gets an integer rank of its key, so the row sort compares integers only.
    if ( column == 0 )
    {
        // The store is ordered by hash: a key's rank is its position there.
        std::unordered_map<const Store::value_type*, long> rank;
        rank.reserve(m_entries.size());
        long next = 0;
        for ( auto& entry : m_entries )
            rank.emplace(&entry, next++);
        for ( auto& row : m_rows )
            row.mark = rank[row.entry];
    }
    else
    {
        std::vector<size_t> order(m_rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(),
                  [this](size_t a, size_t b)
                  { return CompareUtf16(m_rows[a].entry->second, m_rows[b].entry->second) < 0; });
        long rank = -1;
        const std::wstring* previous = nullptr;
        for ( size_t i : order )
        {
            const std::wstring& comment = m_rows[i].entry->second;
            if ( !previous || *previous != comment )
                ++rank;
            previous = &comment;
            m_rows[i].mark = rank;
        }
    }
    SortByMarks(direction);
}

std::vector<NGListModel::SaveLine> NGListModel::GetSaveLines() const
{
    std::vector<SaveLine> lines;
    lines.reserve(m_entries.size());
    std::unordered_set<const std::wstring*> shown;
    for ( const auto& row : m_rows )
        lines.push_back({&row.entry->first, &row.entry->second});
    if ( m_rows.size() < m_entries.size() )
    {
        shown.reserve(m_rows.size());
        for ( const auto& row : m_rows )
            shown.insert(&row.entry->first);
    }
    if ( m_rows.size() < m_entries.size() )
    {
        for ( const auto& entry : m_entries )
            if ( !shown.count(&entry.first) )
                lines.push_back({&entry.first, &entry.second});
    }
    return lines;
}

void NGListModel::RebuildIndex()
{
    m_index.Clear();
    m_index.Reserve(m_rows.size());
    for ( size_t i = 0; i < m_rows.size(); ++i )
        m_index.Add(m_rows[i].entry->first, i);
}

void LoadMerger::Add(std::wstring&& hash, std::wstring&& comment)
{
    // The strings themselves go back to the heap at once, and the next line reuses them
    // while they are still in the cache; the model builds its own at Finish.
    m_pending.push_back({m_texts.Keep(hash), m_texts.Keep(comment)});
}

long LoadMerger::Finish(bool& normalFormChanged)
{
    std::vector<NGListModel::MergeResult> results;
    m_model.MergeEntries(m_pending, results);
    m_pending = {};
    m_texts.Clear();

    std::vector<NGListModel::Store::value_type*> fresh;
    std::vector<NGListModel::Store::value_type*> existing;
    for ( const auto& [entry, how] : results )
    {
        if ( how == NGListModel::Merged::New )
            fresh.push_back(entry);
        else if ( how == NGListModel::Merged::Known )
            existing.push_back(entry);
        // A hash first met in this file keeps its single new row.
        if ( how != NGListModel::Merged::New )
            m_mergedIntoExisting = true;
    }
    results = {};

    normalFormChanged = m_model.NormalizeAllComments(true);
    const long lowest = m_model.RefreshRowsOf(existing);
    const long first = m_model.AppendRowsOf(fresh);
    return lowest >= 0 ? lowest : first;
}

int ColumnClick(int clicked, int& sortColumn, int& sortDirection)
{
    sortDirection = sortDirection == 0 ? 1 : -sortDirection;
    const int column = clicked == 0 ? 0 : 1;
    if ( sortColumn != column )
        sortDirection = 1;
    sortColumn = column;
    return sortDirection;
}
