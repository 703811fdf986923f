#include "session/RecoveryJournal.h"

#include "hash/NGHash.h"
#include "list/EditOps.h"
#include "list/ListFileOps.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// Gtest's messages: the hash's first letter and whether it was removed, else the comment's length.
static void PrintTo(const JournalEntry& entry, std::ostream* out)
{
    *out << static_cast<char>(entry.hash.empty() ? '-' : entry.hash[0])
         << (entry.removed ? " removed" : " comment of " + std::to_string(entry.comment.size()));
}

namespace
{

std::wstring Hash(wchar_t c)
{
    return std::wstring(26, c);
}

BrowserRequest Request(const std::string& command, const std::string& target)
{
    return {command, "hash", "/home/u/ng/", "http://example.test/" + target, "1-3"};
}

bool SameRequest(const BrowserRequest& a, const BrowserRequest& b)
{
    return a.command == b.command && a.kind == b.kind && a.folder == b.folder && a.target == b.target &&
           a.rest == b.rest;
}

// Journals live under a state folder of the test's own.
class JournalTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        const char* old = std::getenv("XDG_STATE_HOME");
        m_oldState = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_STATE_HOME", PathOf("state").c_str(), 1);
        m_list = PathOf("NGFiles.txt");
    }

    void TearDown() override
    {
        if ( m_oldState )
            setenv("XDG_STATE_HOME", m_oldState->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        TempDirTest::TearDown();
    }

    std::string JournalBytes() const { return ReadBytes(RecoveryJournal::FileOf(m_list)).value_or(""); }

    std::optional<std::string> m_oldState;
    std::string m_list;
};

// The document that feeds a journal through its listener, as the session wires it.
struct JournaledDocument
{
    ListDocument doc;
    RecoveryJournal journal;
    std::vector<std::vector<JournalEntry>> told;

    explicit JournaledDocument(const std::string& list)
    {
        EXPECT_TRUE(journal.Open(list));
        doc.SetEntryListener(
            [this](const ListDocument::EntryChanges& changes)
            {
                EXPECT_TRUE(journal.AppendStep(changes));
                std::vector<JournalEntry> entries;
                for ( const auto& e : changes.entries )
                    entries.push_back({changes.HashOf(e), e.removed ? L"" : *changes.CommentOf(e), e.removed});
                for ( const HashKey& key : changes.removedKeys )
                    entries.push_back({key.Text(), L"", true});
                told.push_back(std::move(entries));
            });
    }

    void Add(wchar_t c, const std::wstring& comment)
    {
        doc.GetModel().MergeEntry(Hash(c), comment);
        doc.GetModel().AppendEntryRows({Hash(c)});
    }
};

std::vector<JournalEntry> Sorted(std::vector<JournalEntry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const JournalEntry& a, const JournalEntry& b) { return a.hash < b.hash; });
    return entries;
}

TEST_F(JournalTest, StepsAndRequestsComeBackInOrderWithTheirText)
{
    RecoveryJournal journal;
    ASSERT_TRUE(journal.Open(m_list));
    EXPECT_FALSE(RecoveryJournal::Exists(m_list)) << "no journal before the first record";

    // Texts a list can hold: Japanese, a character beyond the BMP, a lone surrogate, a
    // line break, an empty comment.
    const std::vector<JournalEntry> step1 = {
        {Hash(L'A'), L"猫|*犬", false},
        {Hash(L'B'), std::wstring(L"x") + wchar_t(0x1F600) + L"\r\n" + wchar_t(0xD800), false},
        {Hash(L'C'), L"", true},
        {Hash(L'D'), L"", false}};
    const uint64_t first = journal.AppendRequest(Request("add", "a/dat/1.dat"));
    const uint64_t second = journal.AppendRequest(Request("deledit", "b/dat/2.dat"));
    ASSERT_TRUE(journal.AppendStep(step1));
    ASSERT_TRUE(journal.AppendStep({{Hash(L'E'), L"e", false}}, first));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(RecoveryJournal::Exists(m_list));

    const JournalContents read = RecoveryJournal::Read(m_list);
    EXPECT_EQ(read.ignoredBytes, 0u);
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[0].kind, JournalRecord::Kind::Request);
    EXPECT_EQ(read.records[0].sequence, first);
    EXPECT_TRUE(SameRequest(read.records[0].request, Request("add", "a/dat/1.dat")));
    EXPECT_TRUE(SameRequest(read.records[1].request, Request("deledit", "b/dat/2.dat")));
    EXPECT_EQ(read.records[2].kind, JournalRecord::Kind::Step);
    EXPECT_EQ(read.records[2].sequence, 0u);
    EXPECT_EQ(read.records[2].entries, step1);
    EXPECT_EQ(read.records[3].sequence, first);

    ASSERT_EQ(journal.GetPending().size(), 1u);
    EXPECT_EQ(journal.GetPending()[0].sequence, second);

    // Another run takes up the same journal: what is pending stays, numbers go on.
    journal.Close();
    RecoveryJournal next;
    ASSERT_TRUE(next.Open(m_list));
    ASSERT_EQ(next.GetPending().size(), 1u);
    EXPECT_EQ(next.GetPending()[0].sequence, second);
    EXPECT_EQ(next.AppendRequest(Request("del", "c/dat/3.dat")), 3u);
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.size(), 5u);
}

