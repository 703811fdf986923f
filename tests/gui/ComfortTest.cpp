// Recent lists, the file dialogs' start folder and names, sort arrows and column widths:
// what carries over from one command, or one run, to the next.
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "NGListCtrl.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <csignal>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Three distinct hashes of 26 characters, each within the hash alphabet 0-9 and A-V.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C');

// Wraps one path as the answer a file dialog gives.
wxArrayString Choose(const std::string& path)
{
    wxArrayString paths;
    paths.Add(wxString::FromUTF8(path));
    return paths;
}

// SetUp does not start a window, so every test begins with Restart() or StartFrame() once its
// files exist.
class ComfortTest : public FrameFixture
{
public:
    // Each test starts its window itself, after its files are in place.
    void SetUp() override
    {
        MakeFolder();
        // Two sibling folders let the dialog tests tell the two lists' folders apart.
        std::system(("mkdir -p " + m_dir + "/one " + m_dir + "/two").c_str());
        // File returns the path it wrote; a.txt holds one entry and b.txt two, both with CRLF line
        // ends.
        m_a = File("one/a.txt", HA + "=a\r\n");
        m_b = File("two/b.txt", HB + "=b\r\n" + HC + "=c\r\n");
    }

    // Ends the running window (writing the settings) and, if asked, starts a new one.
    void Restart(bool again = true)
    {
        StopFrame();
        if ( again )
            StartFrame();
    }

    // Empty while the window holds a new list that has never been saved.
    std::string ListPath() { return m_frame->GetList()->GetListPath().utf8_string(); }

    // The labels of the recent lists submenu, top to bottom.
    std::vector<std::string> RecentLabels()
    {
        std::vector<std::string> labels;
        // A missing submenu gives an empty vector rather than failing the test.
        wxMenuItem* item = m_frame->GetMenuBar()->FindItem(ID_RECENT_MENU);
        if ( item && item->GetSubMenu() )
            for ( const wxMenuItem* entry : item->GetSubMenu()->GetMenuItems() )
                labels.push_back(entry->GetItemLabel().utf8_string());
        return labels;
    }

    std::string m_a, m_b;
};

TEST_F(ComfortTest, RecentListsSurviveARestartAndReopen)
{
    Restart();
    EXPECT_TRUE(RecentLabels().empty());
    Open(m_a);
    Open(m_b);
    // Labels are numbered "&1", "&2" from the most recent, so m_a ends up first and appears only
    // once.
    Open(m_a); // reopening moves it up, never in twice
    EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"&1 " + m_a, "&2 " + m_b}));

    Restart();
    // A restart opens no list by itself unless open-at-start is set, as a later test shows.
    EXPECT_TRUE(ListPath().empty());
    ASSERT_EQ(RecentLabels(), (std::vector<std::string>{"&1 " + m_a, "&2 " + m_b}));
    // The second recent item is m_b; opening it moves it to the top.
    Command(ID_RECENT_FIRST + 1);
    EXPECT_EQ(ListPath(), m_b);
    EXPECT_EQ(m_frame->GetList()->GetEntryCount(), 2);
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - b.txt"));
    EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"&1 " + m_b, "&2 " + m_a}));
}

// Ten opens of l0..l9 keep l9..l1; Save As then puts saved.txt first and pushes l1 out, leaving
// saved, l9..l2: nine labels.
TEST_F(ComfortTest, SaveAsAndAFullHistoryKeepTheNineLatest)
{
    Restart();
    for ( int i = 0; i < 10; ++i )
        File("l" + std::to_string(i) + ".txt", HA + "=x\r\n");
    for ( int i = 0; i < 10; ++i )
        Open(m_dir + "/l" + std::to_string(i) + ".txt");
    m_prompts.fileAnswers.push_back(Choose(m_dir + "/saved.txt"));
    Command(ID_SAVE_AS);
    const std::vector<std::string> labels = RecentLabels();
    ASSERT_EQ(labels.size(), 9u);
    EXPECT_EQ(labels.front(), "&1 " + m_dir + "/saved.txt");
    EXPECT_EQ(labels.back(), "&9 " + m_dir + "/l2.txt");
}

