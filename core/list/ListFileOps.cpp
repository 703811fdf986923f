#include "list/ListFileOps.h"

#include "hash/CodePage.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ListFileOps
{

Loaded Load(NGListModel& model, const std::string& path, const ListFile::Progress& progress, ListSnapshot* read)
{
    Loaded loaded;
    // The model sees the entries only at Finish, once the whole file is known to be a list.
    LoadMerger merger(model);
    ListFile::ReadCounts counts;
    const bool opened = ListFile::Read(
        path,
        [&](std::wstring&& hash, std::wstring&& comment)
        {
            ++loaded.entryLines;
            merger.Add(std::move(hash), std::move(comment));
        },
        progress, &counts);
    if ( !opened )
        return {};
    if ( counts.entryLines == 0 && counts.otherLines > 0 )
    {
        loaded.notAList = true;
        return loaded;
    }
    if ( read )
    {
        FileEntries entries;
        for ( const NGListModel::EntryText& line : merger.GetPending() )
            entries.AddLine(line.hash, line.comment, false);
        entries.Finish();
        *read = ListSnapshot::Of(entries);
    }

    bool normalFormChanged = false;
    loaded.opened = true;
    loaded.row = merger.Finish(normalFormChanged);
    loaded.rewritten = merger.MergedIntoExisting() || normalFormChanged;
    return loaded;
}

bool ReadEntries(const std::string& path, FileEntries& entries, const ListFile::Progress& progress)
{
    ListFile::ReadCounts counts;
    const bool opened = ListFile::Read(
        path, [&](std::wstring&& hash, std::wstring&& comment) { entries.AddLine(hash, comment); }, progress, &counts);
    entries.Finish();
    // Text that is no list would read as a list emptied by its writer, and a merge would
    // then drop every entry the user left alone.
    return opened && !(counts.entryLines == 0 && counts.otherLines > 0);
}

namespace
{

// The bytes the writer makes of text.
uint64_t EncodedSize(const std::wstring& text, std::string& scratch)
{
    if ( std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; }) )
        return text.size();
    scratch.clear();
    CodePage::AppendCp932(scratch, text);
    return scratch.size();
}

} // namespace

bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress, Written* written)
{
    const auto saveLines = model.GetSaveLines();
    std::vector<ListFile::Line> lines;
    lines.reserve(saveLines.size());
    for ( const auto& line : saveLines )
        lines.push_back({line.hash, line.comment});
    if ( written )
    {
        written->entries = ListSnapshot::Of(saveLines);
        std::string scratch;
        written->bytes = 0;
        for ( const auto& line : saveLines )
            written->bytes += EncodedSize(*line.hash, scratch) + 1 + EncodedSize(*line.comment, scratch) + 2;
    }
    return ListFile::Write(path, lines, model.GetRowCount(), progress);
}

} // namespace ListFileOps
