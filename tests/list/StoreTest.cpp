// The compact store's own pieces: hashes as numbers, the id table, shared comments, and
// the room a store gives back once nothing can bring its entries back.
#include "list/CommentPool.h"
#include "list/EditOps.h"
#include "list/HashKey.h"
#include "list/IdTable.h"
#include "list/ListDocument.h"
#include "list/OutsideMerge.h"
#include "list/Utf16.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "list/ListFileOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

std::wstring RandomHash(std::mt19937& random)
{
    std::wstring hash(NGHash::kLength, L'0');
    for ( wchar_t& c : hash )
        c = static_cast<wchar_t>(NGHash::kAlphabet[random() % NGHash::kAlphabet.size()]);
    return hash;
}

TEST(HashKeyTest, KeysWriteTheirTextBackAndOrderAsTheTextsDo)
{
    std::mt19937 random(7);
    std::vector<std::wstring> texts = {std::wstring(26, L'0'),        std::wstring(26, L'V'),
                                       std::wstring(25, L'0') + L"1", std::wstring(25, L'V') + L"U",
                                       L"0123456789ABCDEFGHIJKLMNOP", L"PONMLKJIHGFEDCBA9876543210"};
    for ( int i = 0; i < 2000; ++i )
        texts.push_back(RandomHash(random));
    // Hashes that differ only in their last character, where the key keeps two bits apart.
    for ( wchar_t c : NGHash::kAlphabet )
        texts.push_back(std::wstring(25, L'K') + c);
    for ( const std::wstring& text : texts )
    {
        HashKey key;
        ASSERT_TRUE(HashKey::Parse(text, key)) << std::string(text.begin(), text.end());
        EXPECT_EQ(key.Text(), text);
        HashKey narrow;
        ASSERT_TRUE(HashKey::Parse(std::string(text.begin(), text.end()), narrow));
        EXPECT_TRUE(narrow == key);
    }
    for ( size_t i = 0; i + 1 < texts.size(); ++i )
    {
        HashKey a, b;
        HashKey::Parse(texts[i], a);
        HashKey::Parse(texts[i + 1], b);
        EXPECT_EQ(a < b, CompareUtf16(texts[i], texts[i + 1]) < 0);
        EXPECT_EQ(a == b, texts[i] == texts[i + 1]);
    }
}

TEST(HashKeyTest, OnlyTwentySixHashCharactersMakeAKey)
{
    HashKey key;
    for ( const std::wstring& text :
          {std::wstring(25, L'A'), std::wstring(27, L'A'), std::wstring(25, L'A') + L"a", std::wstring(25, L'A') + L"W",
           std::wstring(25, L'A') + L"\xFF21", std::wstring(25, L'A') + L'\x141', std::wstring()} )
        EXPECT_FALSE(HashKey::Parse(text, key)) << text.size();
}

// Ids standing for numbers whose hash puts most of them in a few runs: removal has to shift
// the runs back without losing any that lies past its home.
TEST(IdTableTest, RemovalKeepsEveryOtherIdFindable)
{
    std::vector<uint64_t> hashOf;
    std::mt19937 random(11);
    for ( uint32_t id = 0; id < 3000; ++id )
        hashOf.push_back((random() % 7) << 58 | id); // seven homes while the table is small
    IdTable table;
    const auto hash = [&hashOf](uint32_t id)
    {
        return hashOf[id];
    };
    for ( uint32_t id = 0; id < hashOf.size(); ++id )
        table.Insert(id, hashOf[id], hash);
    std::set<uint32_t> stored;
    for ( uint32_t id = 0; id < hashOf.size(); ++id )
        stored.insert(id);
    for ( int round = 0; round < 2000; ++round )
    {
        const uint32_t id = static_cast<uint32_t>(random() % hashOf.size());
        if ( stored.erase(id) )
            table.Erase(id, hashOf[id], hash);
        else
        {
            table.Insert(id, hashOf[id], hash);
            stored.insert(id);
        }
    }
    ASSERT_EQ(table.GetCount(), stored.size());
    for ( uint32_t id = 0; id < hashOf.size(); ++id )
    {
        const uint32_t found = table.Find(hashOf[id], [id](uint32_t candidate) { return candidate == id; });
        EXPECT_EQ(found != IdTable::kNone, stored.count(id) == 1) << id;
    }
}

