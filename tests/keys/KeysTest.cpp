// The program as a person uses it: started on a list file, driven by real key presses
// and clicks (xdotool, through XTEST) while the list has the keyboard focus. What it did
// is read back from the saved file and from the windows it shows.
#include "tests/keys/Shell.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Entry
{
    std::string hash;
    std::string comment;
};

// Distinct valid hashes with letters, so a lower-case spelling differs from the stored one.
std::string HashOf(int i)
{
    return std::string(25, static_cast<char>('A' + i)) + std::to_string(i);
}

std::string ListText(const std::vector<Entry>& entries)
{
    std::string text;
    for ( const Entry& e : entries )
        text += e.hash + "=" + e.comment + "\r\n";
    return text;
}

std::vector<Entry> Rows(std::initializer_list<const char*> comments)
{
    std::vector<Entry> entries;
    int i = 0;
    for ( const char* comment : comments )
        entries.push_back({HashOf(i++), comment});
    return entries;
}

// Xvfb resets when its last client leaves and drops connections that arrive meanwhile:
// the program started right after the previous one was killed would then find no display.
// A client that stays connected for the whole run keeps the server from resetting.
class DisplayKeeper : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pid = fork();
        if ( m_pid == 0 )
        {
            if ( freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr) )
                execlp("xprop", "xprop", "-spy", "-root", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    void TearDown() override
    {
        if ( m_pid > 0 )
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

const auto* const g_keeper = ::testing::AddGlobalTestEnvironment(new DisplayKeeper);

class KeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Shell("command -v xdotool").empty()) << "xdotool is needed";
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        char pattern[] = "/tmp/tolvane-keys-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_list = m_dir + "/NGFiles.txt";
        // Without a window manager the window lands exactly where the settings say.
        std::ofstream(m_dir + "/tolvane.ini") << "WindowPosX=0\nWindowPosY=0\nWindowWidth=700\nWindowHeight=500\n";
    }

    void TearDown() override
    {
        if ( m_pid > 0 )
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::system(("rm -rf " + m_dir).c_str());
    }

    // Starts the program on a list of these entries, waits for its window and clicks
    // into the list below its rows, which gives the list the keyboard focus.
    void Start(const std::vector<Entry>& entries)
    {
        std::ofstream(m_list, std::ios::binary) << ListText(entries);
        const std::string config = m_dir + "/tolvane.ini";
        const std::string log = m_dir + "/program.log";
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if ( m_pid == 0 )
        {
            setenv("TOLVANE_CONFIG", config.c_str(), 1);
            if ( freopen(log.c_str(), "w", stdout) && freopen(log.c_str(), "a", stderr) )
                execl(TOLVANE_EXE, TOLVANE_EXE, m_list.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitFor([this] { return Windows().size() == 1; }, 20000)) << Slurp(log);
        m_window = *Windows().begin();
        ASSERT_TRUE(WaitFor([this] { return Title() == "Tolvane - NGFiles.txt"; }, 5000)) << Title();
        // No --sync: it waits for motion, and the pointer may already be there.
        Shell("xdotool mousemove --window " + m_window + " 350 420 click 1");
    }

    // The program's visible top-level windows.
    std::set<std::string> Windows()
    {
        std::istringstream ids(Shell("xdotool search --onlyvisible --pid " + std::to_string(m_pid) + " 2>/dev/null"));
        std::set<std::string> all;
        for ( std::string id; ids >> id; )
            all.insert(id);
        return all;
    }

    std::string Title()
    {
        const std::string line = Shell("xprop -id " + m_window + " _NET_WM_NAME 2>/dev/null");
        const size_t open = line.find('"'), close = line.rfind('"');
        return open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : std::string();
    }

    // Key names as xdotool knows them, pressed one after the other.
    void Press(const std::string& keys) { Shell("xdotool key --delay 40 " + keys); }

    void Type(const std::string& text) { Shell("xdotool type --delay 40 '" + text + "'"); }

    // The window that appeared besides the main one, once it is shown.
    std::string WaitForDialog()
    {
        std::string dialog;
        WaitFor(
            [&]
            {
                for ( const std::string& id : Windows() )
                    if ( id != m_window )
                        dialog = id;
                return !dialog.empty();
            },
            10000);
        return dialog;
    }

    bool WaitDialogGone()
    {
        return WaitFor([this] { return Windows().size() == 1; }, 10000);
    }

    // Saves with Ctrl+S and waits for the file to hold what is expected.
    void ExpectSaved(const std::vector<Entry>& expected)
    {
        Press("ctrl+s");
        const std::string text = ListText(expected);
        WaitFor([&] { return Slurp(m_list) == text; }, 10000);
        EXPECT_EQ(Slurp(m_list), text);
        EXPECT_TRUE(WaitFor([this] { return Title() == "Tolvane - NGFiles.txt"; }, 5000)) << Title();
    }

    std::string m_dir;
    std::string m_list;
    std::string m_window;
    pid_t m_pid = -1;
};

