// The program started as a browser starts it: real processes on the test display,
// watched through the X server (every window mapped is seen, however briefly).
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"
#include "tests/net/TestHttpServer.h"

#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;
using Entries = std::map<std::string, std::string>;

// Start-up of a GTK program on a busy 2-core machine can take seconds; these are only
// bounds that keep a broken run from hanging the suite.
constexpr auto kRunLimit = 30s;
constexpr auto kShowLimit = 30s;

const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C'), HD(26, 'D'), HE(26, 'E'), HF(26, 'F'), HG(26, 'G'),
    HDefault(26, '9'), HOther(26, '8');

const Entries kInitial = {{HA, "既存"}, {HG, "残す"}};

// Posts 5-7 report C, D, E and one more comment for A; 2 and 9 report B and F.
std::string ThreadDat()
{
    return E2E::DatPost("hello", "e2e thread") + E2E::DatPost(HB + "=b2") + E2E::DatPost("&gt;&gt;2 見た") +
           E2E::DatPost("nothing") + E2E::DatPost(HC + "=グロ") +
           E2E::DatPost("<b>" + HD + "=虫</b><br>" + HE + "=e6") + E2E::DatPost(HA + "=追記") + E2E::DatPost("bye") +
           E2E::DatPost(HF + "=f9");
}

std::string Utf8(const std::wstring& text)
{
    return CodePage::EncodeUtf8(text);
}

class RequestRunTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        E2E::WriteList(m_listFile, kInitial);
        E2E::WriteBytes(m_dat, E2E::Cp932(ThreadDat()));
        // A default list that every request run must leave out.
        const std::string root = m_scratch.Path();
        m_defaultList = root + "/default/NGFiles.txt";
        E2E::MakeDirs(root + "/default");
        E2E::WriteList(m_defaultList, {{HDefault, "既定"}});
        WriteSettings(m_defaultList);
    }

    std::string Request(const std::string& command, const std::string& kind, const std::string& rest,
                        const std::string& folder = {})
    {
        return "--" + command + ":" + kind + ":" + (folder.empty() ? m_browser : folder) + ":" + m_dat + "/" + rest;
    }

    // A run that must end by itself: its exit status, nothing when still running after kRunLimit.
    std::optional<int> RunToEnd(Process& child)
    {
        return child.Wait(kRunLimit, [this] { m_desktop.Poll(); });
    }

    // The windows the process maps, once it has mapped at least count of them.
    std::vector<uint32_t> WaitShown(Process& child, size_t count = 1)
    {
        std::vector<uint32_t> windows;
        WaitFor(
            [&]
            {
                windows = m_desktop.VisibleWindowsOf(child.Pid());
                return windows.size() >= count;
            },
            kShowLimit);
        return windows;
    }

    // The main window of the process once it is mapped (its progress dialogs may be up
    // too), or 0.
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

    // Ctrl+S in the window until the list file's bytes change (keys typed before GTK has
    // the focus are lost, so it is tried again).
    bool SaveWithKeys(uint32_t window, const std::string& before)
    {
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, "ctrl+s");
                return WaitFor([&] { return E2E::ReadBytes(m_listFile) != before; }, 2s);
            },
            kShowLimit, 0ms);
    }

    std::vector<std::string> LeftoverSockets()
    {
        std::vector<std::string> found;
        std::error_code ignored;
        for ( const auto& entry : std::filesystem::recursive_directory_iterator(m_run, ignored) )
            if ( entry.is_socket() )
                found.push_back(entry.path().string());
        return found;
    }

    // Maps seen so far that are not a window of owner (pid, or the same X client when the
    // window was gone before its pid could be read).
    std::vector<E2E::MapEvent> ForeignMaps(int ownerPid, uint32_t ownerWindow)
    {
        std::vector<E2E::MapEvent> foreign;
        for ( const E2E::MapEvent& map : m_desktop.Maps() )
            if ( map.pid != ownerPid && !(map.pid == 0 && m_desktop.SameClient(map.window, ownerWindow)) )
                foreign.push_back(map);
        return foreign;
    }

    std::string m_defaultList;
};

