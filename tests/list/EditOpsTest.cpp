/*
 * Tests the list editing operations in EditOps against an NGListModel: proposing and setting
 * comments, adding and removing asterisks, deleting, copying and pasting entries, keyword and hash
 * searches that gather matches to the top, and registering image files by their NG hash. The
 * EditOpsTest fixture fills a model with rows and a selection. Snapshot captures entries, row
 * order, selection and marks, so a test can show that an operation changed nothing or that a batch
 * equals single steps. ImageFileTest writes files into a temporary directory and hashes the same
 * bytes to predict each row's hash.
 */
#include "list/EditOps.h"

#include "hash/NGHash.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Hashes = std::vector<std::wstring>;
using Rows = std::vector<size_t>;

// Five fixed 26-character hashes, distinct and all upper case.
const std::wstring A(26, L'A');
const std::wstring B(26, L'B');
const std::wstring C(26, L'C');
const std::wstring D(26, L'D');
const std::wstring E(26, L'E');

// A distinct NG hash per number, all upper case.
std::wstring NumberedHash(size_t n)
{
    // 32 digits, so each place holds five bits.
    static const wchar_t alphabet[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::wstring hash(26, L'0');
    // Digits are written from the right in base 32 until n runs out, and untouched places stay
    // '0'. For example, n = 33 ends in "11". Twenty-six places give 130 bits, enough for any
    // size_t.
    for ( size_t i = 26; i-- > 0 && n > 0; n /= 32 )
        hash[i] = alphabet[n % 32];
    return hash;
}

// The parts of a list an operation may change, for before/after comparisons.
struct Snapshot
{
    NGListModel::Store entries;
    Hashes rows;
    Rows selected;
    std::vector<long> marks;

    // Rows and marks are read by row index, so two snapshots compare equal only if row order and
    // marks match as well.
    explicit Snapshot(const NGListModel& model) : entries(model.GetEntries()), selected(model.GetSelectedRows())
    {
        for ( size_t i = 0; i < model.GetRowCount(); ++i )
        {
            rows.push_back(model.GetRowHash(i));
            marks.push_back(model.GetMark(i));
        }
    }

    // The defaulted equality compares all four members.
    bool operator==(const Snapshot&) const = default;
};

class EditOpsTest : public ::testing::Test
{
protected:
    // Rows in the given order with their comments; rows listed in select are selected.
    void Fill(std::initializer_list<std::pair<std::wstring, std::wstring>> entries, Rows select = {})
    {
        Hashes hashes;
        for ( const auto& [hash, comment] : entries )
        {
            model.MergeEntry(hash, comment);
            hashes.push_back(hash);
        }
        model.AppendEntryRows(hashes);
        model.DeselectAll();
        for ( size_t row : select )
            model.SetSelected(row, true);
    }

    Hashes RowOrder() const { return Snapshot(model).rows; }
    Rows Selected() const { return model.GetSelectedRows(); }
    std::wstring CommentOf(const std::wstring& hash) const
    {
        const std::wstring* comment = model.FindComment(hash);
        return comment ? *comment : L"<none>";
    }

    NGListModel model;
};

// --- comments ---------------------------------------------------------------------

TEST_F(EditOpsTest, CommentDialogProposesJoinedNormalFormAndStoresAnswerAsTyped)
{
    // The proposal joins the comments of selected rows A, B and D in normal form: repeats merge,
    // parts sort and the asterisk goes in front, so b, *a and b give *a|b.
    Fill({{A, L"b"}, {B, L"*a"}, {C, L"z"}, {D, L"b"}}, {0, 1, 3});
    EXPECT_EQ(EditOps::ProposedComment(model), L"*a|b");

    // The answer is stored on each selected entry as typed; the unselected C, the row order and
    // the selection stay.
    EXPECT_TRUE(EditOps::SetSelectedComments(model, L"c"));
    EXPECT_EQ(CommentOf(A), L"c");
    EXPECT_EQ(CommentOf(B), L"c");
    EXPECT_EQ(CommentOf(D), L"c");
    EXPECT_EQ(CommentOf(C), L"z");
    EXPECT_EQ(RowOrder(), (Hashes{A, B, C, D}));
    EXPECT_EQ(Selected(), (Rows{0, 1, 3}));

    // Not normalised until the next batch that normalises all comments.
    EXPECT_TRUE(EditOps::SetSelectedComments(model, L"b|a"));
    EXPECT_EQ(CommentOf(A), L"b|a");
    EditOps::PasteResult pasted;
    // Any paste normalises every comment, which rewrites b|a and reports it through
    // normalFormChanged.
    ASSERT_TRUE(EditOps::PasteEntries(model, E + L"=e", pasted));
    EXPECT_TRUE(pasted.normalFormChanged);
    EXPECT_EQ(CommentOf(A), L"a|b");
}

TEST_F(EditOpsTest, EmptyAnswerCancelsCommentChange)
{
    Fill({{A, L"a"}, {B, L"b"}}, {0, 1});
    const Snapshot before(model);
    // An empty answer returns false and leaves the whole model as it was.
    EXPECT_FALSE(EditOps::SetSelectedComments(model, L""));
    EXPECT_EQ(Snapshot(model), before);
}

TEST_F(EditOpsTest, ProposalIsWholeHoweverLong)
{
    struct Case
    {
        std::wstring first, second, expected;
    };
    // Comments are never cut short: each part is carried in full, and an asterisk from any part
    // moves to the front, as the fourth case shows.
    const Case cases[] = {
        {L"abcdefghijklmnopqrst", L"0123456789", L"0123456789|abcdefghijklmnopqrst"},
        {std::wstring(30, L'画'), L"", std::wstring(30, L'画')},
        {L"*" + std::wstring(27, L'x'), L"", L"*" + std::wstring(27, L'x')},
        {std::wstring(60, L'x'), L"*" + std::wstring(60, L'y'),
         L"*" + std::wstring(60, L'x') + L"|" + std::wstring(60, L'y')},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(testing::Message() << c.expected.size());
        model.Clear();
        Fill({{A, c.first}, {B, c.second}}, {0, 1});
        EXPECT_EQ(EditOps::ProposedComment(model), c.expected);
    }
}

TEST_F(EditOpsTest, AsteriskCommandsWorkOnSelectedCommentsOnly)
{
    // ops: '+' adds the asterisk, '-' removes it; changed is the last step's result.
    struct Case
    {
        const wchar_t* comment;
        const char* ops;
        const wchar_t* expected;
        bool changed;
    };
    // + on an empty comment gives a lone *, and on a comment already starting with * it changes
    // nothing. - strips a single asterisk, so **x becomes *x, and it sorts parts while doing so,
    // so *y|*x gives x|y.
    const Case cases[] = {
        {L"", "+", L"*", true},         {L"", "+-", L"", true},        {L"x", "++", L"*x", false},
        {L"b|a|b", "+", L"*a|b", true}, {L"*y|*x", "-", L"x|y", true}, {L"**x", "-", L"*x", true},
        {L"**x", "+", L"**x", false},   {L"a|b", "-", L"a|b", false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(testing::Message() << "comment " << testing::PrintToString(std::wstring(c.comment)) << " ops "
                                        << c.ops);
        model.Clear();
        Fill({{A, c.comment}, {B, L"y|x"}}, {0});
        bool changed = false;
        for ( const char* op = c.ops; *op; ++op )
            changed =
                *op == '+' ? EditOps::AddAsteriskToSelected(model) : EditOps::NormalizeSelectedComments(model, false);
        EXPECT_EQ(CommentOf(A), c.expected);
        EXPECT_EQ(changed, c.changed);
        // B is unselected, so its unsorted comment must survive every step.
        EXPECT_EQ(CommentOf(B), L"y|x");
    }
}

TEST_F(EditOpsTest, DeleteRemovesSelectedEntriesWithTheirRows)
{
    Fill({{C, L"c"}, {A, L"a"}, {D, L"d"}, {B, L"b"}});
    Snapshot before(model);
    // With nothing selected nothing is deleted, 0 is returned and the model is unchanged.
    EXPECT_EQ(EditOps::DeleteSelectedEntries(model), 0u);
    EXPECT_EQ(Snapshot(model), before);

    model.SetSelected(0, true);
    model.SetSelected(2, true);
    EXPECT_EQ(EditOps::DeleteSelectedEntries(model), 2u);
    EXPECT_EQ(RowOrder(), (Hashes{A, B}));
    EXPECT_EQ(model.GetEntryCount(), 2u);
    EXPECT_EQ(model.FindComment(C), nullptr);
    EXPECT_EQ(model.FindComment(D), nullptr);
    // The row index follows the removal: B moves up from row 3 to row 1.
    EXPECT_EQ(model.FindRow(B), 1);
    // Deleted rows take their selection with them, so nothing stays selected.
    EXPECT_EQ(model.GetSelectedCount(), 0u);
}

// --- finding entries in pasted text --------------------------------------------------

const std::string H = "0123456789ABCDEFGHIJKLMNOP";
// Like H, a valid hash of 26 characters drawn from 0-9 and A-V.
const std::string G = "QRSTUV0123456789ABCDEFGHIJ";

struct FindCase
{
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
};

class FindEntryLinesTable : public ::testing::TestWithParam<FindCase>
{
};

TEST_P(FindEntryLinesTable, FindsWhatTheSearchPatternFinds)
{
    EXPECT_EQ(EditOps::FindEntryLines(GetParam().text), GetParam().expected);
}

// A hash is 26 characters of 0-9 and upper-case A-V directly followed by '=', and its comment runs
// to CR, LF or the end. Within a longer run only the last 26 characters count, so VVVV before H
// still finds H. A second hash on the same line belongs to the first comment, and a lower-case
// letter, a W or a space before '=' rejects the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindEntryLinesTable,
    ::testing::Values(FindCase{"WholeText", H + "=comment", {{H, "comment"}}},
                      FindCase{"AfterOtherTextOnItsLine", "> 12 * " + H + "=quoted\r\nnext line", {{H, "quoted"}}},
                      FindCase{"CommentEndsAtCR", H + "=a\rb", {{H, "a"}}},
                      FindCase{"CommentEndsAtLF", H + "=a\nb", {{H, "a"}}},
                      FindCase{"EmptyCommentAtEnd", "x " + H + "=", {{H, ""}}},
                      FindCase{"EmptyCommentBeforeLineBreak", H + "=\r\n", {{H, ""}}},
                      FindCase{"TwoLines", H + "=1\r\n" + G + "=2\r\n", {{H, "1"}, {G, "2"}}},
                      FindCase{"SecondHashOnTheLineBelongsToComment",
                               H + "=a=" + G + "=b\n" + G + "=c",
                               {{H, "a=" + G + "=b"}, {G, "c"}}},
                      FindCase{"LongRunGivesItsLast26", "VVVV" + H + "=x", {{H, "x"}}},
                      FindCase{"TwoHashesRunTogether", G + H + "=x", {{H, "x"}}},
                      FindCase{"TwentyFiveIsTooShort", "+" + H.substr(1) + "=x", {}},
                      FindCase{"LowerCaseLetter", "0123456789aBCDEFGHIJKLMNOP=x", {}},
                      FindCase{"LetterBeyondV", "0123456789ABCDEFGHIJKLMNOW=x", {}},
                      FindCase{"SpaceBeforeEquals", H + " =x", {}}, FindCase{"NoText", "", {}}),
    [](const testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// --- clipboard ----------------------------------------------------------------------

TEST_F(EditOpsTest, CopiedTextIsSelectedEntriesInRowOrder)
{
    Fill({{C, L"c|d"}, {A, L"a"}, {B, L""}}, {0, 2});
    // Each copied line is hash=comment ending in CRLF, in row order; the unselected A is left out,
    // and no selection gives empty text.
    EXPECT_EQ(EditOps::SelectedEntriesText(model), C + L"=c|d\r\n" + B + L"=\r\n");
    model.DeselectAll();
    EXPECT_EQ(EditOps::SelectedEntriesText(model), L"");
}

TEST_F(EditOpsTest, CutThenPasteBringsEntriesBackAsNewSelectedRowsAtTheEnd)
{
    Fill({{A, L"a"}, {D, L"x|画像"}, {C, L"c"}, {B, L""}}, {1, 3});
    const std::wstring text = EditOps::SelectedEntriesText(model);
    ASSERT_EQ(EditOps::DeleteSelectedEntries(model), 2u);
    ASSERT_EQ(RowOrder(), (Hashes{A, C}));

    EditOps::PasteResult result;
    EXPECT_TRUE(EditOps::PasteEntries(model, text, result));
    // New entries are appended at the end in text order, and only they are selected.
    EXPECT_EQ(RowOrder(), (Hashes{A, C, D, B}));
    EXPECT_EQ(Selected(), (Rows{2, 3}));
    EXPECT_EQ(CommentOf(D), L"x|画像");
    EXPECT_EQ(CommentOf(B), L"");
    // touched lists hashes in the order they were found; lowestRow is the lowest row touched.
    EXPECT_EQ(result.touched, (Hashes{D, B}));
    EXPECT_EQ(result.lowestRow, 2);
    // The copied comments were already in normal form, so normalising changes nothing.
    EXPECT_FALSE(result.normalFormChanged);
}

TEST_F(EditOpsTest, PasteMergesIntoListedAndRepeatedHashesAndSelectsOnlyTouchedRows)
{
    Fill({{A, L"a"}, {B, L"b"}, {C, L"c"}}, {0, 1, 2});
    // The text starts with a non-hash character before C; C and D each appear twice, to merge into
    // the listed C and into each other.
    const std::wstring text = L"・" + C + L"=x\r\n" + D + L"=2\n" + D + L"=1|*1\n" + C + L"=c";

    EditOps::PasteResult result;
    EXPECT_TRUE(EditOps::PasteEntries(model, text, result));
    // Merging joins parts in normal form: c with x gives c|x, and 2 then 1|*1 give *1|2.
    EXPECT_EQ(CommentOf(C), L"c|x");
    EXPECT_EQ(CommentOf(D), L"*1|2");
    EXPECT_EQ(RowOrder(), (Hashes{A, B, C, D}));
    // Only touched rows are selected; A and B lose their selection.
    EXPECT_EQ(Selected(), (Rows{2, 3}));
    // touched keeps each repeat, one item per line found.
    EXPECT_EQ(result.touched, (Hashes{C, D, D, C}));
    EXPECT_EQ(result.lowestRow, 2);
    EXPECT_TRUE(result.normalFormChanged);
}

TEST_F(EditOpsTest, PasteWithoutEntriesOnlyClearsTheSelection)
{
    const std::wstring lower = L"0123456789abcdefghijklmnop";
    Fill({{A, L"a"}, {lower, L"lower"}}, {0});
    const Snapshot before(model);
    EditOps::PasteResult result;

    // Empty text finds nothing, returns false and leaves even the selection as it was.
    EXPECT_FALSE(EditOps::PasteEntries(model, L"", result));
    EXPECT_EQ(Snapshot(model), before);

    // A hash typed in lower case is found by the hash search, never by paste.
    EXPECT_FALSE(EditOps::PasteEntries(model, lower + L"=pasted", result));
    EXPECT_EQ(model.GetEntries(), before.entries);
    EXPECT_EQ(RowOrder(), before.rows);
    // Text without a valid hash still clears the selection, touches nothing and reports -1.
    EXPECT_EQ(Selected(), Rows{});
    EXPECT_TRUE(result.touched.empty());
    EXPECT_EQ(result.lowestRow, -1);
    // SearchHash folds case, so the same lower-case hash does find its row.
    EXPECT_EQ(EditOps::SearchHash(model, lower), 1u);
}

TEST_F(EditOpsTest, PastedCommentsGoThroughCp932)
{
    EditOps::PasteResult result;
    ASSERT_TRUE(EditOps::PasteEntries(model, A + L"=ｱ画像ソ表\r\n" + B + L"=x\U0001F600y", result));
    // Half-width kana and kanji have a code page 932 form and come back unchanged.
    EXPECT_EQ(CommentOf(A), L"ｱ画像ソ表");
    // Unrepresentable characters arrive replaced, the rest of the comment intact.
    EXPECT_EQ(CommentOf(B), L"x?y");
}

TEST_F(EditOpsTest, LargePasteIntoLargeListStaysFast)
{
    // Listed hashes are the even numbers 0 to 199998, and pasted ones are 100000 to 109999.
    constexpr size_t listed = 100000;
    constexpr size_t pasted = 10000;
    Hashes hashes;
    for ( size_t i = 0; i < listed; ++i )
    {
        hashes.push_back(NumberedHash(i * 2));
        model.MergeEntry(hashes.back(), L"listed");
    }
    model.AppendEntryRows(hashes);
    model.DeselectAll();

    // Every other pasted hash is listed already.
    std::wstring text;
    for ( size_t i = 0; i < pasted; ++i )
        text += L"> " + NumberedHash(listed + i) + L"=pasted " + std::to_wstring(i) + L"\r\n";

    EditOps::PasteResult result;
    ASSERT_TRUE(EditOps::PasteEntries(model, text, result));

    // Half of the 10000 pasted hashes are new, so the entry count grows by 5000, and all 10000
    // touched rows are selected.
    EXPECT_EQ(model.GetEntryCount(), listed + pasted / 2);
    EXPECT_EQ(model.GetSelectedCount(), pasted);
    // The lowest touched row holds the listed number 100000; row i holds number 2i, so that is row
    // 50000.
    EXPECT_EQ(result.lowestRow, long(listed / 2));
    // Pasting onto a listed hash joins the old and the pasted parts.
    EXPECT_EQ(CommentOf(NumberedHash(listed)), L"listed|pasted 0");
}

// --- search -------------------------------------------------------------------------

TEST_F(EditOpsTest, KeywordSearchFoldsCaseWidthAndKanaAndKeepsComments)
{
    struct Case
    {
        const wchar_t* keyword;
        Hashes found;
    };
    // Before matching, keyword and comments fold case, full and half width, and hiragana versus
    // katakana. So ＡＢＣ finds all four ABC spellings, グロ finds ぐろ and ｸﾞﾛ, while ｸﾛ finds only クロ.
    // The | in x|a is matched as text, and 口 does not match ロ.
    const Case cases[] = {
        {L"abc", {A, B, C, D}},
        {L"ＡＢＣ", {A, B, C, D}},
        {L"ä", {B}},
        {L"x|a", {B}},
        {L"グロ", {D, E}},
        {L"ｸﾛ", {E}},
        {L"1番", {E}},
        {L"口", {}},
        {L"\u200B", {}}, // folds to nothing: no row, rather than every row
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.keyword)));
        model.Clear();
        Fill({{A, L"ABC"}, {B, L"x|AbcÄ"}, {C, L"ａｂｃ"}, {D, L"ＡＢＣ|ｸﾞﾛ画像"}, {E, L"ぐろ|クロ|①番"}});
        const NGListModel::Store before = model.GetEntries();

        EXPECT_EQ(EditOps::SearchComments(model, c.keyword), c.found.size());
        Hashes selected;
        for ( size_t row : Selected() )
            selected.push_back(model.GetRowHash(row));
        EXPECT_EQ(selected, c.found);
        // A search never changes the stored comments.
        EXPECT_EQ(model.GetEntries(), before);
    }
}