TEST_F(JournalTest, TheFolderIsPrivateAndAFolderOthersCouldReachIsRefused)
{
    RecoveryJournal journal;
    ASSERT_TRUE(journal.Open(m_list));
    ASSERT_NE(journal.AppendRequest(Request("add", "x")), 0u);
    struct stat st;
    ASSERT_EQ(stat(RecoveryJournal::Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(RecoveryJournal::FileOf(m_list).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(RecoveryJournal::FileOf(m_list)).parent_path(), PathOf("state/tolvane"));
    journal.Close();

    chmod(RecoveryJournal::Folder().c_str(), 0755);
    EXPECT_FALSE(RecoveryJournal().Open(m_list));
    chmod(RecoveryJournal::Folder().c_str(), 0700);

    // A folder that is a symbolic link, even to a private folder of ours.
    std::filesystem::rename(RecoveryJournal::Folder(), PathOf("elsewhere"));
    std::filesystem::create_directory_symlink(PathOf("elsewhere"), RecoveryJournal::Folder());
    EXPECT_FALSE(RecoveryJournal().Open(m_list));
}

// Three records; the last one's bytes start at lastStart.
class CutJournalTest : public JournalTest
{
protected:
    void SetUp() override
    {
        JournalTest::SetUp();
        RecoveryJournal journal;
        ASSERT_TRUE(journal.Open(m_list));
        ASSERT_NE(journal.AppendRequest(Request("add", "one")), 0u);
        ASSERT_TRUE(journal.AppendStep({{Hash(L'A'), L"あ", false}, {Hash(L'B'), L"", true}}));
        m_lastStart = JournalBytes().size();
        ASSERT_TRUE(journal.AppendStep({{Hash(L'C'), L"しい", false}}, 1));
        m_whole = JournalBytes();
    }

    size_t m_lastStart = 0;
    std::string m_whole;
};

TEST_F(CutJournalTest, ACutAnywhereInTheLastRecordKeepsTheOnesBefore)
{
    for ( size_t cut = m_lastStart; cut < m_whole.size(); ++cut )
    {
        WriteBytes(RecoveryJournal::FileOf(m_list), m_whole.substr(0, cut));
        const JournalContents read = RecoveryJournal::Read(m_list);
        ASSERT_EQ(read.records.size(), 2u) << "cut at " << cut;
        EXPECT_EQ(read.ignoredBytes, cut - m_lastStart);
    }
    WriteBytes(RecoveryJournal::FileOf(m_list), m_whole);
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.size(), 3u);
}

TEST_F(CutJournalTest, AChangedByteEndsTheJournalBeforeItsRecord)
{
    for ( size_t at = m_lastStart; at < m_whole.size(); ++at )
    {
        std::string bytes = m_whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        WriteBytes(RecoveryJournal::FileOf(m_list), bytes);
        ASSERT_EQ(RecoveryJournal::Read(m_list).records.size(), 2u) << "byte " << at;
    }
}

TEST_F(CutJournalTest, AppendingToACutJournalDropsTheCutFirst)
{
    WriteBytes(RecoveryJournal::FileOf(m_list), m_whole.substr(0, m_whole.size() - 3));
    RecoveryJournal journal;
    ASSERT_TRUE(journal.Open(m_list));
    // The cut step carried out request 1: without it the request is pending again.
    ASSERT_EQ(journal.GetPending().size(), 1u);
    ASSERT_TRUE(journal.AppendStep({{Hash(L'D'), L"d", false}}));
    const JournalContents read = RecoveryJournal::Read(m_list);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.records[2].entries[0].hash, Hash(L'D'));
    EXPECT_EQ(read.ignoredBytes, 0u);
}

