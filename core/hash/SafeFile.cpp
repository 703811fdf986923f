#include "hash/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Linux's own limit on links followed in one lookup.
constexpr int kMaxLinkHops = 40;

bool ReadLink(const std::string& path, std::string& target)
{
    std::string buffer(256, '\0');
    for ( ;; )
    {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if ( length < 0 )
            return false;
        if ( static_cast<size_t>(length) < buffer.size() )
        {
            buffer.resize(static_cast<size_t>(length));
            target = std::move(buffer);
            return !target.empty();
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string DirName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if ( slash == std::string::npos )
        return ".";
    if ( slash == 0 )
        return "/";
    return path.substr(0, slash);
}

// Follows the chain of links at path to the file that should really be replaced;
// a dangling link gives the name it points at, so the save creates that file.
bool ResolveTarget(const std::string& path, std::string& target)
{
    target = path;
    for ( int hops = 0;; ++hops )
    {
        struct stat info;
        if ( ::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) )
            return true;
        std::string next;
        if ( hops >= kMaxLinkHops || !ReadLink(target, next) )
            return false;
        if ( next[0] != '/' )
            next = DirName(target) + "/" + next;
        target = std::move(next);
    }
}

// O_EXCL with a fresh name each try; unlike mkstemp it lets the umask shape the mode
// of a file that did not exist before.
int CreateTemp(const std::string& folder, const std::string& name, mode_t mode, std::string& tempPath)
{
    static std::atomic<uint64_t> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Keep room for the prefix and suffix within the 255-byte name limit.
    const std::string stem = "." + name.substr(0, 200) + ".";
    for ( int attempt = 0; attempt < 100; ++attempt )
    {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t seed = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                        static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
        std::string suffix(6, '0');
        for ( char& c : suffix )
        {
            c = digits[seed % 62];
            seed /= 62;
        }
        tempPath = folder + "/" + stem + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if ( fd >= 0 || errno != EEXIST )
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view data)
{
    const char* next = data.data();
    size_t left = data.size();
    while ( left > 0 )
    {
        const size_t piece = left < (size_t{1} << 30) ? left : (size_t{1} << 30);
        const ssize_t written = ::write(fd, next, piece);
        if ( written < 0 )
        {
            if ( errno == EINTR )
                continue;
            return false;
        }
        if ( written == 0 )
            return false;
        next += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

namespace SafeFile
{

bool WriteAtomically(const std::string& path, std::string_view data)
{
    std::string target;
    if ( path.empty() || !ResolveTarget(path, target) )
        return false;
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if ( name.empty() || name == "." || name == ".." )
        return false;
    const std::string folder = DirName(target);

    struct stat old;
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if ( !existed && errno != ENOENT )
        return false;
    // Renaming over a device or a FIFO would silently swap it for a plain file.
    if ( existed && !S_ISREG(old.st_mode) )
        return false;

    std::string tempPath;
    const int fd = CreateTemp(folder, name, existed ? S_IRUSR | S_IWUSR : 0666, tempPath);
    if ( fd < 0 )
        return false;

    bool ok = true;
    if ( existed )
    {
        // Owner first: chown may clear set-id bits that the mode then restores.
        if ( ::geteuid() == 0 )
        {
            // Best effort: a copy owned by root is still complete and readable.
            const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
            (void)ignored;
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
    if ( ::close(fd) != 0 && errno != EINTR )
        ok = false;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if ( !ok )
    {
        ::unlink(tempPath.c_str());
        return false;
    }

    // The rename itself must survive a crash too; not every file system allows this.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if ( folderFd >= 0 )
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

} // namespace SafeFile
