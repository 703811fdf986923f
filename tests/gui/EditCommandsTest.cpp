// The main window's Edit, Search and registration commands, with scripted prompts.
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "NGListCtrl.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>
#include <vector>

namespace
{

// Returns the value NGHash::GetDataNGHash gives for the seed's bytes. The image tests rely on the
// same bytes written to a file giving this same hash.
std::wstring Hash(const std::string& seed)
{
    return NGHash::GetDataNGHash(seed.data(), seed.size());
}

// Keeps each wide character by plain conversion to char, so it suits only ASCII text such as the
// hashes; non-ASCII comments are encoded with CodePage::EncodeCp932 instead.
std::string Narrow(const std::wstring& ascii)
{
    return std::string(ascii.begin(), ascii.end());
}

// Hashes with letters and digits, as real ones are.
const std::wstring HA = Hash("a"), HB = Hash("b"), HC = Hash("c"), HD = Hash("d"), HE = Hash("e"), HF = Hash("f");

// Records the text the comment dialog proposes, which the shared script does not keep.
class RecordingPrompts : public ScriptedPrompts
{
public:
    // Every proposal shown to a text entry, including those answered by the base script, in the
    // order asked.
    std::vector<wxString> proposals;
    // Answer the next text entries with OK on the proposal as shown.
    int acceptProposals = 0;

    // Records the proposal first. While acceptProposals is positive, it logs the question in asked
    // so caption and text checks still work, and returns the proposal unchanged; otherwise it
    // takes the next scripted answer.
    wxString TextEntry(const wxString& message, const wxString& caption, const wxString& proposal,
                       wxWindow* parent) override
    {
        proposals.push_back(proposal);
        if ( acceptProposals > 0 )
        {
            --acceptProposals;
            asked.push_back({message, caption, 0, {}});
            return proposal;
        }
        return ScriptedPrompts::TextEntry(message, caption, proposal, parent);
    }
};

struct Entry
{
    std::wstring hash;
    std::wstring comment;
};

// Uses RecordingPrompts so its tests can read the proposals the window showed.
class EditCommandsTest : public FrameFixtureOf<RecordingPrompts>
{
public:
    // A saved list holding these entries in this order, nothing selected.
    void Load(const std::vector<Entry>& entries)
    {
        // Converts to the fixture's pairs and keeps the given order, which becomes the row order.
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        for ( const Entry& e : entries )
            pairs.emplace_back(e.hash, e.comment);
        FrameFixtureOf::Load(pairs);
    }

    // Reads the model, not the view. The "(missing)" text makes an absent hash fail a comparison
    // with any real comment, including an empty one.
    std::wstring Comment(const std::wstring& hash) const
    {
        const std::wstring* comment = m_list->GetModel().FindComment(hash);
        return comment ? *comment : L"(missing)";
    }
};

// Returns an empty string both when the clipboard cannot be opened and when it holds no Unicode
// text. It closes the clipboard only after a successful Open, so a later SetClipboardText can open
// it again.
wxString ClipboardText()
{
    wxString text;
    if ( wxTheClipboard->Open() )
    {
        wxTextDataObject data;
        if ( wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data) )
            text = data.GetText();
        wxTheClipboard->Close();
    }
    return text;
}

// --- comment dialog ----------------------------------------------------------------

enum class Trigger
{
    Menu,       // Edit > change NG comment (Enter)
    Activation, // a double click or Enter that the list itself reports
};

struct CommentCase
{
    const wchar_t* answer;
    const wchar_t* stored; // null: the comments stay as they were
};

// Runs each of the four answer cases under both triggers, eight runs in all.
class CommentDialog : public EditCommandsTest, public ::testing::WithParamInterface<std::tuple<Trigger, CommentCase>>
{
};

