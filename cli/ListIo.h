#pragma once

#include "list/NGListModel.h"

#include <cstddef>
#include <string>

/// The command's list and its entries on standard output; list files go in and out
/// through ListFileOps, as the program's Open and Save move them.
namespace Cli
{

/// The one list a command works on. It is never destroyed: the process ends right after the
/// command, and freeing a large list node by node would only add to the wait.
NGListModel& CommandModel();

/// The bytes ListFileOps::Save writes for model.
std::string SavedBytes(const NGListModel& model);

/// One entry in list-file syntax ("HASH=comment", CP932, CR LF) appended to out.
void AppendEntryLine(std::string& out, const std::wstring& hash, const std::wstring& comment);

/// Why the list save that just failed failed (from errno), in the messages' language.
std::string SaveFailureReason();

/// "-" where a command reads a file: standard input.
bool IsStandardStream(const std::string& name);

/// The path to read the file a command was given as name from: name itself, or for "-" a
/// memory file that holds all of standard input, read the first time it is asked for (so
/// "-" given twice is the same bytes twice). Empty after reporting why standard input
/// cannot be read.
std::string ReadablePath(const std::string& name);

/// The list as a save writes it, on standard output; false after reporting that the output
/// could not take it.
bool WriteListOut(const NGListModel& model);

/// Writes bytes to standard output; false when the output cannot take them.
bool WriteOut(const std::string& bytes);

/// Flushes standard output; false when something written earlier was lost.
bool FinishOut();

} // namespace Cli
