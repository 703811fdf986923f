#include "hash/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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
        if ( hops >= kMaxLinkHops )
        {
            errno = ELOOP;
            return false;
        }
        if ( !ReadLink(target, next) )
            return false;
        if ( next[0] != '/' )
            next = DirName(target) + "/" + next;
        target = std::move(next);
    }
}

constexpr char kTempDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr size_t kTempSuffixLength = 6;

// ".NAME.tolvane-save." and a random suffix: a name no person or other program picks, so
// leftovers of saves cut short can be told apart from anything else in the folder.
std::string TempStem(const std::string& name)
{
    // Keep room for the prefix and suffix within the 255-byte name limit.
    return "." + name.substr(0, 200) + ".tolvane-save.";
}

// O_EXCL with a fresh name each try; unlike mkstemp it lets the umask shape the mode
// of a file that did not exist before. The file is locked while it is written, which
// tells a save under way from a leftover.
int CreateTemp(const std::string& folder, const std::string& name, mode_t mode, std::string& tempPath)
{
    static std::atomic<uint64_t> counter{0};
    const std::string stem = TempStem(name);
    for ( int attempt = 0; attempt < 100; ++attempt )
    {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t seed = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                        static_cast<uint64_t>(::getpid()) << 32 ^ counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
        std::string suffix(kTempSuffixLength, '0');
        for ( char& c : suffix )
        {
            c = kTempDigits[seed % 62];
            seed /= 62;
        }
        tempPath = folder + "/" + stem + suffix;
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if ( fd >= 0 )
            ::flock(fd, LOCK_EX | LOCK_NB);
        if ( fd >= 0 || errno != EEXIST )
            return fd;
    }
    return -1;
}

bool IsTempName(const std::string& entry, const std::string& stem)
{
    if ( entry.size() != stem.size() + kTempSuffixLength || entry.compare(0, stem.size(), stem) != 0 )
        return false;
    for ( size_t i = stem.size(); i < entry.size(); ++i )
        if ( std::string_view(kTempDigits).find(entry[i]) == std::string_view::npos )
            return false;
    return true;
}

// Removes what earlier saves of this list left when they were killed midway: regular
// files of our temporary name that no save holds locked now.
void RemoveLeftovers(const std::string& folder, const std::string& name)
{
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if ( folderFd < 0 )
        return;
    DIR* dir = ::fdopendir(folderFd);
    if ( !dir )
    {
        ::close(folderFd);
        return;
    }
    const std::string stem = TempStem(name);
    while ( const struct dirent* entry = ::readdir(dir) )
    {
        const std::string entryName = entry->d_name;
        if ( !IsTempName(entryName, stem) )
            continue;
        const int fd = ::openat(folderFd, entryName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if ( fd < 0 )
            continue;
        struct stat info;
        if ( ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 )
            ::unlinkat(folderFd, entryName.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Whether the user may write the file, as an editor asks: the kernel's answer for the
// effective user, and for root (whom the kernel lets write anything) the file's mode,
// so a list made read-only for everybody stays as it is.
bool MayWrite(const std::string& path, const struct stat& info)
{
    if ( ::geteuid() == 0 )
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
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
        {
            errno = EIO;
            return false;
        }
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
    return WriteAtomically(path, [data](const Sink& write) { return write(data); });
}

bool WriteAtomically(const std::string& path, const Producer& produce)
{
    std::string target;
    if ( path.empty() )
    {
        errno = ENOENT;
        return false;
    }
    if ( !ResolveTarget(path, target) )
        return false;
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if ( name.empty() || name == "." || name == ".." )
    {
        errno = EISDIR;
        return false;
    }
    const std::string folder = DirName(target);

    struct stat old;
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if ( !existed && errno != ENOENT )
        return false;
    // Renaming over a device or a FIFO would silently swap it for a plain file.
    if ( existed && !S_ISREG(old.st_mode) )
    {
        errno = EINVAL;
        return false;
    }
    // The rename would replace a file its mode protects.
    if ( existed && !MayWrite(target, old) )
    {
        errno = EACCES;
        return false;
    }

    RemoveLeftovers(folder, name);
    std::string tempPath;
    const int fd = CreateTemp(folder, name, existed ? S_IRUSR | S_IWUSR : 0666, tempPath);
    if ( fd < 0 )
        return false;

    bool ok = true;
    int error = 0;
    const auto failed = [&error]
    {
        if ( error == 0 )
            error = errno;
        return false;
    };
    if ( existed )
    {
        // Owner first: chown may clear set-id bits that the mode then restores.
        if ( ::geteuid() == 0 )
        {
            // Best effort: a copy owned by root is still complete and readable.
            const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
            (void)ignored;
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0 || failed();
    }
    ok = ok && ((produce([fd](std::string_view data) { return WriteAll(fd, data); }) && ::fsync(fd) == 0) || failed());
    // Renamed while still open and locked, so no other save takes it for a leftover; after
    // fsync has succeeded there is nothing left for close to report.
    ok = ok && (::rename(tempPath.c_str(), target.c_str()) == 0 || failed());
    ::close(fd);
    if ( !ok )
    {
        ::unlink(tempPath.c_str());
        errno = error != 0 ? error : EIO;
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

Reason DescribeError(int error)
{
    switch ( error )
    {
        case EACCES:
        case EPERM: return {"no permission to write it", "書き込みが許可されていません"};
        case EROFS: return {"the file system is read-only", "読み取り専用のファイルシステムです"};
        case ENOSPC:
        case EDQUOT: return {"no space left", "空き容量が足りません"};
        case EFBIG: return {"the file would be too large", "ファイルが大きくなりすぎます"};
        case EIO: return {"the disk reported an error", "ディスクが書き込みのエラーを返しました"};
        case ENOENT:
        case ENOTDIR: return {"its folder does not exist", "保存先のフォルダーがありません"};
        case EISDIR:
        case EINVAL: return {"it is not a plain file", "通常のファイルではありません"};
        case ELOOP: return {"too many symbolic links", "シンボリックリンクが多すぎます"};
        case ENAMETOOLONG: return {"the name is too long", "名前が長すぎます"};
        default: return {"the system refused it", "システムが書き込みを拒みました"};
    }
}

Reason DescribeReadError(int error)
{
    switch ( error )
    {
        case ENOENT:
        case ENOTDIR: return {"no such file", "ファイルがありません"};
        case EACCES:
        case EPERM: return {"no permission to read it", "読み取りが許可されていません"};
        case EISDIR: return {"it is a folder", "フォルダーです"};
        case EINVAL: return {"it is not a plain file", "通常のファイルではありません"};
        case EFBIG: return {"the file is too large", "ファイルが大きすぎます"};
        case EIO: return {"the disk reported an error", "ディスクが読み取りのエラーを返しました"};
        case ELOOP: return {"too many symbolic links", "シンボリックリンクが多すぎます"};
        case ENAMETOOLONG: return {"the name is too long", "名前が長すぎます"};
        default: return {"the system refused it", "システムが読み取りを拒みました"};
    }
}

} // namespace SafeFile
