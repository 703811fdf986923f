/*
 * Tests the list model: the store of hash-to-comment entries, the rows shown over it, their
 * selection, sorting, file merges through LoadMerger, and the erase paths, plus the sort direction
 * ColumnClick returns. Each test gets a fresh model from the fixture. Fill and Load are the two
 * ways rows get built, and RowOrder and Selected read the result back. Fill merges comments first
 * and appends rows after, because AppendEntryRows skips hashes missing from the store.
 */
#include "list/NGListModel.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

using Hashes = std::vector<std::wstring>;

// Hashes that sort in this order: A... < B... < C... < D...
const std::wstring A(26, L'A');
const std::wstring B(26, L'B');
const std::wstring C(26, L'C');
const std::wstring D(26, L'D');
// E is the fifth hash, used where five rows or an entry without a row are needed.
const std::wstring E(26, L'E');

class ModelTest : public ::testing::Test
{
protected:
    // Rows in the given order, each with its comment, nothing selected.
    void Fill(std::initializer_list<std::pair<std::wstring, std::wstring>> entries)
    {
        Hashes hashes;
        for ( const auto& [hash, comment] : entries )
        {
            model.MergeEntry(hash, comment);
            hashes.push_back(hash);
        }
        // AppendEntryRows selects the rows it adds (see AppendEntryRowsEdgeCases), so DeselectAll
        // is needed for tests to start with nothing selected.
        model.AppendEntryRows(hashes);
        model.DeselectAll();
    }

    Hashes RowOrder() const
    {
        Hashes order;
        for ( size_t i = 0; i < model.GetRowCount(); ++i )
            order.push_back(model.GetRowHash(i));
        return order;
    }

    std::vector<size_t> Selected() const { return model.GetSelectedRows(); }

    // Loads (hash, comment) pairs the way a list file is merged.
    long Load(std::initializer_list<std::pair<std::wstring, std::wstring>> lines, bool* merged = nullptr)
    {
        // A merger is fed every line with Add and then closed with one Finish, which returns the
        // row to show, or -1 when nothing was loaded.
        LoadMerger merger(model);
        for ( auto [hash, comment] : lines )
            merger.Add(std::move(hash), std::move(comment));
        bool normalChanged = false;
        const long row = merger.Finish(normalChanged);
        // Read only after Finish, so it reports the whole batch rather than part of it.
        if ( merged )
            *merged = merger.MergedIntoExisting();
        return row;
    }

    NGListModel model;
};

TEST_F(ModelTest, MergeEntryAppendsCommentToKnownHash)
{
    // MergeEntry returns true only when the hash is new. Later merges append with "|", so an empty
    // comment leaves a trailing "|" that only normalizing removes.
    EXPECT_TRUE(model.MergeEntry(A, L"a"));
    EXPECT_FALSE(model.MergeEntry(A, L"b"));
    EXPECT_EQ(*model.FindComment(A), L"a|b");
    EXPECT_FALSE(model.MergeEntry(A, L""));
    EXPECT_EQ(*model.FindComment(A), L"a|b|");
    model.NormalizeAllComments(true);
    EXPECT_EQ(*model.FindComment(A), L"a|b");
}

TEST_F(ModelTest, AddEntryIfAbsentNeverTouchesExistingEntry)
{
    EXPECT_TRUE(model.AddEntryIfAbsent(A, L"first.jpg"));
    EXPECT_FALSE(model.AddEntryIfAbsent(A, L"second.jpg"));
    EXPECT_EQ(*model.FindComment(A), L"first.jpg");
}

TEST_F(ModelTest, AppendEntryRowsEdgeCases)
{
    // An empty request appends nothing and returns -1.
    EXPECT_EQ(model.AppendEntryRows({}), -1);
    EXPECT_EQ(model.GetRowCount(), 0u);

    // Hashes missing from the store add no row but still report the old row count.
    EXPECT_EQ(model.AppendEntryRows({A}), 0);
    EXPECT_EQ(model.GetRowCount(), 0u);

    model.MergeEntry(A, L"a");
    model.MergeEntry(B, L"b");
    // C is not in the store and is skipped, so A and B take rows 0 and 1. The result is the old
    // row count 0, and both new rows are selected.
    EXPECT_EQ(model.AppendEntryRows({A, C, B}), 0);
    EXPECT_EQ(RowOrder(), (Hashes{A, B}));
    EXPECT_EQ(Selected(), (std::vector<size_t>{0, 1}));
}

