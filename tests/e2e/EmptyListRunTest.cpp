// Lists without entry lines, lists behind a byte-order mark and settings in UTF-16 or UTF-32,
// through the real program started as a browser or a user starts it.
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Bounds that keep a broken run from hanging the suite on a busy machine.
constexpr auto kRunLimit = 30s;
constexpr auto kShowLimit = 30s;

const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C');
const std::string kMark = "\xEF\xBB\xBF";

// Post 2 reports B, post 3 reports C and one more comment for A.
std::string ThreadDat()
{
    return E2E::DatPost("hello", "e2e thread") + E2E::DatPost(HB + "=b2") +
           E2E::DatPost(HC + "=グロ<br>" + HA + "=追記");
}

// The settings text (ASCII and Japanese) in UTF-16 or UTF-32 with its mark.
std::string Utf16Or32(const std::u32string& text, int width, bool bigEndian)
{
    std::string out;
    auto put = [&](char32_t unit)
    {
        for ( int i = 0; i < width; ++i )
            out += static_cast<char>((unit >> (8 * (bigEndian ? width - 1 - i : i))) & 0xFF);
    };
    put(0xFEFF);
    for ( char32_t c : text )
        put(c); // all within the BMP: no surrogates needed
    return out;
}

std::u32string Wide(const std::string& ascii)
{
    return std::u32string(ascii.begin(), ascii.end());
}

class EmptyListRunTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        E2E::WriteBytes(m_dat, E2E::Cp932(ThreadDat()));
        m_settings = m_scratch.Path() + "/tolvane.ini";
        WriteSettings("");
    }

    std::string Request(const std::string& command, const std::string& rest)
    {
        return "--" + command + ":hash:" + m_browser + ":" + m_dat + "/" + rest;
    }

    std::optional<int> RunToEnd(Process& child)
    {
        return child.Wait(kRunLimit, [this] { m_desktop.Poll(); });
    }

    // The main window once mapped, or 0.
    uint32_t WaitMainWindow(Process& child)
    {
        uint32_t main = 0;
        WaitFor(
            [&]
            {
                for ( uint32_t window : m_desktop.VisibleWindowsOf(child.Pid()) )
                    if ( m_desktop.Title(window).rfind("Tolvane - ", 0) == 0 )
                        main = window;
                return main != 0;
            },
            kShowLimit);
        return main;
    }

    std::string m_settings;
};

struct HiddenCase
{
    const char* name;
    std::string bytes;
    Entries expected;
};

TEST_F(EmptyListRunTest, HiddenRunAddsToAListWithoutEntriesOrBehindAMark)
{
    const HiddenCase cases[] = {
        {"a saved empty list", "", {{HA, "追記"}, {HB, "b2"}, {HC, "グロ"}}},
        {"line ends only", "\r\n\r\n", {{HA, "追記"}, {HB, "b2"}, {HC, "グロ"}}},
        {"a mark only", kMark, {{HA, "追記"}, {HB, "b2"}, {HC, "グロ"}}},
        {"a mark before the first entry",
         kMark + HA + "=" + E2E::Cp932("既存") + "\r\n",
         {{HA, "既存|追記"}, {HB, "b2"}, {HC, "グロ"}}},
    };
    for ( const HiddenCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        E2E::WriteBytes(m_listFile, c.bytes);
        m_desktop.ForgetMaps();
        Process& run = Start({Request("add", "")});
        ASSERT_EQ(RunToEnd(run), 0);
        EXPECT_TRUE(m_desktop.Maps().empty()) << "a window was shown";
        const std::string saved = E2E::ReadBytes(m_listFile);
        EXPECT_EQ(saved.rfind(kMark, 0), std::string::npos) << "the mark was written back";
        EXPECT_EQ(E2E::ReadList(m_listFile), c.expected);
    }
}

TEST_F(EmptyListRunTest, DeleteOnAListWithoutEntriesLeavesItEmpty)
{
    E2E::WriteBytes(m_listFile, "");
    m_desktop.ForgetMaps();
    Process& run = Start({Request("del", "")});
    ASSERT_EQ(RunToEnd(run), 0);
    EXPECT_TRUE(m_desktop.Maps().empty()) << "a window was shown";
    EXPECT_EQ(E2E::ReadBytes(m_listFile), "");
}

TEST_F(EmptyListRunTest, HiddenRunOnATextThatIsNoListChangesNothing)
{
    const std::string memo = E2E::Cp932("買い物\r\n牛乳\r\n");
    E2E::WriteBytes(m_listFile, memo);
    Process& run = Start({Request("add", "")});
    // The error box is the browser user's only word; answering it ends the run.
    const uint32_t box = WaitWindow(run, "エラー", kShowLimit);
    ASSERT_NE(box, 0u);
    EXPECT_TRUE(m_desktop.SendKeys(box, "Return"));
    EXPECT_EQ(RunToEnd(run), 1);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), memo);
    EXPECT_NE(E2E::ReadBytes(m_logs.back()).find("リストとして開けません"), std::string::npos)
        << E2E::ReadBytes(m_logs.back());
}