std::string Describe(const std::vector<E2E::MapEvent>& maps)
{
    std::string text;
    for ( const E2E::MapEvent& map : maps )
        text += " window " + std::to_string(map.window) + " of pid " + std::to_string(map.pid) +
                (map.overrideRedirect ? " (override-redirect)" : "");
    return text;
}

struct HiddenRunCase
{
    const char* name;
    const char* command;
    const char* rest;
    Entries expected;
};

TEST_F(RequestRunTest, HiddenRunsChangeTheListSaveAndEndWithoutAWindow)
{
    const HiddenRunCase cases[] = {
        {"add posts 5-7", "add", "5-7", {{HA, "既存|追記"}, {HC, "グロ"}, {HD, "虫"}, {HE, "e6"}, {HG, "残す"}}},
        {"add every post",
         "add",
         "",
         {{HA, "既存|追記"}, {HB, "b2"}, {HC, "グロ"}, {HD, "虫"}, {HE, "e6"}, {HF, "f9"}, {HG, "残す"}}},
        {"delete posts 5-7", "del", "5-7", {{HG, "残す"}}},
    };
    for ( const HiddenRunCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        E2E::WriteList(m_listFile, kInitial);
        m_desktop.ForgetMaps();
        Process& run = Start({Request(c.command, "hash", c.rest)});
        ASSERT_EQ(RunToEnd(run), 0);
        EXPECT_EQ(Describe(m_desktop.Maps()), "");
        EXPECT_EQ(E2E::ReadList(m_listFile), c.expected);
        EXPECT_TRUE(LeftoverSockets().empty());
    }
    EXPECT_EQ(E2E::ReadList(m_defaultList), (Entries{{HDefault, "既定"}}));
}

TEST_F(RequestRunTest, RequestTogetherWithFilesIgnoresTheFiles)
{
    const std::string other = m_scratch.Path() + "/other.txt";
    const std::string picture = m_scratch.Path() + "/picture.png";
    E2E::WriteList(other, {{HOther, "ほか"}});
    E2E::WriteBytes(picture, "\x89PNG picture");
    const std::string otherBytes = E2E::ReadBytes(other);

    Process& run = Start({other, Request("add", "hash", "5-7"), picture});
    EXPECT_EQ(RunToEnd(run), 0);
    EXPECT_EQ(Describe(m_desktop.Maps()), "");
    EXPECT_EQ(E2E::ReadList(m_listFile),
              (Entries{{HA, "既存|追記"}, {HC, "グロ"}, {HD, "虫"}, {HE, "e6"}, {HG, "残す"}}));
    EXPECT_EQ(E2E::ReadBytes(other), otherBytes);
}

TEST_F(RequestRunTest, ImageRequestsRegisterAndRemoveDownloadedImages)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string host = server.HostAndPort();
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), gif("GIF89a\x01\0\x01\0", 10);
    server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(png)));
    server.Serve("/img/b.gif", TestNet::Reply(TestNet::Ok(gif)));
    E2E::WriteBytes(
        m_dat, E2E::Cp932(E2E::DatPost("images", "e2e images") + E2E::DatPost("http://" + host + "/img/a.png") +
                          E2E::DatPost("見て ttp://" + host + "/img/b.gif<br>http://" + host + "/img/missing.jpg") +
                          E2E::DatPost("again http://" + host + "/img/a.png")));
    const std::string pngHash = Utf8(NGHash::GetDataNGHash(png.data(), png.size()));
    const std::string gifHash = Utf8(NGHash::GetDataNGHash(gif.data(), gif.size()));

    Process& add = Start({Request("add", "image", "")});
    EXPECT_EQ(RunToEnd(add), 0);
    // The download dialog stands alone; the main window stays hidden.
    for ( const E2E::MapEvent& map : m_desktop.Maps() )
        EXPECT_EQ(map.title.rfind("Tolvane", 0), std::string::npos) << Describe({map});
    EXPECT_EQ(E2E::ReadList(m_listFile), (Entries{{HA, "既存"},
                                                  {HG, "残す"},
                                                  {pngHash, "p://" + host + "/img/a.png"},
                                                  {gifHash, "p://" + host + "/img/b.gif"}}));

    Process& del = Start({Request("del", "image", "2")});
    EXPECT_EQ(RunToEnd(del), 0);
    EXPECT_EQ(E2E::ReadList(m_listFile),
              (Entries{{HA, "既存"}, {HG, "残す"}, {gifHash, "p://" + host + "/img/b.gif"}}));
}