TEST_F(ModelTest, RefreshEntryRowsSelectsExistingRowsAndAppendsMissingOnes)
{
    Fill({{A, L"a"}, {B, L"b"}, {C, L"c"}});
    model.MergeEntry(D, L"d");
    // Rows already present are only selected, and the duplicate C is harmless. The result is 1,
    // B's row, although C comes first in the request.
    EXPECT_EQ(model.RefreshEntryRows({C, B, C}), 1);
    EXPECT_EQ(Selected(), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(model.GetRowCount(), 3u);

    // D has an entry but no row, so it is appended at row 3, which is returned. A hash missing
    // from the store gives -1.
    EXPECT_EQ(model.RefreshEntryRows({D}), 3);
    EXPECT_EQ(RowOrder(), (Hashes{A, B, C, D}));
    EXPECT_EQ(model.RefreshEntryRows({L"not in the store"}), -1);
}

TEST_F(ModelTest, FindRowIgnoresCaseOfLetters)
{
    const std::wstring mixed = L"GC005CI7IUJ0BBRIV9VGIGVFI3";
    Fill({{A, L"a"}, {mixed, L"m"}});
    EXPECT_EQ(model.FindRow(L"gc005ci7iuj0bbriv9vgigvfi3"), 1);
    EXPECT_EQ(model.FindRow(mixed), 1);
    // A hash one character short matches no row; letter case is the only difference FindRow
    // ignores.
    EXPECT_EQ(model.FindRow(L"GC005CI7IUJ0BBRIV9VGIGVFI"), -1);
    // The store itself is case-sensitive.
    EXPECT_EQ(model.FindComment(L"gc005ci7iuj0bbriv9vgigvfi3"), nullptr);
}

TEST_F(ModelTest, SortByCommentGroupsEqualCommentsEmptyFirst)
{
    Fill({{A, L"x"}, {B, L""}, {C, L"x"}, {D, L"a"}});
    // Ascending: B's empty comment first, then "a", then the two "x" rows. A stays before C both
    // ways, so descending does not reverse equal comments.
    model.SortByColumn(1, 1);
    EXPECT_EQ(RowOrder(), (Hashes{B, D, A, C}));
    model.SortByColumn(1, -1);
    EXPECT_EQ(RowOrder(), (Hashes{A, C, D, B}));
}

TEST_F(ModelTest, SortByHashBothDirections)
{
    Fill({{C, L"c"}, {A, L"a"}, {D, L"d"}, {B, L"b"}});
    model.SortByColumn(0, 1);
    EXPECT_EQ(RowOrder(), (Hashes{A, B, C, D}));
    model.SortByColumn(0, -1);
    EXPECT_EQ(RowOrder(), (Hashes{D, C, B, A}));
}

TEST_F(ModelTest, SelectionTravelsWithItsRowsWhenSorted)
{
    Fill({{C, L"c"}, {A, L"a"}, {D, L"d"}, {B, L"b"}});
    model.SetSelected(0, true); // C
    model.SetSelected(3, true); // B
    // C was row 0 and B row 3; after sorting by hash they sit at rows 2 and 1 and are still
    // selected.
    model.SortByColumn(0, 1);
    EXPECT_EQ(Selected(), (std::vector<size_t>{1, 2})); // B and C
    EXPECT_EQ(model.FindRow(C), 2);
}

TEST_F(ModelTest, InvertSelection)
{
    // Never half of the rows: inverting half gives the same count, hiding a wrong one.
    const std::vector<std::pair<std::vector<size_t>, std::vector<size_t>>> cases = {
        {{}, {0, 1, 2, 3, 4}}, {{0}, {1, 2, 3, 4}}, {{0, 2, 3}, {1, 4}}, {{0, 1, 2, 3, 4}, {}}};
    for ( const auto& [before, after] : cases )
    {
        // Each case starts from an empty model, so earlier selections cannot carry over.
        model.Clear();
        Fill({{A, L"a"}, {B, L"b"}, {C, L"c"}, {D, L"d"}, {E, L"e"}});
        for ( size_t row : before )
            model.SetSelected(row, true);
        model.InvertSelection();
        EXPECT_EQ(Selected(), after);
        EXPECT_EQ(model.GetSelectedCount(), after.size());
    }
}

TEST_F(ModelTest, DeleteRowsKeepsIndexAndSelectionCountRight)
{
    Fill({{A, L"a"}, {B, L"b"}, {C, L"c"}, {D, L"d"}});
    model.SetSelected(0, true);
    model.SetSelected(3, true);
    // The duplicate 0 deletes A only once. A was selected and is gone, so only D's selection
    // remains and the count drops from 2 to 1.
    model.DeleteRows({0, 0, 2});
    EXPECT_EQ(RowOrder(), (Hashes{B, D}));
    EXPECT_EQ(model.GetSelectedCount(), 1u);
    EXPECT_EQ(model.FindRow(D), 1);
    EXPECT_EQ(model.FindRow(A), -1);
    // Deleting rows leaves their entries; erasing takes both.
    EXPECT_EQ(model.GetEntryCount(), 4u);
    // Duplicate row 1 counts once and the out-of-range 7 is ignored, so 1 is returned. D loses
    // both its row and its entry.
    EXPECT_EQ(model.EraseRows({1, 1, 7}), 1u);
    EXPECT_EQ(RowOrder(), (Hashes{B}));
    EXPECT_EQ(model.GetEntryCount(), 3u);
    EXPECT_EQ(model.FindComment(D), nullptr);
}

TEST_F(ModelTest, ErasingAnEntryTakesItsRowAlong)
{
    Fill({{A, L"a"}, {B, L"b"}, {C, L"c"}});
    model.SetSelected(1, true);
    // Erasing the entry drops its row and its selection, and row C shifts from 2 to 1. A second
    // erase finds nothing and returns false.
    EXPECT_TRUE(model.EraseEntry(B));
    EXPECT_FALSE(model.EraseEntry(B));
    EXPECT_EQ(RowOrder(), (Hashes{A, C}));
    EXPECT_EQ(model.GetSelectedCount(), 0u);
    EXPECT_EQ(model.FindRow(C), 1);
}

TEST_F(ModelTest, ErasingManyHashesInOnePassDoesWhatOneByOneDid)
{
    // Keys that differ only in letter case, an entry without a row, hashes twice over and
    // hashes the list lacks: the one-pass erase against erasing hash by hash.
    const std::wstring lowerA(26, L'a');
    const std::wstring mixedA = std::wstring(25, L'A') + L"a";
    // With keys that differ only in case among the rows, and without (where each hash has
    // at most one row).
    for ( const bool caseVariants : {true, false} )
    {
        const auto fill = [&](NGListModel& m)
        {
            // Each hash gets the comment "c" and a row of its own, in this order, so rows differ
            // by position only.
            for ( const auto& hash : {C, A, lowerA, B, mixedA, D} )
            {
                if ( !caseVariants && (hash == lowerA || hash == mixedA) )
                    continue;
                m.MergeEntry(hash, L"c");
                m.AppendEntryRows({hash});
            }
            m.MergeEntry(E, L"rowless");
            m.DeselectAll();
            m.SetSelected(1, true);
            // Row 1 and the last row are selected, so erasing shifts which row indices are
            // selected.
            m.SetSelected(m.GetRowCount() - 1, true);
        };
        // Requests mix single, repeated and case-variant hashes, a lowercase hash that is not
        // stored, the rowless E, everything at once, and nothing.
        const std::vector<Hashes> requests = {{B},       {D, C},
                                              {A},       {A, A},
                                              {lowerA},  {std::wstring(26, L'b')},
                                              {E, B, E}, {mixedA, A, A},
                                              {A, C},    {C, A, lowerA, B, mixedA, D, E},
                                              {},        {std::wstring(26, L'V')}};
        for ( const Hashes& request : requests )
        {
            NGListModel oneByOne;
            fill(oneByOne);
            size_t removedOneByOne = 0;
            for ( const std::wstring& hash : request )
            {
                removedOneByOne += oneByOne.EraseEntry(hash) ? 1 : 0;
                // FindRow ignores case, so once the exact entry is gone it may still find the row
                // of a case variant. The one-pass erase must delete that row too.
                const long row = oneByOne.FindRow(hash);
                if ( row >= 0 )
                    oneByOne.DeleteRows({static_cast<size_t>(row)});
            }
            NGListModel onePass;
            fill(onePass);
            const size_t removed = onePass.EraseHashes(request);

            // Both models are compared through their save lines as text, which covers entries,
            // comments and row order in one string.
            std::wstring expected, got;
            for ( const auto& line : oneByOne.GetSaveLines() )
                expected += oneByOne.GetHash(line) + L"=" + oneByOne.GetComment(line) + L"\n";
            for ( const auto& line : onePass.GetSaveLines() )
                got += onePass.GetHash(line) + L"=" + onePass.GetComment(line) + L"\n";
            const std::string trace(got.begin(), got.end());
            EXPECT_EQ(got, expected) << request.size() << (caseVariants ? " with case variants" : "");
            EXPECT_EQ(removed, removedOneByOne) << trace;
            EXPECT_EQ(onePass.GetRowCount(), oneByOne.GetRowCount()) << trace;
            EXPECT_EQ(onePass.GetSelectedRows(), oneByOne.GetSelectedRows()) << trace;
            EXPECT_EQ(onePass.GetSelectedCount(), oneByOne.GetSelectedCount()) << trace;
            // Every remaining row must resolve to the same index in both models, which checks the
            // row index as well as the row list.
            for ( size_t row = 0; row < onePass.GetRowCount(); ++row )
                EXPECT_EQ(onePass.FindRow(onePass.GetRowHash(row)), oneByOne.FindRow(onePass.GetRowHash(row))) << trace;
        }
    }
}

TEST_F(ModelTest, LoadingMergesFileIntoList)
{
    // Open A+B, then add B+C: three entries, B's comment the union, only B and C selected,
    // and the row to show is B's.
    EXPECT_EQ(Load({{A, L"a\r"}, {B, L"b1\r"}}), 0);
    model.DeselectAll();
    bool merged = false;
    // B already has row 1 and C is appended at 2. The result is 1, the first merged row. The CRs
    // are stripped and the repeated b1 is dropped from the union.
    EXPECT_EQ(Load({{B, L"b2|b1\r"}, {C, L"c\r"}}, &merged), 1);
    EXPECT_TRUE(merged);
    EXPECT_EQ(model.GetEntryCount(), 3u);
    EXPECT_EQ(*model.FindComment(B), L"b1|b2");
    EXPECT_EQ(*model.FindComment(A), L"a");
    EXPECT_EQ(Selected(), (std::vector<size_t>{1, 2}));
}

TEST_F(ModelTest, RepeatedNewHashInOneFileGetsOneRow)
{
    bool merged = false;
    // A repeated in one file gets one row, with its comments joined. B keeps an empty comment
    // rather than losing its entry.
    EXPECT_EQ(Load({{A, L"x\r"}, {A, L"y\r"}, {B, L"\r"}}, &merged), 0);
    EXPECT_EQ(RowOrder(), (Hashes{A, B}));
    EXPECT_EQ(*model.FindComment(A), L"x|y");
    EXPECT_EQ(*model.FindComment(B), L"");
}

TEST_F(ModelTest, ReloadingOwnFileKeepsNormalComments)
{
    Load({{A, L"*m|a\r"}, {B, L"b\r"}});
    model.DeselectAll();
    bool merged = false;
    EXPECT_EQ(Load({{A, L"*m|a\r"}, {B, L"b\r"}}, &merged), 0);
    EXPECT_TRUE(merged); // the list counts as changed
    // The marked form moves the asterisk to the front of the sorted parts, "*m|a" becoming "*a|m".
    // That rewrite counts as a merge.
    EXPECT_EQ(*model.FindComment(A), L"*a|m");
    EXPECT_EQ(*model.FindComment(B), L"b");
    EXPECT_EQ(model.GetRowCount(), 2u);
}

TEST_F(ModelTest, LastLineWithoutLineBreakMergesWithCrTerminatedTwin)
{
    // The same comment once with a CR (CR LF line) and once without (last line).
    Load({{A, L"same\r"}, {A, L"same"}});
    // Once the CR is stripped both comments are the same, so the union keeps one.
    EXPECT_EQ(*model.FindComment(A), L"same");
}

TEST_F(ModelTest, LoadingNothingReturnsMinusOne)
{
    EXPECT_EQ(Load({}), -1);
}

TEST_F(ModelTest, SaveLinesFollowRowsThenRowlessEntriesInHashOrder)
{
    Fill({{C, L"c"}, {A, L"a"}});
    model.MergeEntry(D, L"d");
    model.MergeEntry(B, L"b");
    const auto lines = model.GetSaveLines();
    Hashes order;
    for ( const auto& line : lines )
        order.push_back(model.GetHash(line));
    // Rows come first in row order (C, A), then the rowless entries in hash order (B, D).
    EXPECT_EQ(order, (Hashes{C, A, B, D}));
}

struct ClickCase
{
    // Column indices clicked in turn, with the direction expected back from each click.
    std::vector<int> clicks;
    std::vector<int> directions;
};

class ColumnClicks : public ::testing::TestWithParam<ClickCase>
{
};

TEST_P(ColumnClicks, GiveDirections)
{
    // Both start at 0 and carry state from one click to the next, so each case is a sequence of
    // clicks.
    int column = 0, direction = 0;
    std::vector<int> got;
    for ( int c : GetParam().clicks )
        got.push_back(ColumnClick(c, column, direction));
    EXPECT_EQ(got, GetParam().directions);
}

// A new column starts ascending at 1, and clicking the same column again flips the sign: {1, 0, 0,
// 1} gives {1, 1, -1, 1}.
INSTANTIATE_TEST_SUITE_P(Sequences, ColumnClicks,
                         ::testing::Values(ClickCase{{0, 0, 0}, {1, -1, 1}}, ClickCase{{0, 0, 1}, {1, -1, 1}},
                                           ClickCase{{1, 1, 0}, {1, -1, 1}}, ClickCase{{1, 0, 0, 1}, {1, 1, -1, 1}},
                                           ClickCase{{0, 1, 1, 1}, {1, 1, -1, 1}}));

} // namespace
