/*
 * Connects the commands to standard input and output. Standard input is copied into an in-memory
 * file so readers that open files by path can use it. Lists and single entries are encoded in
 * list-file syntax, and writes to standard output are checked so that lost output counts as a
 * failure.
 */
#include "ListIo.h"

#include "Messages.h"

#include "hash/CodePage.h"
#include "hash/SafeFile.h"
#include "list/ListFileOps.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace Cli
{

namespace
{

const Text kCannotReadInput{"-: cannot read standard input", "-: 標準入力が読めません"};
const Text kOutputFailed{"cannot write to standard output", "標準出力に書き込めません"};

// Standard input copied whole into a memory file: the readers open their files by path,
// and a pipe can be read only once.
std::optional<int> CopyStandardInput()
{
    // F_GETFL fails when descriptor 0 is not open, which then counts as unreadable input.
    if ( ::fcntl(STDIN_FILENO, F_GETFL) < 0 )
        return std::nullopt;
    // Never one of the standard descriptors: with standard output closed, the list would
    // go into this file instead of failing.
    const int created = ::memfd_create("standard input", MFD_CLOEXEC);
    if ( created < 0 )
        return std::nullopt;
    // F_DUPFD_CLOEXEC from STDERR_FILENO + 1 gives the lowest free descriptor above 2; the
    // original is closed whenever it was replaced, even when the copy failed.
    const int fd = created > STDERR_FILENO ? created : ::fcntl(created, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if ( fd != created )
        ::close(created);
    if ( fd < 0 )
        return std::nullopt;
    std::vector<char> buffer(size_t(1) << 20);
    for ( ;; )
    {
        const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if ( got == 0 )
            return fd;
        if ( got < 0 )
        {
            if ( errno == EINTR )
                continue;
            break;
        }
        // Short and interrupted writes are retried until the whole chunk is stored.
        for ( ssize_t done = 0; done < got; )
        {
            const ssize_t put = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
            if ( put < 0 && errno != EINTR )
            {
                // errno is saved across close so the failure's own error survives it.
                const int error = errno;
                ::close(fd);
                errno = error;
                return std::nullopt;
            }
            done += put < 0 ? 0 : put;
        }
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
}

} // namespace

bool IsStandardStream(const std::string& name)
{
    return name == "-";
}

std::string ReadablePath(const std::string& name)
{
    if ( !IsStandardStream(name) )
        return name;
    // Kept open until the process ends, as the path names it.
    static const std::string path = []
    {
        // The lambda runs only once, on the first "-"; a failed copy is kept too, so every later
        // "-" gets an empty path without another read or message.
        const std::optional<int> fd = CopyStandardInput();
        if ( !fd )
        {
            Report(kCannotReadInput);
            return std::string();
        }
        return "/proc/self/fd/" + std::to_string(*fd);
    }();
    return path;
}

bool WriteListOut(const NGListModel& model)
{
    // The sink turns a short fwrite into false; FinishOut runs only when Encode succeeded.
    const bool written =
        ListFileOps::Encode(model, [](std::string_view data)
                            { return std::fwrite(data.data(), 1, data.size(), stdout) == data.size(); }) &&
        FinishOut();
    if ( !written )
        Report(kOutputFailed);
    return written;
}

NGListModel& CommandModel()
{
    static NGListModel* const model = new NGListModel;
    return *model;
}

std::string SavedBytes(const NGListModel& model)
{
    std::string bytes;
    for ( const auto& line : model.GetSaveLines() )
        AppendEntryLine(bytes, model.GetHash(line), model.GetComment(line));
    return bytes;
}

void AppendEntryLine(std::string& out, const std::wstring& hash, const std::wstring& comment)
{
    CodePage::AppendCp932(out, hash);
    out += '=';
    CodePage::AppendCp932(out, comment);
    out += "\r\n";
}

std::string SaveFailureReason()
{
    // errno is read here, so this must follow the failed save with no call in between.
    const SafeFile::Reason reason = SafeFile::DescribeError(errno);
    return UseJapanese() ? reason.ja : reason.en;
}

bool WriteOut(const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool FinishOut()
{
    // ferror also catches an earlier write that failed, even when this flush itself succeeds.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace Cli
