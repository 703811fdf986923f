#include "list/ListFileOps.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "hash/SafeFile.h"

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

bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress, Written* written)
{
    const std::vector<NGListModel::EntryId> lines = model.GetSaveLines();
    // Comments are shared: each distinct text is encoded once, and the file is made of
    // copies. What was written is counted on the way.
    const CommentPool& comments = model.GetComments();
    std::vector<std::string> encoded(comments.GetIdLimit());
    std::vector<bool> done(comments.GetIdLimit(), false);
    std::string data;
    data.reserve(lines.size() * (NGHash::kLength + 24));
    const size_t rows = model.GetRowCount();
    ListFile::ProgressThinner thinner(progress);
    for ( size_t i = 0; i < lines.size(); ++i )
    {
        const NGListModel::EntryId entry = lines[i];
        const size_t at = data.size();
        data.resize(at + NGHash::kLength);
        if ( !model.WriteHash(entry, data.data() + at) )
        {
            data.resize(at);
            CodePage::AppendCp932(data, model.GetHash(entry));
        }
        data += '=';
        const NGListModel::CommentId comment = model.GetCommentId(entry);
        if ( !done[comment] )
        {
            CodePage::AppendCp932(encoded[comment], comments.Text(comment));
            done[comment] = true;
        }
        data += encoded[comment];
        data += "\r\n";
        if ( i < rows )
            thinner.Report(static_cast<int64_t>((i + 1) * 100 / rows));
    }
    if ( written )
    {
        written->entries = ListSnapshot::Of(model, lines);
        written->bytes = data.size();
    }
    return SafeFile::WriteAtomically(path, data);
}

} // namespace ListFileOps
