// Loading merges a whole file at once in hash order; these tests hold it to the result of
// merging the same lines one by one, and check the pieces it stands on.
#include "list/NGListModel.h"
#include "list/Utf16.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Lines = std::vector<std::pair<std::wstring, std::wstring>>;

// What a load reports: row is the row to show (-1 when none), merged tells whether any line met an
// entry that already existed, and normalChanged tells whether normalising all comments changed any
// of them.
struct Outcome
{
    long row = -1;
    bool merged = false;
    bool normalChanged = false;
};

// Line by line through MergeEntryAt: the plain statement of what a load does.
Outcome LoadOneByOne(NGListModel& model, const Lines& lines)
{
    Outcome outcome;
    // fresh holds entries created by this load, in creation order; known holds each merge into an
    // entry that existed before the load; freshSet lets a repeated new hash be told apart from an
    // old one.
    std::vector<NGListModel::EntryId> fresh, known;
    std::set<NGListModel::EntryId> freshSet;
    for ( const auto& [hash, comment] : lines )
    {
        bool inserted = false;
        const NGListModel::EntryId entry = model.MergeEntryAt(hash, comment, inserted);
        if ( inserted )
        {
            fresh.push_back(entry);
            freshSet.insert(entry);
            continue;
        }
        outcome.merged = true;
        // A repeat of a hash first created in this same load counts as a merge but is not
        // refreshed, since its row is still to be appended.
        if ( !freshSet.count(entry) )
            known.push_back(entry);
    }
    // Comments of the whole list are normalised once, after every line has merged and before any
    // row work.
    outcome.normalChanged = model.NormalizeAllComments(true);
    const long lowest = model.RefreshRowsOf(known);
    const long first = model.AppendRowsOf(fresh);
    // A refreshed row that existed before the load wins over new rows: the lowest of them if any,
    // otherwise whatever AppendRowsOf returns for the new rows.
    outcome.row = lowest >= 0 ? lowest : first;
    return outcome;
}

// The same load through LoadMerger: lines are handed over by move, Finish yields the row and the
// normalisation flag, and MergedIntoExisting is read only after Finish.
Outcome LoadBatch(NGListModel& model, const Lines& lines)
{
    Outcome outcome;
    LoadMerger merger(model);
    // auto copies each pair, so the moves leave the caller's lines intact for the one-by-one load
    // of the same input.
    for ( auto [hash, comment] : lines )
        merger.Add(std::move(hash), std::move(comment));
    outcome.row = merger.Finish(outcome.normalChanged);
    outcome.merged = merger.MergedIntoExisting();
    return outcome;
}

// Hashes from a small alphabet, so that they repeat, differ only in letter case, share
// the first four characters, or hold NUL, surrogates and characters above U+FFFF.
std::wstring RandomHash(std::mt19937& random)
{
    static const wchar_t kChars[] = {L'A',
                                     L'a',
                                     L'B',
                                     L'0',
                                     L'\0',
                                     wchar_t(0xD7FF),
                                     wchar_t(0xD800),
                                     wchar_t(0xDC00),
                                     wchar_t(0xE000),
                                     wchar_t(0xFFFF),
                                     wchar_t(0x10000),
                                     wchar_t(0x10001),
                                     wchar_t(0x10FFFF)};
    // About half the hashes start with the same four characters. With 0 to 6 extra characters,
    // empty hashes and exact repeats turn up often.
    const bool common = random() % 2 == 0;
    std::wstring hash = common ? L"ABAB" : L"";
    const size_t length = random() % 7;
    for ( size_t i = 0; i < length; ++i )
        hash += kChars[random() % std::size(kChars)];
    return hash;
}

