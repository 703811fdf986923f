// List files in and out of the model as the window's Open, Add from file and Save and the
// companion's commands move them.
#include "list/ListFileOps.h"

#include "hash/CodePage.h"
#include "tests/hash/TempDir.h"
#include "tests/ops/ModelRows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace ModelRows;

using ListFileOpsTest = TempDirTest;

// Builds one list line as the file holds it (hash, "=", comment), encoded in CP932 and ended with
// CRLF, so expected file bytes can be compared byte for byte with what Save writes.
std::string Line(const std::wstring& hash, const std::wstring& comment)
{
    return CodePage::EncodeCp932(hash + L"=" + comment) + "\r\n";
}

// One case of Load: the file's bytes, or none at all, the entries filled in beforehand, and what
// Load must report and leave in the model.
struct LoadRow
{
    const char* name;
    std::optional<std::string> file; ///< none: there is no file
    std::vector<Entry> before;
    bool opened;
    // The row Load asks the window to show, -1 when nothing was merged; in the last case H3 sits
    // at row 1 and H1 at row 2, and 1 is expected.
    long row;
    // True when the file's text is not in normal form: repeats merged, comment parts reordered, or
    // non-entry lines dropped.
    bool rewritten;
    // Counts hash lines read, repeats included: the third list case has three lines for two
    // entries.
    size_t entryLines;
    std::vector<Entry> after;
    std::vector<std::wstring> selected;
};

TEST_F(ListFileOpsTest, LoadTellsWhatItMergedAndWhichRowToShow)
{
    // Rows that do not open expect the model untouched, with the entries and the selection Fill
    // left.
    const std::vector<LoadRow> rows = {
        {"a missing file leaves the list alone", std::nullopt, {{H1, L"a"}}, false, -1, false, 0, {{H1, L"a"}}, {H1}},
        {"text without entry lines is no list", "junk\r\n\r\n", {{H1, L"a"}}, false, -1, false, 0, {{H1, L"a"}}, {H1}},
        {"UTF-16 text is no list",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0",
                     8),
         {},
         false,
         -1,
         false,
         0,
         {},
         {}},
        {"an empty file opens empty", "", {}, true, -1, false, 0, {}, {}},
        {"blank lines and a mark open empty", "\xEF\xBB\xBF \r\n\t\r\n\r\n", {}, true, -1, false, 0, {}, {}},
        {"a UTF-16 mark alone opens empty", "\xFF\xFE", {}, true, -1, false, 0, {}, {}},
        {"one entry among text makes a list", "memo\r\n" + Line(H1, L"a"), {}, true, 0, false, 1, {{H1, L"a"}}, {H1}},
        {"a list in normal form is its file's text",
         Line(H1, L"a") + Line(H2, L"b"),
         {},
         true,
         0,
         false,
         2,
         {{H1, L"a"}, {H2, L"b"}},
         {H1, H2}},
        {"repeats merge and comments come to normal form",
         Line(H1, L"b|a") + Line(H2, L"x") + "junk\n" + Line(H1, L"c"),
         {},
         true,
         0,
         true,
         3,
         {{H1, L"a|b|c"}, {H2, L"x"}},
         {H1, H2}},
        {"known hashes keep their rows, the first of them is shown, new ones follow",
         Line(H4, L"n") + Line(H1, L"new") + Line(H3, L"x"),
         {{H2, L"kept"}, {H3, L"x"}, {H1, L"old"}},
         true,
         1,
         true,
         3,
         {{H2, L"kept"}, {H3, L"x"}, {H1, L"new|old"}, {H4, L"n"}},
         {H2, H3, H1, H4}},
    };
    for ( const LoadRow& row : rows )
    {
        SCOPED_TRACE(row.name);
        const std::string path = PathOf("NGFiles.txt");
        // Each case starts without a file, so a case with no bytes really finds none and no
        // earlier case's bytes carry over.
        std::filesystem::remove(path);
        if ( row.file )
            WriteBytes(path, *row.file);
        NGListModel model;
        Fill(model, row.before);
        std::vector<int> progress;
        const ListFileOps::Loaded loaded =
            ListFileOps::Load(model, path, [&](int percent) { progress.push_back(percent); });
        EXPECT_EQ(loaded.opened, row.opened);
        // Load reports "not a list" exactly when a file existed but did not open; a missing file
        // is only not opened.
        EXPECT_EQ(loaded.notAList, row.file.has_value() && !row.opened);
        EXPECT_EQ(loaded.row, row.row);
        EXPECT_EQ(loaded.rewritten, row.rewritten);
        EXPECT_EQ(loaded.entryLines, row.entryLines);
        EXPECT_EQ(Saved(model), row.after);
        EXPECT_EQ(Selected(model), row.selected);
        // Progress is required only when entries were read, since an empty or rejected file gives
        // the reader nothing to report.
        if ( row.opened && row.entryLines > 0 )
        {
            EXPECT_FALSE(progress.empty()) << "the reader's progress never reached the caller";
        }
    }
}

TEST_F(ListFileOpsTest, SaveWritesRowsThenEntriesWithoutARowAndLoadsBackTheSame)
{
    NGListModel model;
    Fill(model, {{H2, L"*two|x"}, {H1, L"コメント"}, {H3, L"three"}});
    // Row 1 is H1's after Fill, so its entry stays in the model with no row.
    model.DeleteRows({1}); // H1's entry stays, without its row
    std::vector<int> progress;
    const std::string path = PathOf("NGFiles.txt");
    ASSERT_TRUE(ListFileOps::Save(model, path, [&](int percent) { progress.push_back(percent); }));
    // Save writes rows in row order, then entries without a row, so H1 moves from second place to
    // last.
    EXPECT_EQ(ReadBytes(path), Line(H2, L"*two|x") + Line(H3, L"three") + Line(H1, L"コメント"));
    EXPECT_FALSE(progress.empty());

    NGListModel again;
    const ListFileOps::Loaded loaded = ListFileOps::Load(again, path);
    EXPECT_TRUE(loaded.opened);
    // What Save wrote is already in normal form, so loading it back needs no rewrite.
    EXPECT_FALSE(loaded.rewritten);
    EXPECT_EQ(Saved(again), (std::vector<Entry>{{H2, L"*two|x"}, {H3, L"three"}, {H1, L"コメント"}}));

    // A folder that is not there takes no file, and the caller hears of it.
    EXPECT_FALSE(ListFileOps::Save(model, PathOf("gone/NGFiles.txt")));
    // The temp folder still holds only the first file: the failed save created neither the missing
    // folder nor any other file.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
}

} // namespace
