#include "list/OutsideMerge.h"

#include "hash/NGHash.h"
#include "list/HashKey.h"
#include "list/NormalForm.h"
#include "list/Utf16.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <string>

// --- FileEntries ---------------------------------------------------------------------

void FileEntries::AddLine(std::wstring_view hash, std::wstring_view comment, bool copy)
{
    const auto line = static_cast<uint32_t>(m_entries.size());
    // Each line's comment in normal form now, while its text is at hand: the union of normal
    // parts is the union of the parts, so lines joined later only need it once more.
    const bool breaks = std::any_of(comment.begin(), comment.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; });
    std::wstring_view kept;
    if ( breaks || !IsNormalComment(comment, true) )
    {
        m_scratch.assign(comment);
        StripLineBreaks(m_scratch);
        NormalizeCommentText(m_scratch, true);
        kept = m_texts.Keep(m_scratch);
    }
    else
    {
        kept = copy ? m_texts.Keep(comment) : comment;
    }
    Entry entry{{}, kept, line, false, {}};
    // A hash's text is made again from its number where it is needed (for entries added).
    entry.isHash = HashKey::Parse(hash, entry.key);
    if ( !entry.isHash )
        entry.odd = copy ? m_texts.Keep(hash) : hash;
    m_entries.push_back(entry);
}

namespace
{

bool SameHash(const FileEntries::Entry& a, const FileEntries::Entry& b)
{
    if ( a.isHash != b.isHash )
        return false;
    return a.isHash ? a.key == b.key : a.odd == b.odd;
}

} // namespace

void FileEntries::Finish()
{
    struct Sorted
    {
        HashKey key;
        bool isHash;
        uint32_t at;
    };
    std::vector<Sorted> order(m_entries.size());
    for ( uint32_t i = 0; i < order.size(); ++i )
        order[i] = {m_entries[i].key, m_entries[i].isHash, i};
    std::sort(order.begin(), order.end(),
              [this](const Sorted& a, const Sorted& b)
              {
                  if ( a.isHash && b.isHash )
                      return a.key < b.key || (a.key == b.key && a.at < b.at);
                  const int c = CompareUtf16(m_entries[a.at].HashText(), m_entries[b.at].HashText());
                  return c < 0 || (c == 0 && a.at < b.at);
              });

    // The same joining and normal form as a load, so that a file read here and the list
    // loaded from it hold the same comments (each line's own is normal already).
    std::vector<Entry> joined;
    joined.reserve(order.size());
    std::wstring text;
    for ( size_t k = 0; k < order.size(); )
    {
        const Entry& first = m_entries[order[k].at];
        size_t end = k + 1;
        // Hashes group by the numbers beside them, without a visit to their entries.
        while ( end < order.size() &&
                (order[k].isHash && order[end].isHash ? order[end].key == order[k].key
                                                      : SameHash(m_entries[order[end].at], first)) )
            ++end;
        Entry entry = first;
        if ( end > k + 1 )
        {
            text.assign(first.comment);
            for ( size_t i = k + 1; i < end; ++i )
            {
                text += L'|';
                text += m_entries[order[i].at].comment;
            }
            NormalizeCommentText(text, true);
            entry.comment = m_texts.Keep(text);
        }
        joined.push_back(entry);
        k = end;
    }
    m_entries = std::move(joined);
}

// --- ListSnapshot ----------------------------------------------------------------------

uint64_t ListSnapshot::Key(std::wstring_view hash)
{
    // A hash as the store keeps it; test lists and hand-made entries differ only in their
    // last characters: a hash of the whole text, not a prefix.
    HashKey key;
    if ( HashKey::Parse(hash, key) )
        return key.Mix();
    return std::hash<std::wstring_view>()(hash);
}

uint64_t ListSnapshot::Key(const NGListModel& model, NGListModel::EntryId entry)
{
    HashKey key;
    if ( model.GetHashKey(entry, key) )
        return key.Mix();
    return Key(model.GetHash(entry));
}

