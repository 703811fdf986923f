#include "hash/ListFile.h"

#include "hash/FileHandle.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "hash/SafeFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace
{

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// A line that carries nothing: an empty list may have been saved with a few of these.
bool IsBlank(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Same answer as a whole match of "([0-9A-V]{26})=(.*)" with '.' taking any byte,
// without a regex per line.
bool IsEntry(std::string_view line)
{
    return line.size() > NGHash::kLength && line[NGHash::kLength] == '=' &&
           NGHash::IsHash(line.substr(0, NGHash::kLength));
}

// Thins percent reports to steps of more than five.

} // namespace

namespace ListFile
{

bool Read(const std::string& path, const EntrySink& sink, const Progress& progress, ReadCounts* counts)
{
    // A hash is ASCII digits and letters, the same characters in CP932.
    return ReadBytes(
        path,
        [&sink](std::string_view hash, std::string_view comment)
        {
            if ( sink )
                sink(std::wstring(hash.begin(), hash.end()), CodePage::DecodeCp932(comment));
        },
        progress, counts);
}

bool ReadBytes(const std::string& path, const ByteSink& sink, const Progress& progress, ReadCounts* counts)
{
    ReadCounts found;
    int64_t total = 0;
    const FileHandle file = OpenRegularFile(path, INT64_MAX, &total);
    if ( file.fd < 0 )
        return false;

    int64_t remaining = total;
    ProgressThinner thinner(progress);
    bool firstLine = true;
    auto handleLine = [&](std::string_view line)
    {
        remaining -= static_cast<int64_t>(line.size());
        // Editors that save "UTF-8 with BOM" put a mark before the first entry.
        if ( firstLine && line.starts_with(kUtf8Mark) )
            line.remove_prefix(kUtf8Mark.size());
        // A UTF-16 mark is only passed over to tell an empty file: such a file is no list.
        const bool utf16Mark =
            firstLine && (line == kUtf16LeMark || line == kUtf16BeMark || line == std::string_view("\xFF\xFE\r") ||
                          line == std::string_view("\xFE\xFF\r"));
        firstLine = false;
        if ( IsEntry(line) )
        {
            ++found.entryLines;
            sink(line.substr(0, NGHash::kLength), line.substr(NGHash::kLength + 1));
        }
        else if ( !utf16Mark && !IsBlank(line) )
        {
            ++found.otherLines;
        }
        if ( total > 0 )
            thinner.Report((total - remaining) * 100 / total);
    };

    // Big chunks with the unfinished line carried over: no limit on line length, and
    // memory stays near the longest line rather than the whole file. A small list gets
    // a buffer of its own size, not a whole chunk to allocate and clear.
    const size_t chunkSize = static_cast<size_t>(std::clamp<int64_t>(total + 1, 1, 1 << 20));
    std::string buffer(chunkSize, '\0');
    size_t begin = 0; // first byte of the unfinished line
    size_t end = 0;   // end of the bytes read so far
    for ( ;; )
    {
        if ( buffer.size() - end < chunkSize )
        {
            if ( begin > 0 )
            {
                std::memmove(buffer.data(), buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            if ( buffer.size() - end < chunkSize )
                buffer.resize(std::max(buffer.size() * 2, end + chunkSize));
        }
        const ssize_t got = ::read(file.fd, buffer.data() + end, buffer.size() - end);
        if ( got < 0 )
        {
            if ( errno == EINTR )
                continue;
            return false;
        }
        if ( got == 0 )
            break;
        size_t scan = end;
        end += static_cast<size_t>(got);
        while ( const void* found = std::memchr(buffer.data() + scan, '\n', end - scan) )
        {
            const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - buffer.data());
            handleLine(std::string_view(buffer.data() + begin, lf - begin));
            begin = lf + 1;
            scan = begin;
        }
    }
    if ( end > begin )
        handleLine(std::string_view(buffer.data() + begin, end - begin));
    if ( counts )
        *counts = found;
    return true;
}

bool Write(const std::string& path, const std::vector<Line>& lines, size_t progressLines, const Progress& progress)
{
    std::string data;
    size_t estimate = 0;
    for ( const Line& line : lines )
        estimate += 2 * ((line.hash ? line.hash->size() : 0) + (line.comment ? line.comment->size() : 0)) + 3;
    data.reserve(estimate);

    ProgressThinner thinner(progress);
    // The texts of a large list lie all over memory: those of the coming lines are
    // asked for ahead, so encoding does not wait on each one.
    constexpr size_t ahead = 8;
    for ( size_t i = 0; i < lines.size(); ++i )
    {
        if ( i + 2 * ahead < lines.size() )
        {
            __builtin_prefetch(lines[i + 2 * ahead].hash);
            __builtin_prefetch(lines[i + 2 * ahead].comment);
        }
        if ( i + ahead < lines.size() )
        {
            const Line& coming = lines[i + ahead];
            if ( coming.hash )
                __builtin_prefetch(coming.hash->data());
            if ( coming.comment )
                __builtin_prefetch(coming.comment->data());
        }
        const Line& line = lines[i];
        if ( line.hash )
            CodePage::AppendCp932(data, *line.hash);
        data += '=';
        if ( line.comment )
            CodePage::AppendCp932(data, *line.comment);
        data += "\r\n";
        if ( i < progressLines )
            thinner.Report(static_cast<int64_t>((i + 1) * 100 / progressLines));
    }
    return SafeFile::WriteAtomically(path, data);
}

} // namespace ListFile
