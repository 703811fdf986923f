/*
 * Keeps the NG store (hash to comment) apart from the rows the view shows. Each row holds a hash,
 * a mark and a selected flag, and m_selectedCount always tracks the number of selected rows.
 * m_index maps each hash to its row and is rebuilt whenever rows move or go. A row may name a hash
 * the store no longer has: lookups skip it. LoadMerger collects the merges of one load, and its
 * Finish then normalises the comments and adds the rows.
 */
#include "list/NGListModel.h"

#include "list/NormalForm.h"

#include <algorithm>
#include <numeric>

namespace
{

// Only a to z are folded; every other character, full-width letters included, stays as it is.
inline wchar_t FoldAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c;
}

} // namespace

// Folds with FoldAscii, like FoldEqual, so "ab" and "AB" hash alike.
size_t NGListModel::FoldHash::operator()(std::wstring_view s) const
{
    // FNV-1a over the folded characters.
    size_t h = 1469598103934665603ull;
    for ( wchar_t c : s )
    {
        h ^= static_cast<size_t>(FoldAscii(c));
        h *= 1099511628211ull;
    }
    return h;
}

// Compares lengths first, then each character pair folded.
bool NGListModel::FoldEqual::operator()(std::wstring_view a, std::wstring_view b) const
{
    if ( a.size() != b.size() )
        return false;
    for ( size_t i = 0; i < a.size(); ++i )
        if ( FoldAscii(a[i]) != FoldAscii(b[i]) )
            return false;
    return true;
}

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

// A new hash stores the comment and returns true. A known one gets "|" and the comment appended,
// even an identical one: "a" then "a" gives "a|a".
bool NGListModel::MergeEntry(const std::wstring& hash, const std::wstring& comment)
{
    const auto [it, inserted] = m_entries.try_emplace(hash, comment);
    if ( inserted )
        return true;
    it->second += L'|';
    it->second += comment;
    return false;
}

// Unlike MergeEntry, an existing comment is left untouched.
bool NGListModel::AddEntryIfAbsent(const std::wstring& hash, const std::wstring& comment)
{
    return m_entries.try_emplace(hash, comment).second;
}

bool NGListModel::EraseEntry(const std::wstring& hash)
{
    return m_entries.erase(hash) > 0;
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

// -1 when the hash has no row; each lookup builds a temporary string.
long NGListModel::FindRow(std::wstring_view text) const
{
    const auto it = m_index.find(std::wstring(text));
    return it == m_index.end() ? -1 : static_cast<long>(it->second);
}

// New rows start selected. When the hash already has a row, the index keeps that earlier row.
void NGListModel::PushRow(const std::wstring& hash)
{
    m_rows.push_back(Row{hash, 0, true});
    ++m_selectedCount;
    m_index.try_emplace(hash, m_rows.size() - 1);
}

// Returns where appending began, even when every hash lacked an entry and nothing was added. With
// 5 rows and only unknown hashes, the result is 5 and the row count stays 5. Only empty input
// gives -1.
long NGListModel::AppendEntryRows(const std::vector<std::wstring>& hashes)
{
    if ( hashes.empty() )
        return -1;
    const long first = static_cast<long>(m_rows.size());
    for ( const auto& hash : hashes )
    {
        if ( m_entries.count(hash) )
            PushRow(hash);
    }
    return first;
}

// Known rows are selected and missing ones appended. Returns the lowest row touched, or -1 when no
// hash is in the store.
long NGListModel::RefreshEntryRows(const std::vector<std::wstring>& hashes)
{
    long lowest = -1;
    for ( const auto& hash : hashes )
    {
        if ( !m_entries.count(hash) )
            continue;
        long row = FindRow(hash);
        if ( row < 0 )
        {
            PushRow(hash);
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

// Out-of-range rows are ignored, and the rows left keep their order. Deleting {1,3} from rows 0 to
// 4 leaves the old rows 0, 2 and 4 as 0, 1 and 2, so the index must be rebuilt.
void NGListModel::DeleteRows(std::vector<size_t> rows)
{
    if ( rows.empty() )
        return;
    std::vector<bool> doomed(m_rows.size(), false);
    for ( size_t r : rows )
        if ( r < m_rows.size() )
            doomed[r] = true;

    size_t out = 0;
    for ( size_t in = 0; in < m_rows.size(); ++in )
    {
        if ( doomed[in] )
        {
            if ( m_rows[in].selected )
                --m_selectedCount;
            continue;
        }
        if ( out != in )
            m_rows[out] = std::move(m_rows[in]);
        ++out;
    }
    m_rows.resize(out);
    RebuildIndex();
}

// Only rows are removed; the entries stay in the store.
size_t NGListModel::DeleteRowsOf(const std::vector<std::wstring>& hashes)
{
    std::vector<size_t> rows;
    rows.reserve(hashes.size());
    for ( const auto& hash : hashes )
    {
        const long row = FindRow(hash);
        if ( row >= 0 )
            rows.push_back(static_cast<size_t>(row));
    }
    // Duplicate rows are dropped, so the count returned is of distinct rows deleted.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    DeleteRows(rows);
    return rows.size();
}

void NGListModel::Clear()
{
    m_entries.clear();
    m_rows.clear();
    m_index.clear();
    m_selectedCount = 0;
}

// Not bounds-checked. The counter changes only when the flag actually changes.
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
    // n rows with k selected leave n − k selected.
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
    // The sort is stable, so rows with equal marks keep their order. A direction of 0 sorts
    // ascending.
    if ( direction >= 0 )
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row& a, const Row& b) { return a.mark < b.mark; });
    else
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [](const Row& a, const Row& b) { return a.mark > b.mark; });
    RebuildIndex();
}

