#pragma once

#include <cstdint>
#include <string>
#include <unistd.h>

/// Owns a file descriptor so every early return closes it.
struct FileHandle
{
    int fd;
    explicit FileHandle(int f) : fd(f) {}
    FileHandle(FileHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
    ~FileHandle()
    {
        if ( fd >= 0 )
            ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&&) = delete;
};

/// Opens path for reading without ever waiting: a FIFO, a device, a directory or a file
/// larger than maxBytes is refused at once (fd < 0, errno set). size, when given, gets
/// the file's size in bytes.
FileHandle OpenRegularFile(const std::string& path, int64_t maxBytes = INT64_MAX, int64_t* size = nullptr);

/// Reads the whole regular file at path into bytes (replacing them); false, with bytes
/// empty, when OpenRegularFile refuses it, a read fails, or it grew past maxBytes.
bool ReadRegularFile(const std::string& path, std::string& bytes, int64_t maxBytes = INT64_MAX);
