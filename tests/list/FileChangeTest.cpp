// Another program writes the list's file while the list is open: the watch sees it, the
// merge takes it in against the file as last read or written, and a save never drops it.
#include "list/ListDocument.h"

#include "hash/CodePage.h"
#include "list/ListFileOps.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using Entries = std::map<std::wstring, std::wstring>;

// A 26-character hash made of one repeated character, so Hash(L'A') is 26 'A's and each letter
// names a distinct entry.
std::wstring Hash(wchar_t c)
{
    return std::wstring(26, c);
}

// Builds file bytes the way a list file holds them: each pair becomes hash, '=' and comment,
// encoded with CodePage::EncodeCp932 and ended by CRLF. Pairs are written in the given order with
// repeats kept, so a case can put the same hash on several lines.
std::string ListText(const std::vector<std::pair<wchar_t, std::wstring>>& lines)
{
    std::string text;
    for ( const auto& [hash, comment] : lines )
        text += CodePage::EncodeCp932(Hash(hash) + L"=" + comment) + "\r\n";
    return text;
}

// Copies the model's store into a map keyed by hash, so comparisons see only which hashes exist
// and their comments, never row order or selection.
Entries EntriesOf(const NGListModel& model)
{
    const NGListModel::Store store = model.GetEntries();
    return Entries(store.begin(), store.end());
}

// The expected entries in the same map form; if a hash is given twice, the later comment wins.
Entries Expect(const std::vector<std::pair<wchar_t, std::wstring>>& entries)
{
    Entries all;
    for ( const auto& [hash, comment] : entries )
        all[Hash(hash)] = comment;
    return all;
}

// Each test works on one list file in its temp dir and on one ListDocument that holds that file
// open.
class FileChangeTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_path = PathOf("NGFiles.txt");
    }

    /// The list opened from a file holding lines.
    void Open(const std::vector<std::pair<wchar_t, std::wstring>>& lines)
    {
        WriteBytes(m_path, ListText(lines));
        // The watch is stopped and the model cleared before the new load, so a case starts from
        // the file's lines alone. Clearing the history and marking the list saved afterwards makes
        // this load an unmodified start with nothing to undo.
        m_doc.StopFileWatch();
        m_doc.GetModel().Clear();
        m_doc.SetPath(m_path);
        ASSERT_TRUE(m_doc.LoadOwnFile().opened);
        m_doc.ClearHistory();
        m_doc.MarkSaved();
    }

    /// Another program writes the file anew (a new inode, as most editors save).
    void Outside(const std::vector<std::pair<wchar_t, std::wstring>>& lines)
    {
        // Writing a side file and renaming it over the path replaces the file in one step and
        // gives it a new inode; the path never shows a half-written file.
        const std::string temp = m_path + ".new";
        WriteBytes(temp, ListText(lines));
        ASSERT_EQ(::rename(temp.c_str(), m_path.c_str()), 0);
    }

    void Append(const std::string& bytes)
    {
        // O_APPEND grows the same inode in place, unlike Outside, so the watch has to see a change
        // that keeps the inode.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    Entries FileEntriesNow() const
    {
        // A fresh model loaded straight from disk, apart from m_doc, shows what the file really
        // holds after a save.
        NGListModel model;
        EXPECT_TRUE(ListFileOps::Load(model, m_path).opened);
        return EntriesOf(model);
    }

    std::string m_path;
    ListDocument m_doc;
};

// --- the three-way merge -----------------------------------------------------------------

