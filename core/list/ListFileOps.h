#pragma once

#include "hash/ListFile.h"
#include "list/NGListModel.h"

#include <cstddef>
#include <string>

/// A list file into the model and the model into a list file, the one way the window's Open,
/// Add from file and Save and the companion's commands move them. Callers add their progress
/// display, their messages and, in the window, the file watch and the view refresh.
namespace ListFileOps
{

/// What a load did. A readable file without entry lines is opened all the same (saving an
/// empty list writes one); only an unreadable file is a failure.
struct Loaded
{
    bool opened = false;    ///< false: the file could not be read; the model is unchanged
    long row = -1;          ///< the row to show; -1 when the file held no entry line
    bool rewritten = false; ///< entries merged or comments normalised: not the file's text
    size_t entryLines = 0;  ///< the entry lines the file held
};

/// Merges the list file at path (UTF-8) into model: the merge rule, every comment in normal
/// form, the rows of known hashes selected in place, new hashes appended as selected rows.
/// progress gets percent values while the file is read.
Loaded Load(NGListModel& model, const std::string& path, const ListFile::Progress& progress = {});

/// Writes the rows in order, then the entries without a row, to path; the file is replaced
/// only after a complete write. progress counts the rows. False when nothing was replaced
/// (errno tells why: SafeFile::DescribeError).
bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress = {});

} // namespace ListFileOps
