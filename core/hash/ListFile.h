#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The NGFiles.txt format: one "HASH=comment" line per entry, CP932, lines ended by LF
/// when read and by CR LF when written. Toolkit-free; the list view adds the dialogs.
namespace ListFile
{

/// Receives percent values (0..100), already thinned to steps of more than 5.
using Progress = std::function<void(int percent)>;

/// Passes on percent values only in steps of more than 5, so big files are not slowed by
/// repainting.
class ProgressThinner
{
public:
    explicit ProgressThinner(const Progress& progress) : m_progress(progress) {}

    void Report(int64_t percent)
    {
        percent = std::clamp<int64_t>(percent, 0, 100);
        if ( m_progress && percent > m_lastShown + 5 )
        {
            m_lastShown = percent;
            m_progress(static_cast<int>(percent));
        }
    }

private:
    const Progress& m_progress;
    int64_t m_lastShown = 0;
};

/// Receives each entry line in file order; the comment keeps a trailing CR as read.
using EntrySink = std::function<void(std::wstring&& hash, std::wstring&& comment)>;

/// What a read found besides the entries it handed over.
struct ReadCounts
{
    size_t entryLines = 0;
    /// Lines that are neither entries nor blank (nothing but spaces, tabs and CR, or a
    /// byte-order mark alone): a file with these and no entry line is no list.
    size_t otherLines = 0;
};

/// Reads every line that whole-matches "([0-9A-V]{26})=(.*)"; others are skipped.
/// A UTF-8 byte-order mark at the very start is passed over.
/// False only when the file cannot be opened (or is not a regular file / a read fails).
bool Read(const std::string& path, const EntrySink& sink, const Progress& progress = {}, ReadCounts* counts = nullptr);

/// Receives each entry line in file order as its bytes: the hash (26 ASCII characters) and
/// the comment as the file has it (CP932, a trailing CR kept).
using ByteSink = std::function<void(std::string_view hash, std::string_view comment)>;

/// Read without decoding: for readers that decode each distinct comment once.
bool ReadBytes(const std::string& path, const ByteSink& sink, const Progress& progress = {},
               ReadCounts* counts = nullptr);

/// One line to write: hash and comment, written as "%s=%s" CR LF.
struct Line
{
    const std::wstring* hash;
    const std::wstring* comment;
};

/// Writes the lines in order. Progress counts the first progressLines lines (the rows).
/// The file is replaced only after a complete, flushed write (temporary file beside it,
/// then rename); a failure leaves the old file whole and returns false with errno telling
/// why. A file the user may not write is refused (see SafeFile). The old file's mode is
/// kept, and a symbolic link stays a link (its target is replaced).
bool Write(const std::string& path, const std::vector<Line>& lines, size_t progressLines,
           const Progress& progress = {});

} // namespace ListFile