TEST_F(FileChangeTest, MergeTakesEachSideChangesAgainstTheFileAsLastRead)
{
    using Lines = std::vector<std::pair<wchar_t, std::wstring>>;
    // One case is the file as opened, the user's edits, the file as rewritten outside, and the
    // entries the merge must leave.
    struct Case
    {
        const char* name;
        Lines base;                                           // the file as opened
        std::vector<std::pair<wchar_t, const wchar_t*>> user; // comment set (null: deleted)
        Lines theirs;                                         // the file another program wrote
        Lines expected;
    };
    // The 'both changed' case merges user "*u" and outside "x|a" against base "a" into "*a|u|x":
    // the parts of both sides are joined, sorted, and the asterisk kept in front. The last case
    // gives C as c2, c1, c2 and expects "c1|c2", so repeats drop out as on a load.
    const Case cases[] = {
        {"the user's deletion stays, the outside addition comes",
         {{L'A', L"a"}, {L'B', L"b"}},
         {{L'B', nullptr}},
         {{L'A', L"a"}, {L'B', L"b"}, {L'C', L"c"}},
         {{L'A', L"a"}, {L'C', L"c"}}},
        {"a comment only the outside changed takes its text",
         {{L'A', L"a"}, {L'B', L"b"}},
         {},
         {{L'A', L"x"}, {L'B', L"b"}},
         {{L'A', L"x"}, {L'B', L"b"}}},
        {"a comment only the user changed keeps the user's",
         {{L'A', L"a"}, {L'B', L"b"}},
         {{L'A', L"u"}},
         {{L'A', L"a"}, {L'B', L"x"}},
         {{L'A', L"u"}, {L'B', L"x"}}},
        {"a comment both changed gets both, in normal form",
         {{L'A', L"a"}},
         {{L'A', L"*u"}},
         {{L'A', L"x|a"}},
         {{L'A', L"*a|u|x"}}},
        {"both changed it the same way", {{L'A', L"a"}}, {{L'A', L"x"}}, {{L'A', L"x"}}, {{L'A', L"x"}}},
        {"removed outside and untouched here goes",
         {{L'A', L"a"}, {L'B', L"b"}, {L'C', L"c"}},
         {},
         {{L'B', L"b"}},
         {{L'B', L"b"}}},
        {"removed outside but edited here stays",
         {{L'A', L"a"}, {L'B', L"b"}},
         {{L'A', L"u"}},
         {{L'B', L"b"}},
         {{L'A', L"u"}, {L'B', L"b"}}},
        {"deleted here and changed outside stays deleted",
         {{L'A', L"a"}, {L'B', L"b"}},
         {{L'A', nullptr}},
         {{L'A', L"x"}, {L'B', L"b"}},
         {{L'B', L"b"}}},
        {"deleted on both sides", {{L'A', L"a"}, {L'B', L"b"}}, {{L'A', nullptr}}, {{L'B', L"b"}}, {{L'B', L"b"}}},
        {"added on both sides with other comments",
         {{L'A', L"a"}},
         {{L'C', L"u"}},
         {{L'A', L"a"}, {L'C', L"t"}},
         {{L'A', L"a"}, {L'C', L"t|u"}}},
        {"added here, the outside untouched",
         {{L'A', L"a"}},
         {{L'D', L"d"}},
         {{L'A', L"a"}},
         {{L'A', L"a"}, {L'D', L"d"}}},
        {"repeated lines outside join as a load joins them",
         {{L'A', L"a"}},
         {},
         {{L'A', L"a"}, {L'C', L"c2"}, {L'C', L"c1"}, {L'C', L"c2"}},
         {{L'A', L"a"}, {L'C', L"c1|c2"}}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        Open(c.base);
        NGListModel& model = m_doc.GetModel();
        // Each edit is its own step. When SetComment does not take the comment, the hash is added
        // with MergeEntry and given a row, as an add from the UI would do.
        for ( const auto& [hash, comment] : c.user )
        {
            ListDocument::Step step(m_doc, L"edit");
            if ( !comment )
            {
                model.EraseEntry(Hash(hash));
            }
            else if ( !model.SetComment(Hash(hash), comment) )
            {
                model.MergeEntry(Hash(hash), comment);
                model.AppendEntryRows({Hash(hash)});
            }
        }
        // The list just before the outside write; one undo of the merge must bring exactly this
        // back.
        const Entries before = EntriesOf(model);
        Outside(c.theirs);
        // The rename must be reported at once, before any merge is asked for.
        ASSERT_TRUE(m_doc.IsFileChangedOnDisk());

        {
            // The merge runs inside its own Step so that it becomes a single undo step.
            ListDocument::Step step(m_doc, L"merge");
            m_doc.MergeFileChange();
        }
        EXPECT_EQ(EntriesOf(model), Expect(c.expected));
        EXPECT_FALSE(m_doc.IsFileChangedOnDisk());
        // Every entry has its row, and the merge is one step back.
        EXPECT_EQ(model.GetRowCount(), model.GetEntryCount());
        // A merge that changed nothing need leave no step, so undo is checked only when the
        // entries moved.
        if ( before != EntriesOf(model) )
        {
            ASSERT_TRUE(m_doc.Undo().done);
            EXPECT_EQ(EntriesOf(model), before);
        }
    }
}

TEST_F(FileChangeTest, MergeAppendsNewEntriesInFileOrderAndShowsTheFirstChange)
{
    // The file gains E and D between old lines and changes C's comment. New entries go after the
    // existing rows in file order (E at row 3, D at row 4). merged.row is 2, C's row, the first
    // changed row. The selection becomes exactly the rows touched: 2, 3 and 4.
    Open({{L'A', L"a"}, {L'B', L"b"}, {L'C', L"c"}});
    m_doc.GetModel().DeselectAll();
    Outside({{L'A', L"a"}, {L'E', L"e"}, {L'B', L"b"}, {L'D', L"d"}, {L'C', L"x"}});
    const OutsideMerged merged = m_doc.MergeFileChange();
    const NGListModel& model = m_doc.GetModel();
    ASSERT_EQ(model.GetRowCount(), 5u);
    EXPECT_EQ(model.GetRowHash(3), Hash(L'E'));
    EXPECT_EQ(model.GetRowHash(4), Hash(L'D'));
    EXPECT_EQ(merged.row, 2); // C's comment changed
    EXPECT_EQ(model.GetSelectedRows(), (std::vector<size_t>{2, 3, 4}));
    // After the merge the list matches the file, so nothing differs.
    EXPECT_FALSE(merged.differs);
}

TEST_F(FileChangeTest, WhatTheListKeptAgainstTheFileCountsAsDiffering)
{
    Open({{L'A', L"a"}, {L'B', L"b"}});
    {
        ListDocument::Step step(m_doc, L"delete");
        m_doc.GetModel().EraseEntry(Hash(L'B'));
    }
    // B stays in the file, yet the list no longer shows it as modified.
    m_doc.MarkSaved(); // as if saved elsewhere: only the merge can tell the file differs
    Outside({{L'A', L"a"}, {L'B', L"b"}, {L'C', L"c"}});
    // The list keeps its deletion of B while the file still has B, so the list and the file
    // differ.
    EXPECT_TRUE(m_doc.MergeFileChange().differs);

    // This file drops B too, and adds D, which the list takes in: list and file now agree.
    Outside({{L'A', L"a"}, {L'C', L"c"}, {L'D', L"d"}});
    EXPECT_FALSE(m_doc.MergeFileChange().differs);
}

TEST_F(FileChangeTest, TheBaseMovesWithEverySaveAndEveryDecline)
{
    Open({{L'A', L"a"}, {L'B', L"b"}});
    {
        ListDocument::Step step(m_doc, L"delete");
        m_doc.GetModel().EraseEntry(Hash(L'B'));
    }
    // The save moves the base to the written file, which holds A alone.
    ASSERT_EQ(m_doc.SaveOwnFile(), ListDocument::Saved::Done);
    EXPECT_FALSE(m_doc.IsModified());
    // B was not in the file the list wrote: put back outside, it is new.
    Outside({{L'A', L"a"}, {L'B', L"b2"}});
    // Measured against that base, B is an outside addition, not an entry the user deleted, so it
    // comes in with "b2".
    m_doc.MergeFileChange();
    EXPECT_EQ(EntriesOf(m_doc.GetModel()), Expect({{L'A', L"a"}, {L'B', L"b2"}}));

    // A declined change is not taken in later either.
    Outside({{L'A', L"a"}, {L'B', L"b2"}, {L'C', L"c"}});
    ASSERT_TRUE(m_doc.IsFileChangedOnDisk());
    // Declining moves the base to the declined file (A, B2, C) without taking C in. In the next
    // merge C looks unchanged outside and missing here, so it counts as the user's deletion; only
    // D is new.
    m_doc.DeclineFileChange();
    EXPECT_FALSE(m_doc.IsFileChangedOnDisk());
    Outside({{L'A', L"a"}, {L'B', L"b2"}, {L'C', L"c"}, {L'D', L"d"}});
    m_doc.MergeFileChange();
    EXPECT_EQ(EntriesOf(m_doc.GetModel()), Expect({{L'A', L"a"}, {L'B', L"b2"}, {L'D', L"d"}}));
}

// --- the watch -------------------------------------------------------------------------

TEST_F(FileChangeTest, AWriteDuringALoadIsSeenAfterwards)
{
    std::vector<std::pair<wchar_t, std::wstring>> lines;
    // Twenty-two lines with 40-character comments give a load long enough that the progress
    // callback runs, which ASSERT_TRUE(wrote) checks.
    for ( wchar_t c = L'A'; c <= L'V'; ++c )
        lines.emplace_back(c, std::wstring(40, c));
    const std::string added = ListText({{L'0', L"written meanwhile"}});
    struct Case
    {
        const char* name;
        bool replace; // a new file renamed over the one being read, else appended to it
    };
    for ( const Case& c : {Case{"appended", false}, Case{"replaced", true}} )
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_path, ListText(lines));
        m_doc.StopFileWatch();
        m_doc.GetModel().Clear();
        m_doc.SetPath(m_path);
        bool wrote = false;
        // The reader reports progress while it goes through the lines it has read.
        const auto loaded = m_doc.LoadOwnFile(
            [&](int)
            {
                // The outside write happens once, at the first progress call, while the reader is
                // still inside the file.
                if ( wrote )
                    return;
                wrote = true;
                if ( c.replace )
                {
                    WriteBytes(m_path + ".new", ListText(lines) + added);
                    ::rename((m_path + ".new").c_str(), m_path.c_str());
                }
                else
                {
                    Append(added);
                }
            });
        ASSERT_TRUE(wrote);
        ASSERT_TRUE(loaded.opened);
        // Marking the list saved (as Open does) keeps the watch where the load began.
        m_doc.ClearHistory();
        m_doc.MarkSaved();
        // The reader still had the replaced file open: the line can only come by the watch.
        if ( c.replace )
        {
            EXPECT_TRUE(m_doc.IsFileChangedOnDisk());
        }
        // An appended line may already have been read by the load or may be reported by the watch.
        // Either way the entry must end up in the model, with no change left pending.
        if ( m_doc.IsFileChangedOnDisk() )
            m_doc.MergeFileChange();
        ASSERT_NE(m_doc.GetModel().FindComment(Hash(L'0')), nullptr);
        EXPECT_EQ(*m_doc.GetModel().FindComment(Hash(L'0')), L"written meanwhile");
        EXPECT_FALSE(m_doc.IsFileChangedOnDisk());
    }
}