// Turns each row's key into its rank among the sorted keys and stores it in the row's mark;
// SortByMarks then orders the rows. A row whose key has no rank keeps its previous mark.
void NGListModel::SortByColumn(int column, int direction)
{
    static const std::wstring noComment;

    // Ranks of the distinct keys, so the row sort itself compares integers only.
    std::vector<const std::wstring*> keys;
    keys.reserve(m_entries.size());
    for ( const auto& [hash, comment] : m_entries )
        keys.push_back(column == 0 ? &hash : &comment);
    if ( column != 0 )
    {
        // Comments are sorted and de-duplicated, so equal comments share one rank: "b", "a", "b"
        // give the keys "a" and "b", ranked 0 and 1.
        std::sort(keys.begin(), keys.end(),
                  [](const std::wstring* a, const std::wstring* b) { return CompareUtf16(*a, *b) < 0; });
        keys.erase(std::unique(keys.begin(), keys.end(),
                               [](const std::wstring* a, const std::wstring* b) { return *a == *b; }),
                   keys.end());
    }
    // Hash keys come out of the store already sorted and distinct.

    const auto rankOf = [&keys](const std::wstring& key) -> long
    {
        // The binary search needs keys in CompareUtf16 order. For hashes, this rests on the
        // store's own iteration order.
        const auto it = std::lower_bound(keys.begin(), keys.end(), &key,
            [](const std::wstring* a, const std::wstring* b) { return CompareUtf16(*a, *b) < 0; });
        if ( it == keys.end() || **it != key )
            return -1;
        return static_cast<long>(it - keys.begin());
    };

    for ( auto& row : m_rows )
    {
        const std::wstring* key = &row.hash;
        if ( column != 0 )
        {
            key = FindComment(row.hash);
            if ( !key )
                key = &noComment;
        }
        const long rank = rankOf(*key);
        if ( rank >= 0 )
            row.mark = rank;
    }
    SortByMarks(direction);
}

// The lines point into the store and stay valid only while it is unchanged. Shown rows come first,
// in row order, then entries without a row, in store order.
std::vector<NGListModel::SaveLine> NGListModel::GetSaveLines() const
{
    std::vector<SaveLine> lines;
    lines.reserve(m_entries.size());
    std::unordered_set<const std::wstring*> shown;
    shown.reserve(m_rows.size());
    for ( const auto& row : m_rows )
    {
        const auto it = m_entries.find(row.hash);
        if ( it == m_entries.end() )
            continue;
        lines.push_back({&it->first, &it->second});
        shown.insert(&it->first);
    }
    // The second pass runs only when some entry had no row.
    if ( shown.size() < m_entries.size() )
    {
        for ( const auto& entry : m_entries )
            if ( !shown.count(&entry.first) )
                lines.push_back({&entry.first, &entry.second});
    }
    return lines;
}

void NGListModel::RebuildIndex()
{
    m_index.clear();
    m_index.reserve(m_rows.size());
    // For duplicate hashes, the first row wins.
    for ( size_t i = 0; i < m_rows.size(); ++i )
        m_index.try_emplace(m_rows[i].hash, i);
}

// A new hash joins the fresh list. A known one marks the load as merging, and joins the existing
// list unless it was new in this same load: X new, then X again, leaves X only in the fresh list.
void LoadMerger::Add(std::wstring&& hash, std::wstring&& comment)
{
    if ( m_model.MergeEntry(hash, comment) )
    {
        m_freshSet.insert(hash);
        m_fresh.push_back(std::move(hash));
        return;
    }
    m_mergedIntoExisting = true;
    // A hash first met in this file keeps its single new row.
    if ( !m_freshSet.count(hash) )
        m_existing.push_back(std::move(hash));
}

// Comments are normalised before any rows change. Existing rows are then selected, and fresh rows
// appended. The result is the lowest existing row when there is one, else the first appended
// position.
long LoadMerger::Finish(bool& normalFormChanged)
{
    normalFormChanged = m_model.NormalizeAllComments(true);
    const long lowest = m_model.RefreshEntryRows(m_existing);
    const long first = m_model.AppendEntryRows(m_fresh);
    return lowest >= 0 ? lowest : first;
}

// Every column but 0 counts as 1. Clicking the sorted column flips its direction, and a different
// column starts at 1. For example, column 1 at 1 clicked again gives -1, and then clicking column
// 0 gives 1.
int ColumnClick(int clicked, int& sortColumn, int& sortDirection)
{
    sortDirection = sortDirection == 0 ? 1 : -sortDirection;
    const int column = clicked == 0 ? 0 : 1;
    if ( sortColumn != column )
        sortDirection = 1;
    sortColumn = column;
    return sortDirection;
}
