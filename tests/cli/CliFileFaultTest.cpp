// Paths that are no regular files, and saves that the file-size limit cuts short.
#include "tests/cli/RunCli.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

class CliFileFault : public CliTest
{
};

// A FIFO, a directory, a symlink to /dev/zero and /dev/zero itself must each be refused as a list
// by check, normalize and merge. Each refusal must come quickly with status 1, with the merge
// output untouched and no file added to the folder.
TEST_F(CliFileFault, ListPathsThatAreNoFilesAreRefusedAtOnce)
{
    const std::string list = PathOf("list.txt");
    const std::string out = PathOf("out.txt");
    WriteList(list, {{H1, L"a"}});
    WriteBytes(out, "old contents\r\n");
    // A FIFO without writer blocks a plain open; /dev/zero never ends.
    const std::string fifo = PathOf("fifo.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = PathOf("folder.txt");
    std::filesystem::create_directory(folder);
    const std::string zero = PathOf("zero.txt");
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    const std::vector<std::string> names = FolderNames();

    for ( const std::string& bad : {fifo, folder, zero, std::string("/dev/zero")} )
    {
        const std::vector<std::vector<std::string>> commands = {
            {"check", bad}, {"normalize", bad}, {"merge", "-o", out, list, bad}};
        for ( const auto& args : commands )
        {
            SCOPED_TRACE(args.front() + " " + bad);
            // The ten-second bound catches an open that waits for a FIFO writer or a read that
            // never ends.
            const auto start = Clock::now();
            const CliResult result = RunCli(args);
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
            EXPECT_EQ(1, result.status);
            EXPECT_EQ("tolvane-cli: " + bad + ": cannot read the list\n", result.err);
            EXPECT_EQ("old contents\r\n", ReadBytes(out));
            EXPECT_EQ(names, FolderNames());
        }
    }

    // Nor is one taken as the output: it would be swapped for a plain file.
    for ( const std::string& bad : {fifo, folder, zero} )
    {
        // Each bad path given as the merge output is refused. The checks after the loop show that
        // each one is still a FIFO, a directory or a symlink.
        const CliResult result = RunCli({"merge", "-o", bad, list});
        EXPECT_EQ(1, result.status) << bad;
        EXPECT_NE(std::string::npos, result.err.find(bad + ": cannot write the list")) << result.err;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
    EXPECT_EQ(names, FolderNames());
}

TEST_F(CliFileFault, SaveOverTheFileSizeLimitFailsAndLeavesTheOldFile)
{
    // The new list is several times the limit; the old files are under it.
    std::vector<Entry> entries;
    // 300 distinct keys, each 23 copies of one of 22 letters followed by a number from 100, make a
    // merged list far over 4096 bytes.
    for ( int i = 0; i < 300; ++i )
        entries.push_back({std::wstring(23, L'A' + i % 22) + std::to_wstring(100 + i), L"c" + std::to_wstring(i)});
    const std::string list = PathOf("list.txt");
    const std::string untidy = PathOf("untidy.txt");
    const std::string out = PathOf("out.txt");
    WriteList(list, entries);
    WriteBytes(out, "old contents\r\n");
    std::string repeated;
    // Ten lines with the same key H1 and comments c0 to c9.
    for ( int i = 0; i < 10; ++i )
        repeated += Narrow(H1) + "=c" + std::to_string(i) + "\r\n";
    WriteBytes(untidy, repeated);
    const std::vector<std::string> names = FolderNames();

    struct Case
    {
        std::vector<std::string> args;
        std::string target;
        std::string old;
        long limit;
    };
    // Each case sets a limit that the old file is under but the new one exceeds. Failure must
    // leave the old bytes and no temporary file.
    const Case cases[] = {
        {{"merge", "-o", out, list}, out, "old contents\r\n", 4096},
        // Normal form joins the ten lines into one line of 58 bytes.
        {{"normalize", untidy}, untidy, repeated, 40},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.args.front());
        CliOptions options;
        options.fileSizeLimit = c.limit;
        const CliResult result = RunCli(c.args, options);
        EXPECT_EQ(1, result.status) << "killed by SIGXFSZ shows as -1";
        EXPECT_EQ("tolvane-cli: " + c.target +
                      ": cannot write the list: the file would be too large (left as it was)\n",
                  result.err);
        EXPECT_EQ(c.old, ReadBytes(c.target));
        EXPECT_EQ(names, FolderNames()) << "no temporary file left behind";
    }
}

TEST_F(CliFileFault, ReadOnlyListIsRefusedAndLeftAsItWas)
{
    // 0444 is read-only for everybody, root included (tests run as root): every command
    // that would write the list refuses, as the program's Save does.
    const std::string list = PathOf("NGFiles.txt");
    const std::string dat = PathOf("1.dat");
    WriteBytes(dat, CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01<> " + H1 + L"=x <>") + "\r\n");
    // The lines are out of order and H2's comment is unsorted, so normalize would change the file.
    // The dat's post carries H1, so add and del would change it too.
    const std::string untidy = Narrow(H2) + "=b|a\n" + Narrow(H1) + "=one\n";
    struct Case
    {
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {{"normalize", list}},
        {{"apply", "del", "hash", list, dat}},
        {{"apply", "add", "hash", list, dat}},
        {{"merge", "-o", list, list}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        WriteBytes(list, untidy);
        // The folder names are taken after the chmod, so the check shows no temporary or backup
        // file was left.
        ASSERT_EQ(0, ::chmod(list.c_str(), 0444));
        const std::vector<std::string> names = FolderNames();
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(1, result.status) << result.err;
        EXPECT_NE(std::string::npos,
                  result.err.find(list + ": cannot write the list: no permission to write it (left as it was)"))
            << result.err;
        EXPECT_EQ(untidy, ReadBytes(list));
        EXPECT_EQ(names, FolderNames());
        struct stat info;
        ASSERT_EQ(0, ::stat(list.c_str(), &info));
        // The mode bits must still be exactly 0444 after the refusal.
        EXPECT_EQ(0444u, info.st_mode & 07777);
        // Restores write permission so the next case's WriteBytes can overwrite the list.
        ASSERT_EQ(0, ::chmod(list.c_str(), 0644));
    }
}

} // namespace