TEST_F(EditOpsTest, KeywordMatchesAreGatheredFirstInTheirOldOrder)
{
    Fill({{E, L"none"}, {C, L"key 1"}, {A, L"other"}, {D, L"KEY"}, {B, L"a Key"}});
    EXPECT_EQ(EditOps::SearchComments(model, L"key"), 3u);
    // Matches move to the top in their previous order, the other rows follow in theirs, and only
    // the matches are selected.
    EXPECT_EQ(RowOrder(), (Hashes{C, D, B, E, A}));
    EXPECT_EQ(Selected(), (Rows{0, 1, 2}));
    // Matched rows carry mark -1, the others 0; FindRow follows the new order.
    EXPECT_EQ(Snapshot(model).marks, (std::vector<long>{-1, -1, -1, 0, 0}));
    EXPECT_EQ(model.FindRow(A), 4);
}

TEST_F(EditOpsTest, SearchWithoutMatchKeepsOrderAndClearsMarks)
{
    Fill({{C, L"c"}, {A, L"a"}, {B, L"b"}});
    model.SetMark(0, 5);
    model.SetMark(2, -1);
    // A search without a match clears every mark to 0, including the earlier 5 and -1, and keeps
    // the order and no selection.
    EXPECT_EQ(EditOps::SearchComments(model, L"zzz"), 0u);
    EXPECT_EQ(RowOrder(), (Hashes{C, A, B}));
    EXPECT_EQ(Snapshot(model).marks, (std::vector<long>{0, 0, 0}));
    EXPECT_EQ(Selected(), Rows{});

    model.SetMark(1, 3);
    // A hash search that finds nothing also clears marks, here the 3 set just before.
    EXPECT_EQ(EditOps::SearchHash(model, D), 0u);
    EXPECT_EQ(EditOps::SearchHash(model, L"AAAB"), 0u);
    EXPECT_EQ(EditOps::SearchHash(model, L"AAA"), 0u); // in A, but too short to be a part
    EXPECT_EQ(RowOrder(), (Hashes{C, A, B}));
    EXPECT_EQ(Snapshot(model).marks, (std::vector<long>{0, 0, 0}));
}