TEST_F(ComfortTest, MissingRecentListIsDroppedWithAStatusNote)
{
    Restart();
    Open(m_a);
    Open(m_b);
    // Leaves a new list open, with m_b still the latest recent entry.
    Command(ID_NEW);
    Restart();
    unlink(m_b.c_str());
    // The first recent item is m_b, whose file was just removed.
    Command(ID_RECENT_FIRST);
    EXPECT_TRUE(ListPath().empty());
    EXPECT_TRUE(m_prompts.asked.empty()) << "a box for a missing recent list";
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(0),
              wxString::FromUTF8(m_b) + L" が見つからないため、最近使ったリストから外しました");
    EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"&1 " + m_a}));
    Restart();
    EXPECT_EQ(RecentLabels(), (std::vector<std::string>{"&1 " + m_a}));
}

TEST_F(ComfortTest, OpenAtStartSetsAndClearsTheDefaultList)
{
    Restart();
    wxMenuItem* item = m_frame->GetMenuBar()->FindItem(ID_OPEN_AT_START);
    ASSERT_TRUE(item && item->IsCheckable());
    // Runs the update-UI handlers so the item's enabled state reflects the new list.
    m_frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(item->IsEnabled()) << "a new list has no file to open at start";
    Open(m_b);
    Command(ID_OPEN_AT_START);
    Restart();
    EXPECT_EQ(ListPath(), m_b);
    // Refreshes the menus so the check mark is read after the restart.
    m_frame->GetMenuBar()->UpdateMenus();
    item = m_frame->GetMenuBar()->FindItem(ID_OPEN_AT_START);
    EXPECT_TRUE(item->IsChecked());
    // A second toggle clears the default, so the next start opens no list.
    Command(ID_OPEN_AT_START);
    Restart();
    EXPECT_TRUE(ListPath().empty());
}

// A window manager sizes the window only once it shows: the counts are fitted again then.
TEST_F(ComfortTest, CountsFieldFitsItsTextWhenAListIsGivenAtStart)
{
    // The child runs openbox as a window manager, with stderr silenced; exit code 127 means the
    // exec failed.
    const pid_t wm = fork();
    if ( wm == 0 )
    {
        if ( freopen("/dev/null", "w", stderr) )
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    // A negative pid means fork failed and no window manager runs.
    ASSERT_GT(wm, 0);
    // Until the window manager has claimed the display, a window would be shown unmanaged.
    for ( int i = 0;
          i < 500 && std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") != 0; ++i )
        usleep(20000);
    // Thirteen entry lines, hashes AAAA… through MMMM…, so the counts field reads 13.
    std::string lines;
    for ( char c = 'A'; c < 'A' + 13; ++c )
        lines += std::string(26, c) + "=x\r\n";
    // The list is given at start, before the window is shown and sized.
    StartFrame({File("NGFiles.txt", lines)});
    m_frame->Show();
    PumpEvents(1000);
    // Stopping and reaping the window manager before the asserts keeps an early return from
    // leaving the child running.
    kill(wm, SIGTERM);
    waitpid(wm, nullptr, 0);
    wxStatusBar* bar = m_frame->GetStatusBar();
    ASSERT_EQ(Status(), wxString(L"13個のハッシュエントリ"));
    wxRect field;
    ASSERT_TRUE(bar->GetFieldRect(1, field));
    // Field 1 must hold the counts text plus a border on each side.
    EXPECT_GE(field.width, bar->GetTextExtent(Status()).x + 2 * bar->GetBorderX()) << "the counts are cut";
}

TEST_F(ComfortTest, DialogsStartInTheListsFolderElseTheLastOneUsed)
{
    Restart();
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_SAVE_AS);
    ASSERT_EQ(m_prompts.fileDialogs.size(), 1u);
    // A new list's Save As offers the default name NGFiles.txt.
    EXPECT_EQ(m_prompts.fileDialogs[0].name, wxString(L"NGFiles.txt"));

    Open(m_b);
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_SAVE_AS);
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_ADD_LIST_FROM_FILE);
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_REGISTER_IMAGES);
    // Dialog 1 is the one Open(m_b) went through; dialogs 2 to 4 all start in b.txt's folder.
    ASSERT_EQ(m_prompts.fileDialogs.size(), 5u);
    const wxString two = wxString::FromUTF8(m_dir + "/two");
    for ( size_t i = 2; i < 5; ++i )
        EXPECT_EQ(m_prompts.fileDialogs[i].folder, two) << m_prompts.fileMessages[i];
    // Save As offers the current list's name, while adding from a file offers none.
    EXPECT_EQ(m_prompts.fileDialogs[2].name, wxString(L"b.txt"));
    EXPECT_TRUE(m_prompts.fileDialogs[3].name.empty());

    // A new list has no folder: the last one a dialog went to is next, also after a restart.
    Command(ID_NEW);
    m_prompts.fileAnswers.push_back(Choose(m_a));
    Command(ID_ADD_LIST_FROM_FILE);
    // Marks the merged entries saved so the list counts as unmodified before Open.
    m_frame->GetList()->MarkSaved();
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_OPEN);
    ASSERT_EQ(m_prompts.fileDialogs.size(), 7u);
    EXPECT_EQ(m_prompts.fileDialogs[6].folder, wxString::FromUTF8(m_dir + "/one"));
    Restart();
    m_prompts.fileAnswers.push_back(wxArrayString());
    Command(ID_OPEN);
    ASSERT_EQ(m_prompts.fileDialogs.size(), 8u);
    // m_a was only added from, never opened, so the latest recent list is m_b, in folder two.
    EXPECT_EQ(m_prompts.fileDialogs[7].folder, two) << "the latest recent list's folder";
}