TEST_F(JournalTest, WhatIsNoJournalOfTheListReadsAsNothingAndIsReplaced)
{
    RecoveryJournal other;
    ASSERT_TRUE(other.Open(PathOf("other/NGFiles.txt")));
    ASSERT_TRUE(other.AppendStep({{Hash(L'A'), L"a", false}}));
    const std::string otherBytes = ReadBytes(RecoveryJournal::FileOf(PathOf("other/NGFiles.txt"))).value();

    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"garbage", std::string(5000, '\x5a')},
        {"the magic alone", "TVJ1"},
        {"another list's journal", otherBytes},
        {"a header cut short", otherBytes.substr(0, 10)},
    };
    for ( const auto& c : cases )
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RecoveryJournal().Open(m_list)); // makes the folder
        WriteBytes(RecoveryJournal::FileOf(m_list), c.bytes);
        const JournalContents read = RecoveryJournal::Read(m_list);
        EXPECT_TRUE(read.records.empty());
        EXPECT_EQ(read.ignoredBytes, c.bytes.size());

        RecoveryJournal journal;
        ASSERT_TRUE(journal.Open(m_list));
        EXPECT_TRUE(journal.GetPending().empty());
        ASSERT_TRUE(journal.AppendStep({{Hash(L'Z'), L"z", false}}));
        const JournalContents now = RecoveryJournal::Read(m_list);
        ASSERT_EQ(now.records.size(), 1u);
        EXPECT_EQ(now.ignoredBytes, 0u);
    }
    EXPECT_TRUE(RecoveryJournal::Read(PathOf("missing/NGFiles.txt")).records.empty());
}

