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

std::wstring* NGListModel::FindComment(const std::wstring& hash)
{
    const auto it = m_entries.find(hash);
    return it == m_entries.end() ? nullptr : &it->second;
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
    if ( !inserted )
    {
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
    std::sort(order.begin(), order.end(), [&batch](const Sorted& a, const Sorted& b)
    {
        if ( a.key != b.key )
            return a.key < b.key;
        const int c = CompareUtf16(batch[a.at].hash, batch[b.at].hash);
        return c < 0 || (c == 0 && a.at < b.at);
    });

    results.assign(batch.size(), MergeResult{nullptr, Merged::New});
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
            next->second += L'|';
            next->second += comment;
            previous = {&*next, Merged::Known};
            // Later hashes are greater: the walk goes on after this one.
            ++next;
        }
        else
        {
            const auto inserted = m_entries.emplace_hint(next, std::piecewise_construct,
                                                         std::forward_as_tuple(hash),
                                                         std::forward_as_tuple(comment));
            previous = {&*inserted, Merged::New};
        }
        previousKey = key;
        results[at] = previous;
    }
}

bool NGListModel::AddEntryIfAbsent(const std::wstring& hash, const std::wstring& comment)
{
    return m_entries.try_emplace(hash, comment).second;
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
    m_entries.erase(it);
    return true;
}

bool NGListModel::NormalizeAllComments(bool keepAsterisk)
{
    // Line breaks go first: a part that differs from another only by a trailing CR
    // (the last line of a file without a final line break) must merge with it.
    bool changed = false;
    for ( auto& [hash, comment] : m_entries )
    {
        StripLineBreaks(comment);
        if ( NormalizeCommentText(comment, keepAsterisk) )
            changed = true;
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

    m_index.Clear(); // its keys are entries that may go now
    size_t out = 0;
    for ( size_t in = 0; in < m_rows.size(); ++in )
    {
        if ( doomed[in] )
        {
            if ( m_rows[in].selected )
                --m_selectedCount;
            if ( eraseEntries )
                m_entries.erase(m_rows[in].entry->first);
            continue;
        }
        if ( out != in )
            m_rows[out] = m_rows[in];
        ++out;
    }
    m_rows.resize(out);
    RebuildIndex();
}

void NGListModel::Clear()
{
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
    r.selected = on;
    if ( on )
        ++m_selectedCount;
    else
        --m_selectedCount;
}

void NGListModel::SelectAll()
{
    for ( auto& r : m_rows )
        r.selected = true;
    m_selectedCount = m_rows.size();
}

void NGListModel::DeselectAll()
{
    for ( auto& r : m_rows )
        r.selected = false;
    m_selectedCount = 0;
}

void NGListModel::InvertSelection()
{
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
    if ( direction >= 0 )
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row& a, const Row& b) { return a.mark < b.mark; });
    else
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row& a, const Row& b) { return a.mark > b.mark; });
    RebuildIndex();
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
        std::sort(order.begin(), order.end(), [this](size_t a, size_t b)
        {
            return CompareUtf16(m_rows[a].entry->second, m_rows[b].entry->second) < 0;
        });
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
    m_pending.push_back({Keep(hash), Keep(comment)});
}

std::wstring_view LoadMerger::Keep(std::wstring_view text)
{
    constexpr size_t kBlockSize = size_t(1) << 18;
    if ( m_blocks.empty() || m_blockSize - m_blockUsed < text.size() )
    {
        m_blockSize = std::max(kBlockSize, text.size());
        m_blocks.emplace_back(new wchar_t[m_blockSize]);
        m_blockUsed = 0;
    }
    wchar_t* kept = m_blocks.back().get() + m_blockUsed;
    std::copy(text.begin(), text.end(), kept);
    m_blockUsed += text.size();
    return {kept, text.size()};
}

long LoadMerger::Finish(bool& normalFormChanged)
{
    std::vector<NGListModel::MergeResult> results;
    m_model.MergeEntries(m_pending, results);
    m_pending = {};
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_blockUsed = m_blockSize = 0;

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