Lines RandomLines(std::mt19937& random, size_t count)
{
    // Trailing CR, a leading asterisk, unsorted parts, an empty comment and a bare separator give
    // normalisation work to do.
    static const wchar_t* const kComments[] = {L"x", L"y\r", L"*z", L"", L"y|x", L"ア\r", L"|"};
    Lines lines;
    for ( size_t i = 0; i < count; ++i )
        lines.emplace_back(RandomHash(random), kComments[random() % std::size(kComments)]);
    return lines;
}

// Everything a load can change: entries, rows with their selection, and the row index.
void ExpectSameModel(const NGListModel& got, const NGListModel& want)
{
    // Entries are compared whole first; ASSERT stops before the row checks, which would otherwise
    // fail in bulk.
    ASSERT_EQ(got.GetEntries(), want.GetEntries());
    ASSERT_EQ(got.GetRowCount(), want.GetRowCount());
    for ( size_t row = 0; row < got.GetRowCount(); ++row )
    {
        EXPECT_EQ(got.GetRowHash(row), want.GetRowHash(row)) << "row " << row;
        EXPECT_EQ(got.IsSelected(row), want.IsSelected(row)) << "row " << row;
    }
    EXPECT_EQ(got.GetSelectedCount(), want.GetSelectedCount());
    // Looking up every stored hash checks the row index too, not only the row vector.
    for ( const auto& [hash, comment] : want.GetEntries() )
        EXPECT_EQ(got.FindRow(hash), want.FindRow(hash));
}

// One model shape under test; rowless entries are stored with MergeEntry only, so the list already
// holds hashes that have no row.
struct BatchCase
{
    const char* name;
    size_t before;  // lines loaded before
    size_t rowless; // entries added without a row before
    size_t loaded;  // lines in the load under test
};

class BatchLoad : public ::testing::TestWithParam<BatchCase>
{
};

TEST_P(BatchLoad, MatchesLoadingLineByLine)
{
    const BatchCase& c = GetParam();
    // Forty seeds per shape; each seed builds both models with identical calls, so any difference
    // comes from the load under test.
    for ( unsigned seed = 1; seed <= 40; ++seed )
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        NGListModel batch, single;
        const Lines before = RandomLines(random, c.before);
        LoadOneByOne(batch, before);
        LoadOneByOne(single, before);
        for ( size_t i = 0; i < c.rowless; ++i )
        {
            const std::wstring hash = RandomHash(random);
            batch.MergeEntry(hash, L"r");
            single.MergeEntry(hash, L"r");
        }
        // Deselecting every even row gives both loads a mixed selection, which they must keep or
        // change alike.
        for ( size_t row = 0; row < batch.GetRowCount(); row += 2 )
        {
            batch.SetSelected(row, false);
            single.SetSelected(row, false);
        }

        const Lines lines = RandomLines(random, c.loaded);
        const Outcome got = LoadBatch(batch, lines);
        const Outcome want = LoadOneByOne(single, lines);
        EXPECT_EQ(got.row, want.row);
        EXPECT_EQ(got.merged, want.merged);
        EXPECT_EQ(got.normalChanged, want.normalChanged);
        ExpectSameModel(batch, single);
    }
}