uint32_t ListSnapshot::Print(std::wstring_view comment)
{
    const uint64_t h = std::hash<std::wstring_view>()(comment);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

void ListSnapshot::Sort(Pairs& pairs)
{
    // Keys are hashes, spread evenly: placed by their top bits into buckets of a few each,
    // then each bucket sorted on its own, which is far quicker than a sort of the whole.
    const size_t count = pairs.size();
    const int bits = std::clamp(static_cast<int>(std::bit_width(count)) - 2, 1, 22);
    const int shift = 64 - bits;
    std::vector<uint32_t> start((size_t(1) << bits) + 1, 0);
    for ( const auto& [key, print] : pairs )
        ++start[(key >> shift) + 1];
    for ( size_t b = 1; b < start.size(); ++b )
        start[b] += start[b - 1];
    m_keys.assign(count, 0);
    m_prints.assign(count, 0);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for ( const auto& [key, print] : pairs )
    {
        const uint32_t at = next[key >> shift]++;
        m_keys[at] = key;
        m_prints[at] = print;
    }
    pairs = {};
    for ( size_t b = 0; b + 1 < start.size(); ++b )
    {
        for ( uint32_t i = start[b] + 1; i < start[b + 1]; ++i )
        {
            const uint64_t key = m_keys[i];
            const uint32_t print = m_prints[i];
            uint32_t j = i;
            for ( ; j > start[b] && m_keys[j - 1] > key; --j )
            {
                m_keys[j] = m_keys[j - 1];
                m_prints[j] = m_prints[j - 1];
            }
            m_keys[j] = key;
            m_prints[j] = print;
        }
    }
}

ListSnapshot ListSnapshot::Of(const FileEntries& entries)
{
    Pairs pairs;
    pairs.reserve(entries.Get().size());
    for ( const FileEntries::Entry& entry : entries.Get() )
        pairs.emplace_back(entry.isHash ? entry.key.Mix() : Key(entry.odd), Print(entry.comment));
    ListSnapshot snapshot;
    snapshot.Sort(pairs);
    return snapshot;
}

ListSnapshot ListSnapshot::Of(const NGListModel& model, const std::vector<NGListModel::EntryId>& lines)
{
    Pairs pairs;
    pairs.reserve(lines.size());
    // Comments are shared: each distinct text is printed once.
    const CommentPool& comments = model.GetComments();
    std::vector<uint32_t> prints(comments.GetIdLimit());
    std::vector<bool> printed(comments.GetIdLimit(), false);
    for ( NGListModel::EntryId entry : lines )
    {
        const NGListModel::CommentId comment = model.GetCommentId(entry);
        if ( !printed[comment] )
        {
            prints[comment] = Print(comments.Text(comment));
            printed[comment] = true;
        }
        pairs.emplace_back(Key(model, entry), prints[comment]);
    }
    ListSnapshot snapshot;
    snapshot.Sort(pairs);
    return snapshot;
}

std::optional<uint32_t> ListSnapshot::Find(std::wstring_view hash) const
{
    return FindKey(Key(hash));
}

std::optional<uint32_t> ListSnapshot::FindKey(uint64_t key) const
{
    const auto it = std::lower_bound(m_keys.begin(), m_keys.end(), key);
    if ( it == m_keys.end() || *it != key )
        return std::nullopt;
    return m_prints[static_cast<size_t>(it - m_keys.begin())];
}

// --- the merge ---------------------------------------------------------------------------

namespace
{

// Store order against a file entry's hash (its key when both are hashes).
int CompareEntry(const NGListModel& model, NGListModel::EntryId entry, const FileEntries::Entry& theirs)
{
    HashKey mine;
    if ( theirs.isHash && model.GetHashKey(entry, mine) )
        return mine < theirs.key ? -1 : theirs.key < mine ? 1 : 0;
    return CompareUtf16(model.GetHash(entry), theirs.HashText());
}

} // namespace

OutsideMerged MergeOutsideChange(NGListModel& model, const ListSnapshot& base, const FileEntries& theirs)
{
    using EntryId = NGListModel::EntryId;
    OutsideMerged merged;
    std::vector<std::pair<EntryId, std::wstring>> comments; // entry, comment to take
    std::vector<EntryId> removals;
    std::vector<const FileEntries::Entry*> additions;

    // An entry only the list has: the user added it, or the other program removed it.
    auto listOnly = [&](EntryId entry)
    {
        const std::optional<uint32_t> was = base.FindKey(ListSnapshot::Key(model, entry));
        if ( was && *was == ListSnapshot::Print(model.GetComment(entry)) )
            removals.push_back(entry);
        else
            merged.differs = true;
    };

    // Both are in hash order: one walk along the store.
    const std::vector<EntryId> store = model.GetEntriesInOrder();
    auto mine = store.begin();
    for ( const FileEntries::Entry& entry : theirs.Get() )
    {
        const HashKey* key = entry.isHash ? &entry.key : nullptr;
        int order = -1;
        while ( mine != store.end() && (order = CompareEntry(model, *mine, entry)) < 0 )
            listOnly(*mine++);
        const std::optional<uint32_t> was = key ? base.FindKey(key->Mix()) : base.Find(entry.odd);
        if ( mine == store.end() || order != 0 )
        {
            if ( was )
                merged.differs = true; // the user deleted it: it stays deleted
            else
                additions.push_back(&entry);
            continue;
        }
        const std::wstring& ours = model.GetComment(*mine);
        if ( ours != entry.comment )
        {
            if ( was && *was == ListSnapshot::Print(entry.comment) )
            {
                merged.differs = true; // only the user changed it
            }
            else if ( was && *was == ListSnapshot::Print(ours) )
            {
                comments.emplace_back(*mine, std::wstring(entry.comment));
            }
            else
            {
                std::wstring both = ours + L'|';
                both += entry.comment;
                NormalizeCommentText(both, true);
                merged.differs = merged.differs || both != entry.comment;
                if ( both != ours )
                    comments.emplace_back(*mine, std::move(both));
            }
        }
        ++mine;
    }
    while ( mine != store.end() )
        listOnly(*mine++);

    for ( auto& [entry, comment] : comments )
        model.SetEntryComment(entry, std::move(comment));
    merged.changed = comments.size();

    if ( !removals.empty() )
    {
        std::vector<size_t> rows;
        for ( EntryId entry : removals )
        {
            const long row = model.FindRowOf(entry);
            if ( row >= 0 )
                rows.push_back(static_cast<size_t>(row));
            else
                model.EraseEntry(model.GetHash(entry));
        }
        model.EraseRows(std::move(rows));
        merged.removed = removals.size();
    }

    std::vector<EntryId> touched;
    touched.reserve(comments.size());
    for ( const auto& [entry, comment] : comments )
        touched.push_back(entry);
    const long lowest = model.RefreshRowsOf(touched);

    long first = -1;
    if ( !additions.empty() )
    {
        std::sort(additions.begin(), additions.end(), [](auto a, auto b) { return a->line < b->line; });
        std::vector<std::wstring> hashes;
        hashes.reserve(additions.size());
        std::vector<NGListModel::EntryText> batch;
        batch.reserve(additions.size());
        for ( const FileEntries::Entry* entry : additions )
        {
            hashes.push_back(entry->HashText());
            batch.push_back({hashes.back(), entry->comment});
        }
        std::vector<NGListModel::MergeResult> results;
        model.MergeEntries(batch, results);
        std::vector<EntryId> fresh;
        fresh.reserve(results.size());
        for ( const NGListModel::MergeResult& result : results )
            fresh.push_back(result.entry);
        first = model.AppendRowsOf(fresh);
        merged.added = fresh.size();
    }
    merged.row = lowest >= 0 ? lowest : first;
    return merged;
}
