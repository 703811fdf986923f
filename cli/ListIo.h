#pragma once

#include "list/NGListModel.h"

#include <cstddef>
#include <string>

/// Lists in and out of the model the way the program's Open and Save move them.
namespace Cli
{

struct LoadInfo
{
    size_t entryLines = 0; ///< entry lines the file held
    bool changed = false;  ///< loading merged a repeated hash or changed a comment's normal form
};

/// The one list a command works on. It is never destroyed: the process ends right after the
/// command, and freeing a large list node by node would only add to the wait.
NGListModel& CommandModel();

/// Merges the list file into model as Open does: the merge rule, every comment in normal
/// form, rows of known hashes kept in place and new hashes appended. False when the file
/// cannot be read.
bool LoadList(NGListModel& model, const std::string& path, LoadInfo& info);

/// Saves as the program saves (rows, then entries without a row), replacing the file only
/// after a complete write.
bool SaveList(const NGListModel& model, const std::string& path);

/// The bytes SaveList writes for model.
std::string SavedBytes(const NGListModel& model);

/// One entry in list-file syntax ("HASH=comment", CP932, CR LF) appended to out.
void AppendEntryLine(std::string& out, const std::wstring& hash, const std::wstring& comment);

/// Writes bytes to standard output; false when the output cannot take them.
bool WriteOut(const std::string& bytes);

/// Flushes standard output; false when something written earlier was lost.
bool FinishOut();

} // namespace Cli