TEST(CommentPoolTest, EachTextIsKeptOnceWhileHeldAndItsRoomUsedAgain)
{
    CommentPool pool;
    const CommentPool::Id a = pool.Intern(std::wstring_view(L"グロ"));
    const std::wstring& kept = pool.Text(a);
    EXPECT_EQ(pool.Intern(std::wstring(L"グロ")), a);
    EXPECT_EQ(pool.GetHolders(a), 2u);
    // Many more texts move nothing already given out.
    for ( int i = 0; i < 10000; ++i )
        pool.Intern(L"c" + std::to_wstring(i));
    EXPECT_EQ(&pool.Text(a), &kept);
    EXPECT_EQ(kept, L"グロ");

    pool.Release(a);
    EXPECT_EQ(pool.Text(a), L"グロ");
    pool.Release(a);
    EXPECT_EQ(pool.GetCount(), 10000u);
    const CommentPool::Id again = pool.Intern(std::wstring_view(L"虫"));
    EXPECT_EQ(again, a); // the freed id
    EXPECT_EQ(pool.Intern(std::wstring_view(L"グロ")) == a, false);
}

TEST(StoreTest, CommentsAreSharedAndFreedWithTheirLastEntry)
{
    NGListModel model;
    std::mt19937 random(3);
    std::vector<std::wstring> hashes;
    for ( int i = 0; i < 1000; ++i )
    {
        hashes.push_back(RandomHash(random));
        model.MergeEntry(hashes.back(), i % 2 ? L"a" : L"b");
    }
    EXPECT_EQ(model.GetComments().GetCount(), 2u);
    model.SetComment(hashes[0], L"c");
    EXPECT_EQ(model.GetComments().GetCount(), 3u);
    EXPECT_TRUE(model.EraseEntry(hashes[0]));
    EXPECT_EQ(model.GetComments().GetCount(), 2u);
    for ( size_t i = 1; i < hashes.size(); i += 2 )
        model.EraseEntry(hashes[i]);
    EXPECT_EQ(model.GetComments().GetCount(), 1u);
    EXPECT_EQ(*model.FindComment(hashes[2]), L"b");
}

// A step that leaves the history takes with it what only it held: the entries it removed
// come back as room for new ones, and the comments they had are freed.
TEST(StoreTest, EntriesHeldByAStepAreFreedWhenTheStepGoes)
{
    ListDocument doc;
    doc.SetHistoryLimits(1, size_t(64) << 20);
    NGListModel& model = doc.GetModel();
    std::mt19937 random(5);
    std::vector<std::wstring> hashes;
    for ( int i = 0; i < 500; ++i )
    {
        hashes.push_back(RandomHash(random));
        model.MergeEntry(hashes.back(), L"only " + std::to_wstring(i));
    }
    model.AppendEntryRows(hashes);
    doc.ClearHistory();
    const size_t limit = model.GetEntryIdLimit();

    {
        ListDocument::Step step(doc, L"削除");
        model.SelectAll();
        EditOps::DeleteSelectedEntries(model);
    }
    ASSERT_EQ(model.GetEntryCount(), 0u);
    EXPECT_EQ(model.GetComments().GetCount(), 500u); // the step can still bring them back
    ASSERT_TRUE(doc.CanUndo());

    // A second step pushes the first out of a history of one.
    {
        ListDocument::Step step(doc, L"貼り付け");
        for ( int i = 0; i < 500; ++i )
            model.MergeEntry(RandomHash(random), L"new");
    }
    EXPECT_EQ(doc.GetUndoCount(), 1u);
    EXPECT_EQ(model.GetComments().GetCount(), 1u);
    EXPECT_EQ(model.GetEntryIdLimit(), 2 * limit);

    // The room the first step held is used again.
    {
        ListDocument::Step step(doc, L"貼り付け");
        for ( int i = 0; i < 500; ++i )
            model.MergeEntry(RandomHash(random), L"newer");
    }
    EXPECT_EQ(model.GetEntryIdLimit(), 2 * limit);
    EXPECT_EQ(model.GetEntryCount(), 1000u);

    // Undoing what is left still works on the store as it is now.
    ASSERT_TRUE(doc.Undo().done);
    EXPECT_EQ(model.GetEntryCount(), 500u);
    EXPECT_EQ(*model.FindComment(model.GetHash(model.GetLiveEntries().front())), L"new");
}