// The empty journal made at the start, so that no step pays for making it, is never taken
// for one: not by Exists, not by a reader, and it is gone when journaling ends without a record.
// A journal left by a run of the version before, which wrote a step's comments before its
// entries: a crash then must still come back after an update.
TEST_F(JournalTest, AStepOfTheEarlierLayoutIsStillRead)
{
    const std::string list = "/fixture/NGFiles.txt";
    const std::string hex =
        "54564a31140000002f666978747572652f4e4746696c65732e747874bab1279dcc1c1b1762000080caa4485daacc9249"
        "03000000000000000002000000040000002b737c002a00ac7203000000757d3dd800de0300000000a594524a29a59452"
        "524a29a594524a290200000000020a0000806e6f74206120686173680100000001b5d65a6badb5d65a5a6badb5d65a6b"
        "ad03";
    std::string bytes;
    for ( size_t i = 0; i + 1 < hex.size(); i += 2 )
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::filesystem::create_directories(RecoveryJournal::Folder());
    std::filesystem::permissions(RecoveryJournal::Folder(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    WriteBytes(RecoveryJournal::FileOf(list), bytes);

    const JournalContents read = RecoveryJournal::Read(list);
    EXPECT_EQ(read.ignoredBytes, 0u);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(Sorted(read.records[0].entries),
              (std::vector<JournalEntry>{{Hash(L'A'), L"猫|*犬", false},
                                         {Hash(L'B'), L"", true},
                                         {L"not a hash", std::wstring(L"絵") + wchar_t(0x1F600), false}}));

    // The version after the crash goes on in that file, and a save empties it.
    const std::vector<JournalEntry> next = {{Hash(L'C'), L"c", false}};
    RecoveryJournal journal;
    ASSERT_TRUE(journal.Open(list));
    ASSERT_TRUE(journal.AppendStep(next));
    ASSERT_EQ(RecoveryJournal::Read(list).records.size(), 2u);
    EXPECT_EQ(RecoveryJournal::Read(list).records[1].entries, next);
    ASSERT_TRUE(journal.KeepPending());
    EXPECT_FALSE(RecoveryJournal::Exists(list));
    ASSERT_TRUE(journal.AppendStep(next));
    ASSERT_EQ(RecoveryJournal::Read(list).records.size(), 1u);
    EXPECT_EQ(RecoveryJournal::Read(list).records[0].entries, next);
}

TEST_F(JournalTest, AnEmptyJournalIsNoJournal)
{
    const std::string file = RecoveryJournal::FileOf(m_list);
    {
        RecoveryJournal journal;
        ASSERT_TRUE(journal.Open(m_list));
        EXPECT_TRUE(std::filesystem::exists(file));
        EXPECT_FALSE(RecoveryJournal::Exists(m_list));
        EXPECT_TRUE(RecoveryJournal::Read(m_list).records.empty());
        journal.Close();
        EXPECT_FALSE(std::filesystem::exists(file)) << "an empty journal left behind";
    }
    {
        // Emptied by a save, it is not removed: the next step writes into it.
        RecoveryJournal journal;
        ASSERT_TRUE(journal.Open(m_list));
        ASSERT_TRUE(journal.AppendStep({{Hash(L'A'), L"a", false}}));
        ASSERT_TRUE(journal.KeepPending());
        EXPECT_FALSE(RecoveryJournal::Exists(m_list));
        EXPECT_TRUE(std::filesystem::exists(file));
        ASSERT_TRUE(journal.AppendStep({{Hash(L'B'), L"b", false}}));
        EXPECT_EQ(RecoveryJournal::Read(m_list).records.size(), 1u);
        EXPECT_EQ(RecoveryJournal::Read(m_list).ignoredBytes, 0u);
        ASSERT_TRUE(journal.KeepPending());
        // A process killed here leaves the empty file: the next one takes it over.
    }
    RecoveryJournal next;
    ASSERT_TRUE(next.Open(m_list));
    EXPECT_FALSE(RecoveryJournal::Exists(m_list));
    ASSERT_TRUE(next.AppendStep({{Hash(L'C'), L"", true}}));
    ASSERT_EQ(RecoveryJournal::Read(m_list).records.size(), 1u);
    EXPECT_EQ(RecoveryJournal::Read(m_list).records[0].entries, std::vector<JournalEntry>({{Hash(L'C'), L"", true}}));
}

// A save leaves the journal's bytes for the next steps to write over: no record from before
// it may come back, however the next record's length falls against theirs.
TEST_F(JournalTest, RecordsFromBeforeASaveNeverComeBack)
{
    const std::vector<JournalEntry> one = {{Hash(L'A'), L"a", false}};
    const std::vector<JournalEntry> two = {{Hash(L'B'), L"b", false}, {Hash(L'C'), L"", true}};
    struct Case
    {
        const char* name;
        std::vector<std::vector<JournalEntry>> before;
        std::vector<JournalEntry> after; // empty: a request
    };
    const Case cases[] = {
        {"as long as the first before it", {one, one, one}, one},
        {"shorter", {two, two}, one},
        {"longer", {one, one, one}, two},
        {"a request", {one, one, one}, {}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        RecoveryJournal journal;
        ASSERT_TRUE(journal.Open(m_list));
        for ( const std::vector<JournalEntry>& step : c.before )
            ASSERT_TRUE(journal.AppendStep(step));
        ASSERT_TRUE(journal.KeepPending());
        // What a run killed now leaves: nothing to restore.
        EXPECT_FALSE(RecoveryJournal::Exists(m_list));
        EXPECT_TRUE(RecoveryJournal::Read(m_list).records.empty());

        if ( c.after.empty() )
            ASSERT_NE(journal.AppendRequest(Request("add", "after")), 0u);
        else
            ASSERT_TRUE(journal.AppendStep(c.after));
        EXPECT_TRUE(RecoveryJournal::Exists(m_list));
        JournalContents read = RecoveryJournal::Read(m_list);
        ASSERT_EQ(read.records.size(), 1u);
        if ( c.after.empty() )
            EXPECT_TRUE(SameRequest(read.records[0].request, Request("add", "after")));
        else
            EXPECT_EQ(read.records[0].entries, c.after);

        // The journal goes on after it, and a run that opens it later reads the same.
        ASSERT_TRUE(journal.AppendStep(one));
        journal.Close();
        read = RecoveryJournal::Read(m_list);
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_EQ(read.records[1].entries, one);
        RecoveryJournal next;
        ASSERT_TRUE(next.Open(m_list));
        EXPECT_EQ(RecoveryJournal::Read(m_list).ignoredBytes, 0u) << "the room left over is cut at the next open";
        next.Close();
        ASSERT_TRUE(RecoveryJournal::Discard(m_list));
    }
}

TEST_F(JournalTest, AfterASaveOnlyThePendingRequestsStay)
{
    RecoveryJournal journal;
    ASSERT_TRUE(journal.Open(m_list));
    const uint64_t done = journal.AppendRequest(Request("add", "done"));
    const uint64_t waiting = journal.AppendRequest(Request("del", "waiting"));
    ASSERT_TRUE(journal.AppendStep({{Hash(L'A'), L"a", false}}, done));

    ASSERT_TRUE(journal.KeepPending());
    JournalContents read = RecoveryJournal::Read(m_list);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].sequence, waiting);
    EXPECT_TRUE(SameRequest(read.records[0].request, Request("del", "waiting")));
    EXPECT_FALSE(std::filesystem::exists(RecoveryJournal::FileOf(m_list) + ".new"));

    // The journal goes on in the rewritten file.
    ASSERT_TRUE(journal.AppendDone(waiting));
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.size(), 2u);
    ASSERT_TRUE(journal.KeepPending());
    EXPECT_FALSE(RecoveryJournal::Exists(m_list));

    // And starts again at the next change.
    ASSERT_TRUE(journal.AppendStep({{Hash(L'B'), L"", true}}));
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.size(), 1u);
    journal.Close();
    EXPECT_TRUE(RecoveryJournal::Discard(m_list));
    EXPECT_FALSE(RecoveryJournal::Exists(m_list));
    EXPECT_TRUE(RecoveryJournal::Discard(m_list)) << "nothing to remove is no failure";
}