TEST_P(CommentDialog, ProposesSelectedCommentsAndStoresAnswerAsTyped)
{
    const auto [trigger, c] = GetParam();
    // Rows 0 to 2 hold b, *a and b. Row 3 stays unselected to show that only the selection is
    // changed.
    Load({{HA, L"b"}, {HB, L"*a"}, {HC, L"b"}, {HD, L"d"}});
    Click({0, 1, 2});
    m_prompts.textAnswers.push_back(c.answer);

    if ( trigger == Trigger::Menu )
    {
        Command(ID_EDIT_COMMENT);
    }
    else
    {
        // Sends the event the list reports on a double click or Enter on row 2. The expectations
        // below show that the whole selection is edited, not only the activated row.
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, m_list->GetId());
        event.SetEventObject(m_list);
        event.SetIndex(2);
        m_list->GetEventHandler()->ProcessEvent(event);
        PumpEvents(20);
    }

    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"NGコメントの入力"));
    EXPECT_EQ(m_prompts.asked[0].text, wxString(L"選択中された3個のアイテムのNGコメントを変更します\n"
                                                L"(ここで入力したコメントが、選択されたアイテム全てに設定されます)\n"
                                                L"※NGコメントを空欄にするとキャンセルされます"));
    ASSERT_EQ(m_prompts.proposals.size(), 1u);
    // From b, *a and b the proposal holds b once and puts *a ahead of b, even though row 0 (b)
    // comes first.
    EXPECT_EQ(m_prompts.proposals[0], wxString(L"*a|b"));

    if ( c.stored )
    {
        // Every selected row takes the answer exactly as typed, in both the model and the view's
        // comment column.
        for ( const std::wstring& hash : {HA, HB, HC} )
            EXPECT_EQ(Comment(hash), c.stored);
        for ( long row : {0L, 1L, 2L} )
            EXPECT_EQ(m_list->GetItemText(row, 1), wxString(c.stored)) << row;
        EXPECT_TRUE(m_list->IsModified());
        // A changed list adds the modified suffix to the title of the unnamed list.
        EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - (新規リスト)(更新)"));
    }
    else
    {
        // An empty answer cancels, so the three comments keep their old values and the list stays
        // saved.
        EXPECT_EQ(Comment(HA), L"b");
        EXPECT_EQ(Comment(HB), L"*a");
        EXPECT_EQ(Comment(HC), L"b");
        EXPECT_FALSE(m_list->IsModified());
        EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - (新規リスト)"));
    }
    // In every case the unselected row keeps its comment, and the selection and counts survive the
    // dialog.
    EXPECT_EQ(Comment(HD), L"d");
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0, 1, 2}));
    EXPECT_EQ(Status(), wxString(L"4個のハッシュエントリ (3個のアイテムを選択中)"));
}

// "b|a" is stored without reordering. Typing the proposal "*a|b" still changes the list, because
// the rows held different comments.
INSTANTIATE_TEST_SUITE_P(EditCommands, CommentDialog,
                         ::testing::Combine(::testing::Values(Trigger::Menu, Trigger::Activation),
                                            ::testing::Values(CommentCase{L"c", L"c"},
                                                              CommentCase{L"b|a", L"b|a"}, // not normalised here
                                                              CommentCase{L"", nullptr},
                                                              // the proposal as shown: on every row
                                                              CommentCase{L"*a|b", L"*a|b"})));

// Both selected rows already hold "b", so typing "b" changes nothing: the list stays saved and no
// undo step is recorded.
TEST_F(EditCommandsTest, CommentEveryRowAlreadyHoldsIsNoChange)
{
    Load({{HA, L"b"}, {HB, L"*a"}, {HC, L"b"}});
    Click({0, 2});
    m_prompts.textAnswers.push_back(L"b"); // the proposal, typed again
    Command(ID_EDIT_COMMENT);
    EXPECT_EQ(Comment(HA), L"b");
    EXPECT_EQ(Comment(HC), L"b");
    EXPECT_FALSE(m_list->IsModified());
    EXPECT_FALSE(m_frame->GetList()->GetDocument().CanUndo());
}

