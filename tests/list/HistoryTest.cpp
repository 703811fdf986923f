/*
 * Tests ListDocument's undo history: changes made while a ListDocument::Step is alive become one
 * named step, and undo or redo must bring back both what a save writes and which rows are
 * selected, compared through Picture. The fixture builds one fixed list, and kSteps runs every
 * kind of edit from EditOps, LoadMerger and NGListModel through undo, redo and a second round.
 * Other tests cover the order of steps and the loss of redo, the modified mark tracking MarkSaved,
 * the change and step-begin listeners, changes made outside any step, the count and byte bounds,
 * and how little memory deleted entries cost.
 */
#include "list/ListDocument.h"

#include "hash/NGHash.h"
#include "list/EditOps.h"
#include "list/ListFileOps.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

std::wstring Hash(wchar_t c)
{
    return std::wstring(26, c);
}

// What a save writes (rows in order, then entries without a row) and what the user sees
// selected: undo must bring back both.
struct Picture
{
    // Each line from GetSaveLines as hash, '=', comment and '\n', in the order a save writes them.
    std::wstring saved;
    std::vector<size_t> selected;

    explicit Picture(const NGListModel& model) : selected(model.GetSelectedRows())
    {
        for ( const auto& line : model.GetSaveLines() )
            saved += model.GetHash(line) + L"=" + model.GetComment(line) + L"\n";
    }

    // The defaulted comparison checks both the saved text and the selected rows, so a step that
    // only moved the selection still counts as a difference.
    bool operator==(const Picture&) const = default;
};

// Lets gtest print a Picture when an EXPECT_EQ on two pictures fails.
std::ostream& operator<<(std::ostream& out, const Picture& picture)
{
    out << std::string(picture.saved.begin(), picture.saved.end()) << "selected:";
    for ( size_t row : picture.selected )
        out << ' ' << row;
    return out;
}

class HistoryTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_doc = std::make_unique<ListDocument>();
        // Rows out of hash order, an entry without a row, a marked comment, a comment
        // with a line break, and a selection that is neither all nor none.
        NGListModel& model = m_doc->GetModel();
        // Rows are C, A, E, B, D in that order. F is merged afterwards with no row.
        for ( auto [hash, comment] : std::vector<std::pair<wchar_t, std::wstring>>{
                  {L'C', L"cat"}, {L'A', L"*apple"}, {L'E', L"eel|egg"}, {L'B', L"bee"}, {L'D', L"dog\r"}} )
        {
            model.MergeEntry(Hash(hash), comment);
            model.AppendEntryRows({Hash(hash)});
        }
        model.MergeEntry(Hash(L'F'), L"rowless");
        // Only rows 1 and 3 are selected, which are A and B.
        model.DeselectAll();
        model.SetSelected(1, true);
        model.SetSelected(3, true);
        // The fixture list is the saved, unmodified start with an empty history.
        m_doc->ClearHistory();
        m_doc->MarkSaved();
    }

    // The Step lives exactly as long as the action, so everything the action does is one undo step
    // called name.
    void Act(const std::wstring& name, const std::function<void(NGListModel&)>& action)
    {
        ListDocument::Step step(*m_doc, name);
        action(m_doc->GetModel());
    }

    Picture Now() const { return Picture(m_doc->GetModel()); }

    std::unique_ptr<ListDocument> m_doc;
};

struct StepCase
{
    const char* name;
    // dir is the temp dir; only the image case uses it.
    std::function<void(NGListModel&, const std::string& dir)> action;
};

