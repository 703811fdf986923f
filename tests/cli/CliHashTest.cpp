#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"

#include <filesystem>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

class Hash : public CliTest
{
protected:
    // Deterministic contents of any size.
    std::string MakeFile(const std::string& relative, size_t size, unsigned seed)
    {
        const std::string path = PathOf(relative);
        fs::create_directories(fs::path(path).parent_path());
        std::string bytes(size, '\0');
        unsigned state = seed * 2654435761u + 1;
        for ( char& c : bytes )
        {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        WriteBytes(path, bytes);
        return path;
    }

    static std::string LineOf(const std::string& path, const std::wstring& name)
    {
        std::wstring hash;
        EXPECT_TRUE(NGHash::GetFileNGHash(path, hash)) << path;
        return ListBytes({{hash, name}});
    }
};

// Many files of mixed sizes (so the two workers finish out of order) come out in the order
// given, each under its path as given; the output appended to a list reads back as entries.
TEST_F(Hash, PrintsOneEntryPerFileInTheOrderGiven)
{
    std::vector<std::string> paths;
    std::string expected;
    for ( unsigned i = 0; i < 40; ++i )
    {
        // Large and tiny files alternate; 0 bytes and sizes at the read block's edge are among them.
        size_t size = i % 2 ? i * 53 : (40 - i) * 31000;
        if ( i == 3 )
            size = 0;
        if ( i == 10 || i == 12 )
            size = 262144 + (i - 10) / 2;
        const std::string name = i == 7 ? "写真 ①.JPG" : "file" + std::to_string(i) + ".png";
        paths.push_back(MakeFile("in/" + name, size, i));
        expected += LineOf(paths.back(), CodePage::DecodeUtf8(paths.back()));
    }
    // Repeats stay, and a name without a folder is its own comment.
    paths.push_back(paths[5]);
    expected += LineOf(paths[5], CodePage::DecodeUtf8(paths[5]));
    paths.push_back("file1.png");
    expected += LineOf(PathOf("in/file1.png"), L"file1.png");

    CliOptions options;
    options.folder = PathOf("in");
    std::vector<std::string> args{"hash"};
    args.insert(args.end(), paths.begin(), paths.end());
    const CliResult hashed = RunCli(args, options);
    EXPECT_EQ(0, hashed.status) << hashed.err;
    EXPECT_EQ("", hashed.err);
    EXPECT_EQ(expected, hashed.out);

    const std::string list = PathOf("NGFiles.txt");
    WriteList(list, {{H1, L"already"}});
    WriteBytes(list, *ReadBytes(list) + hashed.out);
    const std::vector<Entry> entries = ReadList(list);
    ASSERT_EQ(paths.size() + 1, entries.size());
    // The reader keeps the CR; loading a list strips it.
    EXPECT_EQ(CodePage::DecodeUtf8(PathOf("in/写真 ①.JPG")) + L"\r", entries[8].second);
}

TEST_F(Hash, RecursiveWalkTakesImageNamesInSortedOrder)
{
    const std::string a = MakeFile("pics/a.png", 100, 1);
    const std::string upper = MakeFile("pics/b/X.JPG", 200, 2);
    const std::string deep = MakeFile("pics/b/deeper/z.Gif", 300, 3);
    const std::string jpeg = MakeFile("pics/c.jpeg", 400, 4);
    const std::string hidden = MakeFile("pics/.hidden.bmp", 500, 5);
    MakeFile("pics/notes.txt", 10, 6);
    MakeFile("pics/c.jpeg.bak", 10, 7);
    MakeFile("pics/png", 10, 8);
    MakeFile("elsewhere/far.jpg", 10, 9);
    // A linked file counts; a linked folder is not entered (a link back up would never end).
    fs::create_symlink(a, PathOf("pics/linked.png"));
    fs::create_directory_symlink(PathOf("elsewhere"), PathOf("pics/b/elsewhere"));
    fs::create_directory_symlink(PathOf("pics"), PathOf("pics/b/loop"));
    const std::string single = MakeFile("single.txt", 50, 10);
    // Same name, other folder: told apart by the path.
    const std::string again = MakeFile("pics/b/a.png", 60, 11);

    CliOptions options;
    options.folder = m_dir.string();
    const CliResult result = RunCli({"hash", "-r", "pics", "./single.txt"}, options);
    EXPECT_EQ(0, result.status) << result.err;
    const std::string expected = LineOf(hidden, L"pics/.hidden.bmp") + LineOf(a, L"pics/a.png") +
                                 LineOf(upper, L"pics/b/X.JPG") + LineOf(again, L"pics/b/a.png") +
                                 LineOf(deep, L"pics/b/deeper/z.Gif") + LineOf(jpeg, L"pics/c.jpeg") +
                                 LineOf(a, L"pics/linked.png") + LineOf(single, L"./single.txt");
    EXPECT_EQ(expected, result.out);
}

TEST_F(Hash, FilesThatCannotBeHashedAreReportedAndTheRestPrinted)
{
    const std::string good = MakeFile("good.gif", 1000, 1);
    const std::string later = MakeFile("later.gif", 2000, 2);
    MakeFile("folder/inside.jpg", 10, 3);
    const std::string fifo = PathOf("pipe.jpg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));

    const CliResult result = RunCli({"hash", good, PathOf("missing.png"), PathOf("folder"), fifo, later});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(LineOf(good, CodePage::DecodeUtf8(good)) + LineOf(later, CodePage::DecodeUtf8(later)), result.out);
    EXPECT_NE(std::string::npos, result.err.find(PathOf("missing.png") + ": no such file or folder")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(PathOf("folder") + ": is a folder (-r walks folders)")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(fifo + ": cannot read the file")) << result.err;
}

// A name a list line cannot hold is reported where its line would stand and turns the status
// to 1; the files around it are still hashed, and nothing comes out as "?".
TEST_F(Hash, NamesThatCannotBeListedAreReportedAndLeftOut)
{
    const std::string first = MakeFile("first.jpg", 100, 1);
    const std::string last = MakeFile("last.jpg", 100, 2);
    struct Case
    {
        std::string name;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"顔😀.jpg", "outside CP932"},
        {"\xff\xfe.jpg", "not UTF-8"},
        {"Ä\u00e9.png", "Latin letters CP932 lacks"},
        {"two\nlines.jpg", "a line break"},
        {"cr\r.jpg", "a carriage return"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.why);
        const std::string odd = MakeFile(c.name, 100, 3);
        const CliResult result = RunCli({"hash", first, odd, last});
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(LineOf(first, CodePage::DecodeUtf8(first)) + LineOf(last, CodePage::DecodeUtf8(last)), result.out);
        EXPECT_EQ("tolvane-cli: " + odd + ": this name cannot be written in a list (CP932, one line); left out\n",
                  result.err);
        fs::remove(odd);
    }
    // Names CP932 holds, "?" and half-width kana among them, are listed as they are.
    const std::string fine = MakeFile("ﾃｽﾄ?～①.jpg", 100, 4);
    const CliResult result = RunCli({"hash", fine});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(LineOf(fine, CodePage::DecodeUtf8(fine)), result.out);
}

} // namespace