TEST_F(EditCommandsTest, LongCommentIsProposedWholeAndOkKeepsTheFile)
{
    // Sixty characters, Japanese among them, and a second part: what Enter and OK must not cut.
    const std::wstring comment = std::wstring(12, L'y') + L"|グロ画像 " + std::wstring(40, L'x') + L" 注意";
    // Builds the file as "hash=comment" lines ending in CRLF, with the comment in CP932 bytes, so
    // the round trip through Open and Save can be compared byte for byte.
    const std::string bytes = Narrow(HA) + "=" + CodePage::EncodeCp932(comment) + "\r\n" + Narrow(HB) + "=b\r\n";
    const std::string path = File("NGFiles.txt", bytes);
    // Opening through the command gives the list this file's path, so the ID_SAVE below writes
    // back to it.
    Open(path);
    ASSERT_EQ(m_list->GetEntryCount(), 2);
    Click({0});
    m_prompts.asked.clear();
    // The next comment dialog is answered with OK on its proposal, untyped.
    m_prompts.acceptProposals = 1;

    Command(ID_EDIT_COMMENT);

    ASSERT_EQ(m_prompts.proposals.size(), 1u);
    EXPECT_EQ(m_prompts.proposals[0], wxString(comment));
    EXPECT_EQ(Comment(HA), comment);
    // Accepting the unchanged proposal is no change, so the title still shows only the file name.
    EXPECT_FALSE(m_list->IsModified());
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt"));

    // A typed answer still replaces it whole, however long.
    const std::wstring longer = comment + L"|" + std::wstring(30, L'z');
    m_prompts.textAnswers.push_back(longer);
    Command(ID_EDIT_COMMENT);
    EXPECT_EQ(Comment(HA), longer);
    EXPECT_EQ(m_list->GetItemText(0, 1), wxString(longer));
    Command(ID_SAVE);
    // The saved file holds the longer comment whole in CP932, and HB's line stays unchanged and in
    // place.
    EXPECT_EQ(Slurp(path), Narrow(HA) + "=" + CodePage::EncodeCp932(longer) + "\r\n" + Narrow(HB) + "=b\r\n");
}

TEST_F(EditCommandsTest, AsteriskCommandsChangeOnlySelectedComments)
{
    // Row 4 (HE, "*x") stays unselected as a control, and row 3's mark sits inside its second
    // part.
    Load({{HA, L""}, {HB, L"a"}, {HC, L"*a"}, {HD, L"b|*c"}, {HE, L"*x"}});
    Click({0, 1, 2, 3});

    struct Step
    {
        int command;
        std::vector<std::wstring> comments; // rows 0-3
        bool changes;                       // a command that changes nothing leaves the list saved
    };
    // Adding puts one mark at the front of the whole comment and drops the inner one: "b|*c"
    // becomes "*b|c". A second add changes nothing, and removing strips only the leading mark.
    const Step steps[] = {
        {ID_ADD_ASTERISK, {L"*", L"*a", L"*a", L"*b|c"}, true},
        {ID_ADD_ASTERISK, {L"*", L"*a", L"*a", L"*b|c"}, false}, // still one mark
        {ID_REMOVE_ASTERISK, {L"", L"a", L"a", L"b|c"}, true},
    };
    for ( const Step& step : steps )
    {
        // Marking the list saved before each step makes IsModified report only that step's change.
        m_list->MarkSaved();
        Command(step.command);
        for ( long row = 0; row < 4; ++row )
        {
            // RowHashes maps each row to its hash, so the model and the view's column 1 are both
            // checked per row.
            EXPECT_EQ(Comment(RowHashes()[row]), step.comments[row]) << step.command << " row " << row;
            EXPECT_EQ(m_list->GetItemText(row, 1), wxString(step.comments[row])) << row;
        }
        EXPECT_EQ(Comment(HE), L"*x");
        EXPECT_EQ(m_list->IsModified(), step.changes);
    }
}

// --- delete and selection ------------------------------------------------------------

struct DeleteCase
{
    // The saved state set before the command; the cases with no selection need both states to show
    // that it is kept either way.
    bool savedBefore;
    std::vector<long> clicked;
    // Hashes expected in the rows afterwards, top to bottom.
    std::vector<std::wstring> left;
    bool savedAfter;
};

class DeleteCommand : public EditCommandsTest, public ::testing::WithParamInterface<DeleteCase>
{
};

TEST_P(DeleteCommand, RemovesSelectedEntriesAndTellsWhetherListChanged)
{
    const DeleteCase& c = GetParam();
    Load({{HA, L"a"}, {HB, L"b"}, {HC, L"c"}, {HD, L"d"}});
    // Clicking rows one at a time adds each to the selection, as Ctrl-clicks do.
    for ( long row : c.clicked )
        Click({row});
    if ( c.savedBefore )
        m_list->MarkSaved();
    else
        m_list->MarkModified();

    Command(ID_DELETE);

    EXPECT_EQ(RowHashes(), c.left);
    EXPECT_EQ(m_list->GetEntryCount(), static_cast<int>(c.left.size()));
    // savedAfter is the inverse of IsModified: true means the list was not changed.
    EXPECT_EQ(!m_list->IsModified(), c.savedAfter);
    EXPECT_TRUE(SelectedRows().empty());
    // With no selection left, the counts text has no selection part.
    EXPECT_EQ(Status(), wxString::Format(L"%d個のハッシュエントリ", static_cast<int>(c.left.size())));
}