// The shapes cover an empty list, lists and loads of similar size, a small load into a large list,
// and an empty load.
INSTANTIATE_TEST_SUITE_P(Sizes, BatchLoad,
                         ::testing::Values(BatchCase{"IntoEmptyList", 0, 0, 300},
                                           BatchCase{"LikeSizedLists", 200, 20, 200},
                                           BatchCase{"FewLinesIntoLargeList", 600, 50, 6},
                                           BatchCase{"NothingLoaded", 50, 5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 64-bit key may tie for different texts, but where two keys differ their order must agree
// with CompareUtf16. The texts cover shared prefixes, embedded NUL, lone surrogates and values
// above 0xFFFF.
TEST(Utf16OrderKey, NeverContradictsTheOrdinalOrder)
{
    const std::vector<std::wstring> texts = {L"",
                                             L"A",
                                             std::wstring(L"A\0", 2),
                                             std::wstring(L"A\0B", 3),
                                             L"AB",
                                             L"ABCD",
                                             L"ABCDE",
                                             L"ABCE",
                                             L"Z",
                                             std::wstring(1, wchar_t(0xD7FF)),
                                             std::wstring(1, wchar_t(0xD800)),
                                             std::wstring(1, wchar_t(0xDBFF)),
                                             std::wstring(1, wchar_t(0xDC00)),
                                             std::wstring(1, wchar_t(0xE000)),
                                             std::wstring(1, wchar_t(0xFFFF)),
                                             std::wstring(1, wchar_t(0x10000)),
                                             std::wstring(1, wchar_t(0x10FFFF)),
                                             std::wstring{wchar_t(0x10000), L'Z'},
                                             std::wstring{wchar_t(0x10001), L'A'},
                                             std::wstring{wchar_t(0xD800), L'Z'},
                                             std::wstring{wchar_t(0xD800), L'A'},
                                             std::wstring{L'A', wchar_t(0x10000), L'A'},
                                             std::wstring{L'A', wchar_t(0xFFFF), L'Z'},
                                             std::wstring{L'A', wchar_t(0xE000)},
                                             L"ABC\x3042",
                                             L"ABC\x3041Z"};
    for ( const auto& a : texts )
        for ( const auto& b : texts )
        {
            const uint64_t ka = Utf16OrderKey(a), kb = Utf16OrderKey(b);
            // Equal keys say nothing about order, so only differing keys are checked.
            if ( ka == kb )
                continue;
            EXPECT_EQ(ka < kb, CompareUtf16(a, b) < 0)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
}

TEST(RowLookup, FoldsAsciiCaseKeepsFirstRowAndSurvivesGrowth)
{
    // Keys that are no hash take the store's other path; they share the row lookup's rule.
    std::vector<std::wstring> keys;
    // Five thousand keys K<i>x, then every seventh again with its letters' case swapped, so each
    // twin sits in a later row.
    for ( int i = 0; i < 5000; ++i )
        keys.push_back(L"K" + std::to_wstring(i) + L"x");
    for ( int i = 0; i < 5000; i += 7 )
        keys.push_back(L"k" + std::to_wstring(i) + L"X"); // same keys but for case: later rows lose
    keys.push_back(L"\xFF41");                            // full-width "a" is no ASCII letter

    NGListModel model;
    for ( const std::wstring& key : keys )
        model.MergeEntry(key, L"");
    model.AppendEntryRows(keys);
    // Lookup folds ASCII case, so the lower-case form k<i>x finds row i, the first row of each
    // twin pair.
    for ( int i = 0; i < 5000; ++i )
        ASSERT_EQ(model.FindRow(L"k" + std::to_wstring(i) + L"x"), i);
    // The full-width letter is a key of its own: it finds its row, while its full-width upper-case
    // form finds none.
    EXPECT_EQ(model.FindRow(L"\xFF41"), static_cast<long>(keys.size() - 1));
    EXPECT_EQ(model.FindRow(L"\xFF21"), -1);
    EXPECT_EQ(model.FindRow(L"K5000x"), -1);
    EXPECT_EQ(model.FindRow(L""), -1);

    // The first row of a key going leaves the row of its other-case twin to be found.
    model.DeleteRows({0});
    // The twin of key 0 was appended at index 5000; removing row 0 shifts every row up by one, so
    // it is now found at 4999.
    EXPECT_EQ(model.FindRow(L"K0X"), static_cast<long>(5000 - 1));
    // Clear empties the row index as well; a key added again gets row 0 and is still found under
    // the other case.
    model.Clear();
    EXPECT_EQ(model.FindRow(L"K1x"), -1);
    model.MergeEntry(keys[1], L"");
    model.AppendEntryRows({keys[1]});
    EXPECT_EQ(model.FindRow(L"k1X"), 0);
}

} // namespace