const StepCase kSteps[] = {
    {"delete",
     [](NGListModel& m, auto&)
     {
         // Deletes the fixture's selection, rows 1 and 3 (A and B).
         EditOps::DeleteSelectedEntries(m);
     }},
    {"delete all",
     [](NGListModel& m, auto&)
     {
         m.SelectAll();
         EditOps::DeleteSelectedEntries(m);
     }},
    {"paste",
     [](NGListModel& m, auto&)
     {
         EditOps::PasteResult result;
         // Adds the new hash G with a repeated part and gives B a second comment, so the paste
         // both adds and changes.
         EditOps::PasteEntries(m, Hash(L'G') + L"=new|new\r\n" + Hash(L'B') + L"=more\r\n", result);
     }},
    {"comment",
     [](NGListModel& m, auto&)
     {
         EditOps::SetSelectedComments(m, L"新しい");
     }},
    {"asterisk add",
     [](NGListModel& m, auto&)
     {
         EditOps::AddAsteriskToSelected(m);
     }},
    {"asterisk remove",
     [](NGListModel& m, auto&)
     {
         m.SelectAll();
         EditOps::NormalizeSelectedComments(m, false);
     }},
    {"add from file",
     [](NGListModel& m, auto&)
     {
         // H comes twice, E repeats part of its comment, and F gains a part; Finish joins all of
         // this into the list.
         LoadMerger merger(m);
         merger.Add(Hash(L'H'), L"h");
         merger.Add(Hash(L'E'), L"eel");
         merger.Add(Hash(L'F'), L"back");
         merger.Add(Hash(L'H'), L"h2");
         bool normalFormChanged = false;
         merger.Finish(normalFormChanged);
     }},
    {"keyword search",
     [](NGListModel& m, auto&)
     {
         m.DeselectAll();
         EditOps::SearchComments(m, L"E");
     }},
    {"hash search",
     [](NGListModel& m, auto&)
     {
         m.DeselectAll();
         // Searches by the first five characters of D's hash.
         EditOps::SearchHash(m, Hash(L'D').substr(0, 5));
     }},
    {"sort by comment, descending",
     [](NGListModel& m, auto&)
     {
         m.SortByColumn(1, -1);
     }},
    {"sort by hash",
     [](NGListModel& m, auto&)
     {
         m.SortByColumn(0, 1);
     }},
    {"request delete",
     [](NGListModel& m, auto&)
     {
         m.EraseEntry(Hash(L'B'));
         m.EraseEntry(Hash(L'F'));
     }},
    {"request delete in one pass",
     [](NGListModel& m, auto&)
     {
         // Q is not in the list, so the call erases only D, C and F.
         m.EraseHashes({Hash(L'D'), Hash(L'C'), Hash(L'F'), Hash(L'Q')});
     }},
    {"request add",
     [](NGListModel& m, auto&)
     {
         m.MergeEntry(Hash(L'J'), L"j");
         m.MergeEntry(Hash(L'C'), L"cow");
         // Normalizing runs after both merges, and RefreshEntryRows lists the new J and the
         // changed C.
         m.NormalizeAllComments(true);
         m.RefreshEntryRows({Hash(L'J'), Hash(L'C')});
     }},
    {"image files",
     [](NGListModel& m, const std::string& dir)
     {
         bool normalFormChanged = false;
         // missing.png is never written, so only the two existing images can be added.
         EditOps::AddImageFiles(m, {dir + "/one.png", dir + "/two.png", dir + "/missing.png"}, normalFormChanged);
     }},
};

TEST_F(HistoryTest, EveryKindOfStepUndoesAndRedoesExactly)
{
    for ( const StepCase& c : kSteps )
    {
        SCOPED_TRACE(c.name);
        // SetUp makes a new m_doc, so each case starts from the same fixture list.
        SetUp(); // each case from the same list
        WriteBytes(PathOf("one.png"), "one");
        WriteBytes(PathOf("two.png"), "two");
        const Picture before = Now();
        Act(L"step", [&](NGListModel& m) { c.action(m, m_dir.string()); });
        const Picture after = Now();
        // Every action must change what a save writes; otherwise undo would have nothing to prove.
        ASSERT_NE(before.saved, after.saved);
        ASSERT_TRUE(m_doc->CanUndo());
        EXPECT_TRUE(m_doc->IsModified());

        ASSERT_TRUE(m_doc->Undo().done);
        EXPECT_EQ(Now(), before);
        // The fixture called MarkSaved, so undoing the one step returns to the saved state.
        EXPECT_FALSE(m_doc->IsModified()) << "undone back to the saved list";
        EXPECT_FALSE(m_doc->CanUndo());

        ASSERT_TRUE(m_doc->Redo().done);
        EXPECT_EQ(Now(), after);
        EXPECT_TRUE(m_doc->IsModified());

        // Twice over: the journals that undo and redo write must hold up as well.
        ASSERT_TRUE(m_doc->Undo().done);
        EXPECT_EQ(Now(), before);
        ASSERT_TRUE(m_doc->Redo().done);
        EXPECT_EQ(Now(), after);
        TearDown();
    }
}