// What undo must give back of the rows: their order and selection.
struct RowState
{
    std::vector<std::wstring> hashes;
    std::vector<size_t> selected;

    explicit RowState(const NGListModel& model) : selected(model.GetSelectedRows())
    {
        for ( size_t row = 0; row < model.GetRowCount(); ++row )
            hashes.push_back(model.GetRowHash(row));
    }
};

// A sort's undo names the old order by its entries when each has one row, else by rows; a
// search's marks take a byte a row until a sort's ranks widen them. Either way the rows come
// back as they were.
TEST(StoreTest, SortsAndSearchesUndoToTheSameRows)
{
    for ( const bool sharedRows : {false, true} )
    {
        SCOPED_TRACE(sharedRows ? "an entry with two rows" : "one row an entry");
        ListDocument doc;
        NGListModel& model = doc.GetModel();
        std::mt19937 random(11);
        std::vector<std::wstring> hashes;
        for ( int i = 0; i < 300; ++i )
        {
            hashes.push_back(RandomHash(random));
            model.MergeEntry(hashes.back(), i % 3 == 0 ? L"猫" : L"犬 " + std::to_wstring(i % 17));
        }
        if ( sharedRows )
            hashes.push_back(hashes[7]);
        model.AppendEntryRows(hashes);
        model.DeselectAll();
        for ( size_t row = 0; row < model.GetRowCount(); row += 4 )
            model.SetSelected(row, true);
        model.SetMark(5, -1);
        model.SetMark(6, 100000); // widens the search's bytes, keeping them
        EXPECT_EQ(model.GetMark(5), -1);
        EXPECT_EQ(model.GetMark(6), 100000);
        doc.ClearHistory();

        std::vector<RowState> states{RowState(model)};
        for ( int column : {0, 1, 0} )
        {
            {
                ListDocument::Step step(doc, L"並べ替え");
                model.SortByColumn(column, column == 1 ? -1 : 1);
            }
            states.emplace_back(model);
        }
        {
            ListDocument::Step step(doc, L"検索");
            model.DeselectAll();
            ASSERT_GT(EditOps::SearchComments(model, L"猫"), 0u);
        }
        states.emplace_back(model);
        EXPECT_EQ(model.GetMark(0), -1);
        EXPECT_EQ(model.GetMark(model.GetRowCount() - 1), 0);

        for ( size_t i = states.size() - 1; i-- > 0; )
        {
            ASSERT_TRUE(doc.Undo().done);
            EXPECT_TRUE(RowState(model).hashes == states[i].hashes) << "undo to state " << i;
            EXPECT_TRUE(RowState(model).selected == states[i].selected) << "undo to state " << i;
        }
        for ( size_t i = 1; i < states.size(); ++i )
        {
            ASSERT_TRUE(doc.Redo().done);
            EXPECT_TRUE(RowState(model).hashes == states[i].hashes) << "redo to state " << i;
            EXPECT_TRUE(RowState(model).selected == states[i].selected) << "redo to state " << i;
        }
    }
}

