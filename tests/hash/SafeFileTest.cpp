// The safe save against what the system does to it: a flush that fails, a working folder
// that is gone or elsewhere, a file its mode protects, temporary files of saves cut short.
#include "hash/SafeFile.h"

#include "TempDir.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// fsync is this program's own while the tests run: it notes the files it flushes and,
// when asked, reports EIO as a failing disk does.
std::atomic<bool> g_syncFails{false};
// In a child: the pipe to report on from within the flush, before waiting to be killed.
int g_syncStops = -1;
std::mutex g_syncedMutex;
std::vector<std::string> g_synced;

} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    struct stat info;
    if ( ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) )
    {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char path[4096];
        const ssize_t length = ::readlink(link, path, sizeof path);
        const std::lock_guard<std::mutex> lock(g_syncedMutex);
        g_synced.emplace_back(path, length > 0 ? static_cast<size_t>(length) : 0);
    }
    if ( g_syncStops >= 0 )
    {
        const char byte = 1;
        (void)!::write(g_syncStops, &byte, 1);
        for ( ;; )
            ::pause();
    }
    if ( g_syncFails )
    {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace
{

class SafeFileTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_path = PathOf("NGFiles.txt");
        WriteBytes(m_path, m_old);
        const std::lock_guard<std::mutex> lock(g_syncedMutex);
        g_synced.clear();
    }

    void TearDown() override
    {
        g_syncFails = false;
        TempDirTest::TearDown();
    }

    static std::vector<std::string> Synced()
    {
        const std::lock_guard<std::mutex> lock(g_syncedMutex);
        return g_synced;
    }

    std::string m_path;
    const std::string m_old = "0123456789ABCDEFGHIJKLMNOP=old\r\n";
};

TEST_F(SafeFileTest, FailingFlushKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    g_syncFails = true;
    errno = 0;
    EXPECT_FALSE(SafeFile::WriteAtomically(m_path, "0123456789ABCDEFGHIJKLMNOP=new\r\n"));
    EXPECT_EQ(errno, EIO);
    g_syncFails = false;
    ASSERT_FALSE(Synced().empty()) << "the save never flushed";
    EXPECT_EQ(ReadBytes(m_path), m_old);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
}

TEST_F(SafeFileTest, TemporaryFileLivesBesideTheListWhateverTheWorkingFolder)
{
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directory(PathOf("gone"));
    struct Case
    {
        const char* name;
        std::string folder;
        bool removeIt;
    };
    // /dev/shm is a file system of its own: a temporary file made there could not be
    // renamed over the list.
    const Case cases[] = {{"removed", PathOf("gone"), true}, {"another file system", "/dev/shm", false}};
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        if ( ::chdir(c.folder.c_str()) != 0 )
            continue;
        if ( c.removeIt )
            std::filesystem::remove(c.folder);
        {
            const std::lock_guard<std::mutex> lock(g_syncedMutex);
            g_synced.clear();
        }
        const std::string data = std::string("0123456789ABCDEFGHIJKLMNOP=") + c.name + "\r\n";
        const bool saved = SafeFile::WriteAtomically(m_path, data);
        const std::vector<std::string> synced = Synced();
        std::filesystem::current_path(previous);
        ASSERT_TRUE(saved);
        EXPECT_EQ(ReadBytes(m_path), data);
        ASSERT_EQ(synced.size(), 1u);
        EXPECT_EQ(std::filesystem::path(synced[0]).parent_path(), m_dir);
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
    }
}

TEST_F(SafeFileTest, FileWithoutWritePermissionIsRefusedAndUntouched)
{
    // Tests run as root, whom the kernel lets write anything: 0444 is read-only for
    // everybody, the case an editor refuses for root too.
    std::filesystem::create_symlink("NGFiles.txt", PathOf("link.txt"));
    for ( const mode_t mode : {0444, 0400, 0555} )
    {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(m_path.c_str(), mode), 0);
        for ( const std::string& path : {m_path, PathOf("link.txt")} )
        {
            errno = 0;
            EXPECT_FALSE(SafeFile::WriteAtomically(path, "0123456789ABCDEFGHIJKLMNOP=new\r\n")) << path;
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(ReadBytes(m_path), m_old);
            EXPECT_EQ(FolderNames(), (std::vector<std::string>{"NGFiles.txt", "link.txt"}));
        }
        struct stat info;
        ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    // Writable for its owner alone is writable.
    ASSERT_EQ(::chmod(m_path.c_str(), 0644), 0);
    EXPECT_TRUE(SafeFile::WriteAtomically(m_path, "0123456789ABCDEFGHIJKLMNOP=new\r\n"));
}

TEST_F(SafeFileTest, SaveRemovesLeftoversOfEarlierSavesOfTheSameListOnly)
{
    const std::string stem = ".NGFiles.txt.tolvane-save.";
    const std::vector<std::string> leftovers = {stem + "a1B2c3", stem + "ZZZZZZ"};
    const std::vector<std::string> kept = {
        stem + "a1B2c",                    // one character short
        stem + "a1B2c3d",                  // one too many
        stem + "a1-2c3",                   // not our alphabet
        ".other.txt.tolvane-save.a1B2c3",  // another list's
        ".NGFiles.txt.backup",             // the user's own
        "NGFiles.txt.tolvane-save.a1B2c3", // no leading dot
    };
    for ( const std::string& name : leftovers )
        WriteBytes(PathOf(name), "cut short");
    for ( const std::string& name : kept )
        WriteBytes(PathOf(name), "someone's");
    // Of our pattern but a folder, and a file a save under way holds locked.
    std::filesystem::create_directory(PathOf(stem + "folder"));
    const std::string busy = PathOf(stem + "busy01");
    WriteBytes(busy, "being written");
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busyFd, 0);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

    ASSERT_TRUE(SafeFile::WriteAtomically(m_path, "0123456789ABCDEFGHIJKLMNOP=new\r\n"));
    ::close(busyFd);

    std::vector<std::string> expected = kept;
    expected.push_back("NGFiles.txt");
    expected.push_back(stem + "folder");
    expected.push_back(stem + "busy01");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderNames(), expected);
    EXPECT_EQ(ReadBytes(m_path), "0123456789ABCDEFGHIJKLMNOP=new\r\n");
}

TEST_F(SafeFileTest, SaveKilledMidwayLeavesWhatTheNextSaveRemoves)
{
    // A child's save is killed while it flushes: its whole temporary file is written.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if ( child == 0 )
    {
        ::close(ready[0]);
        g_syncStops = ready[1];
        SafeFile::WriteAtomically(m_path, std::string(1 << 20, 'x'));
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool stopped = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(stopped) << "the save never flushed";
    ASSERT_EQ(FolderNames().size(), 2u) << "no temporary file left to clean up";
    EXPECT_EQ(ReadBytes(m_path), m_old);

    ASSERT_TRUE(SafeFile::WriteAtomically(m_path, "0123456789ABCDEFGHIJKLMNOP=new\r\n"));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"NGFiles.txt"});
}

} // namespace