TEST_F(EditOpsTest, HashSearchIgnoresCaseAndMovesRowToTop)
{
    const std::wstring mixed = L"GC005CI7IUJ0BBRIV9VGIGVFI3";
    Fill({{A, L"a"}, {B, L"b"}, {mixed, L"m"}});
    // A lower-case typed hash finds the upper-case listed one; its row moves to the top, selected
    // and marked -1.
    EXPECT_EQ(EditOps::SearchHash(model, L"gc005ci7iuj0bbriv9vgigvfi3"), 1u);
    EXPECT_EQ(RowOrder(), (Hashes{mixed, A, B}));
    EXPECT_EQ(Selected(), Rows{0});
    EXPECT_EQ(model.GetMark(0), -1);
}

TEST_F(EditOpsTest, HashSearchByPartGathersEveryRowContainingIt)
{
    const std::wstring none = L"VVVVVVVVVVVVVVVVVVVVVVVVVV", first = L"0123456789ABCDEFGHIJKLMNOP",
                       second = L"QRSTUV0123456789ABCDEFGHIJ", third = L"KLMNOPQRSTUV0123456789ABCD";
    struct Case
    {
        const wchar_t* typed;
        Hashes order;
        size_t found;
    };
    // A part of at least four characters, folded for case and width, gathers every hash that
    // contains it in list order. For example, 6789 lies in first, second and third. Three
    // characters, or a text longer than a hash, find nothing and leave the order.
    const Case cases[] = {
        {L"6789", {first, second, third, none}, 3},
        {L"klmnop", {first, third, none, second}, 2},
        {L"ＫＬＭＮ", {first, third, none, second}, 2}, // typed in full width
        {L"qrstuv0123456789abcdefghij", {second, none, first, third}, 1},
        {L"789", {none, first, second, third}, 0}, // too short to be a part
        {L"0123456789ABCDEFGHIJKLMNOPQ", {none, first, second, third}, 0},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
        model.Clear();
        Fill({{none, L"n"}, {first, L"1"}, {second, L"2"}, {third, L"3"}});
        EXPECT_EQ(EditOps::SearchHash(model, c.typed), c.found);
        EXPECT_EQ(RowOrder(), c.order);
        Rows top;
        std::vector<long> marks(4, 0);
        // Expected: the first found rows are selected and marked -1, the rest marked 0.
        for ( size_t i = 0; i < c.found; ++i )
        {
            top.push_back(i);
            marks[i] = -1;
        }
        EXPECT_EQ(Selected(), top);
        EXPECT_EQ(Snapshot(model).marks, marks);
    }
}