// With nothing selected, delete removes nothing and keeps the saved state. Deleting rows 1 and 3
// leaves HA and HC; deleting all rows leaves an empty list whose count is 0.
INSTANTIATE_TEST_SUITE_P(EditCommands, DeleteCommand,
                         ::testing::Values(DeleteCase{true, {}, {HA, HB, HC, HD}, true},
                                           DeleteCase{false, {}, {HA, HB, HC, HD}, false},
                                           DeleteCase{true, {1, 3}, {HA, HC}, false},
                                           DeleteCase{true, {0, 1, 2, 3}, {}, false}));

TEST_F(EditCommandsTest, SelectionCommandsWorkOnClicksAndShiftRanges)
{
    Load({{HA, L"a"}, {HB, L"b"}, {HC, L"c"}, {HD, L"d"}});

    Click({2});
    // Inverting a selection of row 2 out of four selects rows 0, 1 and 3.
    Command(ID_INVERT_SELECTION);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0, 1, 3}));
    // The model's selection count must agree with the view after the inversion.
    EXPECT_EQ(m_list->GetModel().GetSelectedCount(), 3u);
    EXPECT_EQ(Status(), wxString(L"4個のハッシュエントリ (3個のアイテムを選択中)"));

    // A Shift+click range, which the view makes without reporting rows.
    Command(ID_DESELECT_ALL);
    // Focusing row 1 without selecting it sets the anchor; ExtendSelectionTo(2) then selects rows
    // 1 and 2.
    m_list->SetItemState(1, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED); // plain click: the anchor
    m_list->ExtendSelectionTo(2);
    // The result {0, 3} shows the inversion treats rows 1 and 2 as selected, even though no
    // per-row events reported them.
    Command(ID_INVERT_SELECTION);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0, 3}));

    Command(ID_SELECT_ALL);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(Status(), wxString(L"4個のハッシュエントリ (4個のアイテムを選択中)"));
    Command(ID_DESELECT_ALL);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(Status(), wxString(L"4個のハッシュエントリ"));
    // Select all, deselect all and inversion never mark the list as changed.
    EXPECT_FALSE(m_list->IsModified()); // selecting is no change to the list
}

// --- clipboard -------------------------------------------------------------------------

TEST_F(EditCommandsTest, CopyCutPasteGoThroughTheClipboard)
{
    Load({{HA, L"a"}, {HB, L""}, {HC, L"c"}});
    // One "hash=comment" line per selected row in row order, each ending in CRLF; an empty comment
    // still leaves the '='.
    const std::wstring lines = HA + L"=a\r\n" + HB + L"=\r\n";

    Click({0, 1});
    // Copy fills the clipboard but leaves the list and its saved state untouched.
    Command(ID_COPY);
    EXPECT_EQ(ClipboardText(), wxString(lines));
    EXPECT_EQ(m_list->GetEntryCount(), 3);
    EXPECT_FALSE(m_list->IsModified());

    // Cut puts the same text on the clipboard, removes the rows and marks the list changed.
    Command(ID_CUT);
    EXPECT_EQ(ClipboardText(), wxString(lines));
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HC}));
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(Status(), wxString(L"1個のハッシュエントリ"));

    // Paste brings them back as new rows at the end, and only they are selected.
    Click({0});
    m_list->MarkSaved();
    Command(ID_PASTE);
    // The pasted entries are appended in clipboard order after the remaining row.
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HC, HA, HB}));
    EXPECT_EQ(Comment(HA), L"a");
    EXPECT_EQ(Comment(HB), L"");
    EXPECT_EQ(SelectedRows(), (std::vector<long>{1, 2}));
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(Status(), wxString(L"3個のハッシュエントリ (2個のアイテムを選択中)"));

    // Pasted again: known hashes, the same comments; nothing new.
    Command(ID_PASTE);
    EXPECT_EQ(m_list->GetEntryCount(), 3);
    EXPECT_EQ(Comment(HA), L"a");
}