// --- what the document tells ---------------------------------------------------------------

TEST_F(JournalTest, EveryStepUndoAndRedoIsToldWithTheEntriesAsLeft)
{
    JournaledDocument j(m_list);
    NGListModel& model = j.doc.GetModel();
    j.Add(L'A', L"apple");
    j.Add(L'B', L"bee");
    j.Add(L'C', L"cat");
    j.doc.ClearHistory();
    j.doc.MarkSaved();
    ASSERT_TRUE(j.told.empty()) << "changes outside a step are the loaded file";

    {
        ListDocument::Step step(j.doc, L"edit");
        model.SetComment(Hash(L'A'), L"*apple");
        model.SetComment(Hash(L'B'), L"bee2");
        model.EraseEntry(Hash(L'B'));
        model.MergeEntry(Hash(L'D'), L"dog");
        // Added and removed within the step: told as removed, which it is.
        model.MergeEntry(Hash(L'F'), L"fly");
        model.EraseEntry(Hash(L'F'));
        // Removed and stored again within the step: told as stored.
        model.EraseEntry(Hash(L'C'));
        model.MergeEntry(Hash(L'C'), L"cow");
    }
    const std::vector<JournalEntry> edit = {{Hash(L'A'), L"*apple", false},
                                            {Hash(L'B'), L"", true},
                                            {Hash(L'C'), L"cow", false},
                                            {Hash(L'D'), L"dog", false},
                                            {Hash(L'F'), L"", true}};
    ASSERT_EQ(j.told.size(), 1u);
    EXPECT_EQ(Sorted(j.told[0]), edit);

    ASSERT_TRUE(j.doc.Undo().done);
    ASSERT_EQ(j.told.size(), 2u);
    EXPECT_EQ(Sorted(j.told[1]), (std::vector<JournalEntry>{{Hash(L'A'), L"apple", false},
                                                            {Hash(L'B'), L"bee", false},
                                                            {Hash(L'C'), L"cat", false},
                                                            {Hash(L'D'), L"", true},
                                                            {Hash(L'F'), L"", true}}));
    ASSERT_TRUE(j.doc.Redo().done);
    ASSERT_EQ(j.told.size(), 3u);
    EXPECT_EQ(Sorted(j.told[2]), edit);

    // Row order alone is not told; a step that changes nothing neither.
    {
        ListDocument::Step step(j.doc, L"sort");
        model.SortByColumn(1, -1);
    }
    {
        ListDocument::Step step(j.doc, L"nothing");
        model.SetComment(Hash(L'A'), L"*apple");
    }
    EXPECT_EQ(j.told.size(), 3u);

    // What was told is what the journal holds.
    const JournalContents read = RecoveryJournal::Read(m_list);
    ASSERT_EQ(read.records.size(), 3u);
    for ( size_t i = 0; i < 3; ++i )
        EXPECT_EQ(read.records[i].entries, j.told[i]);
}