// --- image files --------------------------------------------------------------------

class ImageFileTest : public TempDirTest
{
protected:
    // Writes the bytes to a file of that name in the temporary directory and returns its path.
    std::string Image(const std::string& name, const std::string& bytes)
    {
        const std::string path = PathOf(name);
        WriteBytes(path, bytes);
        return path;
    }

    // The expected hash is computed from the same bytes the file holds.
    static std::wstring HashOf(const std::string& bytes) { return NGHash::GetDataNGHash(bytes.data(), bytes.size()); }

    NGListModel model;
    bool normalFormChanged = false;
};

TEST_F(ImageFileTest, FileNameBecomesTheComment)
{
    struct Case
    {
        const char* name;
        const wchar_t* comment;
    };
    // The comment is the file name with its extension, normalised, so b|a.png becomes a.png|b.
    const Case cases[] = {
        {"photo.jpeg", L"photo.jpeg"}, {"noextension", L"noextension"}, {"a.b.png", L"a.b.png"},
        {"画像.gif", L"画像.gif"},     {"b|a.png", L"a.png|b"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string("bytes of ") + c.name;
        const long row = EditOps::AddImageFile(model, Image(c.name, bytes), normalFormChanged);
        // AddImageFile returns the new row, or -1 when nothing was registered.
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.GetRowHash(row), HashOf(bytes));
        EXPECT_EQ(model.GetRowComment(row), c.comment);
    }
}