TEST_F(EmptyListRunTest, EmptyListOnTheCommandLineTakesForwardedRequests)
{
    E2E::WriteBytes(m_listFile, "");
    Process& owner = Start({m_listFile});
    const uint32_t window = WaitMainWindow(owner);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(m_desktop.Title(window), "Tolvane - NGFiles.txt");

    Process& forward = Start({Request("add", "2")});
    EXPECT_EQ(RunToEnd(forward), 0);
    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)"; }, kShowLimit))
        << m_desktop.Title(window);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), "");
    EXPECT_TRUE(owner.Running());
}

struct SettingsCase
{
    const char* name;
    int width;
    bool bigEndian;
};

const SettingsCase kMarkedForms[] = {
    {"UTF-16 LE", 2, false}, {"UTF-16 BE", 2, true}, {"UTF-32 LE", 4, false}, {"UTF-32 BE", 4, true}};

TEST_F(EmptyListRunTest, MarkedSettingsOpenTheirDefaultListWithoutAMessage)
{
    E2E::WriteBytes(m_listFile, "");
    for ( const SettingsCase& c : kMarkedForms )
    {
        SCOPED_TRACE(c.name);
        E2E::WriteBytes(m_settings, Utf16Or32(Wide("DefaultNGFilesTXT=" + m_listFile + "\r\n"), c.width, c.bigEndian));
        Process& run = Start({});
        const uint32_t window = WaitMainWindow(run);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(m_desktop.Title(window), "Tolvane - NGFiles.txt");
        // A message box would come up at the first idle time, after the window.
        EXPECT_FALSE(run.Wait(1500ms, [this] { m_desktop.Poll(); }));
        EXPECT_EQ(m_desktop.VisibleTitlesOf(run.Pid()), std::vector<std::string>{"Tolvane - NGFiles.txt"});
        run.Kill();
    }
}

TEST_F(EmptyListRunTest, ExitKeepsMarkedSettingsAndBacksUpWhatItCannotRead)
{
    const std::u32string url = U"NGHashThreadURL=http://例え.jp/test/read.cgi/b/7/\r\n";
    const std::string urlUtf8 = "NGHashThreadURL=http://\xE4\xBE\x8B\xE3\x81\x88.jp/test/read.cgi/b/7/";
    E2E::WriteList(m_listFile, {{HA, "既存"}});
    // The window's exit writes every key: a window run ended from its menu.
    const auto runWindowToEnd = [&]
    {
        Process& run = Start({});
        const uint32_t window = WaitMainWindow(run);
        EXPECT_NE(window, 0u);
        m_desktop.SendKeys(window, "alt+f x");
        return RunToEnd(run);
    };
    for ( const SettingsCase& c : kMarkedForms )
    {
        SCOPED_TRACE(c.name);
        const std::string marked = Utf16Or32(url, c.width, c.bigEndian);
        E2E::WriteBytes(m_settings, marked);
        // A hidden run shows no window and has nothing of its own to remember.
        ASSERT_EQ(RunToEnd(Start({Request("add", "2")})), 0);
        EXPECT_EQ(E2E::ReadBytes(m_settings), marked) << "a hidden run leaves the settings alone";

        ASSERT_EQ(runWindowToEnd(), 0);
        // The exit writes every key, so the file is rewritten, with the address kept.
        const std::string written = E2E::ReadBytes(m_settings);
        EXPECT_NE(written.find(urlUtf8), std::string::npos) << written;
        EXPECT_NE(written.find("WindowWidth="), std::string::npos) << written;
        EXPECT_FALSE(E2E::Exists(m_settings + ".bak"));
    }

    // The same settings in UTF-16 without a mark cannot be read: they are kept aside.
    std::string unmarked = Utf16Or32(url, 2, false).substr(2);
    E2E::WriteBytes(m_settings, unmarked);
    ASSERT_EQ(RunToEnd(Start({Request("add", "3")})), 0);
    ASSERT_EQ(runWindowToEnd(), 0);
    EXPECT_EQ(E2E::ReadBytes(m_settings + ".bak"), unmarked);
    const std::string written = E2E::ReadBytes(m_settings);
    EXPECT_NE(written.find("WindowWidth="), std::string::npos) << written;
    EXPECT_EQ(written.find('\0'), std::string::npos);
    EXPECT_EQ(E2E::ReadList(m_listFile), (Entries{{HA, "既存|追記"}, {HB, "b2"}, {HC, "グロ"}}));
}

} // namespace