TEST_F(ComfortTest, DialogsOfferAnyCaseAndAllFiles)
{
    Restart();
    // The settings name webp and an upper-case JPG, to show that the filters match any case and do
    // not repeat jpg.
    m_frame->GetList()->GetHarvestSettings().imageExt = L"webp|JPG";
    for ( int id : {ID_OPEN, ID_ADD_LIST_FROM_FILE, ID_SAVE_AS, ID_REGISTER_IMAGES, ID_IMAGE_SEARCH} )
    {
        // Each command runs with every row selected.
        m_frame->GetList()->SelectAllItems();
        m_prompts.fileAnswers.push_back(wxArrayString());
        Command(id);
    }
    ASSERT_EQ(m_prompts.fileDialogs.size(), 5u);
    for ( size_t i = 0; i < 5; ++i )
    {
        const wxString& wildcard = m_prompts.fileDialogs[i].wildcard;
        EXPECT_TRUE(wildcard.EndsWith(L"|すべてのファイル (*)|*")) << wildcard;
        // The first three commands deal with list files; the last two deal with images.
        if ( i < 3 )
            EXPECT_NE(wildcard.Find(L"*.[tT][xX][tT]"), wxNOT_FOUND) << wildcard;
        else
        {
            // The usual kinds whatever the settings name, each once, and the settings' others.
            for ( const wchar_t* kind : {L"[jJ][pP][gG]", L"[jJ][pP][eE][gG]", L"[gG][iI][fF]", L"[pP][nN][gG]",
                                         L"[bB][mM][pP]", L"[tT][iI][fF][fF]", L"[wW][eE][bB][pP]"} )
                EXPECT_NE(wildcard.Find(wxString(L"*.") + kind), wxNOT_FOUND) << wildcard << " lacks " << kind;
            // JPG in the settings must not add a second jpg pattern.
            EXPECT_EQ(wildcard.find(L"*.[jJ][pP][gG]"), wildcard.rfind(L"*.[jJ][pP][gG]")) << wildcard;
        }
    }
}

// One typed Save As name, the answers queued for any questions about it, and the file expected to
// be written.
struct SaveNameCase
{
    const char* typed;
    std::deque<int> answers; // to the questions asked about the name
    const char* savedAs;     // nullptr: nothing saved
};

class SaveAsNames : public ComfortTest, public ::testing::WithParamInterface<SaveNameCase>
{
};

TEST_P(SaveAsNames, TxtIsAddedOrAnotherExtensionKeptOnlyWhenConfirmed)
{
    const SaveNameCase& c = GetParam();
    // taken.txt exists beforehand with "old", for the overwrite cases.
    File("taken.txt", "old");
    Restart();
    m_frame->GetList()->MergeEntry(wxString::FromUTF8(HA), L"x");
    m_frame->GetList()->SyncView();
    // One entry, marked modified, so Save As has something to write and a refusal leaves the list
    // modified.
    m_frame->GetList()->MarkModified();
    m_prompts.fileAnswers.push_back(Choose(m_dir + "/" + c.typed));
    m_prompts.messageAnswers = c.answers;
    Command(ID_SAVE_AS);
    // Every queued answer must be used, so a case that asks too few questions fails.
    EXPECT_TRUE(m_prompts.messageAnswers.empty()) << "fewer questions than answers";
    if ( c.savedAs )
    {
        EXPECT_EQ(ListPath(), m_dir + "/" + c.savedAs);
        EXPECT_EQ(Slurp(m_dir + "/" + c.savedAs), HA + "=x\r\n");
    }
    else
    {
        EXPECT_TRUE(ListPath().empty());
        EXPECT_TRUE(m_frame->GetList()->IsModified());
    }
    // taken.txt keeps "old" unless the case saved over it.
    EXPECT_EQ(Slurp(m_dir + "/taken.txt") == "old", std::string(c.savedAs ? c.savedAs : "") != "taken.txt");
}