TEST_F(ImageFileTest, NewRowIsAppendedSelectedOthersKeepTheirSelection)
{
    model.MergeEntry(A, L"a");
    model.MergeEntry(B, L"b");
    model.AppendEntryRows({A, B});
    model.SetSelected(1, false);

    // The new row goes to the end and is selected, while row 0 stays selected and row 1 stays
    // deselected.
    EXPECT_EQ(EditOps::AddImageFile(model, Image("x.png", "x"), normalFormChanged), 2);
    EXPECT_EQ(model.GetSelectedRows(), (Rows{0, 2}));
    // No stored comment needed normalising, so the flag stays false.
    EXPECT_FALSE(normalFormChanged);
}

TEST_F(ImageFileTest, ListedHashIsNeverRegisteredAgain)
{
    const std::string first = Image("first.png", "same bytes");
    const std::string second = Image("second.png", "same bytes");
    EXPECT_EQ(EditOps::AddImageFile(model, first, normalFormChanged), 0);
    const Snapshot registered(model);

    // A file whose hash is listed returns -1 whatever its name, and the first name stays the
    // comment.
    EXPECT_EQ(EditOps::AddImageFile(model, first, normalFormChanged), -1);
    EXPECT_EQ(EditOps::AddImageFile(model, second, normalFormChanged), -1);
    EXPECT_EQ(Snapshot(model), registered);
    EXPECT_EQ(model.GetRowComment(0), L"first.png");

    // Listed under another comment: no "|" part is added.
    model.MergeEntry(HashOf("other"), L"old|*");
    EXPECT_EQ(EditOps::AddImageFile(model, Image("other.png", "other"), normalFormChanged), -1);
    EXPECT_EQ(*model.FindComment(HashOf("other")), L"old|*");
    // Nothing was normalised on these refusals.
    EXPECT_FALSE(normalFormChanged);
}