TEST(StoreTest, TheSnapshotOfAStoreFindsEveryEntryAsItsFileWould)
{
    NGListModel model;
    FileEntries file;
    std::mt19937 random(9);
    std::vector<std::wstring> hashes;
    for ( int i = 0; i < 20000; ++i )
    {
        hashes.push_back(RandomHash(random));
        const std::wstring comment = L"c" + std::to_wstring(i % 37);
        model.MergeEntry(hashes.back(), comment);
        file.AddLine(hashes.back(), comment);
    }
    // And a key that is no hash, as hand-made lists have.
    model.MergeEntry(L"odd key", L"x");
    file.AddLine(L"odd key", L"x");
    file.Finish();
    const ListSnapshot fromStore = ListSnapshot::Of(model, model.GetLiveEntries());
    const ListSnapshot fromFile = ListSnapshot::Of(file);
    ASSERT_EQ(fromStore.GetCount(), fromFile.GetCount());
    hashes.push_back(L"odd key");
    for ( const std::wstring& hash : hashes )
    {
        ASSERT_TRUE(fromStore.Find(hash).has_value());
        EXPECT_EQ(fromStore.Find(hash), fromFile.Find(hash));
        EXPECT_EQ(*fromStore.Find(hash), ListSnapshot::Print(*model.FindComment(hash)));
    }
    EXPECT_FALSE(fromStore.Find(RandomHash(random)).has_value());
}

// A file read for a merge and the same file loaded must hold the same comments, or the merge
// takes the difference for an outside change: lines of one hash joined, parts sorted and made
// unique, an asterisk on any line kept once, line ends and empty parts dropped; and an entry
// whose hash is no key (a hand-made line) sorted among the rest by its text.
TEST(StoreTest, AFileReadForAMergeHoldsTheCommentsALoadGives)
{
    std::mt19937 random(11);
    const std::wstring a = RandomHash(random), b = RandomHash(random), c = RandomHash(random);
    const std::vector<std::pair<std::wstring, std::wstring>> lines = {
        {a, L"虫|グロ"}, {b, L"*広告"}, {a, L"*AA||グロ\r"}, {c, L"x\r"}, {b, L"転載|*広告"},
        {c, L"x"},       {a, L""},      {b, L"|"},
    };
    std::string bytes;
    for ( const auto& [hash, comment] : lines )
        bytes += CodePage::EncodeCp932(hash + L"=" + comment) + "\n";
    const std::string path =
        std::filesystem::temp_directory_path().string() + "/tolvane-store-test-" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    NGListModel loaded;
    ASSERT_TRUE(ListFileOps::Load(loaded, path).opened);
    FileEntries read;
    ASSERT_TRUE(ListFileOps::ReadEntries(path, read));
    std::remove(path.c_str());

    ASSERT_EQ(read.Get().size(), 3u);
    for ( const FileEntries::Entry& entry : read.Get() )
    {
        ASSERT_TRUE(entry.isHash);
        const std::wstring* comment = loaded.FindComment(entry.HashText());
        ASSERT_NE(comment, nullptr) << entry.HashText().size();
        EXPECT_EQ(std::wstring(entry.comment), *comment);
    }
    EXPECT_EQ(*loaded.FindComment(a), L"*AA|グロ|虫");
    EXPECT_EQ(*loaded.FindComment(b), L"*広告|転載");
    EXPECT_EQ(*loaded.FindComment(c), L"x");
    for ( size_t i = 1; i < read.Get().size(); ++i )
        EXPECT_TRUE(read.Get()[i - 1].key < read.Get()[i].key) << "not in hash order at " << i;

    // A line whose hash is no key sorts by its text; with a key holder of the same text it
    // is no duplicate.
    // The texts given are copied: the caller may reuse its buffers for the next line.
    FileEntries mixed;
    std::wstring hash, comment;
    for ( const auto& [h, c] :
          std::vector<std::pair<std::wstring, std::wstring>>{{L"odd", L"q|p"}, {b, L"y"}, {L"", L"e\r"}, {a, L"x"}} )
    {
        hash = h;
        comment = c;
        mixed.AddLine(hash, comment);
        hash.assign(40, L'#');
        comment.assign(40, L'#');
    }
    mixed.Finish();
    std::vector<std::wstring> order;
    for ( const FileEntries::Entry& entry : mixed.Get() )
        order.push_back(entry.HashText());
    std::vector<std::wstring> expected = {L"odd", b, L"", a};
    std::sort(expected.begin(), expected.end(), Utf16Less());
    EXPECT_EQ(order, expected);
    for ( const FileEntries::Entry& entry : mixed.Get() )
    {
        if ( entry.HashText() == L"odd" )
        {
            EXPECT_EQ(entry.comment, L"p|q");
        }
    }
}

} // namespace