// "NGFiles" gains .txt without a question; "UPPER.TXT" keeps its extension; "list.dat" asks once
// and a no saves nothing; "taken" becomes taken.txt, which exists, so it asks before overwriting.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveAsNames,
    ::testing::Values(SaveNameCase{"NGFiles", {}, "NGFiles.txt"}, SaveNameCase{"UPPER.TXT", {}, "UPPER.TXT"},
                      SaveNameCase{"list.dat", {wxYES}, "list.dat"}, SaveNameCase{"list.dat", {wxNO}, nullptr},
                      SaveNameCase{"taken", {wxNO}, nullptr}, SaveNameCase{"taken", {wxYES}, "taken.txt"}));

TEST_F(ComfortTest, SortArrowFollowsTheSortedColumnAndDirection)
{
    Restart();
    Open(m_b);
    NGListCtrl* list = m_frame->GetList();
    EXPECT_EQ(list->GetSortIndicator(), -1);
    struct Step
    {
        int clicked, column;
        bool ascending;
    };
    // The first click on a column sorts ascending, a second click on it flips the order, and a
    // click on another column starts ascending again.
    for ( const Step& step :
          {Step{0, 0, true}, Step{0, 0, false}, Step{1, 1, true}, Step{1, 1, false}, Step{0, 0, true}} )
    {
        // The column click is sent straight to the list's handler, with no real mouse input.
        wxListEvent click(wxEVT_LIST_COL_CLICK, list->GetId());
        click.m_col = step.clicked;
        list->GetEventHandler()->ProcessEvent(click);
        EXPECT_EQ(list->GetSortIndicator(), step.column);
        EXPECT_EQ(list->IsAscendingSortIndicator(), step.ascending) << "column " << step.clicked;
    }
    // Marked saved so New replaces the list without a question.
    list->MarkSaved();
    Command(ID_NEW);
    EXPECT_EQ(list->GetSortIndicator(), -1) << "a new list is not sorted";
}

TEST_F(ComfortTest, DraggedWidthsStayThroughEditsAndRestarts)
{
    Restart();
    Open(m_b);
    NGListCtrl* list = m_frame->GetList();
    const int autoHash = list->GetColumnWidth(0);
    auto drag = [&](int column, int width)
    {
        list->SetColumnWidth(column, width);
        // A drag is imitated by setting the width and then sending the end-drag event; the pumped
        // events let any deferred handling run.
        wxListEvent end(wxEVT_LIST_COL_END_DRAG, list->GetId());
        end.m_col = column;
        list->GetEventHandler()->ProcessEvent(end);
        PumpEvents(20);
    };
    drag(0, autoHash + 57);
    // An edit sizes the columns again; the comment column still fills the rest.
    list->SelectAllItems();
    list->MarkSaved();
    m_prompts.textAnswers.push_back(L"a much longer comment than before");
    Command(ID_EDIT_COMMENT);
    EXPECT_EQ(list->GetColumnWidth(0), autoHash + 57);
    // The comment column still fills the rest of the client width, to within one pixel.
    EXPECT_GE(list->GetColumnWidth(1), list->GetClientSize().x - (autoHash + 57) - 1);

    // Once column 1 is dragged too, it keeps its own width instead of filling the rest.
    drag(1, 90);
    Command(ID_EDIT_COMMENT);
    Command(ID_DELETE);
    EXPECT_EQ(list->GetColumnWidth(0), autoHash + 57);
    EXPECT_EQ(list->GetColumnWidth(1), 90);

    Restart();
    Open(m_a);
    // Dragged widths come back after a restart, even for a different list.
    EXPECT_EQ(m_frame->GetList()->GetColumnWidth(0), autoHash + 57);
    EXPECT_EQ(m_frame->GetList()->GetColumnWidth(1), 90);
}

} // namespace