// Copy with nothing selected replaces the old clipboard text with empty text instead of leaving
// it.
TEST_F(EditCommandsTest, CopyWithoutSelectionClearsClipboardText)
{
    Load({{HA, L"a"}});
    SetClipboardText(L"old text");
    Command(ID_COPY);
    EXPECT_EQ(ClipboardText(), wxString());
}

TEST_F(EditCommandsTest, PasteMergesIntoKnownEntryFromSurroundingText)
{
    Load({{HA, L"a"}, {HB, L"b"}});
    // The entries sit after a quote prefix, and between them is a line with no entry; the lines
    // end in CRLF, LF, and no line end at all.
    SetClipboardText(L"> quoted " + HB + L"=x\r\nnothing here\n" + HC + L"=new");
    Command(ID_PASTE);
    // The known entry's comment gains the new part after a '|'; the unknown hash becomes a new
    // entry with its own comment.
    EXPECT_EQ(Comment(HB), L"b|x");
    EXPECT_EQ(Comment(HC), L"new");
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HA, HB, HC}));
    // Both touched entries are selected, the merged existing row 1 as well as the new row 2.
    EXPECT_EQ(SelectedRows(), (std::vector<long>{1, 2}));
    EXPECT_TRUE(m_list->IsModified());
}

TEST_F(EditCommandsTest, PasteOfTextWithoutEntriesKeepsListSaved)
{
    Load({{HA, L"a"}, {HB, L"b"}});
    Click({1});
    // A lower-case hash is not taken as an entry by paste, although hash search accepts lower
    // case.
    SetClipboardText(L"no entry, and a lower-case hash: " + wxString(HA).Lower() + L"=x");
    Command(ID_PASTE);
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    EXPECT_EQ(Comment(HA), L"a");
    EXPECT_FALSE(m_list->IsModified());
    // A paste that finds no entries still clears the earlier selection of row 1.
    EXPECT_TRUE(SelectedRows().empty());
}

// --- search ------------------------------------------------------------------------------

struct KeywordCase
{
    const wchar_t* keyword;
    std::vector<std::wstring> order; // rows afterwards
    size_t matches;
};

class KeywordSearch : public EditCommandsTest, public ::testing::WithParamInterface<KeywordCase>
{
};

TEST_P(KeywordSearch, GathersMatchesFirstAndLeavesCommentsAlone)
{
    const KeywordCase& c = GetParam();
    // Ａ is full-width (CP932 82 60).
    const std::string listText = Narrow(HA) + "=x\r\n" + Narrow(HB) + "=ABC one\r\n" + Narrow(HC) + "=y\r\n" +
                                 Narrow(HD) + "=abc\r\n" + Narrow(HE) + "=zAbc\r\n" + Narrow(HF) +
                                 "=\x82\x60"
                                 "bc\r\n";
    const std::string path = File("NGFiles.txt", listText);
    // Opens the file so that ID_SAVE below writes the new order back to this path.
    Open(path);
    Click({2}); // the command starts from no selection
    m_prompts.asked.clear();
    m_prompts.textAnswers.push_back(c.keyword);

    Command(ID_KEYWORD_SEARCH);

    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"キーワード検索"));
    EXPECT_EQ(m_prompts.asked[0].text, wxString(L"入力された文字列を含むコメントを検索してリストの先頭に集めます\n"));
    // The keyword dialog always starts empty.
    EXPECT_EQ(m_prompts.proposals.back(), wxString());
    EXPECT_EQ(RowHashes(), c.order);
    // The search only moves rows; the matched comments are left as they were.
    EXPECT_EQ(Comment(HB), L"ABC one");
    EXPECT_EQ(Comment(HE), L"zAbc");
    EXPECT_EQ(Comment(HF), L"Ａbc");

    // Matches are gathered at the top, so the selection is rows 0 to matches-1 and the focus rests
    // on the last match.
    std::vector<long> expected;
    for ( size_t i = 0; i < c.matches; ++i )
        expected.push_back(static_cast<long>(i));
    EXPECT_EQ(SelectedRows(), expected);
    if ( c.matches > 0 )
    {
        EXPECT_EQ(FocusedRow(), static_cast<long>(c.matches) - 1);
        EXPECT_TRUE(m_list->IsModified());
        EXPECT_EQ(Status(),
                  wxString::Format(L"6個のハッシュエントリ (%d個のアイテムを選択中)", static_cast<int>(c.matches)));
        // The new order is the saved order; the comments go out as they came in.
        Command(ID_SAVE);
        // Rebuilds the expected file by copying each entry's original line in the new order. For
        // HA's line "…=x\r\n" at offset 0, find returns the offset of '\r', and adding 2 takes the
        // whole line with its CRLF.
        std::string reordered;
        for ( const std::wstring& hash : c.order )
        {
            const size_t at = listText.find(Narrow(hash));
            reordered += listText.substr(at, listText.find("\r\n", at) + 2 - at);
        }
        EXPECT_EQ(Slurp(path), reordered);
    }
    else
    {
        EXPECT_FALSE(m_list->IsModified());
        // With no match, nothing is saved and the file keeps its original bytes.
        EXPECT_EQ(Slurp(path), listText);
    }
}