TEST_F(HistoryTest, StepsUndoInTurnAndANewChangeDropsRedo)
{
    std::vector<Picture> pictures{Now()};
    Act(L"削除", [](NGListModel& m) { EditOps::DeleteSelectedEntries(m); });
    pictures.push_back(Now());
    Act(L"並べ替え", [](NGListModel& m) { m.SortByColumn(0, -1); });
    pictures.push_back(Now());
    Act(L"コメント",
        [](NGListModel& m)
        {
            m.SelectAll();
            EditOps::SetSelectedComments(m, L"x");
        });
    pictures.push_back(Now());

    EXPECT_EQ(m_doc->GetUndoName(), L"コメント");
    // i runs 2, 1, 0, so each undo is compared with the picture taken before that step.
    for ( size_t i = pictures.size() - 1; i-- > 0; )
    {
        ASSERT_TRUE(m_doc->Undo().done);
        EXPECT_EQ(Now(), pictures[i]) << "after undoing step " << i + 1;
    }
    EXPECT_FALSE(m_doc->Undo().done);
    ASSERT_TRUE(m_doc->Redo().done);
    EXPECT_EQ(Now(), pictures[1]);
    EXPECT_EQ(m_doc->GetRedoName(), L"並べ替え");

    Act(L"貼り付け",
        [](NGListModel& m)
        {
            EditOps::PasteResult result;
            EditOps::PasteEntries(m, Hash(L'K') + L"=k", result);
        });
    // A new step after an undo drops redo, leaving the delete and the paste: two steps.
    EXPECT_FALSE(m_doc->CanRedo());
    EXPECT_EQ(m_doc->GetUndoCount(), 2u);
}

TEST_F(HistoryTest, DeleteRequestOfScatteredRowsUndoesInPlaceAndRedoesTheSame)
{
    // Rows C A E B D (F has none): a delete request of the first and the fourth row.
    const std::string file = PathOf("NGFiles.txt");
    const auto saved = [&]
    {
        EXPECT_TRUE(ListFileOps::Save(m_doc->GetModel(), file));
        return ReadBytes(file).value_or("");
    };
    const Picture before = Now();
    const std::string bytesBefore = saved();
    // EraseHashes returns how many it erased: B at row 3 and C at row 0.
    Act(L"削除", [](NGListModel& m) { EXPECT_EQ(m.EraseHashes({Hash(L'B'), Hash(L'C')}), 2u); });
    const Picture after = Now();
    const std::string bytesAfter = saved();
    EXPECT_EQ(m_doc->GetModel().GetRowCount(), 3u);

    ASSERT_TRUE(m_doc->Undo().done);
    EXPECT_EQ(Now(), before);
    const NGListModel& model = m_doc->GetModel();
    ASSERT_EQ(model.GetRowCount(), 5u);
    EXPECT_EQ(model.GetRowHash(0), Hash(L'C'));
    EXPECT_EQ(model.GetRowHash(3), Hash(L'B'));
    EXPECT_EQ(model.FindRow(Hash(L'B')), 3);
    // Undo puts the rows back in place, and the saved bytes match byte for byte.
    EXPECT_EQ(saved(), bytesBefore);

    ASSERT_TRUE(m_doc->Redo().done);
    EXPECT_EQ(Now(), after);
    EXPECT_EQ(model.FindComment(Hash(L'B')), nullptr);
    EXPECT_EQ(model.FindComment(Hash(L'C')), nullptr);
    EXPECT_EQ(model.GetEntryCount(), 4u);
    EXPECT_EQ(saved(), bytesAfter);
    // After the delete, the rows A, E and D come first and the rowless F comes last. "dog\r" is
    // written as is, so its line ends "\r\r\n".
    const std::string expected = std::string(26, 'A') + "=*apple\r\n" + std::string(26, 'E') + "=eel|egg\r\n" +
                                 std::string(26, 'D') + "=dog\r\r\n" + std::string(26, 'F') + "=rowless\r\n";
    EXPECT_EQ(bytesAfter, expected);
}

TEST_F(HistoryTest, TheModifiedMarkFollowsTheSavedState)
{
    Act(L"a", [](NGListModel& m) { EditOps::DeleteSelectedEntries(m); });
    Act(L"b", [](NGListModel& m) { m.SortByColumn(1, 1); });
    m_doc->MarkSaved();
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_TRUE(m_doc->CanUndo()) << "saving keeps the history";

    m_doc->Undo();
    EXPECT_TRUE(m_doc->IsModified());
    m_doc->Redo();
    EXPECT_FALSE(m_doc->IsModified());

    // A step that changes nothing is no step and no change.
    Act(L"nothing", [](NGListModel& m) { m.SortByColumn(1, 1); });
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_EQ(m_doc->GetUndoName(), L"b");

    // Undone past the save and changed anew: the saved state cannot come back.
    m_doc->Undo();
    Act(L"c", [](NGListModel& m) { m.SortByColumn(0, -1); });
    m_doc->Undo();
    EXPECT_TRUE(m_doc->IsModified());
}

