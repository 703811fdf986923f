/*
 * Checks ListFile::Read, which reads a list file and calls back once per accepted line with its
 * hash and comment, optionally reporting progress in percent. ReadContent writes the given bytes
 * to a temporary file and reads them through ReadFile, so each case runs the whole path from disk.
 * The tests cover which lines count as entries, lines that cross the reader's chunks, how often
 * progress is reported, and which paths make the read fail.
 */
#include "hash/ListFile.h"

#include "TempDir.h"

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{

using namespace std::string_literals;
using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

const std::string H1 = "0123456789ABCDEFGHIJKLMNOP";
// A second valid hash that uses letters up to V and ends in a digit; W1 and W2 widen both hashes
// for comparison with what the callback receives.
const std::string H2 = "QRSTUV0123456789ABCDEFGHI7";
const std::wstring W1(H1.begin(), H1.end());
const std::wstring W2(H2.begin(), H2.end());

class ListFileReadTest : public TempDirTest
{
protected:
    bool ReadFile(const std::string& path, Entries& entries, std::vector<int>* progress = nullptr)
    {
        ListFile::Progress report;
        // Without a vector the callback stays empty, so Read runs with no progress reporting.
        if ( progress )
            report = [progress](int percent)
            {
                progress->push_back(percent);
            };
        return ListFile::Read(
            path,
            [&entries](std::wstring&& hash, std::wstring&& comment)
            { entries.emplace_back(std::move(hash), std::move(comment)); },
            report);
    }

    Entries ReadContent(const std::string& content)
    {
        const std::string path = PathOf("NGFiles.txt");
        WriteBytes(path, content);
        Entries entries;
        EXPECT_TRUE(ReadFile(path, entries));
        return entries;
    }
};

struct ReadCase
{
    const char* name;
    std::string content;
    Entries expected;
};

TEST_F(ListFileReadTest, LineRules)
{
    // From these cases, a hash is exactly 26 characters of digits and upper-case A to V at the
    // start of a line, followed by '='. The comment runs to the line feed, CR included. A byte
    // order mark is skipped only once, at the very start. Any other line is skipped without
    // failing the read.
    const ReadCase cases[] = {
        {"empty file", "", {}},
        {"only line feeds", "\n\n\n", {}},
        {"same hash twice, in order", H1 + "=first\n" + H1 + "=second\n", {{W1, L"first"}, {W1, L"second"}}},
        {"empty comment", H1 + "=\n", {{W1, L""}}},
        {"comment with equals signs", H1 + "=x=y\n", {{W1, L"x=y"}}},
        {"last line without line feed", H1 + "=a\n" + H2 + "=b", {{W1, L"a"}, {W2, L"b"}}},
        {"crlf keeps the carriage return", H1 + "=a\r\n" + H2 + "=\r\n", {{W1, L"a\r"}, {W2, L"\r"}}},
        {"nul inside comment", H1 + "=a\0b\n"s, {{W1, L"a\0b"s}}},
        {"cp932 comment with a bar trail byte", H1 + "=\x83\x7C|\x81\x60\n", {{W1, L"\u30DD|\uFF5E"}}},
        {"invalid bytes keep the rest",
         H1 + "=a\x85\x81\n" + H2 +
             "=\x85"
             "b\n",
         {{W1, L"a\uFFFD\uFFFD"},
          {W2, L"\uFFFD"
               L"b"}}},
        {"lower-case letter", "0123456789abcdefGHIJKLMNOP=x\n" + H2 + "=ok\n", {{W2, L"ok"}}},
        {"letters past V", "0123456789ABCDEFGHIJKLMNOW=x\nXYZ3456789ABCDEFGHIJKLMNOP=x\n", {}},
        {"25 hash characters", H1.substr(1) + "=x\n", {}},
        {"27 hash characters", H1 + "0=x\n", {}},
        {"leading space", " " + H1 + "=x\n", {}},
        {"byte order mark before the first entry",
         "\xEF\xBB\xBF" + H1 + "=x\n" + H2 + "=y\n",
         {{W1, L"x"}, {W2, L"y"}}},
        {"byte order mark alone", "\xEF\xBB\xBF", {}},
        {"byte order mark without line end", "\xEF\xBB\xBF" + H1 + "=x", {{W1, L"x"}}},
        {"byte order mark before an empty first line", "\xEF\xBB\xBF\r\n" + H1 + "=x\r\n", {{W1, L"x\r"}}},
        {"byte order mark on a later line", H1 + "=x\n\xEF\xBB\xBF" + H2 + "=y\n", {{W1, L"x"}}},
        {"byte order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" + H1 + "=x\n", {}},
        {"half a byte order mark", "\xEF\xBB" + H1 + "=x\n", {}},
        {"no equals sign", H1 + "\n" + H1 + " =x\n" + H1 + ":x\n", {}},
        {"skipped lines between entries", H1 + "=a\n\n# note\n" + H2 + "=b\n", {{W1, L"a"}, {W2, L"b"}}},
    };
    for ( const ReadCase& c : cases )
        EXPECT_EQ(ReadContent(c.content), c.expected) << c.name;
}

TEST_F(ListFileReadTest, LongLinesAndChunkBoundaries)
{
    // A 3 MB comment forces the line buffer to grow past its first chunk, and the
    // thousands of short lines around it cross chunk boundaries at every offset.
    const std::string longComment(3 * 1024 * 1024 + 5, 'x');
    std::string content;
    Entries expected;
    // The long line follows entry 15000, so 30001 entries are expected in all.
    for ( int i = 0; i < 30000; ++i )
    {
        std::string comment = "entry " + std::to_string(i);
        content += H1 + "=" + comment + "\n";
        expected.emplace_back(W1, std::wstring(comment.begin(), comment.end()));
        if ( i == 15000 )
        {
            content += H2 + "=" + longComment + "\n";
            expected.emplace_back(W2, std::wstring(longComment.begin(), longComment.end()));
        }
    }
    const Entries entries = ReadContent(content);
    ASSERT_EQ(entries.size(), expected.size());
    for ( size_t i = 0; i < entries.size(); ++i )
        ASSERT_EQ(entries[i], expected[i]) << "entry " << i;
}

TEST_F(ListFileReadTest, OneLongLastLine)
{
    const std::string comment(1024 * 1024, '\x81'); // lead bytes pair up as 0x81 0x81
    const Entries entries = ReadContent(H1 + "=" + comment);
    ASSERT_EQ(entries.size(), 1u);
    // The 1 MiB of lead bytes pair up into 524288 characters, half as many characters as bytes.
    EXPECT_EQ(entries[0].second, std::wstring(512 * 1024, L'\uFF1D'));
}

TEST_F(ListFileReadTest, ProgressIsThinned)
{
    std::string content;
    for ( int i = 0; i < 1000; ++i )
        content += H1 + "=comment " + std::to_string(i) + "\n";
    const std::string path = PathOf("NGFiles.txt");
    WriteBytes(path, content);

    Entries entries;
    std::vector<int> progress;
    ASSERT_TRUE(ReadFile(path, entries, &progress));
    EXPECT_EQ(entries.size(), 1000u);
    ASSERT_FALSE(progress.empty());
    // 1000 lines must give at most 16 reports. Starting from 0, each report must be more than 5
    // points above the last, and the last must be 90 or more.
    EXPECT_LE(progress.size(), 16u);
    int previous = 0;
    for ( int percent : progress )
    {
        EXPECT_GT(percent, previous + 5);
        EXPECT_LE(percent, 100);
        previous = percent;
    }
    EXPECT_GE(progress.back(), 90);
}

TEST_F(ListFileReadTest, ProgressForTinyAndEmptyFiles)
{
    const std::string path = PathOf("NGFiles.txt");
    Entries entries;
    std::vector<int> progress;

    WriteBytes(path, "");
    ASSERT_TRUE(ReadFile(path, entries, &progress));
    // An empty file has nothing to report.
    EXPECT_TRUE(progress.empty());

    // One line is all but its line feed: one report, just under 100.
    WriteBytes(path, H1 + "=x\n");
    ASSERT_TRUE(ReadFile(path, entries, &progress));
    // The line is 29 bytes (26, '=', 'x', LF); 28 of them make 96 percent once truncated.
    EXPECT_EQ(progress, std::vector<int>{96});
}

TEST_F(ListFileReadTest, FailsOnlyWhenTheFileCannotBeRead)
{
    std::filesystem::create_directory(PathOf("folder"));
    // A FIFO with no writer and an endless device would hang or never end a reader
    // that opened them as files.
    const std::string fifo = PathOf("fifo.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The empty path joins the missing file, the folder, the FIFO and the endless device; each
    // read must fail without calling back.
    for ( const std::string& path : {PathOf("missing.txt"), PathOf("folder"), fifo, "/dev/zero"s, std::string()} )
    {
        Entries entries;
        EXPECT_FALSE(ReadFile(path, entries)) << path;
        EXPECT_TRUE(entries.empty());
    }
}

} // namespace