TEST_F(FileChangeTest, ARewriteWithinOneClockTickIsSeen)
{
    struct Case
    {
        const char* name;
        std::string bytes; // the new content
        bool rename;       // a new inode, else rewritten in place
    };
    const std::string old = ListText({{L'A', L"a"}});
    // All three rewrites keep the old modification time. The first differs only in size, the
    // second only in inode, and the third in neither, since "y" and "a" are the same length.
    const Case cases[] = {
        {"a new size, same time", old + ListText({{L'B', L"b"}}), false},
        {"a new inode by rename, same time and size", ListText({{L'A', L"x"}}), true},
        {"rewritten in place, same time and size", ListText({{L'A', L"y"}}), false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        Open({{L'A', L"a"}});
        struct stat before;
        ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
        const std::string target = c.rename ? m_path + ".new" : m_path;
        {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
            // The clock did not move between the two writes.
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            // Setting the new file's times to the old file's times makes the change land inside
            // the same clock tick.
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        }
        if ( c.rename )
        {
            ASSERT_EQ(::rename(target.c_str(), m_path.c_str()), 0);
        }
        struct stat after;
        ASSERT_EQ(::stat(m_path.c_str(), &after), 0);
        // These asserts confirm the times really match, so each case checks detection without a
        // time difference.
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_TRUE(m_doc.IsFileChangedOnDisk());
    }
}

TEST_F(FileChangeTest, ASavedFileIsNoChangeOfItsOwn)
{
    // Japanese comments and a character CP932 lacks: the size the save wrote is the size found.
    Open({{L'A', L"日本語のコメント"}, {L'B', L"ｶﾅ"}});
    {
        ListDocument::Step step(m_doc, L"edit");
        // The new comment replaces a Japanese one with characters outside CP932, so the bytes
        // written are not a simple count of characters.
        m_doc.GetModel().SetComment(Hash(L'A'), L"絵文字\U0001F600");
    }
    ASSERT_EQ(m_doc.SaveOwnFile(), ListDocument::Saved::Done);
    // The save must update what the watch compares against, so the document's own write is never
    // reported as an outside change.
    EXPECT_FALSE(m_doc.IsFileChangedOnDisk());
    EXPECT_FALSE(m_doc.IsModified());
}

TEST_F(FileChangeTest, SaveChecksTheFileRightBeforeReplacingIt)
{
    Open({{L'A', L"a"}});
    {
        ListDocument::Step step(m_doc, L"add");
        m_doc.GetModel().MergeEntry(Hash(L'B'), L"b");
        m_doc.GetModel().AppendEntryRows({Hash(L'B')});
    }
    // Appending C makes the file differ from what the list last read, while the user has an
    // unsaved addition of B.
    Append(ListText({{L'C', L"c"}}));
    const std::string changed = *ReadBytes(m_path);
    // The save notices the outside write, returns Changed, leaves the file's bytes untouched, and
    // the list stays modified.
    EXPECT_EQ(m_doc.SaveOwnFile(), ListDocument::Saved::Changed);
    EXPECT_EQ(*ReadBytes(m_path), changed);
    EXPECT_TRUE(m_doc.IsModified());

    // Once the merge takes in C, the save goes through and the file holds all three entries.
    m_doc.MergeFileChange();
    EXPECT_EQ(m_doc.SaveOwnFile(), ListDocument::Saved::Done);
    EXPECT_EQ(FileEntriesNow(), Expect({{L'A', L"a"}, {L'B', L"b"}, {L'C', L"c"}}));
}

TEST_F(FileChangeTest, AWriteThatReachesTheOldFileDuringASaveIsKept)
{
    std::vector<std::pair<wchar_t, std::wstring>> lines;
    // Twenty lines with one-letter comments; after the user deletes A, nineteen remain.
    for ( wchar_t c = L'A'; c <= L'T'; ++c )
        lines.emplace_back(c, std::wstring(1, c));
    Open(lines);
    {
        ListDocument::Step step(m_doc, L"delete");
        m_doc.GetModel().EraseEntry(Hash(L'A'));
    }
    bool wrote = false;
    // Progress comes while the new file is made, before it replaces the old one.
    EXPECT_EQ(m_doc.SaveOwnFile(
                  [&](int)
                  {
                      // V is appended to the old file while the new one is still being made. The
                      // rename then replaces the old file, so V is missing on disk, yet the watch
                      // must still report the write.
                      if ( !wrote )
                          Append(ListText({{L'V', L"appended"}}));
                      wrote = true;
                  }),
              ListDocument::Saved::Done);
    ASSERT_TRUE(wrote);
    EXPECT_EQ(FileEntriesNow().count(Hash(L'V')), 0u);
    ASSERT_TRUE(m_doc.IsFileChangedOnDisk());

    // The merge brings V back as an unsaved change. The next save writes 19 old lines plus V, the
    // same count as the original lines, with A still deleted.
    m_doc.MergeFileChange();
    EXPECT_TRUE(m_doc.IsModified());
    EXPECT_FALSE(m_doc.IsFileChangedOnDisk());
    ASSERT_EQ(m_doc.SaveOwnFile(), ListDocument::Saved::Done);
    const Entries saved = FileEntriesNow();
    EXPECT_EQ(saved.count(Hash(L'V')), 1u);
    EXPECT_EQ(saved.count(Hash(L'A')), 0u) << "the user's deletion stays";
    EXPECT_EQ(saved.size(), lines.size());
}

} // namespace
