// The real program against files that cannot be had: list and settings paths that are
// FIFOs, devices or folders, and saves cut short by the file-size limit. Nothing may
// hang, nothing may end the program, and no failed save may leave a file behind.
#include "tests/e2e/BrowserRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace std::chrono_literals;
using E2E::Process;
using E2E::WaitFor;

constexpr auto kShowLimit = 30s;

const std::string kNewList = "Tolvane - (新規リスト)";

class FileFaultTest : public E2E::BrowserRunTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BrowserRunTest::SetUp());
        // The settings name no default list, so a plain start shows an empty one.
        WriteSettings("");
    }

    // Keys go in until the window titled title shows up (keys typed before GTK has the
    // focus are lost, so they are sent again).
    uint32_t KeysUntil(Process& run, uint32_t window, const std::string& keys, const std::string& title)
    {
        uint32_t found = 0;
        WaitFor(
            [&]
            {
                m_desktop.SendKeys(window, keys);
                found = WaitWindow(run, title, 3s);
                return found != 0 || !run.Running();
            },
            kShowLimit, 0ms);
        return found;
    }

    // A path typed into a file dialog, then Return.
    void ChooseInDialog(uint32_t dialog, const std::string& firstKeys, const std::string& path)
    {
        ASSERT_TRUE(m_desktop.SendKeys(dialog, firstKeys));
        const std::string type = "timeout 10 xdotool type --delay 20 -- '" + path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(type.c_str()), 0);
        // The dialog's completion must settle before Return takes the name.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(m_desktop.SendKeys(dialog, "Return"));
    }

    // Exit from the File menu; the exit status, nothing when still running.
    std::optional<int> ExitByMenu(Process& run, uint32_t main)
    {
        std::optional<int> status;
        WaitFor(
            [&]
            {
                m_desktop.SendKeys(main, "alt+f x");
                status = run.Wait(2s, [this] { m_desktop.Poll(); });
                return status.has_value();
            },
            kShowLimit, 0ms);
        return status;
    }

    static std::vector<std::string> Names(const std::string& folder)
    {
        std::vector<std::string> names;
        for ( const auto& entry : std::filesystem::directory_iterator(folder) )
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileFaultTest, SaveOverTheFileSizeLimitSaysSoAndKeepsTheList)
{
    // Big enough that the limit lets the program start (the toolkit writes small files
    // of its own); the marked list is longer than the file, so any save of it passes it.
    std::map<std::string, std::string> entries;
    for ( int i = 0; i < 150; ++i )
        entries[std::string(23, static_cast<char>('A' + i % 22)) + std::to_string(100 + i)] = "c" + std::to_string(i);
    E2E::WriteList(m_listFile, entries);
    const std::string before = E2E::ReadBytes(m_listFile);
    const std::vector<std::string> names = Names(m_browser);
    Process& run = Start({m_listFile}, static_cast<long>(before.size()));
    const uint32_t main = WaitWindow(run, "Tolvane - NGFiles.txt");
    ASSERT_NE(main, 0u);
    ASSERT_NE(KeysUntil(run, main, "ctrl+a Tab", "Tolvane - NGFiles.txt(更新)"), 0u);

    // Save fails on the write (EFBIG, not SIGXFSZ), says so and offers Save as.
    const uint32_t refused = KeysUntil(run, main, "ctrl+s", "エラー");
    ASSERT_NE(refused, 0u) << (run.Running() ? "no error shown" : "the program died");
    ASSERT_TRUE(Dismiss(run, refused, "Return", kShowLimit));
    const uint32_t saveAs = WaitWindow(run, "名前を付けて保存");
    ASSERT_NE(saveAs, 0u) << (run.Running() ? "no Save as offered" : "the program died");
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
    EXPECT_EQ(Names(m_browser), names);

    // A new name in the same folder asks nothing more and meets the same limit.
    const std::string other = m_browser + "other.txt";
    ASSERT_NO_FATAL_FAILURE(ChooseInDialog(saveAs, "ctrl+a", other));
    const uint32_t error = WaitWindow(run, "エラー");
    ASSERT_NE(error, 0u) << (run.Running() ? "no error shown" : "the program died");
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
    EXPECT_EQ(Names(m_browser), names) << "a failed save left a file behind";

    ASSERT_TRUE(Dismiss(run, error, "Return", kShowLimit));
    // The list is still there, still unsaved.
    EXPECT_EQ(m_desktop.Title(main), "Tolvane - NGFiles.txt(更新)");
    EXPECT_TRUE(run.Running());
}

