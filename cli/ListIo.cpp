#include "ListIo.h"

#include "Messages.h"

#include "hash/CodePage.h"
#include "hash/SafeFile.h"

#include <cerrno>

#include <cstdio>
#include <vector>

namespace Cli
{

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
    const SafeFile::Reason reason = SafeFile::DescribeError(errno);
    return UseJapanese() ? reason.ja : reason.en;
}

bool WriteOut(const std::string& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

bool FinishOut()
{
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

} // namespace Cli
