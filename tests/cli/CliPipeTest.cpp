// tolvane-cli inside real shell pipelines: "-" reads standard input, "-o -" writes standard output.
#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"

#include <filesystem>

namespace
{

namespace fs = std::filesystem;

class Pipe : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        fs::create_directories(PathOf("a"));
        fs::create_directories(PathOf("b"));
        WriteBytes(PathOf("a/x.jpg"), kImageA);
        WriteBytes(PathOf("b/x.jpg"), kImageB);
        WriteList(PathOf("one.txt"), {{H1, L"a"}, {H2, L"b"}});
        WriteList(PathOf("two.txt"), {{H2, L"c"}, {H3, L"d"}});
        m_options.folder = m_dir.string();
    }

    static std::string HashLine(const std::string& bytes, const std::wstring& name)
    {
        return ListBytes({{NGHash::GetDataNGHash(bytes.data(), bytes.size()), name}});
    }

    const std::string kImageA{"\xff\xd8\xff\xe0 first image", 16};
    const std::string kImageB{"\xff\xd8\xff\xe0 other image", 16};
    CliOptions m_options;
};

TEST_F(Pipe, StandardInputAndOutputStandForFiles)
{
    const std::string merged = ListBytes({{H1, L"a"}, {H2, L"b|c"}, {H3, L"d"}});
    const std::string h1 = Narrow(H1);
    struct Case
    {
        std::string script;
        int status;
        std::string out;
        std::string err; ///< the whole of standard error
    };
    const std::vector<Case> cases = {
        {"printf abc | tolvane-cli hash -", 0, HashLine("abc", L"-"), ""},
        // Standard input among files keeps its place; each file is named by the path as given,
        // so two files of one name stay apart.
        {"cat a/x.jpg | tolvane-cli hash b/x.jpg - ./a/x.jpg", 0,
         HashLine(kImageB, L"b/x.jpg") + HashLine(kImageA, L"-") + HashLine(kImageA, L"./a/x.jpg"), ""},
        {"tolvane-cli hash -r b a/ | cat", 0, HashLine(kImageB, L"b/x.jpg") + HashLine(kImageA, L"a/x.jpg"), ""},
        // "-" twice is the same bytes twice: a pipe is read once.
        {"printf abc | tolvane-cli hash - -", 0, HashLine("abc", L"-") + HashLine("abc", L"-"), ""},
        {"tolvane-cli hash - <&-", 1, "", "tolvane-cli: -: cannot read standard input\n"},

        {"cat one.txt | tolvane-cli merge - two.txt -o -", 0, merged, ""},
        {"cat two.txt | tolvane-cli merge one.txt - --output=- | cat", 0, merged, ""},
        {"cat one.txt | tolvane-cli merge - - -o -", 0, ListBytes({{H1, L"a"}, {H2, L"b"}}), ""},
        {"tolvane-cli merge one.txt two.txt -o - | tolvane-cli check -", 0, "",
         "tolvane-cli: -: entries: 3, no problems\n"},
        {"printf 'no list\\n' | tolvane-cli merge - one.txt -o -", 0, ListBytes({{H1, L"a"}, {H2, L"b"}}),
         "tolvane-cli: -: holds no NG entries\n"},
        {"tolvane-cli merge one.txt -o - >&-", 1, "", "tolvane-cli: cannot write to standard output\n"},

        {"printf '" + h1 + "=b|a|b\\r\\nnot an entry\\r\\n' | tolvane-cli normalize -", 0, ListBytes({{H1, L"a|b"}}),
         ""},
        // Already normal, it still goes through: the output is the list.
        {"cat one.txt | tolvane-cli normalize - | tolvane-cli normalize -", 0, ListBytes({{H1, L"a"}, {H2, L"b"}}), ""},
        {"printf 'no list\\n' | tolvane-cli normalize -", 1, "", "tolvane-cli: -: holds no NG entries\n"},

        {"printf '" + h1 + "=b|a\\n" + h1 + "=c\\njunk\\n' | tolvane-cli check -", 1,
         "-:1: comment not in normal form: \"b|a\" (normal form \"a|b\")\n"
         "-:2: hash " +
             h1 + " repeats line 1\n-:3: not an entry: \"junk\"\n",
         "tolvane-cli: -: problems: 3\n"},
        {"tolvane-cli hash -r a b | tolvane-cli merge one.txt - -o - | tolvane-cli check - 2>&1 >/dev/null", 0,
         "tolvane-cli: -: entries: 4, no problems\n", ""},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.script);
        const CliResult result = RunShell(c.script, m_options);
        EXPECT_EQ(c.status, result.status) << result.err;
        EXPECT_EQ(c.out, result.out);
        EXPECT_EQ(c.err, result.err);
        // Nothing is written to a file named "-".
        EXPECT_EQ(std::vector<std::string>({"a", "b", "one.txt", "two.txt"}), FolderNames());
    }
}

// What goes to standard output is what a save of the same merge writes to a file.
TEST_F(Pipe, MergedOutputIsTheSavedFile)
{
    WriteBytes(PathOf("three.txt"), Narrow(H4) + "=z|y\n\n" + Narrow(H1) + "=*mark\r\n" + Narrow(H5) + "=\n");
    const CliResult saved = RunCli({"merge", "-o", "saved.txt", "one.txt", "two.txt", "three.txt"}, m_options);
    ASSERT_EQ(0, saved.status) << saved.err;
    const CliResult piped = RunShell("cat three.txt | tolvane-cli merge one.txt two.txt - -o -", m_options);
    EXPECT_EQ(0, piped.status) << piped.err;
    EXPECT_EQ(ReadBytes(PathOf("saved.txt")), piped.out);
}

} // namespace