TEST_F(RequestRunTest, OwnerCarriesOutForwardedRequestsAndKeepsThemUnsaved)
{
    WriteSettings("");
    const std::string initialBytes = E2E::ReadBytes(m_listFile);
    Process& owner = Start({m_listFile});
    const uint32_t window = WaitMainWindow(owner);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(m_desktop.Title(window), "Tolvane - NGFiles.txt");

    m_desktop.ForgetMaps();
    for ( const std::string& request : {Request("add", "hash", "5-7"), Request("del", "hash", "6")} )
    {
        Process& forward = Start({request});
        EXPECT_EQ(RunToEnd(forward), 0) << request;
    }
    // The owner's own progress dialogs may flash up; nothing of the forwarders may.
    EXPECT_EQ(Describe(ForeignMaps(owner.Pid(), window)), "");

    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)"; }, kShowLimit))
        << m_desktop.Title(window);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), initialBytes);

    // The second request may still be on its way when the first shows: save again while
    // the window says there is more, until the file holds both.
    const Entries both = {{HA, "既存|追記"}, {HC, "グロ"}, {HG, "残す"}};
    WaitFor(
        [&]
        {
            if ( m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)" )
                SaveWithKeys(window, E2E::ReadBytes(m_listFile));
            return E2E::ReadList(m_listFile) == both;
        },
        kShowLimit, 100ms);
    EXPECT_EQ(E2E::ReadList(m_listFile), both);
    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt"; }, kShowLimit))
        << m_desktop.Title(window);
    EXPECT_TRUE(owner.Running());
}

struct EditRunCase
{
    const char* command;
    const char* rest;
    Entries expected;
};

TEST_F(RequestRunTest, EditRequestsShowTheWindowAndStayOpen)
{
    const EditRunCase cases[] = {
        {"addedit", "5-7", {{HA, "既存|追記"}, {HC, "グロ"}, {HD, "虫"}, {HE, "e6"}, {HG, "残す"}}},
        {"deledit", "7", {{HG, "残す"}}},
    };
    for ( const EditRunCase& c : cases )
    {
        SCOPED_TRACE(c.command);
        E2E::WriteList(m_listFile, kInitial);
        const std::string before = E2E::ReadBytes(m_listFile);
        Process& run = Start({Request(c.command, "hash", c.rest)});
        const uint32_t window = WaitMainWindow(run);
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)"; }, kShowLimit))
            << m_desktop.Title(window);
        EXPECT_FALSE(run.Wait(1s)) << "ended by itself";
        EXPECT_EQ(E2E::ReadBytes(m_listFile), before);

        ASSERT_TRUE(SaveWithKeys(window, before));
        EXPECT_EQ(E2E::ReadList(m_listFile), c.expected);
        EXPECT_TRUE(run.Running());
        run.Kill();
    }
}

TEST_F(RequestRunTest, UnknownCommandOpensTheListAndChangesNothing)
{
    const std::string before = E2E::ReadBytes(m_listFile);
    Process& run = Start({Request("ADD", "hash", "5-7")});
    const uint32_t window = WaitMainWindow(run);
    ASSERT_NE(window, 0u);
    // The window shows before its first idle time opens the list.
    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt"; }, kShowLimit))
        << m_desktop.Title(window);
    EXPECT_FALSE(run.Wait(1s)) << "a hidden run ended by itself";

    // The list was opened as its own file: a forwarded request now reaches it.
    m_desktop.ForgetMaps();
    Process& forward = Start({Request("add", "hash", "5-7")});
    EXPECT_EQ(RunToEnd(forward), 0);
    EXPECT_EQ(Describe(ForeignMaps(run.Pid(), window)), "");
    EXPECT_TRUE(WaitFor([&] { return m_desktop.Title(window) == "Tolvane - NGFiles.txt(更新)"; }, kShowLimit))
        << m_desktop.Title(window);
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
}