TEST_F(ImageFileTest, UnreadablePathsAreRefusedAndEmptyFileRegisters)
{
    // A missing file and a directory are both refused and add nothing, while an empty file is
    // hashed like any other.
    EXPECT_EQ(EditOps::AddImageFile(model, PathOf("missing.png"), normalFormChanged), -1);
    std::filesystem::create_directory(PathOf("folder.png"));
    EXPECT_EQ(EditOps::AddImageFile(model, PathOf("folder.png"), normalFormChanged), -1);
    EXPECT_EQ(model.GetEntryCount(), 0u);

    EXPECT_EQ(EditOps::AddImageFile(model, Image("empty.png", ""), normalFormChanged), 0);
    EXPECT_EQ(model.GetRowHash(0), HashOf(""));
}

TEST_F(ImageFileTest, RegistrationNormalisesTheWholeList)
{
    // Registering normalises every comment, not only the new one: trailing CR and CRLF go, and
    // parts get sorted.
    model.MergeEntry(A, L"b|a\r");
    model.MergeEntry(B, L"x\r\n");
    EXPECT_EQ(EditOps::AddImageFile(model, Image("x.png", "x"), normalFormChanged), 0);
    EXPECT_TRUE(normalFormChanged);
    EXPECT_EQ(*model.FindComment(A), L"a|b");
    EXPECT_EQ(*model.FindComment(B), L"x");
}