// Matching ignores case and folds full-width letters, so each keyword but "none" matches HB, HD,
// HE and HF. The moved rows keep their relative order, and HA and HC follow.
INSTANTIATE_TEST_SUITE_P(EditCommands, KeywordSearch,
                         ::testing::Values(KeywordCase{L"abc", {HB, HD, HE, HF, HA, HC}, 4},
                                           KeywordCase{L"aBC", {HB, HD, HE, HF, HA, HC}, 4},
                                           KeywordCase{L"Ａ", {HB, HD, HE, HF, HA, HC}, 4}, // full width folds to ASCII
                                           KeywordCase{L"ａbc", {HB, HD, HE, HF, HA, HC}, 4},
                                           KeywordCase{L"none", {HA, HB, HC, HD, HE, HF}, 0}));

TEST_F(EditCommandsTest, CancelledKeywordSearchChangesNothing)
{
    Load({{HA, L"a"}, {HB, L"b"}});
    Click({1});
    // With no scripted text answer, the dialog is cancelled; rows, selection and saved state all
    // stay as they were.
    Command(ID_KEYWORD_SEARCH); // no scripted answer: cancelled
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HA, HB}));
    EXPECT_EQ(SelectedRows(), (std::vector<long>{1}));
    EXPECT_FALSE(m_list->IsModified());
}

struct HashCase
{
    wxString typed;
    bool found;
};

class HashSearch : public EditCommandsTest, public ::testing::WithParamInterface<HashCase>
{
};

TEST_P(HashSearch, MovesTheRowOfTheHashToTheTop)
{
    const HashCase& c = GetParam();
    Load({{HA, L"a"}, {HB, L"b"}, {HC, L"c"}});
    // Row 0 (HA) is selected to show that the search replaces the selection with the found row.
    Click({0});
    m_prompts.textAnswers.push_back(c.typed);

    Command(ID_HASH_SEARCH);

    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"NGハッシュ値検索"));
    EXPECT_EQ(m_prompts.asked[0].text,
              wxString(L"入力された文字列を含むNGハッシュ値を検索してリストの先頭に集めます\n"));
    if ( c.found )
    {
        // HC moves to the top and the other rows keep their order.
        EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HC, HA, HB}));
        EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
        EXPECT_EQ(FocusedRow(), 0);
        EXPECT_TRUE(m_list->IsModified());
        EXPECT_EQ(Status(), wxString(L"3個のハッシュエントリ (1個のアイテムを選択中)"));
    }
    else
    {
        EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HA, HB, HC}));
        // A hash that is not found clears the selection but leaves the order and the saved state
        // alone.
        EXPECT_TRUE(SelectedRows().empty());
        EXPECT_FALSE(m_list->IsModified());
    }
}

// Lower case and a 25-character prefix both find HC, so matching ignores case and accepts part of
// the hash. The hash of unlisted bytes finds nothing.
INSTANTIATE_TEST_SUITE_P(EditCommands, HashSearch,
                         ::testing::Values(HashCase{wxString(HC).Lower(), true}, HashCase{wxString(HC), true},
                                           HashCase{wxString(HC).Left(25), true}, // a part of it is enough
                                           HashCase{wxString(Hash("not listed")), false}));

