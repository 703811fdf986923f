#include "list/ListFileOps.h"

#include <utility>
#include <vector>

namespace ListFileOps
{

Loaded Load(NGListModel& model, const std::string& path, const ListFile::Progress& progress)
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

    bool normalFormChanged = false;
    loaded.opened = true;
    loaded.row = merger.Finish(normalFormChanged);
    loaded.rewritten = merger.MergedIntoExisting() || normalFormChanged;
    return loaded;
}

bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress)
{
    const auto saveLines = model.GetSaveLines();
    std::vector<ListFile::Line> lines;
    lines.reserve(saveLines.size());
    for ( const auto& line : saveLines )
        lines.push_back({line.hash, line.comment});
    return ListFile::Write(path, lines, model.GetRowCount(), progress);
}

} // namespace ListFileOps