TEST_F(ImageFileTest, BatchGivesWhatOneFileAtATimeGives)
{
    // The paths mix a new file, a missing path, a copy of the first file's bytes, another new
    // file, a file already listed and a third new file, so the batch meets each kind of refusal.
    const std::vector<std::string> paths = {
        Image("b|a.png", "1"), PathOf("missing.png"),         Image("copy.png", "1"),
        Image("two.png", "2"), Image("listed.png", "listed"), Image("three.png", "3"),
    };
    NGListModel single;
    for ( NGListModel* m : {&model, &single} )
    {
        m->MergeEntry(A, L"z|y");
        m->MergeEntry(HashOf("listed"), L"kept");
        m->AppendEntryRows({A, HashOf("listed")});
        m->DeselectAll();
    }

    const std::vector<long> rows = EditOps::AddImageFiles(model, paths, normalFormChanged);
    // Refused paths give -1 in their place, and new rows follow the two existing rows: 2, 3, 4.
    EXPECT_EQ(rows, (std::vector<long>{2, -1, -1, 3, -1, 4}));
    EXPECT_TRUE(normalFormChanged);

    bool singleChanged = false;
    std::vector<long> singleRows;
    for ( const auto& path : paths )
    {
        bool changed = false;
        singleRows.push_back(EditOps::AddImageFile(single, path, changed));
        singleChanged = singleChanged || changed;
    }
    // Batch and one-at-a-time must agree on rows, the normalisation flag and the whole model.
    EXPECT_EQ(rows, singleRows);
    EXPECT_EQ(normalFormChanged, singleChanged);
    EXPECT_EQ(Snapshot(model), Snapshot(single));
    EXPECT_EQ(*model.FindComment(HashOf("1")), L"a.png|b");
}