// A step of a whole list is a record of megabytes written through a small buffer, its
// comments once each (20,000 of them, so that their numbers take up to three bytes), with
// keys that are no hash here and there, side by side and at the ends of the batches the
// entries are written in: it must come back entry for entry, and a changed byte anywhere in
// it must drop it.
TEST_F(JournalTest, AStepOfAWholeListComesBackEntryForEntry)
{
    JournaledDocument j(m_list);
    NGListModel& model = j.doc.GetModel();
    const std::vector<std::wstring> comments = {L"", L"グロ|虫", L"plain", std::wstring(L"絵") + wchar_t(0x1F600),
                                                std::wstring(300, L'長')};
    std::vector<std::wstring> hashes;
    const std::set<int> odd = {0, 1, 2, 255, 256, 257, 511, 30000, 59999};
    for ( int i = 0; i < 60000; ++i )
    {
        const std::string data = std::to_string(i);
        hashes.push_back(odd.contains(i) ? L"not a hash " + std::to_wstring(i)
                                         : NGHash::GetDataNGHash(data.data(), data.size()));
        model.MergeEntry(hashes.back(), comments[i % comments.size()] + (i % 3 == 0 ? std::to_wstring(i) : L""));
    }
    model.AppendEntryRows(hashes);
    j.doc.ClearHistory();

    {
        ListDocument::Step step(j.doc, L"asterisk");
        model.SelectAll();
        EditOps::AddAsteriskToSelected(model);
    }
    {
        ListDocument::Step step(j.doc, L"delete");
        model.DeselectAll();
        for ( size_t row = 0; row < model.GetRowCount(); row += 3 )
            model.SetSelected(row, true);
        EditOps::DeleteSelectedEntries(model);
    }
    ASSERT_EQ(j.told.size(), 2u);
    EXPECT_EQ(j.told[0].size(), hashes.size());

    const std::string whole = JournalBytes();
    ASSERT_GT(whole.size(), size_t(2) << 20);
    const JournalContents read = RecoveryJournal::Read(m_list);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.ignoredBytes, 0u);
    for ( size_t i = 0; i < 2; ++i )
        EXPECT_TRUE(read.records[i].entries == j.told[i]) << "step " << i;

    for ( size_t at : {size_t(200), whole.size() / 3, whole.size() / 2, whole.size() - 1} )
    {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        WriteBytes(RecoveryJournal::FileOf(m_list), bytes);
        EXPECT_LT(RecoveryJournal::Read(m_list).records.size(), 2u) << "byte " << at;
    }
}

