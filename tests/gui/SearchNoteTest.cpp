// The searches as the main window runs them: the note when nothing is found, and the hash
// search by a part of the hash.
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "NGListCtrl.h"

#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const wchar_t* const kNotFound = L"見つかりませんでした";

// Hashes that share parts: "6789" is in the last three, "KLMNOP" in the 2nd and 4th.
const std::wstring HN = L"VVVVVVVVVVVVVVVVVVVVVVVVVV", H1 = L"0123456789ABCDEFGHIJKLMNOP",
                   H2 = L"QRSTUV0123456789ABCDEFGHIJ", H3 = L"KLMNOPQRSTUV0123456789ABCD";

class SearchNoteTest : public FrameFixture
{
public:
    void SetUp() override
    {
        FrameFixture::SetUp();
        Load({{HN, L"ｸﾞﾛ画像"}, {H1, L"虫"}, {H2, L"広告"}, {H3, L"すかとろ"}});
    }

    // The command with its prompt answered by typed.
    void Search(int id, const wxString& typed)
    {
        m_prompts.textAnswers.push_back(typed);
        Command(id);
    }

    wxString Note() const { return m_frame->GetStatusBar()->GetStatusText(0); }
};

struct NoteCase
{
    int command;
    const wchar_t* missing; // finds nothing
    const wchar_t* present; // finds something
};

class SearchNote : public SearchNoteTest, public ::testing::WithParamInterface<NoteCase>
{
};

TEST_P(SearchNote, NothingFoundIsSaidInTheStatusBarUntilASearchFinds)
{
    const NoteCase& c = GetParam();
    const std::vector<std::wstring> before = RowHashes();

    Search(c.command, c.missing);
    EXPECT_EQ(Note(), wxString(kNotFound));
    ASSERT_EQ(m_prompts.asked.size(), 1u) << "only the prompt, no message box";
    EXPECT_EQ(RowHashes(), before);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_FALSE(m_list->IsModified());

    // A cancelled prompt searches nothing and says nothing new.
    Search(c.command, wxString());
    EXPECT_EQ(Note(), wxString(kNotFound));

    Search(c.command, c.present);
    EXPECT_EQ(Note(), wxString());
    EXPECT_FALSE(SelectedRows().empty());
    EXPECT_EQ(m_prompts.asked.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Commands, SearchNote,
                         ::testing::Values(NoteCase{ID_KEYWORD_SEARCH, L"クロ", L"ぐろ"},
                                           NoteCase{ID_HASH_SEARCH, L"789", L"6789"})); // three characters are no part

TEST_F(SearchNoteTest, HashSearchByPartGathersAndSelectsEveryRowContainingIt)
{
    Search(ID_HASH_SEARCH, L"klmnop");

    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{H1, H3, HN, H2}));
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0, 1}));
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(1), wxString(L"4個のハッシュエントリ (2個のアイテムを選択中)"));

    // A whole hash: its row alone, the matches before no longer selected.
    Search(ID_HASH_SEARCH, wxString(H2).Lower());
    EXPECT_EQ(RowHashes(), (std::vector<std::wstring>{H2, H1, H3, HN}));
    EXPECT_EQ(SelectedRows(), (std::vector<long>{0}));
}

} // namespace
