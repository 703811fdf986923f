/*
 * Checks ListFile::Write, which saves rows as "hash=comment" lines ended by CRLF in CP932, and
 * SafeFile::WriteAtomically beneath it, which replaces a file's bytes as a whole. Each test starts
 * from a one-line old list. Failure tests check that the old bytes survive and that FolderNames
 * shows no file left over. Other tests cover CP932 round trips through ListFile::Read, progress
 * reports, file mode and owner, the umask for new files, and paths that are symbolic links.
 */
#include "hash/ListFile.h"
#include "hash/SafeFile.h"

#include "TempDir.h"

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::string_literals;

struct Row
{
    std::wstring hash;
    std::wstring comment;
};

// Each Line points into a Row, so the rows must outlive the lines; Save passes both in one call,
// and the progress test keeps its rows alive across the loop.
std::vector<ListFile::Line> LinesOf(const std::vector<Row>& rows)
{
    std::vector<ListFile::Line> lines;
    for ( const Row& row : rows )
        lines.push_back({&row.hash, &row.comment});
    return lines;
}

const std::wstring W1 = L"0123456789ABCDEFGHIJKLMNOP";
const std::wstring W2 = L"QRSTUV0123456789ABCDEFGHI7";
const std::string H1 = "0123456789ABCDEFGHIJKLMNOP";
const std::string H2 = "QRSTUV0123456789ABCDEFGHI7";

class ListFileWriteTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_path = PathOf("NGFiles.txt");
        m_old = H1 + "=old list\r\n";
        // This old content is what every failed save must leave in place.
        WriteBytes(m_path, m_old);
    }

    bool Save(const std::string& path, const std::vector<Row>& rows)
    {
        // Progress is counted against the number of rows, and no progress callback is given.
        return ListFile::Write(path, LinesOf(rows), rows.size());
    }

    std::string m_path;
    std::string m_old;
};

TEST_F(ListFileWriteTest, WritesLinesInOrderWithCrLf)
{
    ASSERT_TRUE(Save(m_path, {{W2, L"b"}, {W1, L""}, {W2, L"x=y"}}));
    EXPECT_EQ(ReadBytes(m_path), H2 + "=b\r\n" + H1 + "=\r\n" + H2 + "=x=y\r\n");
    // Only the list itself remains in the folder, so no temporary file was left behind.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
}

TEST_F(ListFileWriteTest, EmptyListGivesEmptyFile)
{
    ASSERT_TRUE(Save(m_path, {}));
    // Both an existing file and a new path end up as zero bytes.
    EXPECT_EQ(ReadBytes(m_path), "");
    ASSERT_TRUE(Save(PathOf("new.txt"), {}));
    EXPECT_EQ(ReadBytes(PathOf("new.txt")), "");
}

TEST_F(ListFileWriteTest, Cp932SurvivesReadAndWrite)
{
    const std::string source = H1 + "=\x81\x60\x87\x40\xFB\xFC\x83\x7C|\xB1\xDD abc\n" + H2 + "=\x82\xA0\0\x8A\xBF\n"s;
    WriteBytes(m_path, source);
    std::vector<Row> rows;
    ASSERT_TRUE(ListFile::Read(m_path,
                               [&rows](std::wstring&& hash, std::wstring&& comment) {
                                   rows.push_back({std::move(hash), std::move(comment)});
                               }));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].comment, L"\uFF5E\u2460\u9AD9\u30DD|\uFF71\uFF9D abc");

    ASSERT_TRUE(Save(m_path, rows));
    std::string expected = source;
    // Each LF becomes CRLF. The search resumes two past the match, after the inserted LF, so that
    // LF is not found again. The NUL in the second comment stays because source was built with the
    // s suffix.
    for ( size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2 )
        expected.replace(at, 1, "\r\n");
    EXPECT_EQ(ReadBytes(m_path), expected);
}

TEST_F(ListFileWriteTest, SingleBytesWindowsMapsSurviveReadAndWrite)
{
    // Comments as browsers on Windows write them: each must come back byte for byte.
    const char* const comments[] = {
        "\x80", "\xA0", "\xFD", "\xFE", "\xFF", "a\x80\xA0\xFD\xFE\xFFz", "\x81\x60\xFF\x87\x40", "\xFF\xFE|\xFD"};
    std::string source;
    for ( const char* comment : comments )
        source += H1 + "=" + comment + "\r\n";
    WriteBytes(m_path, source);
    std::vector<Row> rows;
    ASSERT_TRUE(ListFile::Read(m_path,
                               [&rows](std::wstring&& hash, std::wstring&& comment)
                               {
                                   // The CR of each line belongs to the comment as read.
                                   comment.pop_back();
                                   rows.push_back({std::move(hash), std::move(comment)});
                               }));
    ASSERT_EQ(rows.size(), std::size(comments));
    // Single bytes come back as private-use or U+0080 characters and are written out again as the
    // same single bytes.
    EXPECT_EQ(rows[1].comment, L"\uF8F0");
    EXPECT_EQ(rows[0].comment, L"\u0080");
    ASSERT_TRUE(Save(m_path, rows));
    EXPECT_EQ(ReadBytes(m_path), source);
}

