#include "ListIo.h"

#include "hash/CodePage.h"
#include "hash/ListFile.h"

#include <cstdio>
#include <vector>

namespace Cli
{

NGListModel& CommandModel()
{
    static NGListModel* const model = new NGListModel;
    return *model;
}

bool LoadList(NGListModel& model, const std::string& path, LoadInfo& info)
{
    info = LoadInfo();
    LoadMerger merger(model);
    const bool opened = ListFile::Read(path, [&](std::wstring&& hash, std::wstring&& comment) {
        ++info.entryLines;
        merger.Add(std::move(hash), std::move(comment));
    });
    if (!opened)
        return false;
    bool normalFormChanged = false;
    merger.Finish(normalFormChanged);
    info.changed = merger.MergedIntoExisting() || normalFormChanged;
    return true;
}

bool SaveList(const NGListModel& model, const std::string& path)
{
    const auto saveLines = model.GetSaveLines();
    std::vector<ListFile::Line> lines;
    lines.reserve(saveLines.size());
    for (const auto& line : saveLines)
        lines.push_back({line.hash, line.comment});
    return ListFile::Write(path, lines, model.GetRowCount());
}

std::string SavedBytes(const NGListModel& model)
{
    std::string bytes;
    for (const auto& line : model.GetSaveLines())
        AppendEntryLine(bytes, *line.hash, *line.comment);
    return bytes;
}

void AppendEntryLine(std::string& out, const std::wstring& hash, const std::wstring& comment)
{
    CodePage::AppendCp932(out, hash);
    out += '=';
    CodePage::AppendCp932(out, comment);
    out += "\r\n";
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