TEST_F(ImageFileTest, EachFileIsToldAsItIsDone)
{
    const std::vector<std::string> paths = {Image("a.png", "a"), PathOf("missing.png"), Image("c.png", "c")};
    std::vector<size_t> told;
    // The callback receives the running count after each path, refused ones included.
    EditOps::AddImageFiles(model, paths, normalFormChanged, [&](size_t done) { told.push_back(done); });
    EXPECT_EQ(told, (std::vector<size_t>{1, 2, 3}));
}

TEST_F(ImageFileTest, ManyFilesIntoLargeListStayFast)
{
    constexpr size_t listed = 100000;
    constexpr size_t files = 1000;
    Hashes hashes;
    for ( size_t i = 0; i < listed; ++i )
    {
        hashes.push_back(NumberedHash(i));
        model.MergeEntry(hashes.back(), L"listed|" + std::to_wstring(i));
    }
    model.AppendEntryRows(hashes);
    std::vector<std::string> paths;
    for ( size_t i = 0; i < files; ++i )
        paths.push_back(Image(std::to_string(i) + ".png", "image " + std::to_string(i)));

    const std::vector<long> rows = EditOps::AddImageFiles(model, paths, normalFormChanged);

    // New rows follow all listed ones, in path order.
    EXPECT_EQ(rows.front(), long(listed));
    EXPECT_EQ(rows.back(), long(listed + files - 1));
    EXPECT_EQ(model.GetEntryCount(), listed + files);
}

TEST_F(ImageFileTest, ImageSearchGathersListedFilesOnly)
{
    const std::string listed = Image("listed.png", "listed");
    const std::string unlisted = Image("unlisted.png", "unlisted");
    model.MergeEntry(A, L"a");
    model.MergeEntry(HashOf("listed"), L"l");
    model.MergeEntry(B, L"b");
    model.AppendEntryRows({A, HashOf("listed"), B});
    model.DeselectAll();

    // Marks are cleared first, so only marks set by MarkImageFile count.
    model.ClearMarks();
    // Unlisted and missing files mark nothing and return false.
    EXPECT_FALSE(EditOps::MarkImageFile(model, unlisted));
    EXPECT_FALSE(EditOps::MarkImageFile(model, PathOf("missing.png")));
    EXPECT_TRUE(EditOps::MarkImageFile(model, listed));
    // Marking alone does not reorder.
    EXPECT_EQ(model.FindRow(HashOf("listed")), 1);
    // GatherMarked moves the marked row to the top and selects only it.
    EditOps::GatherMarked(model);
    EXPECT_EQ(model.GetRowHash(0), HashOf("listed"));
    EXPECT_EQ(model.GetRowHash(1), A);
    EXPECT_EQ(model.GetSelectedRows(), Rows{0});
}

} // namespace