TEST_F(ListFileWriteTest, UnrepresentableCharactersBecomeQuestionMarks)
{
    ASSERT_TRUE(Save(m_path, {{W1, L"a\U0001F600b caf\u00E9 \u301C"}, {W2, L"next"}}));
    // The emoji and é each become one '?', while U+301C is written as 0x81 0x60.
    EXPECT_EQ(ReadBytes(m_path), H1 + "=a?b caf? \x81\x60\r\n" + H2 + "=next\r\n");
}

TEST_F(ListFileWriteTest, ProgressCountsOnlyTheRows)
{
    std::vector<Row> rows(1000, Row{W1, L"c"});
    const auto lines = LinesOf(rows);
    struct ProgressCase
    {
        size_t progressLines;
        size_t maxReports;
    };
    // progressLines need not match the rows. With 5000 against 1000 rows, progress reaches only 20
    // percent, and reports that each rise more than 5 points fit at most 3 times below that (6,
    // 12, 18). With 0, no reports are made.
    for ( const ProgressCase c :
          {ProgressCase{1000, 16}, ProgressCase{10, 10}, ProgressCase{0, 0}, ProgressCase{5000, 3}} )
    {
        std::vector<int> progress;
        ASSERT_TRUE(
            ListFile::Write(m_path, lines, c.progressLines, [&progress](int percent) { progress.push_back(percent); }));
        EXPECT_LE(progress.size(), c.maxReports) << c.progressLines;
        int previous = 0;
        for ( int percent : progress )
        {
            EXPECT_GT(percent, previous + 5) << c.progressLines;
            EXPECT_LE(percent, 100) << c.progressLines;
            previous = percent;
        }
        // Only when the rows written reach the announced count must the last report come near 100.
        if ( c.progressLines > 0 && c.progressLines <= rows.size() )
        {
            EXPECT_GE(previous, 95) << c.progressLines;
        }
    }
}

TEST_F(ListFileWriteTest, FailedSaveLeavesOldFileAndNoTempFile)
{
    const std::string notAFolder = PathOf("plain");
    WriteBytes(notAFolder, "plain file");
    const std::vector<std::string> before = FolderNames();

    // A parent that is a plain file, a missing folder, PathOf of an empty name and an empty path
    // each make the save fail.
    for ( const std::string& path :
          {notAFolder + "/NGFiles.txt", PathOf("missing/NGFiles.txt"), PathOf(""), std::string()} )
    {
        EXPECT_FALSE(Save(path, {{W2, L"new"}})) << path;
        EXPECT_EQ(FolderNames(), before) << path;
    }
    EXPECT_EQ(ReadBytes(notAFolder), "plain file");
    EXPECT_EQ(ReadBytes(m_path), m_old);
}

