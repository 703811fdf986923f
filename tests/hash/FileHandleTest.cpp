/*
 * Covers OpenRegularFile and ReadRegularFile, which open or read a path only when it is a regular
 * file within an optional size limit and report the reason in errno. It also covers FileHandle,
 * which owns the descriptor and hands it on when moved.
 */
#include "hash/FileHandle.h"

#include "TempDir.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

using namespace std::string_literals;

class FileHandleTest : public TempDirTest
{
};

TEST_F(FileHandleTest, RefusesWhatIsNotARegularFileAtOnce)
{
    std::filesystem::create_directory(PathOf("folder"));
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {PathOf("missing"), ENOENT}, {PathOf("folder"), EISDIR}, {fifo, EINVAL},
        {"/dev/zero", EINVAL},       {"/dev/null", EINVAL},
    };
    for ( const Case& c : cases )
    {
        // errno is cleared so the check sees only the value this open left.
        errno = 0;
        const FileHandle file = OpenRegularFile(c.path);
        EXPECT_LT(file.fd, 0) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        std::string bytes = "old";
        EXPECT_FALSE(ReadRegularFile(c.path, bytes)) << c.path;
        // A failed read also empties the output string rather than leaving "old" in it.
        EXPECT_TRUE(bytes.empty()) << c.path;
    }
    // The FIFO was only looked at: a writer opening it now finds no reader.
    EXPECT_LT(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), 0);
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(FileHandleTest, ReadsWholeFilesUpToTheLimit)
{
    const std::string path = PathOf("file");
    struct Case
    {
        std::string content;
        int64_t maxBytes;
        bool ok;
    };
    // The limit is inclusive: 3 bytes pass a limit of 3, and 4 bytes fail with EFBIG. The last
    // content is past 64 KiB and holds a NUL, and it must be read whole.
    const Case cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"abcd", 3, false},
        {std::string(70000, 'x') + "\n\0y"s, INT64_MAX, true},
    };
    for ( const Case& c : cases )
    {
        WriteBytes(path, c.content);
        std::string bytes = "old";
        int64_t size = -1;
        const FileHandle file = OpenRegularFile(path, c.maxBytes, &size);
        EXPECT_EQ(file.fd >= 0, c.ok) << c.content.size();
        EXPECT_EQ(ReadRegularFile(path, bytes, c.maxBytes), c.ok) << c.content.size();
        if ( c.ok )
        {
            EXPECT_EQ(size, static_cast<int64_t>(c.content.size()));
            EXPECT_EQ(bytes, c.content);
        }
        else
        {
            EXPECT_EQ(errno, EFBIG);
            EXPECT_TRUE(bytes.empty());
        }
    }
}

TEST_F(FileHandleTest, HandleMovesItsDescriptor)
{
    const std::string path = PathOf("file");
    WriteBytes(path, "x");
    FileHandle first = OpenRegularFile(path);
    ASSERT_GE(first.fd, 0);
    const int fd = first.fd;
    {
        const FileHandle second(std::move(first));
        EXPECT_EQ(second.fd, fd);
        // The moved-from handle is left at -1, so only the new one closes the descriptor.
        EXPECT_EQ(first.fd, -1);
    }
    // Closed once, by the handle that held it last.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

} // namespace
