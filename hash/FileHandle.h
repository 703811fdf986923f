#pragma once

#include <unistd.h>

/// Owns a file descriptor so every early return closes it.
struct FileHandle
{
    int fd;
    explicit FileHandle(int f) : fd(f) {}
    ~FileHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
};
