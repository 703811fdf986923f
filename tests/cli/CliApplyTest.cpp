/*
 * Tests the CLI's apply command. It adds or removes list entries for the posts of a dat file,
 * either by the hashes written in the post text or by the hashes of images the posts link to,
 * which are served by a local test HTTP server. Each case writes the list and dat into the CliTest
 * folder, runs the program through RunCli and compares the exit status, stderr and list bytes. The
 * tests also cover the single argument a browser passes, lists left unchanged when nothing changes
 * or input fails, and dat paths that are not regular files.
 */
#include "tests/cli/RunCli.h"

#include "hash/NGHash.h"
#include "tests/hash/StuckFifo.h"
#include "tests/net/TestHttpServer.h"

#include <sys/stat.h>

namespace
{

// Short byte strings that begin with PNG and GIF signatures; the tests use only their hashes.
const std::string kImageA("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-a", 18);
const std::string kImageB("GIF89a\x01\0\x01\0-b", 12);

std::wstring HashOf(const std::string& bytes)
{
    return NGHash::GetDataNGHash(bytes.data(), bytes.size());
}

// A browser's list folder with its NGFiles.txt and a dat file saved as browsers keep them.
class Apply : public CliTest
{
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        m_list = PathOf("NGFiles.txt");
        m_dat = PathOf("1234567890.dat");
    }

    // Each body becomes one CP932 dat line ending in CRLF, with the body between " " and " <>".
    // The space before "<>" is why added comments end in a space, and a body's place in the vector
    // is its post number counting from 1.
    void WriteDat(const std::vector<std::wstring>& bodies)
    {
        std::string dat;
        for ( const std::wstring& body : bodies )
            dat += CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01<> " + body + L" <>") + "\r\n";
        WriteBytes(m_dat, dat);
    }

    std::string m_list;
    std::string m_dat;
};

TEST_F(Apply, HashRequestsMergeOrRemoveTheEntriesOfThePostsInRange)
{
    struct Case
    {
        std::vector<std::string> request; ///< before LIST DAT
        std::string range;                ///< "" for none
        std::vector<Entry> expected;
        std::string summary;
    };
    // Posts 1 to 3 carry H1, H3 and H4, and the list starts with H1 and H2. "add" merges post 1's
    // comment into H1, giving "old|one ", and adds two entries. Range "1" only merges, so 0
    // entries are added. "del" removes H1, and "deledit 2-" finds nothing listed.
    const std::vector<Case> cases = {
        {{"add", "hash"}, "", {{H1, L"old|one "}, {H2, L"kept"}, {H3, L"three "}, {H4, L"*four "}}, "entries added: 2"},
        {{"addedit", "hash"},
         "2-3",
         {{H1, L"old"}, {H2, L"kept"}, {H3, L"three "}, {H4, L"*four "}},
         "entries added: 2"},
        {{"add", "hash"}, "1", {{H1, L"old|one "}, {H2, L"kept"}}, "entries added: 0"},
        {{"del", "hash"}, "", {{H2, L"kept"}}, "entries removed: 1"},
        {{"deledit", "hash"}, "2-", {{H1, L"old"}, {H2, L"kept"}}, "entries removed: 0"},
    };
    WriteDat({H1 + L"=one", H3 + L"=three", H4 + L"=*four"});
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.request[0] + " " + c.range);
        // The list is reset so that every case starts from the same two entries.
        WriteList(m_list, {{H1, L"old"}, {H2, L"kept"}});
        std::vector<std::string> args{"apply"};
        args.insert(args.end(), c.request.begin(), c.request.end());
        args.push_back(m_list);
        args.push_back(m_dat);
        if ( !c.range.empty() )
            args.push_back(c.range);
        const CliResult result = RunCli(args);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_EQ(ListBytes(c.expected), ReadBytes(m_list));
        EXPECT_EQ("tolvane-cli: " + m_list + ": " + c.summary + "\n", result.err);
    }
}

// The window's rule: a text with no entry line is no list, and no request writes over it.
TEST_F(Apply, TextThatIsNoListIsLeftAlone)
{
    WriteDat({H1 + L"=one"});
    // Neither line is taken as an entry, so the file is no list and must come back byte for byte
    // with status 1.
    const std::string memo = "memo\r\n" + std::string(25, 'A') + "=short\r\n";
    WriteBytes(m_list, memo);
    const CliResult result = RunCli({"apply", "add", "hash", m_list, m_dat});
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("tolvane-cli: " + m_list + ": holds no NG entries; left alone\n", result.err);
    EXPECT_EQ(memo, ReadBytes(m_list));
}

// The argument a browser passes to the program works as it is.
TEST_F(Apply, TakesTheBrowsersRequestAsItIs)
{
    WriteDat({H1 + L"=one", H3 + L"=three"});
    WriteList(m_list, {{H1, L"old"}});
    const std::string folder = m_dir.string() + "/";

    // The browser form packs mode, kind, list folder, dat path and range into one argument. Here
    // "/2" limits the request to post 2, so only H3 is added.
    const CliResult added = RunCli({"apply", "--add:hash:" + folder + ":" + m_dat + "/2"});
    EXPECT_EQ(0, added.status) << added.err;
    EXPECT_EQ(ListBytes({{H1, L"old"}, {H3, L"three "}}), ReadBytes(m_list));

    // "--" passes the next argument on as a request. The bare "/" sets no range, so both listed
    // hashes go and the list is left empty.
    const CliResult removed = RunCli({"apply", "--", "--del:hash:" + folder + ":" + m_dat + "/"});
    EXPECT_EQ(0, removed.status) << removed.err;
    EXPECT_EQ("", ReadBytes(m_list));
}