TEST_F(HistoryTest, TheChangeListenerHearsEachStepOnceWhenItEnds)
{
    int heard = 0;
    bool modifiedWhenHeard = false;
    m_doc->AddChangeListener(
        [&]
        {
            ++heard;
            modifiedWhenHeard = m_doc->IsModified();
        });
    {
        // Nested steps count as one, named by the outer step. Changed and SetPath inside it are
        // held back until the outer step ends.
        ListDocument::Step outer(*m_doc, L"a");
        m_doc->GetModel().SortByColumn(0, 1);
        {
            ListDocument::Step inner(*m_doc, L"inner");
            m_doc->GetModel().SortByColumn(0, -1);
            m_doc->Changed();
        }
        m_doc->SetPath(m_doc->GetPath());
        EXPECT_EQ(heard, 0) << "nothing is heard while the step is open";
    }
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(modifiedWhenHeard) << "the listener sees the state the step left";
    EXPECT_EQ(m_doc->GetUndoName(), L"a");

    // A step that changes nothing may still have moved the selection.
    Act(L"nothing", [](NGListModel& m) { m.DeselectAll(); });
    // The selection change is heard even though no undo step was recorded.
    EXPECT_EQ(heard, 2);
    m_doc->Undo();
    EXPECT_EQ(heard, 3);
    m_doc->Redo();
    m_doc->MarkSaved();
    // Redo and MarkSaved are each heard once, taking the count from 3 to 5.
    EXPECT_EQ(heard, 5);
    EXPECT_FALSE(modifiedWhenHeard);
    m_doc->Changed();
    EXPECT_EQ(heard, 6);
}

TEST_F(HistoryTest, TheStepBeginListenerRunsOnceBeforeTheSelectionIsNoted)
{
    Act(L"seed", [](NGListModel& m) { m.SortByColumn(0, 1); });
    ASSERT_GT(m_doc->GetModel().GetRowCount(), 1u);
    m_doc->GetModel().DeselectAll();
    int begun = 0;
    // What the user sees is row 1 selected: the listener tells the model just in time.
    m_doc->SetStepBeginListener(
        [&]
        {
            ++begun;
            m_doc->GetModel().SetSelected(1, true);
        });
    {
        ListDocument::Step outer(*m_doc, L"b");
        ListDocument::Step inner(*m_doc, L"inner");
        m_doc->GetModel().SortByColumn(0, -1);
    }
    EXPECT_EQ(begun, 1);
    m_doc->SetStepBeginListener(nullptr);
    m_doc->GetModel().DeselectAll();
    ASSERT_TRUE(m_doc->Undo().done);
    EXPECT_EQ(m_doc->GetModel().GetSelectedRows(), std::vector<size_t>{1}) << "undo brings back what was seen";
}

TEST_F(HistoryTest, AChangeOutsideAnyStepIsSeenAndEndsTheHistory)
{
    Act(L"a", [](NGListModel& m) { m.SortByColumn(0, 1); });
    m_doc->MarkSaved();
    // A change made with no Step open drops the history, because undoing would start from a list
    // the history never recorded.
    m_doc->GetModel().MergeEntry(Hash(L'Z'), L"z");
    EXPECT_TRUE(m_doc->IsModified());
    EXPECT_FALSE(m_doc->CanUndo()) << "undo would start from a list it never saw";
    EXPECT_FALSE(m_doc->Undo().done);
    EXPECT_NE(m_doc->GetModel().FindComment(Hash(L'Z')), nullptr);
}

TEST_F(HistoryTest, WithoutHistoryChangesOnlyMarkTheList)
{
    m_doc->SetHistoryEnabled(false);
    Act(L"a", [](NGListModel& m) { EditOps::DeleteSelectedEntries(m); });
    EXPECT_TRUE(m_doc->IsModified());
    EXPECT_FALSE(m_doc->CanUndo());
    // With history off, a step records nothing and holds no bytes.
    EXPECT_EQ(m_doc->GetHistoryBytes(), 0u);
}

