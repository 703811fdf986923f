#pragma once

#include "list/NGListModel.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/// The editing, clipboard, search and image-registration operations on the model alone.
/// The list view calls them, then refreshes rows, focus and scrolling, shows its dialogs
/// and keeps its flags from what they return. None of them throws.
namespace EditOps
{

// --- comments ---------------------------------------------------------------------

/// Brings the comment of each selected row to normal form (keepAsterisk false drops the
/// mark). True when some comment changed.
bool NormalizeSelectedComments(NGListModel& model, bool keepAsterisk);

/// Gives each selected comment the asterisk mark and brings it to normal form.
/// True when some comment changed (an already marked, normal comment stays as it was).
bool AddAsteriskToSelected(NGListModel& model);

/// The comment dialog's default text: the selected comments joined in row order, in normal
/// form with the mark kept, whole (a cut proposal accepted as shown would cut every comment).
std::wstring ProposedComment(const NGListModel& model);

/// Stores answer, exactly as typed, as the comment of every selected row whose comment
/// differs from it; rows and selection stay. False when nothing changed: an empty answer (the
/// dialog's cancel), or every selected row already holds answer.
bool SetSelectedComments(NGListModel& model, const std::wstring& answer);

/// Removes the selected rows and their entries; the number of entries removed (0: no-op).
size_t DeleteSelectedEntries(NGListModel& model);

// --- clipboard ----------------------------------------------------------------------

/// The selected entries as "HASH=comment" CR LF lines in row order; empty without selection.
std::wstring SelectedEntriesText(const NGListModel& model);

/// Every "([0-9A-V]{26})=([^\r\n]*)" found by searching the CP932 text from its start and
/// again right after each match: (hash, comment) pairs, still CP932, in text order.
std::vector<std::pair<std::string, std::string>> FindEntryLines(const std::string& cp932Text);

struct PasteResult
{
    /// Hashes added or extended, once per match found, in text order.
    std::vector<std::wstring> touched;
    /// Some comment's normal form changed (the caller clears its saved flag).
    bool normalFormChanged = false;
    /// The first touched row to show, or -1.
    long lowestRow = -1;
};

/// The entry half of a paste: merges every entry found in text (as CP932) into the list,
/// normalises all comments and leaves exactly the touched rows selected (new ones appended).
/// Empty text changes nothing; other text clears the selection even when nothing is found.
/// True when an entry was taken.
bool PasteEntries(NGListModel& model, const std::wstring& text, PasteResult& result);

// --- search -------------------------------------------------------------------------
// The commands deselect all rows before a search; these functions only add to the selection.

/// Marks and selects the rows whose comment contains keyword, both folded by SearchFold
/// (case, width, NFKC, hiragana and katakana), and gathers them first in their old order.
/// The number of matches (the caller focuses row n-1); 0 leaves the order, with every
/// mark 0. A keyword that folds to nothing: 0. Comments are never changed.
size_t SearchComments(NGListModel& model, const std::wstring& keyword);

/// Clears the marks, then marks, selects and moves to row 0 the row whose hash is text,
/// ignoring case and width; failing that, every row whose hash contains text (at least 4
/// characters), gathered first in their old order. The number of rows found; 0 changed only
/// the marks.
size_t SearchHash(NGListModel& model, const std::wstring& text);

/// Marks and selects the row of the image file's NG hash without reordering. False when
/// the file cannot be read or its hash has no row. The caller clears the marks first.
bool MarkImageFile(NGListModel& model, const std::string& path);

/// Brings the marked rows to the top, keeping the relative order within each group.
void GatherMarked(NGListModel& model);

// --- image registration -----------------------------------------------------------------

/// Registers one image file (path in UTF-8, as on the file system) under its NG hash with
/// its file name as comment, normalises all comments and appends a selected row.
/// The new row, or -1 when the file cannot be read or its hash is already listed
/// (that entry is left as it was).
long AddImageFile(NGListModel& model, const std::string& path, bool& normalFormChanged);

/// AddImageFile for each path in order, normalising once: one result per path. hashed, when
/// given, is told the number of files done after each file.
std::vector<long> AddImageFiles(NGListModel& model, const std::vector<std::string>& paths, bool& normalFormChanged,
                                const std::function<void(size_t done)>& hashed = {});

} // namespace EditOps
