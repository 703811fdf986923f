// Reads the input as a list file, through a real file descriptor as the program does.
#include "hash/ListFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace
{

// One in-memory file reused for every input; the reader opens it by path like any list.
int ListFd()
{
    static const int fd = memfd_create("NGFiles.txt", 0);
    return fd;
}

bool IsHashChar(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'V');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ListFd();
    if ( fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) )
        abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    size_t lines = 0;
    int lastPercent = 0;
    const bool read = ListFile::Read(
        path,
        [&](std::wstring&& hash, std::wstring&& comment)
        {
            if ( hash.size() != 26 )
                abort();
            for ( wchar_t c : hash )
                if ( !IsHashChar(c) )
                    abort();
            // A comment keeps everything of its line but the line feed.
            if ( comment.find(L'\n') != std::wstring::npos )
                abort();
            ++lines;
        },
        [&](int percent)
        {
            if ( percent <= lastPercent || percent > 100 )
                abort();
            lastPercent = percent;
        });
    if ( !read )
        abort();
    // An entry line holds at least 27 bytes and ends at a line feed or the end of the file.
    if ( lines * 27 > size )
        abort();
    return 0;
}