TEST_F(KeysTest, SelectAllThenTabMarksEveryComment)
{
    Start(Rows({"c0", "c1", "*c2", "", "c4"}));
    Press("ctrl+a Tab");
    EXPECT_TRUE(WaitFor([this] { return Title() == "Tolvane - NGFiles.txt(更新)"; }, 5000)) << Title();
    // The focus stayed on the list: Tab again changes nothing, Ctrl+S still saves.
    Press("Tab");
    ExpectSaved(Rows({"*c0", "*c1", "*c2", "*", "*c4"}));
}

TEST_F(KeysTest, ShiftTabRemovesTheMark)
{
    Start(Rows({"*c0", "c1", "*c2|d"}));
    Press("ctrl+a shift+Tab");
    ExpectSaved(Rows({"c0", "c1", "c2|d"}));
}

TEST_F(KeysTest, DelRemovesTheSelectedRow)
{
    Start(Rows({"c0", "c1", "c2", "c3"}));
    Press("Home Down Down Delete");
    ExpectSaved({{HashOf(0), "c0"}, {HashOf(1), "c1"}, {HashOf(3), "c3"}});
}

TEST_F(KeysTest, InsInvertsTheSelection)
{
    Start(Rows({"c0", "c1", "c2", "c3"}));
    Press("Home Insert Delete");
    ExpectSaved(Rows({"c0"}));
}

TEST_F(KeysTest, CtrlUDeselects)
{
    Start(Rows({"c0", "c1", "c2"}));
    // Nothing is selected when Del comes, so nothing goes.
    Press("ctrl+a ctrl+u Delete Home Tab");
    ExpectSaved(Rows({"*c0", "c1", "c2"}));
}

// A Shift range made after the row it would start from was deleted runs from the row that
// now has the focus; the toolkit's own range start stayed behind the end and asserted.
struct RangeAfterDelete
{
    const char* name;
    int shiftClickRow; // or -1
    const char* keys;  // or empty
    std::vector<Entry> left;
};

void PrintTo(const RangeAfterDelete& range, std::ostream* out)
{
    *out << range.name;
}

class ShiftRangeAfterDelete : public KeysTest, public ::testing::WithParamInterface<RangeAfterDelete>
{
};

