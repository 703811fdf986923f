#include "list/EditOps.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "list/NormalForm.h"
#include "list/SearchFold.h"

#include <string_view>
#include <utility>

namespace
{

// A part of a hash shorter than this would bring up rows by chance.
constexpr size_t kMinHashPart = 4;

// "/a/b/photo.jpeg" -> "photo.jpeg"
std::wstring FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return CodePage::DecodeUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

} // namespace

namespace EditOps
{

bool NormalizeSelectedComments(NGListModel& model, bool keepAsterisk)
{
    bool changed = false;
    for ( size_t row : model.GetSelectedRows() )
    {
        std::wstring comment = model.GetRowComment(row);
        if ( NormalizeCommentText(comment, keepAsterisk) )
            changed = model.SetRowComment(row, std::move(comment)) || changed;
    }
    return changed;
}

bool AddAsteriskToSelected(NGListModel& model)
{
    bool changed = false;
    for ( size_t row : model.GetSelectedRows() )
    {
        // The "*" part sets the mark and then vanishes, so a marked comment keeps one.
        std::wstring marked = model.GetRowComment(row) + L"|*";
        NormalizeCommentText(marked, true);
        if ( model.SetRowComment(row, std::move(marked)) )
            changed = true;
    }
    return changed;
}

std::wstring ProposedComment(const NGListModel& model)
{
    std::wstring combined;
    for ( size_t row : model.GetSelectedRows() )
    {
        combined += L'|';
        combined += model.GetRowComment(row);
    }
    NormalizeCommentText(combined, true);
    return combined;
}

bool SetSelectedComments(NGListModel& model, const std::wstring& answer)
{
    if ( answer.empty() )
        return false;
    bool changed = false;
    for ( size_t row : model.GetSelectedRows() )
        changed = model.SetRowComment(row, answer) || changed;
    return changed;
}

size_t DeleteSelectedEntries(NGListModel& model)
{
    return model.EraseRows(model.GetSelectedRows());
}

std::wstring SelectedEntriesText(const NGListModel& model)
{
    std::wstring text;
    for ( size_t row : model.GetSelectedRows() )
    {
        text += model.GetRowHash(row);
        text += L'=';
        text += model.GetRowComment(row);
        text += L"\r\n";
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> FindEntryLines(const std::string& cp932Text)
{
    // Same matches as searching "([0-9A-V]{26})=([^\r\n]*)" again after each match, in one
    // pass: the leftmost match is the first "=" with 26 hash characters before it, so in a
    // longer run the last 26 form the hash; the comment runs to the line's end.
    std::vector<std::pair<std::string, std::string>> found;
    const std::string_view text(cp932Text);
    size_t run = 0;
    for ( size_t i = 0; i < text.size(); ++i )
    {
        const char c = text[i];
        if ( NGHash::IsChar(c) )
        {
            ++run;
            continue;
        }
        if ( c == '=' && run >= NGHash::kLength )
        {
            size_t end = text.find_first_of("\r\n", i + 1);
            if ( end == std::string_view::npos )
                end = text.size();
            found.emplace_back(std::string(text.substr(i - NGHash::kLength, NGHash::kLength)),
                               std::string(text.substr(i + 1, end - i - 1)));
            // The line break itself is no hash character, so the next search may start there.
            i = end;
        }
        run = 0;
    }
    return found;
}

bool PasteEntries(NGListModel& model, const std::wstring& text, PasteResult& result)
{
    result = PasteResult();
    if ( text.empty() )
        return false;

    model.DeselectAll();
    const auto lines = FindEntryLines(CodePage::EncodeCp932(text));
    if ( lines.empty() )
        return false;

    // Entries are kept as they are found, so the rows are refreshed without a second lookup.
    std::vector<NGListModel::EntryId> entries;
    entries.reserve(lines.size());
    result.touched.reserve(lines.size());
    for ( const auto& [hash, comment] : lines )
    {
        bool inserted = false;
        const std::wstring wide = CodePage::DecodeCp932(hash);
        entries.push_back(model.MergeEntryAt(wide, CodePage::DecodeCp932(comment), inserted));
        result.touched.push_back(wide);
    }
    result.normalFormChanged = model.NormalizeAllComments(true);
    result.lowestRow = model.RefreshRowsOf(entries);
    return true;
}

size_t SearchComments(NGListModel& model, const std::wstring& keyword)
{
    SearchFold fold;
    std::u16string key;
    fold.Fold(keyword, key);
    // A keyword of nothing but characters the folding drops (zero-width space) would
    // match every comment.
    if ( key.empty() )
        return 0;

    size_t matches = 0;
    std::u16string folded; // reused: one allocation for the whole pass
    // Every mark 0 first; cleared at once, they take no room until a match.
    model.ClearMarks();
    for ( size_t row = 0; row < model.GetRowCount(); ++row )
    {
        fold.Fold(model.GetRowComment(row), folded);
        if ( folded.find(key) != std::u16string::npos )
        {
            model.SetMark(row, -1);
            model.SetSelected(row, true);
            ++matches;
        }
    }
    if ( matches > 0 )
        GatherMarked(model);
    return matches;
}

size_t SearchHash(NGListModel& model, const std::wstring& text)
{
    model.ClearMarks();
    // Typed with the input method in full-width mode, the text is still the hash.
    const std::u16string folded = FoldForSearch(text);
    std::wstring part(folded.begin(), folded.end());
    for ( wchar_t& c : part )
        if ( c >= L'a' && c <= L'z' )
            c -= L'a' - L'A';

    size_t matches = 0;
    const long whole = model.FindRow(part);
    if ( whole >= 0 )
    {
        model.SetMark(whole, -1);
        model.SetSelected(whole, true);
        matches = 1;
    }
    else if ( part.size() >= kMinHashPart )
    {
        std::wstring hash;
        for ( size_t row = 0; row < model.GetRowCount(); ++row )
        {
            hash = model.GetRowHash(row);
            for ( wchar_t& c : hash )
                if ( c >= L'a' && c <= L'z' )
                    c -= L'a' - L'A';
            if ( hash.find(part) != std::wstring::npos )
            {
                model.SetMark(row, -1);
                model.SetSelected(row, true);
                ++matches;
            }
        }
    }
    if ( matches > 0 )
        GatherMarked(model);
    return matches;
}

bool MarkImageFile(NGListModel& model, const std::string& path)
{
    std::wstring hash;
    if ( !NGHash::GetFileNGHash(path, hash) || hash.empty() )
        return false;
    const long row = model.FindRow(hash);
    if ( row < 0 )
        return false;
    model.SetMark(row, -1);
    model.SetSelected(row, true);
    return true;
}

void GatherMarked(NGListModel& model)
{
    model.SortByMarks(1);
}

long AddImageFile(NGListModel& model, const std::string& path, bool& normalFormChanged)
{
    return AddImageFiles(model, {path}, normalFormChanged).front();
}

std::vector<long> AddImageFiles(NGListModel& model, const std::vector<std::string>& paths, bool& normalFormChanged,
                                const std::function<void(size_t done)>& hashed)
{
    std::vector<long> rows(paths.size(), -1);
    std::vector<std::pair<size_t, std::wstring>> added;
    for ( size_t i = 0; i < paths.size(); ++i )
    {
        std::wstring hash;
        const bool read = NGHash::GetFileNGHash(paths[i], hash) && !hash.empty();
        if ( read && model.AddEntryIfAbsent(hash, FileNameOf(paths[i])) )
            added.emplace_back(i, std::move(hash));
        if ( hashed )
            hashed(i + 1);
    }

    // One normalisation for the batch gives what one per file would: the normal form is
    // idempotent and depends on nothing but the comment itself, the duplicate test looks at
    // keys, which it never changes, and a comment changed by the first file's pass would
    // have been changed by this one.
    normalFormChanged = !added.empty() && model.NormalizeAllComments(true);
    for ( const auto& [i, hash] : added )
        rows[i] = model.RefreshEntryRows({hash});
    return rows;
}

} // namespace EditOps
