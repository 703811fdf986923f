#pragma once

#include "list/NGListModel.h"

#include <string>
#include <utility>
#include <vector>

// A list as the operation tests set it up and read it back: entries in saving order, and the
// hashes of the selected rows.
namespace ModelRows
{

using Entry = std::pair<std::wstring, std::wstring>;

inline const std::wstring H1 = L"0123456789ABCDEFGHIJKLMNOP";
inline const std::wstring H2 = L"QRSTUV0123456789ABCDEFGHI7";
inline const std::wstring H3 = L"VVVVVVVVVVVVVVVVVVVVVVVVV1";
inline const std::wstring H4 = L"00000000000000000000000004";

/// The rows of entries in order, the first of them alone selected.
inline void Fill(NGListModel& model, const std::vector<Entry>& entries)
{
    for ( const auto& [hash, comment] : entries )
    {
        model.MergeEntry(hash, comment);
        model.AppendEntryRows({hash});
    }
    model.DeselectAll();
    if ( model.GetRowCount() > 0 )
        model.SetSelected(0, true);
}

/// What a save would write, in its order.
inline std::vector<Entry> Saved(const NGListModel& model)
{
    std::vector<Entry> entries;
    for ( const auto& line : model.GetSaveLines() )
        entries.emplace_back(model.GetHash(line), model.GetComment(line));
    return entries;
}

inline std::vector<std::wstring> Selected(const NGListModel& model)
{
    std::vector<std::wstring> hashes;
    for ( size_t row : model.GetSelectedRows() )
        hashes.push_back(model.GetRowHash(row));
    return hashes;
}

} // namespace ModelRows