TEST_F(Apply, ImageRequestsAddOrRemoveTheHashesOfTheLinkedImages)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    server.Serve("/a.png", TestNet::Reply(TestNet::Ok(kImageA)));
    server.Serve("/b.jpg", TestNet::Reply(TestNet::Ok(kImageB)));
    const std::wstring host = CodePage::DecodeUtf8(server.HostAndPort());
    WriteDat({L"ttp://" + host + L"/a.png", L"ttp://" + host + L"/b.jpg<br>ttp://" + host + L"/missing.gif"});
    const std::wstring commentB = L"p://" + host + L"/b.jpg";

    WriteList(m_list, {{H1, L"old"}, {HashOf(kImageA), L"known"}});
    const CliResult added = RunCli({"apply", "add", "image", m_list, m_dat});
    EXPECT_EQ(0, added.status) << added.err;
    EXPECT_EQ(ListBytes({{H1, L"old"}, {HashOf(kImageA), L"known"}, {HashOf(kImageB), commentB}}), ReadBytes(m_list));
    EXPECT_EQ("tolvane-cli: images not fetched: 1 of 3\n"
              "tolvane-cli: " +
                  m_list + ": entries added: 1\n",
              added.err);

    // Range "2" removes only b's hash, so a.png's entry from post 1 stays.
    const CliResult removed = RunCli({"apply", "del", "image", m_list, m_dat, "2"});
    EXPECT_EQ(0, removed.status) << removed.err;
    EXPECT_EQ(ListBytes({{H1, L"old"}, {HashOf(kImageA), L"known"}}), ReadBytes(m_list));
}

TEST_F(Apply, ListWithoutChangeKeepsItsFile)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    server.Serve("/a.png", TestNet::Reply(TestNet::Ok(kImageA)));
    const std::wstring listed = L"ttp://" + CodePage::DecodeUtf8(server.HostAndPort()) + L"/a.png";
    struct Case
    {
        const char* mode;
        const char* kind;
        std::wstring post;
    };
    const std::vector<Case> cases = {
        {"add", "hash", L"nothing here"},
        {"del", "hash", L"nothing here"},
        {"del", "hash", H3 + L"=not listed"},
        // Every image the posts link to is listed already.
        {"add", "image", listed},
        {"del", "image", L"nothing here"},
    };
    // A save would replace the list file with a new inode, so an unchanged inode shows that no
    // case saved.
    WriteList(m_list, {{H1, L"old"}, {HashOf(kImageA), L"known"}});
    struct stat before
    {
    };
    ASSERT_EQ(0, ::stat(m_list.c_str(), &before));
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(std::string(c.mode) + " " + c.kind);
        WriteDat({c.post});
        EXPECT_EQ(0, RunCli({"apply", c.mode, c.kind, m_list, m_dat}).status);
        struct stat after
        {
        };
        ASSERT_EQ(0, ::stat(m_list.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
    }
}

TEST_F(Apply, FailuresExitWithOneAndLeaveTheListAlone)
{
    WriteDat({H3 + L"=three"});
    // Out of normal form: a save would change it.
    WriteBytes(m_list, Narrow(H1) + "=b|a\n");
    const CliResult noDat = RunCli({"apply", "add", "hash", m_list, PathOf("missing.dat")});
    EXPECT_EQ(1, noDat.status);
    EXPECT_EQ("tolvane-cli: " + PathOf("missing.dat") + ": cannot read the dat file\n", noDat.err);
    EXPECT_EQ(Narrow(H1) + "=b|a\n", ReadBytes(m_list));

    const std::string missing = PathOf("elsewhere/NGFiles.txt");
    const CliResult noList = RunCli({"apply", "add", "hash", missing, m_dat});
    EXPECT_EQ(1, noList.status);
    EXPECT_EQ("tolvane-cli: " + missing + ": cannot read the list\n", noList.err);
    // The failed run must create neither the missing folder nor any other file beside the dat and
    // list.
    EXPECT_EQ(std::vector<std::string>({"1234567890.dat", "NGFiles.txt"}), FolderNames());
}

TEST_F(Apply, DatPathsThatAreNoFilesAreRefusedAtOnce)
{
    const StuckFifo fifo(PathOf("fifo.dat"), CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01<>" + H3 + L"=three<>\n"));
    ASSERT_TRUE(fifo.Made());
    // A FIFO, /dev/zero and a directory must each be refused for both kinds, leaving the list as
    // written.
    for ( const std::string& dat : {PathOf("fifo.dat"), std::string("/dev/zero"), m_dir.string()} )
    {
        for ( const char* kind : {"hash", "image"} )
        {
            SCOPED_TRACE(dat + " " + kind);
            WriteList(m_list, {{H1, L"old"}});
            const CliResult result = RunCli({"apply", "add", kind, m_list, dat});
            EXPECT_EQ(1, result.status);
            EXPECT_EQ("tolvane-cli: " + dat + ": cannot read the dat file\n", result.err);
            EXPECT_EQ(ListBytes({{H1, L"old"}}), ReadBytes(m_list));
        }
    }
    EXPECT_FALSE(fifo.WriterWasNeeded()) << "opening the FIFO waited for a writer";
}

} // namespace
