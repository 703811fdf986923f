/*
 * Turns a file's contents or a memory buffer into the 26-character hash text. The bytes go through
 * md5, whose hex text HexToNGHash parses back to 16 bytes and repacks five bits per character into
 * kAlphabet. Open, read or digest failures make GetFileNGHash return false and GetDataNGHash
 * return an empty string.
 */
#include "hash/NGHash.h"

#include "hash/FileHandle.h"

#include "hash/Md5.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int HexValue(char c)
{
    if ( c >= '0' && c <= '9' )
        return c - '0';
    if ( c >= 'a' && c <= 'f' )
        return c - 'a' + 10;
    if ( c >= 'A' && c <= 'F' )
        return c - 'A' + 10;
    return -1;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// What the encoder writes and what the readers accept must not drift apart.
constexpr bool AlphabetIsTheHashCharacters()
{
    if ( NGHash::kAlphabet.size() != 32 )
        return false;
    int accepted = 0;
    // Exactly 32 of the 128 ASCII values may pass IsChar, and each alphabet character must be one
    // of them, so the two sets are equal.
    for ( int c = 0; c < 128; ++c )
        accepted += NGHash::IsChar(static_cast<char>(c)) ? 1 : 0;
    for ( char c : NGHash::kAlphabet )
    {
        if ( !NGHash::IsChar(c) )
            return false;
    }
    return accepted == 32;
}
static_assert(AlphabetIsTheHashCharacters());

} // namespace

namespace NGHash
{

std::string HexToNGHash(std::string hex)
{
    // Anything but exactly 32 hex digits yields an empty string rather than a partial hash.
    if ( hex.size() != 32 )
        return {};
    unsigned char bytes[17];
    for ( size_t i = 0; i < 16; ++i )
    {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if ( high < 0 || low < 0 )
            return {};
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    // The 17th byte is zero padding: the last character (i = 25) starts at bit 125, so k = 15 and
    // its word reads bytes[16].
    bytes[16] = 0;

    // Five bits per character, taken little-endian from each byte pair; this is the
    // browsers' own layout, not RFC 4648 base32hex.
    std::string text(kLength, '0');
    for ( unsigned i = 0; i < kLength; ++i )
    {
        // Example: i = 3 starts at bit 15, so k = 1 and shift = 7; the five bits are the top bit
        // of bytes[1] and the low four bits of bytes[2].
        const unsigned k = 5 * i / 8;
        const unsigned shift = 5 * i % 8;
        const unsigned word = bytes[k] + 256u * bytes[k + 1];
        text[i] = kAlphabet[(word >> shift) & 31];
    }
    return text;
}

bool GetFileNGHash(const std::string& path, std::wstring& hash)
{
    const FileHandle file = OpenRegularFile(path);
    if ( file.fd < 0 )
        return false;
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Large reads keep the syscall cost far below MD5's own; the digest is the same.
    constexpr size_t blockSize = 256 * 1024;
    std::unique_ptr<unsigned char[]> block(new unsigned char[blockSize]);
    md5 digest;
    for ( ;; )
    {
        const ssize_t got = ::read(file.fd, block.get(), blockSize);
        if ( got < 0 )
        {
            if ( errno == EINTR )
                continue;
            return false;
        }
        if ( got == 0 )
            break;
        digest.update(static_cast<size_t>(got), block.get());
    }
    digest.finish();
    if ( !digest.ok() )
        return false;
    hash = Widen(HexToNGHash(digest.hex()));
    return true;
}

std::wstring GetDataNGHash(const void* bytes, size_t length)
{
    const md5 digest(length, bytes);
    if ( !digest.ok() )
        return {};
    return Widen(HexToNGHash(digest.hex()));
}

} // namespace NGHash