TEST_F(JournalTest, StepsAreToldWithTheHistoryOff)
{
    JournaledDocument j(m_list);
    j.Add(L'A', L"apple");
    j.Add(L'B', L"bee");
    j.doc.SetHistoryEnabled(false);
    {
        ListDocument::Step step(j.doc, L"request");
        EditOps::PasteResult pasted;
        EditOps::PasteEntries(j.doc.GetModel(), Hash(L'B') + L"=more\r\n" + Hash(L'E') + L"=eel\r\n", pasted);
        j.doc.GetModel().EraseEntry(Hash(L'A'));
    }
    EXPECT_FALSE(j.doc.CanUndo());
    ASSERT_EQ(j.told.size(), 1u);
    EXPECT_EQ(Sorted(j.told[0]),
              (std::vector<JournalEntry>{
                  {Hash(L'A'), L"", true}, {Hash(L'B'), L"bee|more", false}, {Hash(L'E'), L"eel", false}}));

    // Without history an entry is noted each time its comment changes: told once all the same.
    {
        ListDocument::Step step(j.doc, L"request");
        j.doc.GetModel().SetComment(Hash(L'B'), L"first");
        j.doc.GetModel().SetComment(Hash(L'E'), L"eel2");
        j.doc.GetModel().SetComment(Hash(L'B'), L"second");
    }
    ASSERT_EQ(j.told.size(), 2u);
    EXPECT_EQ(Sorted(j.told[1]),
              (std::vector<JournalEntry>{{Hash(L'B'), L"second", false}, {Hash(L'E'), L"eel2", false}}));

    // Rows deleted, the list sorted and a deleted hash stored again, in one step: the
    // comments of what went are let go once each (one still held by another entry stays
    // whole), and the hash stored again is told as the step left it.
    j.Add(L'C', L"shared");
    j.Add(L'D', L"shared");
    j.Add(L'F', L"alone");
    NGListModel& model = j.doc.GetModel();
    const size_t comments = model.GetComments().GetCount();
    {
        ListDocument::Step step(j.doc, L"delete");
        for ( size_t row = 0; row < model.GetRowCount(); ++row )
        {
            const std::wstring hash = model.GetRowHash(row);
            model.SetSelected(row, hash == Hash(L'B') || hash == Hash(L'C') || hash == Hash(L'F'));
        }
        EXPECT_EQ(EditOps::DeleteSelectedEntries(model), 3u);
        model.SortByColumn(1, -1);
        model.MergeEntry(Hash(L'B'), L"back");
    }
    ASSERT_EQ(j.told.size(), 3u);
    EXPECT_EQ(Sorted(j.told[2]), (std::vector<JournalEntry>{
                                     {Hash(L'B'), L"back", false}, {Hash(L'C'), L"", true}, {Hash(L'F'), L"", true}}));
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.back().entries, j.told[2]);
    EXPECT_EQ(model.GetComment(model.FindEntry(Hash(L'D'))), L"shared");
    // "second" (B's) and "alone" gone, "back" new.
    EXPECT_EQ(model.GetComments().GetCount(), comments - 1);
    EXPECT_FALSE(j.doc.CanUndo());

    // Given a comment or added and then removed, or removed and stored again, in one step:
    // told once each, as the step left them; a key that is no hash among them.
    model.MergeEntry(L"not a hash", L"odd");
    {
        ListDocument::Step step(j.doc, L"edit");
        model.EraseEntry(L"not a hash");
        model.SetComment(Hash(L'D'), L"dot");
        model.EraseEntry(Hash(L'D'));
        model.MergeEntry(Hash(L'G'), L"gnu");
        model.EraseEntry(Hash(L'G'));
        model.EraseEntry(Hash(L'E'));
        model.MergeEntry(Hash(L'E'), L"emu");
        model.SetComment(Hash(L'B'), L"bat");
        for ( int twice = 0; twice < 2; ++twice )
        {
            model.MergeEntry(Hash(L'H'), L"hen");
            model.EraseEntry(Hash(L'H'));
        }
    }
    ASSERT_EQ(j.told.size(), 4u);
    EXPECT_EQ(Sorted(j.told[3]), (std::vector<JournalEntry>{{Hash(L'B'), L"bat", false},
                                                            {Hash(L'D'), L"", true},
                                                            {Hash(L'E'), L"emu", false},
                                                            {Hash(L'G'), L"", true},
                                                            {Hash(L'H'), L"", true},
                                                            {L"not a hash", L"", true}}));
    EXPECT_EQ(RecoveryJournal::Read(m_list).records.back().entries, j.told[3]);
    EXPECT_EQ(model.GetEntryCount(), 2u);
}

// --- replay ----------------------------------------------------------------------------

std::wstring SavedText(const NGListModel& model)
{
    std::wstring text;
    for ( const auto& line : model.GetSaveLines() )
        text += model.GetHash(line) + L"=" + model.GetComment(line) + L"\n";
    return text;
}