TEST_F(EditCommandsTest, ImageSearchGathersListedFilesOnly)
{
    const std::string listedBytes = "GIF89a listed", unlistedBytes = "GIF89a other";
    const std::wstring listed = Hash(listedBytes);
    // The listed file's hash starts at row 2 so that its move to the top can be seen.
    Load({{HA, L"a"}, {HB, L"b"}, {listed, L"seen before"}, {HC, L"c"}});
    Click({1});

    // One unlisted file, one listed file and one path never written: the missing file must not
    // stop the search.
    m_prompts.fileAnswers.push_back(
        Paths({File("other.gif", unlistedBytes), File("listed.gif", listedBytes), m_dir + "/gone.gif"}));
    Command(ID_IMAGE_SEARCH);

    ASSERT_EQ(m_prompts.fileMessages.size(), 1u);
    EXPECT_EQ(m_prompts.fileMessages[0], wxString(L"画像ファイル検索"));
    // Only the listed hash moves to the top; the unlisted file's hash is not added, so the count
    // stays 4.
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{listed, HA, HB, HC}));
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
    EXPECT_EQ(FocusedRow(), 0);
    EXPECT_EQ(Comment(listed), L"seen before");
    EXPECT_EQ(m_list->GetEntryCount(), 4);
    EXPECT_TRUE(m_list->IsModified());

    // A cancelled dialog leaves everything, the selection included.
    m_list->MarkSaved();
    Command(ID_IMAGE_SEARCH);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
    EXPECT_FALSE(m_list->IsModified());
}

// --- image registration -----------------------------------------------------------------

TEST_F(EditCommandsTest, RegisterImagesAddsEachNewHashOnce)
{
    const std::string known = "known bytes";
    Load({{HA, L"a"}, {Hash(known), L"old name"}});
    Click({0});
    // photo and twin hold the same bytes, knownFile's hash is already listed, photo is chosen
    // twice, and dotted has two dots in its name.
    const std::string photo = File("photo.jpeg", "JFIF photo");
    const std::string twin = File("twin.png", "JFIF photo"); // same bytes, another name
    const std::string knownFile = File("known.gif", known);
    const std::string dotted = File("a.b.png", "PNG dotted");

    m_prompts.fileAnswers.push_back(Paths({photo, twin, knownFile, photo, dotted}));
    Command(ID_REGISTER_IMAGES);

    ASSERT_EQ(m_prompts.fileMessages.size(), 1u);
    EXPECT_EQ(m_prompts.fileMessages[0], wxString(L"画像ファイルの指定"));
    // Only two new hashes are appended, in the order first seen; twin and the second photo add
    // nothing.
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{HA, Hash(known), Hash("JFIF photo"), Hash("PNG dotted")}));
    // The new entry's comment is the first chosen file's name with its extension (photo.jpeg, not
    // twin.png), and a.b.png keeps both dots.
    EXPECT_EQ(Comment(Hash("JFIF photo")), L"photo.jpeg");
    EXPECT_EQ(Comment(Hash("PNG dotted")), L"a.b.png");
    EXPECT_EQ(Comment(Hash(known)), L"old name");
    // Only the new rows are selected, and the focus is on the first of them.
    EXPECT_EQ(SelectedRows(), (std::vector<long>{2, 3}));
    EXPECT_EQ(FocusedRow(), 2);
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - (新規リスト)(更新)"));
    EXPECT_EQ(Status(), wxString(L"4個のハッシュエントリ (2個のアイテムを選択中)"));

    // The same file again: nothing new, nothing selected.
    m_prompts.fileAnswers.push_back(Paths({photo}));
    Command(ID_REGISTER_IMAGES);
    EXPECT_EQ(m_list->GetEntryCount(), 4);
    EXPECT_EQ(Comment(Hash("JFIF photo")), L"photo.jpeg");
    EXPECT_TRUE(SelectedRows().empty());
}

TEST_F(EditCommandsTest, CancelledRegistrationKeepsListSaved)
{
    Load({{HA, L"a"}});
    Click({0});
    Command(ID_REGISTER_IMAGES);
    // The file dialog is shown once; cancelling it keeps the rows, the selection of row 0 and the
    // saved state.
    EXPECT_EQ(m_prompts.fileMessages.size(), 1u);
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
    EXPECT_FALSE(m_list->IsModified());
}

} // namespace