TEST_F(FileFaultTest, SaveOfAReadOnlyListIsRefusedAndOffersSaveAs)
{
    // 0444: no write permission for anybody, root included (tests run as root).
    E2E::WriteList(m_listFile, {{std::string(26, 'A'), "a"}, {std::string(26, 'B'), "b"}});
    ASSERT_EQ(::chmod(m_listFile.c_str(), 0444), 0);
    const std::string before = E2E::ReadBytes(m_listFile);
    const std::vector<std::string> names = Names(m_browser);
    Process& run = Start({m_listFile});
    const uint32_t main = WaitWindow(run, "Tolvane - NGFiles.txt");
    ASSERT_NE(main, 0u);
    ASSERT_NE(KeysUntil(run, main, "ctrl+a Tab", "Tolvane - NGFiles.txt(更新)"), 0u);

    const uint32_t refused = KeysUntil(run, main, "ctrl+s", "エラー");
    ASSERT_NE(refused, 0u) << (run.Running() ? "the list was saved over" : "the program died");
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
    // Yes to the offer brings the file dialog; leaving it keeps the list unsaved.
    ASSERT_TRUE(Dismiss(run, refused, "Return", kShowLimit));
    const uint32_t saveAs = WaitWindow(run, "名前を付けて保存");
    ASSERT_NE(saveAs, 0u) << "no Save as offered";
    ASSERT_TRUE(Dismiss(run, saveAs, "Escape", kShowLimit));
    EXPECT_EQ(m_desktop.Title(main), "Tolvane - NGFiles.txt(更新)");
    EXPECT_EQ(E2E::ReadBytes(m_listFile), before);
    EXPECT_EQ(Names(m_browser), names);
    struct stat info;
    ASSERT_EQ(::stat(m_listFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(FileFaultTest, ListPathsThatAreNoFilesAreRefusedAtOnce)
{
    const std::string fifo = m_browser + "fifo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_browser + "folder.txt";
    E2E::MakeDirs(folder);
    const std::string zero = m_browser + "zero.txt";
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);

    // On the command line they are passed over: a new list comes up.
    Process& run = Start({fifo, folder, zero});
    const uint32_t main = WaitWindow(run, kNewList);
    ASSERT_NE(main, 0u) << (run.Running() ? "the start hangs" : "the program died");

    // Open says it cannot open them and leaves the new list. (A folder typed into the
    // file dialog is entered, not chosen.)
    for ( const std::string& path : {fifo, zero, std::string("/dev/zero")} )
    {
        SCOPED_TRACE(path);
        const uint32_t open = KeysUntil(run, main, "ctrl+o", "リストを開く");
        ASSERT_NE(open, 0u);
        ASSERT_NO_FATAL_FAILURE(ChooseInDialog(open, "ctrl+l", path));
        const uint32_t error = WaitWindow(run, "エラー");
        ASSERT_NE(error, 0u) << (run.Running() ? "no error shown" : "the program died");
        ASSERT_TRUE(Dismiss(run, error, "Return", kShowLimit));
        EXPECT_EQ(m_desktop.Title(main), kNewList);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
}

TEST_F(FileFaultTest, BrowserRequestOnAListThatIsNoFileIsReported)
{
    E2E::WriteBytes(m_dat, E2E::DatPost(std::string(25, 'D') + "4=from the thread"));
    const auto fifo = [](const std::string& path)
    {
        return ::mkfifo(path.c_str(), 0600) == 0;
    };
    const auto folder = [](const std::string& path)
    {
        E2E::MakeDirs(path);
        return true;
    };
    const auto zero = [](const std::string& path)
    {
        return ::symlink("/dev/zero", path.c_str()) == 0;
    };
    const std::pair<const char*, std::function<bool(const std::string&)>> cases[] = {
        {"fifo", fifo}, {"folder", folder}, {"zero", zero}};
    for ( const auto& [name, make] : cases )
    {
        SCOPED_TRACE(name);
        const std::string browser = m_scratch.Path() + "/" + name + "/";
        E2E::MakeDirs(browser);
        ASSERT_TRUE(make(browser + "NGFiles.txt"));
        const std::vector<std::string> names = Names(browser);

        Process& run = Start({"--add:hash:" + browser + ":" + m_dat + "/1"});
        const uint32_t error = WaitWindow(run, "エラー");
        ASSERT_NE(error, 0u) << (run.Running() ? "the run hangs" : "the run ended without a word");
        ASSERT_TRUE(Dismiss(run, error, "Return", kShowLimit));
        EXPECT_EQ(run.Wait(kShowLimit, [this] { m_desktop.Poll(); }), 0);
        EXPECT_EQ(Names(browser), names);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(m_scratch.Path() + "/fifo/NGFiles.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(m_scratch.Path() + "/folder/NGFiles.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_scratch.Path() + "/zero/NGFiles.txt"));
}

TEST_F(FileFaultTest, SettingsPathThatIsNoFileGivesDefaultsAndStaysAsItIs)
{
    // Start() names <scratch>/tolvane.ini as the settings file.
    const std::string settings = m_scratch.Path() + "/tolvane.ini";
    const auto fifo = [](const std::string& path)
    {
        return ::mkfifo(path.c_str(), 0600) == 0;
    };
    const auto folder = [](const std::string& path)
    {
        E2E::MakeDirs(path);
        return true;
    };
    const auto zero = [](const std::string& path)
    {
        return ::symlink("/dev/zero", path.c_str()) == 0;
    };
    const auto isFifo = [](const std::string& path)
    {
        return std::filesystem::is_fifo(path);
    };
    const auto isFolder = [](const std::string& path)
    {
        return std::filesystem::is_directory(path);
    };
    const auto isZero = [](const std::string& path)
    {
        return std::filesystem::is_symlink(path) && std::filesystem::read_symlink(path) == "/dev/zero";
    };
    struct Case
    {
        const char* name;
        std::function<bool(const std::string&)> make, unchanged;
    };
    const Case cases[] = {{"fifo", fifo, isFifo}, {"folder", folder, isFolder}, {"zero", zero, isZero}};
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(settings);
        ASSERT_TRUE(c.make(settings));
        const std::vector<std::string> names = Names(m_scratch.Path());

        Process& run = Start({});
        const uint32_t main = WaitWindow(run, kNewList);
        ASSERT_NE(main, 0u) << (run.Running() ? "the start hangs" : "the program died");
        EXPECT_EQ(ExitByMenu(run, main), 0) << "the exit hangs";
        EXPECT_TRUE(c.unchanged(settings));
        std::vector<std::string> after = Names(m_scratch.Path());
        after.erase(
            std::remove_if(after.begin(), after.end(), [](const std::string& n) { return n.rfind("child-", 0) == 0; }),
            after.end());
        std::vector<std::string> expected = names;
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](const std::string& n) { return n.rfind("child-", 0) == 0; }),
                       expected.end());
        EXPECT_EQ(after, expected) << "a failed settings save left a file behind";
    }
}

} // namespace