TEST_F(JournalTest, ReplayOntoAFileChangedMeanwhileKeepsTheirsAndOurs)
{
    const auto line = [](wchar_t c, const char* comment)
    {
        return std::string(26, char(c)) + "=" + comment + "\r\n";
    };
    WriteBytes(m_list, line(L'A', "a") + line(L'B', "b") + line(L'C', "c") + line(L'D', "d"));
    {
        // Our run: A's comment changed, B deleted, E added, a request answered and carried
        // out, another answered only; then the process died.
        JournaledDocument ours(m_list);
        ours.doc.SetPath(m_list);
        ASSERT_TRUE(ours.doc.LoadOwnFile().opened);
        ours.doc.ClearHistory();
        const uint64_t carried = ours.journal.AppendRequest(Request("add", "carried"));
        ours.journal.AppendRequest(Request("del", "waiting"));
        ours.doc.SetEntryListener([&](const ListDocument::EntryChanges& c) { ours.journal.AppendStep(c, carried); });
        ListDocument::Step step(ours.doc, L"ours");
        NGListModel& model = ours.doc.GetModel();
        model.SetComment(Hash(L'A'), L"ours");
        model.EraseEntry(Hash(L'B'));
        model.MergeEntry(Hash(L'E'), L"ours new");
    }
    // Meanwhile another program: B's and C's comments changed, F added, D removed.
    WriteBytes(m_list, line(L'F', "theirs new") + line(L'A', "a") + line(L'B', "theirs") + line(L'C', "theirs"));

    ListDocument doc;
    doc.SetPath(m_list);
    ASSERT_TRUE(doc.LoadOwnFile().opened);
    doc.ClearHistory();
    doc.MarkSaved();
    const std::wstring file = SavedText(doc.GetModel());

    const JournalReplayed replayed = ReplayJournal(doc, RecoveryJournal::Read(m_list));
    EXPECT_TRUE(replayed.changed);
    EXPECT_EQ(SavedText(doc.GetModel()), Hash(L'F') + L"=theirs new\n" + Hash(L'A') + L"=ours\n" + Hash(L'C') +
                                             L"=theirs\n" + Hash(L'E') + L"=ours new\n");
    ASSERT_EQ(replayed.requests.size(), 1u);
    EXPECT_TRUE(SameRequest(replayed.requests[0].request, Request("del", "waiting")));

    // One step, named, that leads back to the file; the list shows as changed.
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetUndoName(), L"復元");
    ASSERT_TRUE(doc.Undo().done);
    EXPECT_EQ(SavedText(doc.GetModel()), file);
    EXPECT_FALSE(doc.IsModified());
}

TEST_F(JournalTest, ReplayTakesEachEntryAsTheLastStepLeftIt)
{
    ListDocument doc;
    NGListModel& model = doc.GetModel();
    for ( wchar_t c : {L'A', L'B'} )
    {
        model.MergeEntry(Hash(c), L"file");
        model.AppendEntryRows({Hash(c)});
    }
    // B lost its row earlier: a rowless entry goes too.
    model.DeleteRows({1});
    doc.ClearHistory();

    JournalContents contents;
    JournalRecord first, second;
    first.entries = {{Hash(L'A'), L"", true}, {Hash(L'C'), L"c1", false}, {Hash(L'B'), L"", true}};
    second.entries = {{Hash(L'A'), L"back", false}, {Hash(L'C'), L"", true}, {Hash(L'D'), L"d", false}};
    contents.records = {first, second};
    const JournalReplayed replayed = ReplayJournal(doc, contents);
    EXPECT_TRUE(replayed.changed);
    EXPECT_EQ(SavedText(model), Hash(L'A') + L"=back\n" + Hash(L'D') + L"=d\n");
    EXPECT_EQ(model.GetRowCount(), 2u);

    // Replaying what the list already holds changes nothing and leaves no step.
    const size_t steps = doc.GetUndoCount();
    EXPECT_FALSE(ReplayJournal(doc, contents).changed);
    EXPECT_EQ(doc.GetUndoCount(), steps);
    EXPECT_FALSE(ReplayJournal(doc, JournalContents()).changed);
}

} // namespace
