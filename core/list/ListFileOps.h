#pragma once

#include "hash/ListFile.h"
#include "hash/SafeFile.h"
#include "list/NGListModel.h"
#include "list/OutsideMerge.h"

#include <cstddef>
#include <cstdint>
#include <string>

/// A list file into the model and the model into a list file, the one way the window's Open,
/// Add from file and Save and the companion's commands move them. Callers add their progress
/// display, their messages and, in the window, the file watch and the view refresh.
namespace ListFileOps
{

/// What a load did. An empty file (or one of blank lines only) opens as an empty list; a
/// file that holds other lines but no entry line is no list and is refused, so that a save
/// cannot replace someone's text with a list.
struct Loaded
{
    bool opened = false;    ///< false: the file could not be read or is no list; the model is unchanged
    bool notAList = false;  ///< refused because the file holds text but no entry line
    long row = -1;          ///< the row to show; -1 when the file held no entry line
    bool rewritten = false; ///< entries merged or comments normalised: not the file's text
    size_t entryLines = 0;  ///< the entry lines the file held
    int error = 0;          ///< not opened and not notAList: the errno the read left
};

/// Merges the list file at path (UTF-8) into model: the merge rule, every comment in normal
/// form, the rows of known hashes selected in place, new hashes appended as selected rows.
/// progress gets percent values while the file is read.
/// read, when given, gets the file's entries as this load read them.
Loaded Load(NGListModel& model, const std::string& path, const ListFile::Progress& progress = {},
            ListSnapshot* read = nullptr);

/// Reads the list file at path as a load would leave its entries, without a model;
/// false when it cannot be read or is no list (text without an entry line).
bool ReadEntries(const std::string& path, FileEntries& entries, const ListFile::Progress& progress = {});

/// The bytes a save writes, handed to write a piece at a time: the rows in order, then the
/// entries without a row. progress counts the rows; bytes, when given, gets the total once
/// every piece went out. False as soon as write refuses a piece.
bool Encode(const NGListModel& model, const SafeFile::Sink& write, const ListFile::Progress& progress = {},
            uint64_t* bytes = nullptr);

/// What a save wrote: the entries, and the file's size in bytes.
struct Written
{
    ListSnapshot entries;
    uint64_t bytes = 0;
};

/// Writes the rows in order, then the entries without a row, to path; the file is replaced
/// only after a complete write. progress counts the rows. False when nothing was replaced
/// (errno tells why: SafeFile::DescribeError). written, when given, gets what a save that
/// succeeded wrote.
bool Save(const NGListModel& model, const std::string& path, const ListFile::Progress& progress = {},
          Written* written = nullptr);

} // namespace ListFileOps
