#include "list/ListFileOps.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "hash/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

namespace ListFileOps
{

namespace
{

// A list file read and kept small, not yet merged into the model it was read for.
class ReadFile
{
public:
    ReadFile(NGListModel& model, const std::string& path, const ListFile::Progress& progress);
    Loaded Merge(ListSnapshot* read);

private:
    LoadMerger m_merger;
    ListFile::ReadCounts m_counts;
    bool m_opened = false;
    int m_error = 0;
};

ReadFile::ReadFile(NGListModel& model, const std::string& path, const ListFile::Progress& progress) : m_merger(model)
{
    // Lines are some forty bytes; room for them all up front spares the copies of growing.
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if ( !error )
        m_merger.Reserve(static_cast<size_t>(size / 32));
    m_opened = ListFile::ReadBytes(
        path, [this](std::string_view hash, std::string_view comment) { m_merger.AddBytes(hash, comment); }, progress,
        &m_counts);
    if ( !m_opened )
        m_error = errno;
}

Loaded ReadFile::Merge(ListSnapshot* read)
{
    Loaded loaded;
    if ( !m_opened )
    {
        loaded.error = m_error;
        return loaded;
    }
    loaded.entryLines = m_counts.entryLines;
    // The model sees the entries only now, once the whole file is known to be a list.
    if ( m_counts.entryLines == 0 && m_counts.otherLines > 0 )
    {
        loaded.notAList = true;
        return loaded;
    }
    NGListModel& model = m_merger.GetModel();
    // Into an empty list the store becomes what the file holds, joined and in normal form as
    // the file is read for merges; into a list, the file's own entries are gathered apart.
    const bool intoEmpty = model.GetEntryCount() == 0;
    if ( read && !intoEmpty )
    {
        FileEntries entries;
        m_merger.ForEachPending([&entries](std::wstring_view hash, std::wstring_view comment)
                                { entries.AddLine(hash, comment); });
        entries.Finish();
        *read = ListSnapshot::Of(entries);
    }

    bool normalFormChanged = false;
    loaded.opened = true;
    loaded.row = m_merger.Finish(normalFormChanged);
    loaded.rewritten = m_merger.MergedIntoExisting() || normalFormChanged;
    if ( read && intoEmpty )
        *read = ListSnapshot::Of(model, model.GetLiveEntries());
    return loaded;
}

} // namespace

Loaded Load(NGListModel& model, const std::string& path, const ListFile::Progress& progress, ListSnapshot* read)
{
    return ReadFile(model, path, progress).Merge(read);
}

bool ReadEntries(const std::string& path, FileEntries& entries, const ListFile::Progress& progress)
{
    ListFile::ReadCounts counts;
    // An entry line takes 29 bytes or more (the last may lack its line end): room for about
    // every line the file can hold.
    std::error_code unknown;
    const uintmax_t size = std::filesystem::file_size(path, unknown);
    if ( !unknown )
        entries.Reserve(static_cast<size_t>(std::min<uintmax_t>(size / 29, 1u << 24)));
    // Decoded into the same two buffers line after line: the entries keep their own copies.
    std::wstring hash, comment;
    const bool opened = ListFile::ReadBytes(
        path,
        [&](std::string_view hashBytes, std::string_view commentBytes)
        {
            hash.assign(hashBytes.begin(), hashBytes.end()); // ASCII
            CodePage::DecodeCp932(commentBytes, comment);
            entries.AddLine(hash, comment);
        },
        progress, &counts);
    entries.Finish();
    // Text that is no list would read as a list emptied by its writer, and a merge would
    // then drop every entry the user left alone.
    return opened && !(counts.entryLines == 0 && counts.otherLines > 0);
}

namespace
{

bool EncodeLines(const NGListModel& model, const std::vector<NGListModel::EntryId>& lines, const SafeFile::Sink& write,
                 const ListFile::Progress& progress, uint64_t* bytes)
{
    // Comments are shared: each distinct text is encoded once, and the file is made of
    // copies, written a piece at a time. What was written is counted on the way.
    const CommentPool& comments = model.GetComments();
    std::vector<std::string> encoded(comments.GetIdLimit());
    std::vector<bool> done(comments.GetIdLimit(), false);
    const size_t rows = model.GetRowCount();
    constexpr size_t kPiece = size_t(1) << 20;
    std::string data;
    data.reserve(kPiece + 4096);
    ListFile::ProgressThinner thinner(progress);
    uint64_t total = 0;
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
        if ( data.size() >= kPiece )
        {
            total += data.size();
            if ( !write(data) )
                return false;
            data.clear();
        }
    }
    total += data.size();
    if ( bytes )
        *bytes = total;
    return write(data);
}

} // namespace

bool Encode(const NGListModel& model, const SafeFile::Sink& write, const ListFile::Progress& progress, uint64_t* bytes)
{
    return EncodeLines(model, model.GetSaveLines(), write, progress, bytes);
}

bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress, Written* written)
{
    const std::vector<NGListModel::EntryId> lines = model.GetSaveLines();
    uint64_t bytes = 0;
    const bool saved = SafeFile::WriteAtomically(path, [&](const SafeFile::Sink& write)
                                                 { return EncodeLines(model, lines, write, progress, &bytes); });
    if ( saved && written )
    {
        written->entries = ListSnapshot::Of(model, lines);
        written->bytes = bytes;
    }
    return saved;
}

} // namespace ListFileOps
