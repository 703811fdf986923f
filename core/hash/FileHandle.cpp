#include "hash/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

FileHandle OpenRegularFile(const std::string& path, int64_t maxBytes, int64_t* size)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if ( file.fd < 0 )
        return file;
    struct stat info;
    if ( ::fstat(file.fd, &info) != 0 )
        return FileHandle(-1);
    if ( !S_ISREG(info.st_mode) )
    {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return FileHandle(-1);
    }
    if ( info.st_size > maxBytes )
    {
        errno = EFBIG;
        return FileHandle(-1);
    }
    if ( size )
        *size = info.st_size;
    return file;
}

bool ReadRegularFile(const std::string& path, std::string& bytes, int64_t maxBytes)
{
    bytes.clear();
    int64_t size = 0;
    const FileHandle file = OpenRegularFile(path, maxBytes, &size);
    if ( file.fd < 0 )
        return false;
    // One byte more than the size sees the end in the same pass; a file that grows
    // meanwhile is read on, up to maxBytes.
    bytes.resize(static_cast<size_t>(size) + 1);
    size_t end = 0;
    for ( ;; )
    {
        if ( end == bytes.size() )
        {
            if ( static_cast<int64_t>(end) > maxBytes )
                break;
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = ::read(file.fd, bytes.data() + end, bytes.size() - end);
        if ( got < 0 )
        {
            if ( errno == EINTR )
                continue;
            bytes.clear();
            return false;
        }
        if ( got == 0 )
            break;
        end += static_cast<size_t>(got);
    }
    if ( static_cast<int64_t>(end) > maxBytes )
    {
        bytes.clear();
        errno = EFBIG;
        return false;
    }
    bytes.resize(end);
    return true;
}