TEST_P(ShiftRangeAfterDelete, StartsFromTheFocusedRow)
{
    const RangeAfterDelete& range = GetParam();
    Start(Rows({"c0", "c1", "c2", "c3", "c4", "c5"}));
    Press("End Delete");
    // Rows are 23 pixels high below a header ending at y 52 (the window sits at 0,0).
    if ( range.shiftClickRow >= 0 )
        Shell("xdotool mousemove --window " + m_window + " 100 " + std::to_string(63 + 23 * range.shiftClickRow) +
              " keydown shift click 1 keyup shift");
    if ( *range.keys )
        Press(range.keys);
    Press("Delete");
    ExpectSaved(range.left);
    const std::string log = Slurp(m_dir + "/program.log");
    EXPECT_EQ(log.find("assert"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Keys, ShiftRangeAfterDelete,
                         ::testing::Values(RangeAfterDelete{"ShiftClick", 1, "", Rows({"c0"})},
                                           RangeAfterDelete{"CtrlShiftUp", -1, "ctrl+shift+Up",
                                                            Rows({"c0", "c1", "c2"})}),
                         [](const ::testing::TestParamInfo<RangeAfterDelete>& info)
                         { return std::string(info.param.name); });

// The context menu holds the Edit menu's items, enabled as there: a right-click (below the
// rows, which keeps the selection) and an item's mnemonic letter act on the selected rows.
TEST_F(KeysTest, ContextMenuActsOnTheSelection)
{
    Start(Rows({"c0", "c1", "c2", "c3"}));
    Press("Home Down Down");
    Shell("xdotool mousemove --window " + m_window + " 350 420 click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Press("d");
    ExpectSaved({{HashOf(0), "c0"}, {HashOf(1), "c1"}, {HashOf(3), "c3"}});
}

TEST_F(KeysTest, ContextMenuItemsNeedingASelectionAreDisabledWithoutOne)
{
    Start(Rows({"c0", "c1", "c2"}));
    Press("ctrl+a ctrl+u");
    Shell("xdotool mousemove --window " + m_window + " 350 420 click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Delete is disabled: its letter does nothing and the menu stays; Select all is not.
    Press("d a");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Title(), "Tolvane - NGFiles.txt") << "Delete ran without a selection";
    Press("Delete");
    ExpectSaved({});
}

TEST_F(KeysTest, CtrlZUndoesAndCtrlYOrCtrlShiftZRedoes)
{
    Start(Rows({"c0", "c1", "c2"}));
    const auto titleIs = [this](const std::string& title)
    {
        return WaitFor([&] { return Title() == title; }, 5000);
    };
    Press("Home Delete");
    ASSERT_TRUE(titleIs("Tolvane - NGFiles.txt(更新)")) << Title();
    Press("ctrl+z");
    EXPECT_TRUE(titleIs("Tolvane - NGFiles.txt")) << "undone back to the file: " << Title();
    Press("ctrl+y");
    EXPECT_TRUE(titleIs("Tolvane - NGFiles.txt(更新)")) << Title();
    Press("ctrl+z");
    EXPECT_TRUE(titleIs("Tolvane - NGFiles.txt")) << Title();
    Press("ctrl+shift+z");
    ExpectSaved({{HashOf(1), "c1"}, {HashOf(2), "c2"}});
    // The history outlives the save.
    Press("ctrl+z");
    ExpectSaved(Rows({"c0", "c1", "c2"}));
}

TEST_F(KeysTest, ContextMenuUndoes)
{
    Start(Rows({"c0", "c1", "c2"}));
    Press("Home Delete");
    ASSERT_TRUE(WaitFor([this] { return Title() == "Tolvane - NGFiles.txt(更新)"; }, 5000)) << Title();
    Shell("xdotool mousemove --window " + m_window + " 350 420 click 3");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Press("z");
    EXPECT_TRUE(WaitFor([this] { return Title() == "Tolvane - NGFiles.txt"; }, 5000)) << Title();
    Press("Delete");
    ExpectSaved({{HashOf(1), "c1"}, {HashOf(2), "c2"}});
}

TEST_F(KeysTest, EnterAsksForTheComment)
{
    Start(Rows({"c0", "c1", "c2"}));
    Press("Home Down Return");
    const std::string dialog = WaitForDialog();
    ASSERT_FALSE(dialog.empty()) << "no comment dialog";
    Press("ctrl+a");
    Type("typed");
    Press("Return");
    EXPECT_TRUE(WaitDialogGone());
    ExpectSaved(Rows({"c0", "typed", "c2"}));
}

TEST_F(KeysTest, CutThenPasteBringsTheEntryBackAtTheEnd)
{
    Start(Rows({"c0", "c1", "c2"}));
    Press("Home ctrl+x");
    Press("ctrl+v");
    ExpectSaved({{HashOf(1), "c1"}, {HashOf(2), "c2"}, {HashOf(0), "c0"}});
}

TEST_F(KeysTest, CopyThenPasteMergesTheComment)
{
    Start(Rows({"c0", "c1"}));
    Press("Home ctrl+c Return");
    ASSERT_FALSE(WaitForDialog().empty()) << "no comment dialog";
    Press("ctrl+a");
    Type("x");
    Press("Return");
    ASSERT_TRUE(WaitDialogGone());
    // The copied line brings its old comment back as a second part.
    Press("ctrl+v");
    ExpectSaved(Rows({"c0|x", "c1"}));
}

struct SearchKey
{
    const char* keys;
    const char* name;
};

class SearchDialogKey : public KeysTest, public ::testing::WithParamInterface<SearchKey>
{
};

TEST_P(SearchDialogKey, OpensItsDialogAndEscapeClosesIt)
{
    Start(Rows({"c0", "c1"}));
    Press(GetParam().keys);
    ASSERT_FALSE(WaitForDialog().empty()) << "no dialog for " << GetParam().keys;
    Press("Escape");
    EXPECT_TRUE(WaitDialogGone());
    EXPECT_EQ(Title(), "Tolvane - NGFiles.txt");
    // The list has the focus back: the next key acts on it.
    Press("ctrl+a Delete");
    ExpectSaved({});
}

INSTANTIATE_TEST_SUITE_P(Keys, SearchDialogKey,
                         ::testing::Values(SearchKey{"ctrl+f", "Keyword"}, SearchKey{"ctrl+h", "Hash"},
                                           SearchKey{"shift+ctrl+f", "ImageFile"}),
                         [](const ::testing::TestParamInfo<SearchKey>& info) { return std::string(info.param.name); });

TEST_F(KeysTest, CtrlFGathersWhatItFinds)
{
    Start(Rows({"c0", "c1", "C2", "c3"}));
    Press("ctrl+f");
    ASSERT_FALSE(WaitForDialog().empty()) << "no search dialog";
    Type("c2");
    Press("Return");
    ASSERT_TRUE(WaitDialogGone());
    ExpectSaved({{HashOf(2), "C2"}, {HashOf(0), "c0"}, {HashOf(1), "c1"}, {HashOf(3), "c3"}});
}

TEST_F(KeysTest, CtrlHFindsTheHashTypedInLowerCase)
{
    Start(Rows({"c0", "c1", "c2"}));
    Press("ctrl+h");
    ASSERT_FALSE(WaitForDialog().empty()) << "no search dialog";
    std::string lower = HashOf(2);
    for ( char& c : lower )
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Type(lower);
    Press("Return");
    ASSERT_TRUE(WaitDialogGone());
    ExpectSaved({{HashOf(2), "c2"}, {HashOf(0), "c0"}, {HashOf(1), "c1"}});
}

} // namespace
