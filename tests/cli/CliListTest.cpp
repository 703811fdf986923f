/*
 * Tests the tool's merge, normalize and check subcommands on list files, comparing their results
 * with what the program's NGListModel gives when it loads a list through LoadMerger and saves it
 * through ListFileOps. Merge reads its inputs in order, may write over one of them, and leaves the
 * output alone when any input cannot be read. Normalize leaves a list already in the saved form
 * untouched, with the same inode and modification time. It rewrites any other list into that form,
 * keeping the file mode, and refuses files without entries. Check reports each problem with its
 * line number and ends with a count.
 */
#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"
#include "list/ListFileOps.h"
#include "list/NGListModel.h"

#include <filesystem>

#include <sys/stat.h>

namespace
{

// Identifies one version of a file: a write in place changes the modification time, and a
// replacement changes the inode.
struct FileId
{
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileId& o) const
    {
        // Seconds and nanoseconds are both compared, so a rewrite within the same second is still
        // seen.
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileId IdOf(const std::string& path)
{
    struct stat info
    {
    };
    // EXPECT rather than ASSERT, so a missing file still gives a zero id and the test goes on.
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return {info.st_ino, info.st_mtim};
}

using Merge = CliTest;

TEST_F(Merge, MergesInOrderWithTheProgramsRuleAndNormalForm)
{
    const std::string first = PathOf("first.txt");
    const std::string second = PathOf("second.txt");
    const std::string third = PathOf("third.txt");
    // Written by hand: LF endings, a comment out of normal form, a junk line.
    WriteBytes(first, Narrow(H2) + "=zeta|alpha\n" + Narrow(H1) + "=*mark\nnot an entry\n");
    WriteList(second, {{H3, L"新規"}, {H2, L"alpha|beta"}, {H4, L""}});
    WriteList(third, {{H1, L"plain"}, {H5, L"last"}, {H3, L"新規"}});

    const std::string out = PathOf("out.txt");
    // Tracing the inputs: H2 gains "beta" and drops the repeated "alpha", H1 gains "plain" after
    // its starred part, and H3 comes from the second list only once. H4 keeps its empty comment,
    // and the junk line is dropped.
    const CliResult result = RunCli({"merge", "-o", out, first, second, third});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.out);
    // Rows of the first list, then each later list's new hashes as met.
    EXPECT_EQ(ListBytes({{H2, L"alpha|beta|zeta"}, {H1, L"*mark|plain"}, {H3, L"新規"}, {H4, L""}, {H5, L"last"}}),
              ReadBytes(out).value_or("(missing)"));
}

TEST_F(Merge, OutputMayBeOneOfTheInputs)
{
    const std::string list = PathOf("NGFiles.txt");
    const std::string more = PathOf("more.txt");
    WriteList(list, {{H1, L"a"}});
    WriteList(more, {{H2, L"b"}, {H1, L"c"}});
    // The output option may come after the inputs and names the first input. Every input is read
    // before the output is written.
    const CliResult result = RunCli({"merge", list, more, "--output=" + list});
    EXPECT_EQ(0, result.status) << result.err;
    // H1 keeps its row and gains "c", and H2 from the second list is appended.
    EXPECT_EQ(ListBytes({{H1, L"a|c"}, {H2, L"b"}}), ReadBytes(list).value_or("(missing)"));
}

TEST_F(Merge, FailureLeavesTheOutputAsItWas)
{
    const std::string list = PathOf("list.txt");
    const std::string out = PathOf("out.txt");
    WriteList(list, {{H1, L"a"}});
    WriteBytes(out, "old contents\r\n");

    const CliResult unreadable = RunCli({"merge", "-o", out, list, PathOf("missing.txt")});
    EXPECT_EQ(1, unreadable.status);
    // The missing input fails the whole merge, and the output keeps its old bytes.
    EXPECT_EQ("tolvane-cli: " + PathOf("missing.txt") + ": cannot read the list\n", unreadable.err);
    EXPECT_EQ("old contents\r\n", ReadBytes(out));

    const std::string nowhere = PathOf("no-such-folder/out.txt");
    const CliResult unwritable = RunCli({"merge", "-o", nowhere, list});
    EXPECT_EQ(1, unwritable.status);
    // A missing folder is not created for the output.
    EXPECT_NE(std::string::npos, unwritable.err.find(nowhere + ": cannot write the list")) << unwritable.err;
}

TEST_F(Merge, InputWithoutEntriesIsReportedButMerged)
{
    const std::string list = PathOf("list.txt");
    const std::string readme = PathOf("readme.txt");
    const std::string empty = PathOf("empty.txt");
    WriteList(list, {{H1, L"a"}});
    WriteBytes(readme, "just some text\n");
    WriteBytes(empty, "");
    const std::string out = PathOf("out.txt");
    const CliResult result = RunCli({"merge", "-o", out, readme, empty, list});
    EXPECT_EQ(0, result.status);
    // Only the file with text but no entries is reported; the empty file draws no message and the
    // status stays 0.
    EXPECT_EQ("tolvane-cli: " + readme + ": holds no NG entries\n", result.err);
    EXPECT_EQ(ListBytes({{H1, L"a"}}), ReadBytes(out));
}

// Lists large enough for the command to ready its heap for them give what opening them in the
// program gives.
TEST_F(Merge, LargeListsMergeAsTheProgramOpensThem)
{
    const std::string first = PathOf("first.txt");
    const std::string second = PathOf("second.txt");
    std::vector<Entry> a, b;
    // Keys 0 to 39999 go to the first list and 20000 to 59999 to the second, so 20000 hashes are
    // in both. Every third key in the second list gets an extra starred part, so merging changes
    // their comments.
    for ( int i = 0; i < 60000; ++i )
    {
        const std::string key = std::to_string(i);
        const std::wstring hash = NGHash::GetDataNGHash(key.data(), key.size());
        const std::wstring comment = L"画像_" + std::to_wstring(i % 977) + L"|広告" + std::to_wstring(i % 7);
        if ( i < 40000 )
            a.emplace_back(hash, comment);
        if ( i >= 20000 )
            b.emplace_back(hash, i % 3 ? comment : L"*別|" + comment);
    }
    WriteList(first, a);
    WriteList(second, b);
    // Checks the two files together pass 2 MiB (2 << 20 bytes), the size the test name refers to.
    ASSERT_GT(std::filesystem::file_size(first) + std::filesystem::file_size(second), 2u << 20);

    NGListModel model;
    for ( const std::string& path : {first, second} )
    {
        // A fresh merger per file, finished before the next file is read, as when the program
        // opens the lists one after another.
        LoadMerger merger(model);
        ASSERT_TRUE(
            ListFile::Read(path, [&](std::wstring&& h, std::wstring&& c) { merger.Add(std::move(h), std::move(c)); }));
        bool changed = false;
        merger.Finish(changed);
    }
    std::vector<Entry> expected;
    for ( const auto& line : model.GetSaveLines() )
        expected.emplace_back(model.GetHash(line), model.GetComment(line));

    const std::string out = PathOf("out.txt");
    const CliResult result = RunCli({"merge", "-o", out, first, second});
    EXPECT_EQ(0, result.status) << result.err;
    // A plain comparison with a short message, so a failure does not print both multi-megabyte
    // lists.
    EXPECT_TRUE(ListBytes(expected) == ReadBytes(out)) << "the merged list differs";
}

using Normalize = CliTest;

// A list as the program saves it: loaded, sorted by comment by the user, saved.
TEST_F(Normalize, LeavesAListTheProgramSavedUntouched)
{
    const std::string source = PathOf("source.txt");
    WriteList(source, {{H3, L"*グロ|広告"}, {H1, L"①番|髙橋"}, {H5, L""}, {H2, L"～注意～"}, {H4, L"AA|aa"}});
    NGListModel model;
    LoadMerger merger(model);
    ASSERT_TRUE(
        ListFile::Read(source, [&](std::wstring&& h, std::wstring&& c) { merger.Add(std::move(h), std::move(c)); }));
    bool changed = false;
    merger.Finish(changed);
    // Sorting and deleting a row make the saved order differ from the order the entries were read.
    model.SortByColumn(1, -1);
    // A row deleted by the user leaves its entry to be saved after the rows.
    model.DeleteRows({1});
    const std::string list = PathOf("NGFiles.txt");
    // Saved by the program's own code, so these bytes are the form normalize must leave untouched.
    ASSERT_TRUE(ListFileOps::Save(model, list, {}));
    const std::string saved = ReadBytes(list).value();
    const FileId before = IdOf(list);

    const CliResult result = RunCli({"normalize", list});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(saved, ReadBytes(list));
    // The same inode and modification time show the file was neither replaced nor written again.
    EXPECT_TRUE(before == IdOf(list)) << "the file was replaced";
}

TEST_F(Normalize, RewritesAnyOtherListInTheProgramsForm)
{
    const std::string list = PathOf("NGFiles.txt");
    // Two H2 lines, a note line, a blank CRLF line and a last line without a line break.
    WriteBytes(list, Narrow(H2) + "=b|a|b\n" + "# a note\n" + Narrow(H1) + "=" + CodePage::EncodeCp932(L"画像") +
                         "\r\n\r\n" + Narrow(H2) + "=*c\n" + Narrow(H3) + "=no final line break");
    // A mode other than the usual default, to see that the rewrite keeps it.
    ASSERT_EQ(0, ::chmod(list.c_str(), 0640));
    const FileId before = IdOf(list);

    const CliResult result = RunCli({"normalize", list});
    EXPECT_EQ(0, result.status) << result.err;
    // Both H2 lines merge into one sorted comment with the repeated "b" dropped and the star in
    // front, and the note and blank lines are gone.
    EXPECT_EQ(ListBytes({{H2, L"*a|b|c"}, {H1, L"画像"}, {H3, L"no final line break"}}), ReadBytes(list));
    EXPECT_FALSE(before == IdOf(list));
    struct stat info
    {
    };
    ASSERT_EQ(0, ::stat(list.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777);
    // No temporary file is left beside the list.
    EXPECT_EQ(std::vector<std::string>{"NGFiles.txt"}, FolderNames());

    // The result is what check calls clean.
    const CliResult check = RunCli({"check", list});
    EXPECT_EQ(0, check.status) << check.out;
}

TEST_F(Normalize, KeepsTheSingleBytesWindowsMaps)
{
    // 0x80, 0xA0 and 0xFD to 0xFF are characters on Windows: a rewrite must keep each byte.
    const std::string list = PathOf("NGFiles.txt");
    WriteBytes(list, Narrow(H1) + "=\xFF|\x80\xA0\n" + Narrow(H2) + "=\x81\x60|\xFE\xFD\n");
    const CliResult result = RunCli({"normalize", list});
    EXPECT_EQ(0, result.status) << result.err;
    // Parts are reordered and lines get CRLF endings, but each part's bytes come back unchanged.
    EXPECT_EQ(Narrow(H1) + "=\x80\xA0|\xFF\r\n" + Narrow(H2) + "=\xFE\xFD|\x81\x60\r\n", ReadBytes(list));
}

TEST_F(Normalize, RefusesWhatIsNoList)
{
    const std::string text = PathOf("readme.txt");
    WriteBytes(text, "This is no list.\nNot one entry.\n");
    const CliResult refused = RunCli({"normalize", text});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("tolvane-cli: " + text + ": holds no NG entries; left alone\n", refused.err);
    EXPECT_EQ("This is no list.\nNot one entry.\n", ReadBytes(text));

    const std::string empty = PathOf("empty.txt");
    WriteBytes(empty, "");
    // An empty file is no error and stays empty.
    EXPECT_EQ(0, RunCli({"normalize", empty}).status);
    EXPECT_EQ("", ReadBytes(empty));

    const CliResult missing = RunCli({"normalize", PathOf("missing.txt")});
    EXPECT_EQ(1, missing.status);
    // A missing list fails and creates no file.
    EXPECT_EQ(std::vector<std::string>({"empty.txt", "readme.txt"}), FolderNames());
}

using Check = CliTest;

TEST_F(Check, ReportsEachProblemWithItsLineNumber)
{
    const std::string list = PathOf("NGFiles.txt");
    const std::string junk(100, 'x');
    WriteBytes(list, Narrow(H1) + "=fine\r\n" +                                                    // 1
                         "hello\r\n" +                                                             // 2
                         Narrow(H2) + "=b|a\r\n" +                                                 // 3
                         Narrow(H1) + "=fine\r\n" +                                                // 4
                         "\r\n" +                                                                  // 5
                         "0123456789abcdefghijklmnop=lower case\r\n" +                             // 6
                         Narrow(H3) + "=" + CodePage::EncodeCp932(L"*画像||*広告|画像") + "\r\n" + // 7
                         junk + "\n" +                                                             // 8
                         Narrow(H2) + "=*x\n" +                                                    // 9
                         Narrow(H4) + "=|");                                                       // 10
    const CliResult result = RunCli({"check", list});
    EXPECT_EQ(1, result.status);
    const std::string at = list + ":";
    EXPECT_EQ(at + "2: not an entry: \"hello\"\n" + at +
                  "3: comment not in normal form: \"b|a\" (normal form \"a|b\")\n" + at + "4: hash " + Narrow(H1) +
                  " repeats line 1\n" + at + "5: not an entry: \"\"\n" + at +
                  "6: not an entry: \"0123456789abcdefghijklmnop=lower case\"\n" + at +
                  "7: comment not in normal form: \"*画像||*広告|画像\" (normal form \"*広告|画像\")\n" + at +
                  "8: not an entry: \"" + junk.substr(0, 60) + "…\"\n" + at + "9: hash " + Narrow(H2) +
                  " repeats line 3\n" + at + "10: comment not in normal form: \"|\" (normal form \"\")\n",
              result.out);
    EXPECT_EQ("tolvane-cli: " + list + ": problems: 9\n", result.err);
}

TEST_F(Check, CleanListPasses)
{
    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"*広告|画像"}, {H2, L""}, {H3, L"a|b"}});
    const CliResult result = RunCli({"check", list});
    EXPECT_EQ(0, result.status);
    EXPECT_EQ("", result.out);
    // A clean list reports its entry count on standard error and prints nothing on standard
    // output.
    EXPECT_EQ("tolvane-cli: " + list + ": entries: 3, no problems\n", result.err);
}

} // namespace