TEST_F(ListFileWriteTest, FullDiskLeavesOldFileAndNoTempFile)
{
    // A file size limit makes write() fail part way, as a full disk would; both the list
    // writer and the safe save under it are tried, each in its own limited child.
    std::vector<Row> rows(5000, Row{W2, L"a comment long enough to pass the limit"});
    const std::string bytes(4097, 'b');
    for ( int writer = 0; writer < 2; ++writer )
    {
        SCOPED_TRACE(writer == 0 ? "ListFile::Write" : "SafeFile::WriteAtomically");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if ( child == 0 )
        {
            ::signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ is ignored above, so passing this limit makes write() fail with EFBIG
            // instead of killing the child.
            const struct rlimit limit = {4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Both payloads exceed 4096 bytes: 5000 rows of 68 bytes make 340000, and the raw data
            // is 4097 bytes, one byte past the limit. The exit code is inverted, with 0 meaning
            // the save failed, and _exit skips the child's atexit handlers and static destructors.
            const bool saved = writer == 0 ? Save(m_path, rows) : SafeFile::WriteAtomically(m_path, bytes);
            ::_exit(saved ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should have failed";
        // The child's failed save must leave the file unchanged as the parent sees it.
        EXPECT_EQ(ReadBytes(m_path), m_old);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
    }
}

TEST_F(ListFileWriteTest, KeepsModeAndOwner)
{
    ASSERT_EQ(::chmod(m_path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if ( root )
    {
        // Changing the owner needs root, so the owner checks run only as root.
        ASSERT_EQ(::chown(m_path.c_str(), 1234, 2345), 0);
    }
    ASSERT_TRUE(Save(m_path, {{W1, L"new"}}));
    struct stat info;
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if ( root )
    {
        EXPECT_EQ(info.st_uid, 1234u);
        EXPECT_EQ(info.st_gid, 2345u);
    }
}

TEST_F(ListFileWriteTest, NewFileFollowsUmask)
{
    const mode_t previous = ::umask(027);
    // With umask 027 the new file must come out 0640, which is 0666 with the umask's bits removed.
    // The umask is restored before any assertion can end the test early.
    const bool saved = Save(PathOf("fresh.txt"), {{W1, L"x"}});
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat info;
    ASSERT_EQ(::stat(PathOf("fresh.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ListFileWriteTest, SymbolicLinksStayLinks)
{
    std::filesystem::create_directory(PathOf("real"));
    const std::string target = PathOf("real/NGFiles.txt");
    WriteBytes(target, m_old);
    std::filesystem::remove(m_path);
    // A relative link, and a chain ending in it through an absolute link.
    std::filesystem::create_symlink("real/NGFiles.txt", m_path);
    std::filesystem::create_symlink(m_path, PathOf("chain.txt"));

    // Saving through a link rewrites its target and leaves the link in place; the second save goes
    // through two links.
    ASSERT_TRUE(Save(m_path, {{W1, L"one"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(ReadBytes(target), H1 + "=one\r\n");

    ASSERT_TRUE(Save(PathOf("chain.txt"), {{W2, L"two"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(PathOf("chain.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(ReadBytes(target), H2 + "=two\r\n");

    std::vector<std::string> inReal;
    for ( const auto& entry : std::filesystem::directory_iterator(PathOf("real")) )
        inReal.push_back(entry.path().filename().string());
    // Only the target is left in real/, so no temporary file stays beside it.
    EXPECT_EQ(inReal, std::vector<std::string>{"NGFiles.txt"});
}

TEST_F(ListFileWriteTest, DanglingLinkCreatesItsTarget)
{
    const std::string link = PathOf("link.txt");
    std::filesystem::create_symlink("created.txt", link);
    // The link's relative target is resolved from the link's folder and created there.
    ASSERT_TRUE(Save(link, {{W1, L"x"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(PathOf("created.txt")), H1 + "=x\r\n");
}

TEST_F(ListFileWriteTest, LinkLoopFails)
{
    std::filesystem::create_symlink("b.txt", PathOf("a.txt"));
    std::filesystem::create_symlink("a.txt", PathOf("b.txt"));
    const auto before = FolderNames();
    // Two links pointing at each other cannot be resolved, so the save fails and creates nothing.
    EXPECT_FALSE(Save(PathOf("a.txt"), {{W1, L"x"}}));
    EXPECT_EQ(FolderNames(), before);
}

TEST_F(ListFileWriteTest, RefusesToReplaceSomethingThatIsNotAFile)
{
    std::filesystem::create_directory(PathOf("folder"));
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto before = FolderNames();
    for ( const std::string& path : {PathOf("folder"), fifo} )
    {
        // A folder or FIFO at the path is left as it was, not replaced by a regular file.
        EXPECT_FALSE(SafeFile::WriteAtomically(path, "data")) << path;
        EXPECT_EQ(FolderNames(), before) << path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(PathOf("folder")));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(ListFileWriteTest, WriteAtomicallyKeepsEveryByte)
{
    std::string data;
    // Multiplying by 7, an odd number, cycles the low byte through all 256 values, so every byte
    // value occurs in the 3 MiB.
    for ( int i = 0; i < 3 * 1024 * 1024; ++i )
        data += static_cast<char>(i * 7);
    ASSERT_TRUE(SafeFile::WriteAtomically(m_path, data));
    EXPECT_EQ(ReadBytes(m_path), data);

    // A bare file name goes to the current folder.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir);
    // The working folder is put back before the assertion, so a failure cannot leave it changed.
    const bool saved = SafeFile::WriteAtomically("bare.txt", "bare");
    std::filesystem::current_path(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ReadBytes(PathOf("bare.txt")), "bare");
}

} // namespace