TEST_F(RequestRunTest, UnreadableListFileIsReportedAndLeftAlone)
{
    struct Case
    {
        const char* name;
        bool exists;
        std::string bytes;
    };
    // A file without entry lines is a list of its own (EmptyListRunTest).
    const Case cases[] = {
        {"missing", false, ""},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        const std::string folder = m_scratch.Path() + "/" + (c.exists ? "junk" : "missing") + "/";
        E2E::MakeDirs(folder);
        if ( c.exists )
            E2E::WriteBytes(folder + "NGFiles.txt", c.bytes);

        Process& run = Start({Request("add", "hash", "5-7", folder)});
        const std::vector<uint32_t> shown = WaitShown(run);
        ASSERT_EQ(shown.size(), 1u) << "only the message box, not the main window";
        EXPECT_EQ(m_desktop.Title(shown.front()), "エラー");
        EXPECT_EQ(E2E::Exists(folder + "NGFiles.txt"), c.exists);

        // Once the box is answered the hidden run has nothing to save and ends.
        std::optional<int> status;
        WaitFor(
            [&]
            {
                m_desktop.SendKeys(shown.front(), "Return");
                status = run.Wait(2s);
                return status.has_value();
            },
            kShowLimit, 0ms);
        EXPECT_EQ(status, 0);
        if ( c.exists )
            EXPECT_EQ(E2E::ReadBytes(folder + "NGFiles.txt"), c.bytes);
        else
            EXPECT_FALSE(E2E::Exists(folder + "NGFiles.txt"));
        EXPECT_TRUE(LeftoverSockets().empty());
    }
}

TEST_F(RequestRunTest, HiddenRunThatCannotSaveSaysWhyAndShowsWhatItHolds)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        long fileSizeLimit; // -1: none
    };
    // Writing more than the old file's size fails (EFBIG): the new list is longer. A list
    // without write permission (0444 holds for root too) is refused before anything is written.
    const long size = static_cast<long>(E2E::ReadBytes(m_listFile).size());
    const Case cases[] = {{"cut short by the file size limit", 0644, size}, {"read-only", 0444, -1}};
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        E2E::WriteList(m_listFile, kInitial);
        ASSERT_EQ(::chmod(m_listFile.c_str(), c.mode), 0);
        const std::string before = E2E::ReadBytes(m_listFile);
        m_desktop.ForgetMaps();
        Process& run = Start({Request("add", "hash", "5-7")}, c.fileSizeLimit);
        // What the senders were told is taken is not dropped: the window shows it, with the
        // reason in a box, to be saved elsewhere.
        EXPECT_NE(WaitWindow(run, "エラー", kShowLimit), 0u);
        const uint32_t window = WaitMainWindow(run);
        ASSERT_NE(window, 0u);
        EXPECT_EQ(m_desktop.Title(window), "Tolvane - (新規リスト)(更新)");
        EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
        struct stat info;
        ASSERT_EQ(::stat(m_listFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.mode);
        // The failed save left no temporary file beside the list.
        size_t files = 0;
        for ( const auto& entry : std::filesystem::directory_iterator(m_browser) )
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
        // The size limit cuts the run's log short too.
        const std::string said = E2E::ReadBytes(m_logs.back());
        EXPECT_NE(said.find(m_listFile), std::string::npos) << said;
        if ( c.fileSizeLimit < 0 )
        {
            EXPECT_NE(said.find("ファイルを保存できません (書き込みが許可されていません)"), std::string::npos) << said;
        }
        run.Kill();
    }
}

} // namespace