TEST_F(HistoryTest, TheOldestStepsGoPastTheBound)
{
    // At most three steps are kept; the byte bound is large enough not to matter here.
    m_doc->SetHistoryLimits(3, size_t(1) << 30);
    std::vector<Picture> pictures{Now()};
    for ( int i = 0; i < 5; ++i )
    {
        // Each step adds one entry, K through O, so every step changes the list.
        Act(L"s", [i](NGListModel& m) { m.MergeEntry(Hash(static_cast<wchar_t>(L'K' + i)), L"k"); });
        pictures.push_back(Now());
    }
    EXPECT_EQ(m_doc->GetUndoCount(), 3u);
    while ( m_doc->Undo().done )
        ;
    // Undoing all three kept steps reaches the picture after step 2, which was never saved.
    EXPECT_EQ(Now(), pictures[2]) << "steps 1 and 2 were dropped";
    EXPECT_TRUE(m_doc->IsModified());

    // By size: a bound below one step keeps just the newest.
    while ( m_doc->Redo().done )
        ;
    const size_t bytes = m_doc->GetHistoryBytes();
    EXPECT_GT(bytes, 0u);
    m_doc->SetHistoryLimits(100, bytes / 3);
    EXPECT_EQ(m_doc->GetUndoCount(), 1u);
    EXPECT_TRUE(m_doc->Undo().done);
    // The single step that remains undoes back to the picture after the fourth step.
    EXPECT_EQ(Now(), pictures[4]);
}

TEST_F(HistoryTest, DeletedEntriesAreHeldOnceNotCopied)
{
    // Many long comments: the history must hold them, not the whole list again.
    NGListModel& model = m_doc->GetModel();
    std::vector<std::wstring> hashes;
    for ( int i = 0; i < 2000; ++i )
    {
        std::wstring hash = Hash(L'0');
        // Characters 20 to 22 encode i in base 20 (i % 20, i / 20 % 20, i / 400), so all 2000
        // hashes differ.
        hash[20] = static_cast<wchar_t>(L'A' + i % 20);
        hash[21] = static_cast<wchar_t>(L'A' + i / 20 % 20);
        hash[22] = static_cast<wchar_t>(L'A' + i / 400);
        model.MergeEntry(hash, std::wstring(100, L'c'));
        hashes.push_back(hash);
    }
    model.AppendEntryRows(hashes);
    model.DeselectAll();
    // Every second row is selected: 1000 entries are deleted.
    for ( size_t row = 0; row < model.GetRowCount(); row += 2 )
        model.SetSelected(row, true);
    m_doc->ClearHistory();
    const size_t selected = model.GetSelectedCount();
    Act(L"削除", [](NGListModel& m) { EditOps::DeleteSelectedEntries(m); });
    // Each deleted entry: its place in the store and a few bytes for it and its row; the
    // comment, shared with the entries left, is not copied.
    const size_t perEntry = m_doc->GetHistoryBytes() / selected;
    // A copied 100-character comment alone would exceed the 64-byte upper bound.
    EXPECT_GT(perEntry, 16u);
    EXPECT_LT(perEntry, 64u);
}

} // namespace

namespace
{

// A list opened inside a user action (a drop of a list and an image): the action's step starts
// from the opened list, so undoing it never empties the list the user opened.
TEST_F(HistoryTest, ListOpenedInsideAStepIsWhereItsUndoLeads)
{
    NGListModel& model = m_doc->GetModel();
    Picture opened(model);
    {
        // The list is replaced, its history cleared and the list marked saved inside the open
        // step, so the step starts from the opened list. Only the image entry added afterwards
        // belongs to it.
        ListDocument::Step step(*m_doc, L"ドロップ");
        model.Clear();
        model.MergeEntry(Hash(L'G'), L"opened");
        model.AppendEntryRows({Hash(L'G')});
        m_doc->ClearHistory();
        m_doc->MarkSaved();
        opened = Now();
        model.MergeEntry(Hash(L'H'), L"image");
        model.AppendEntryRows({Hash(L'H')});
    }
    ASSERT_TRUE(m_doc->CanUndo());
    EXPECT_TRUE(m_doc->IsModified());
    // Undo removes only H: the list is back to the opened list, unmodified, with nothing left to
    // undo.
    EXPECT_TRUE(m_doc->Undo().done);
    EXPECT_EQ(Now(), opened);
    EXPECT_FALSE(m_doc->IsModified());
    EXPECT_FALSE(m_doc->CanUndo());
    EXPECT_TRUE(m_doc->Redo().done);
    EXPECT_EQ(model.GetEntryCount(), 2u);
}

} // namespace
