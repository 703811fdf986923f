// A long random session: the real program on its own display, fed random keys, clicks,
// typed text and clipboard contents for a set time. It fails when the program ends, when
// a toolkit assert fires, or when its window stops answering.
//
//   TOLVANE_SOAK_SECONDS  how long to drive it (default 120)
//   TOLVANE_SOAK_SEED     replays a session (the seed is printed at the start)
//   TOLVANE_SOAK_VERBOSE  prints every action with the time of day (UTC), to match the program's output
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"
#include "tests/net/TestHttpServer.h"
#include "tests/soak/Dice.h"
#include "tests/soak/Hands.h"
#include "tests/soak/WindowPing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 3000;
constexpr auto kPingEvery = 3s;
constexpr auto kPingLimit = 20s;
// Settings place the window here; without a window manager it stays there.
constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
// Where the list's column headers and rows are inside the window (menu bar above,
// status bar below).
constexpr int kHeaderY = 40;
constexpr int kRowsTop = 58;
constexpr int kRowsBottom = kWindowHeight - 30;

// Title words that need more than a key to answer.
const std::set<std::string> kFileDialogs = {"名前を付けて保存", "リストを開く", "ファイルからリストを追加",
                                            "画像ファイル検索", "画像ファイルの指定"};
const std::set<std::string> kTextDialogs = {"キーワード検索", "NGハッシュ値検索", "NGコメントの入力",
                                            "２ちゃんねるのスレからリストを取得", "２ちゃんねるのスレから画像を取得"};

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

/// The session: the program, its inputs, the random source and what happened so far.
class SoakTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr);
        ASSERT_TRUE(m_hands.Ready()) << "xdotool and xclip are needed";
        ASSERT_TRUE(m_desktop.Ok());
        ASSERT_TRUE(m_ping.Ok());
        ASSERT_TRUE(m_server.Ok());

        const std::string seedText = EnvOr("TOLVANE_SOAK_SEED", "");
        m_seed = seedText.empty() ? std::random_device()() : std::stoull(seedText);
        m_dice.Seed(m_seed);
        m_seconds = std::stoi(EnvOr("TOLVANE_SOAK_SECONDS", "120"));
        m_verbose = !EnvOr("TOLVANE_SOAK_VERBOSE", "").empty();
        std::printf("soak: seed %llu, %d seconds (replay with TOLVANE_SOAK_SEED=%llu)\n",
                    static_cast<unsigned long long>(m_seed), m_seconds, static_cast<unsigned long long>(m_seed));
        std::fflush(stdout);

        const std::string& root = m_scratch.Path();
        for ( const char* dir : {"home", "run", "in", "out", "work", "bin"} )
            E2E::MakeDirs(root + "/" + dir);
        chmod((root + "/run").c_str(), 0700);
        // File dialogs start in the program's working folder: let that be the private home.
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(root + "/home");
        MakeInputs();
        ServeThread();
    }

    void MakeInputs()
    {
        const std::string& root = m_scratch.Path();
        std::string list;
        for ( int i = 0; i < kEntries; ++i )
        {
            m_hashes.push_back(m_dice.Hash());
            list += m_hashes.back() + "=" + E2E::Cp932(m_dice.Comment()) + "\r\n";
            // Lines a list may carry besides its entries.
            if ( i % 500 == 7 )
                list += "\r\n; not an entry\r\n" + m_hashes.back().substr(0, 20) + "=short\r\n";
        }
        m_listFile = root + "/work/NGFiles.txt";
        E2E::WriteBytes(m_listFile, list);
        E2E::WriteBytes(root + "/in/whole.txt", list);
        for ( int n = 0; n < 3; ++n )
        {
            std::string extra;
            for ( int i = 0; i < 40; ++i )
            {
                const std::string hash = m_dice.Chance(50) ? m_dice.Pick(m_hashes) : m_dice.Hash();
                extra += hash + "=" + E2E::Cp932(m_dice.Comment()) + "\r\n";
            }
            E2E::WriteBytes(root + "/in/extra" + std::to_string(n) + ".txt", extra);
            m_inputLists.push_back(root + "/in/extra" + std::to_string(n) + ".txt");
        }
        m_inputLists.push_back(root + "/in/whole.txt");
        for ( int n = 0; n < 4; ++n )
        {
            const std::string image = root + "/in/image" + std::to_string(n) + (n % 2 ? ".png" : ".jpg");
            E2E::WriteBytes(image, "\x89PNG soak image " + std::to_string(n) + std::string(n * 100, 'x'));
            m_images.push_back(image);
        }
        // Help opens through xdg-open; nothing may start a browser here.
        E2E::WriteBytes(root + "/bin/xdg-open", "#!/bin/sh\nexit 0\n");
        chmod((root + "/bin/xdg-open").c_str(), 0755);

        E2E::WriteBytes(root + "/tolvane.ini",
                        "WindowPosX=0\nWindowPosY=0\nWindowWidth=" + std::to_string(kWindowWidth) +
                            "\nWindowHeight=" + std::to_string(kWindowHeight) + "\nNGHashThreadURL=" + ThreadAddress() +
                            "\nNGImageThreadURL=" + ThreadAddress() + "\n");
    }

    std::string ThreadAddress() const { return "http://" + m_server.HostAndPort() + "/test/read.cgi/soak/1234/"; }

    // A thread whose posts carry NG lines and image addresses, all on the local server.
    void ServeThread()
    {
        std::string dat;
        for ( int post = 0; post < 30; ++post )
        {
            std::string body = "post " + std::to_string(post);
            if ( post % 3 == 0 )
                body += "<br>" + (m_dice.Chance(50) ? m_dice.Pick(m_hashes) : m_dice.Hash()) + "=" + m_dice.Comment();
            if ( post % 4 == 1 )
            {
                const std::string name = "/img/" + std::to_string(post) + ".png";
                m_server.Serve(name, TestNet::Reply(TestNet::Ok("\x89PNG thread image " + std::to_string(post))));
                body += " http://" + m_server.HostAndPort() + name;
            }
            dat += E2E::DatPost(body, post == 0 ? "soak thread" : "");
        }
        m_server.Serve("/soak/dat/1234.dat", TestNet::Reply(TestNet::Ok(E2E::Cp932(dat))));
        E2E::WriteBytes(m_scratch.Path() + "/in/thread.dat", E2E::Cp932(dat));
    }

    void TearDown() override
    {
        if ( HasFailure() )
            std::printf("soak: seed %llu failed; replay with TOLVANE_SOAK_SEED=%llu\n",
                        static_cast<unsigned long long>(m_seed), static_cast<unsigned long long>(m_seed));
        m_program.reset();
        if ( !m_oldCwd.empty() )
            std::filesystem::current_path(m_oldCwd);
    }

    // --- driving the display -----------------------------------------------------------

    /// Records what was done (or, not counted as an action, seen) for the report.
    void Note(const std::string& what, bool action = true)
    {
        if ( m_verbose )
        {
            const auto now = std::chrono::system_clock::now();
            const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
            char stamp[16];
            std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::gmtime(&seconds));
            std::printf(
                "%s.%03d %s\n", stamp,
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
                                 1000),
                what.c_str());
            std::fflush(stdout);
        }
        if ( action )
            ++m_actions[what.substr(0, what.find(' '))];
        m_recent.push_back(what);
        if ( m_recent.size() > 40 )
            m_recent.pop_front();
    }

    std::string ClipboardText()
    {
        std::string text;
        const int lines = m_dice.Between(1, 6);
        for ( int i = 0; i < lines; ++i )
        {
            switch ( m_dice.Between(0, 3) )
            {
                case 0:
                    text += (m_dice.Chance(50) ? m_dice.Pick(m_hashes) : m_dice.Hash()) + "=" + m_dice.Comment();
                    break;
                case 1: text += "text " + m_dice.Comment() + " " + m_dice.Hash() + "="; break;
                case 2:
                    text +=
                        "http://" + m_server.HostAndPort() + "/img/" + std::to_string(m_dice.Between(0, 30)) + ".png";
                    break;
                default: text += m_dice.Comment(); break;
            }
            text += m_dice.Chance(50) ? "\r\n" : "\n";
        }
        return text;
    }

    // --- watching the program ------------------------------------------------------

    // The program's private surroundings: settings, home, link folder, a harmless xdg-open.
    E2E::Process::Options ProgramOptions(const std::vector<std::string>& args, const std::string& log)
    {
        const std::string& root = m_scratch.Path();
        E2E::Process::Options options;
        options.args = {TOLVANE_EXE};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"TOLVANE_CONFIG", root + "/tolvane.ini"},
                       {"HOME", root + "/home"},
                       {"XDG_CONFIG_HOME", root + "/home/.config"},
                       {"XDG_DATA_HOME", root + "/home/.local/share"},
                       {"XDG_CACHE_HOME", root + "/home/.cache"},
                       {"XDG_RUNTIME_DIR", root + "/run"},
                       {"PATH", root + "/bin:" + EnvOr("PATH", "/usr/bin:/bin")},
                       {"NO_AT_BRIDGE", "1"},
                       {"GSETTINGS_BACKEND", "memory"}};
        options.unsetEnv = {"wx_exit_on_assert", "http_proxy", "https_proxy", "HTTP_PROXY",
                            "HTTPS_PROXY",       "all_proxy",  "ALL_PROXY"};
        options.logPath = log;
        return options;
    }

    void StartProgram()
    {
        m_log = m_scratch.Path() + "/program.log";
        m_program = std::make_unique<E2E::Process>(ProgramOptions({m_listFile}, m_log));
        ASSERT_TRUE(m_program->Started());
        ASSERT_TRUE(E2E::WaitFor([&] { return MainWindow() != 0 || !m_program->Running(); }, 30s))
            << "no main window\n"
            << E2E::ReadBytes(m_log);
        ASSERT_NE(MainWindow(), 0u) << E2E::ReadBytes(m_log);
    }

    uint32_t MainWindow()
    {
        for ( uint32_t window : m_desktop.VisibleWindowsOf(m_program->Pid()) )
            if ( m_desktop.Title(window).rfind("Tolvane - ", 0) == 0 )
                return window;
        return 0;
    }

    // The topmost window besides the main one that takes keys: the newest mapped one.
    uint32_t TopDialog(uint32_t frame)
    {
        for ( const E2E::MapEvent& map : m_desktop.Maps() )
            if ( !map.overrideRedirect && map.pid == m_program->Pid() && map.window != frame )
            {
                std::erase(m_dialogOrder, map.window);
                m_dialogOrder.push_back(map.window);
            }
        m_desktop.ForgetMaps();
        const std::vector<uint32_t> visible = m_desktop.VisibleWindowsOf(m_program->Pid());
        std::erase_if(m_dialogOrder, [&](uint32_t window)
                      { return std::find(visible.begin(), visible.end(), window) == visible.end(); });
        return m_dialogOrder.empty() ? 0 : m_dialogOrder.back();
    }

    std::string Report(const std::string& what)
    {
        std::string text =
            what + "\nseed " + std::to_string(m_seed) + ", step " + std::to_string(m_steps) + ", " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_started).count()) +
            " s into the session\nlast actions:\n";
        for ( const std::string& action : m_recent )
            text += "  " + action + "\n";
        if ( m_program && m_program->Running() )
            for ( const std::string& title : m_desktop.VisibleTitlesOf(m_program->Pid()) )
                text += "window: \"" + title + "\"\n";
        const std::string log = E2E::ReadBytes(m_log);
        text += "program output (end):\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        return text;
    }

    // An assert prints its message before its dialog (titled with the program's name) shows.
    std::string AssertSeen()
    {
        const std::string log = E2E::ReadBytes(m_log);
        for ( size_t at = log.find("assert "); at != std::string::npos; at = log.find("assert ", at + 1) )
        {
            const size_t begin = log.rfind('\n', at);
            const size_t end = log.find('\n', at);
            const std::string line = log.substr(begin == std::string::npos ? 0 : begin + 1,
                                                end == std::string::npos ? std::string::npos : end - begin - 1);
            if ( line.find(" failed") != std::string::npos )
                return line;
        }
        // The toolkit's own hidden helper windows carry that name too, but they are never dialogs.
        for ( uint32_t window : m_dialogOrder )
            if ( IsVisible(window) && m_desktop.Title(window) == "tolvane" )
                return "a dialog titled \"tolvane\" (the toolkit's assert dialog)";
        return std::string();
    }

    /// True while the program runs, asserts nothing and answers; false after a failure.
    bool Healthy(uint32_t frame, bool pingNow)
    {
        if ( !m_program->Running() )
        {
            const std::optional<int> status = m_program->Wait(0ms);
            ADD_FAILURE() << Report("the program ended, status " + std::to_string(status.value_or(-1)));
            return false;
        }
        const std::string assertLine = AssertSeen();
        if ( !assertLine.empty() )
        {
            ADD_FAILURE() << Report("assert: " + assertLine);
            return false;
        }
        if ( pingNow )
        {
            const auto sent = Clock::now();
            if ( !m_ping.Answered(frame, kPingLimit) )
            {
                ADD_FAILURE() << Report("the window did not answer a ping for " + std::to_string(kPingLimit.count()) +
                                        " s");
                return false;
            }
            m_slowestPing =
                std::max(m_slowestPing, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent));
            ++m_pings;
        }
        return true;
    }

    // --- what the user does --------------------------------------------------------

    // The list window alone: keys, clicks, the clipboard, and the list file changing under it.
    void ActOnList(uint32_t frame)
    {
        static const std::vector<std::string> moves = {"Up", "Down", "Page_Up", "Page_Down", "Home", "End"};
        static const std::vector<std::string> commands = {"ctrl+a", "ctrl+u",   "Insert", "Tab",    "shift+Tab",
                                                          "Return", "KP_Enter", "ctrl+c", "ctrl+v", "ctrl+a",
                                                          "Insert", "Return",   "ctrl+c", "ctrl+v"};
        static const std::vector<std::string> rareCommands = {"Delete", "ctrl+x"};
        static const std::vector<std::string> openers = {"ctrl+f", "ctrl+h", "shift+ctrl+f", "ctrl+s", "shift+ctrl+s",
                                                         "ctrl+o", "alt+i",  "alt+a",        "alt+t",  "alt+g",
                                                         "F1",     "ctrl+f", "ctrl+h",       "ctrl+s"};

        const int roll = m_dice.Between(0, 99);
        if ( roll < 30 )
        {
            std::string keys;
            for ( int i = m_dice.Between(1, 5); i > 0; --i )
                keys += (m_dice.Chance(40) ? "shift+" : "") + m_dice.Pick(moves) + " ";
            m_hands.Keys(frame, keys);
        }
        else if ( roll < 52 )
            m_hands.Keys(frame, m_dice.Pick(commands));
        else if ( roll < 55 )
        {
            // A burst faster than the window may follow: commands land while others run.
            std::string keys;
            for ( int i = m_dice.Between(3, 10); i > 0; --i )
                keys += (m_dice.Chance(50) ? m_dice.Pick(moves) : m_dice.Pick(commands)) + " ";
            m_hands.Keys(frame, keys);
        }
        else if ( roll < 58 )
            m_hands.Keys(frame, m_dice.Pick(rareCommands));
        else if ( roll < 70 )
            m_hands.Keys(frame, m_dice.Pick(openers));
        else if ( roll < 71 )
            m_hands.Keys(frame, "ctrl+n");
        else if ( roll < 86 )
        {
            static const std::vector<std::string> modifiers = {"", "", "", "shift", "ctrl"};
            const int x = m_dice.Between(10, kWindowWidth - 30);
            const int y = m_dice.Between(kRowsTop, kRowsBottom);
            m_hands.Click(frame, x, y, m_dice.Pick(modifiers), m_dice.Chance(15) ? 2 : 1);
        }
        else if ( roll < 89 )
        {
            // One of the two column headers: sorting, either way.
            const int x = m_dice.Chance(50) ? m_dice.Between(10, 200) : m_dice.Between(400, kWindowWidth - 20);
            m_hands.Click(frame, x, kHeaderY, "", 1);
        }
        else if ( roll < 95 )
            m_hands.SetClipboard(ClipboardText());
        else if ( roll < 96 )
            ForwardBrowserRequest();
        else if ( roll < 97 )
            ChangeListOnDisk();
        else
        {
            Note("wait");
            std::this_thread::sleep_for(std::chrono::milliseconds(m_dice.Between(300, 1500)));
        }
    }

    // Another program adds to the list file; the window notices on its next activation.
    void ChangeListOnDisk()
    {
        Note("list file changed on disk");
        std::string bytes = E2E::ReadBytes(m_listFile);
        bytes += m_dice.Hash() + "=" + E2E::Cp932(m_dice.Comment()) + "\r\n";
        E2E::WriteBytes(m_listFile, bytes);
    }

    // A browser hands a request for the session's list to a second instance, which passes it
    // over the link to the running window; the window's main loop must take it. When the
    // window has another list open, the second instance does the work itself, hidden.
    bool ForwardBrowserRequest()
    {
        static const std::vector<std::string> ranges = {"", "1-5", "3", "10-", "2,4,6-8"};
        const std::string request = std::string("--") + (m_dice.Chance(70) ? "add" : "del") + ":" +
                                    (m_dice.Chance(70) ? "hash" : "image") + ":" + m_scratch.Path() +
                                    "/work/:" + m_scratch.Path() + "/in/thread.dat/" + m_dice.Pick(ranges);
        Note("browser request " + request);
        E2E::Process second(ProgramOptions({request}, m_scratch.Path() + "/second.log"));
        // A hidden run may still ask something (a list file it can't read): whoever is at
        // the screen answers, and the clock starts again. So does the window's own question
        // left open (whether to save before a new list or closing): the owner takes no request
        // while it asks, and the sender waits for the answer, as long as a user would take.
        const auto sent = Clock::now();
        auto until = sent + kPingLimit;
        bool ownerAnswered = false;
        while ( Clock::now() < until )
        {
            if ( second.Wait(100ms) )
                return true;
            for ( uint32_t window : m_desktop.VisibleWindowsOf(second.Pid()) )
            {
                ++m_dialogs["(second instance) " + m_desktop.Title(window)];
                m_hands.Keys(window, "Return");
                until = Clock::now() + kPingLimit;
            }
            if ( ownerAnswered || Clock::now() - sent < 5s )
                continue;
            const uint32_t frame = MainWindow();
            for ( uint32_t window : m_desktop.VisibleWindowsOf(m_program->Pid()) )
            {
                if ( window == frame || m_desktop.Title(window) != "Tolvane" )
                    continue;
                Note("the window's question answered (Escape) for a waiting request");
                m_hands.Keys(window, "Escape");
                ownerAnswered = true;
                until = Clock::now() + kPingLimit;
            }
        }
        ADD_FAILURE() << Report("a browser request was not taken within " + std::to_string(kPingLimit.count()) +
                                " s\n" + E2E::ReadBytes(m_scratch.Path() + "/second.log"));
        return false;
    }

    // A file dialog gets a path typed into it: saves land in out/, lists opened as the
    // list are copies there too, so no input is ever written over.
    void AnswerFileDialog(uint32_t dialog, const std::string& title)
    {
        if ( m_dice.Chance(25) )
        {
            m_hands.Keys(dialog, "Escape");
            AwaitGone(dialog);
            return;
        }
        const std::string out = m_scratch.Path() + "/out/";
        char number[16];
        std::snprintf(number, sizeof number, "%05d", ++m_files);
        std::string path;
        if ( title == "名前を付けて保存" )
            path = m_dice.Chance(70) ? out + "save" + number + ".txt" : out + "save00001.txt";
        else if ( title == "リストを開く" )
        {
            path = out + "open" + number + ".txt";
            if ( m_dice.Chance(80) )
                E2E::WriteBytes(path, E2E::ReadBytes(m_dice.Pick(m_inputLists)));
            else if ( m_dice.Chance(50) )
                E2E::WriteBytes(path, "no entries here\r\n");
        }
        else if ( title == "ファイルからリストを追加" )
            path = m_dice.Chance(85) ? m_dice.Pick(m_inputLists) : out + "missing" + number + ".txt";
        else
            path = m_dice.Chance(85) ? m_dice.Pick(m_images) : out + "missing" + number + ".png";
        // A pointer resting on the completion list would pick a name of its own.
        m_hands.MovePointerAway();
        m_hands.Keys(dialog, title == "名前を付けて保存" ? "ctrl+a" : "ctrl+l");
        m_hands.Type(dialog, path);
        std::this_thread::sleep_for(300ms);
        m_hands.Keys(dialog, "Return");
        if ( AwaitGone(dialog) )
            ++m_filesChosen;
    }

    bool IsVisible(uint32_t window)
    {
        const std::vector<uint32_t> visible = m_desktop.VisibleWindowsOf(m_program->Pid());
        return std::find(visible.begin(), visible.end(), window) != visible.end();
    }

    void AnswerTextDialog(uint32_t dialog, const std::string& title)
    {
        const bool thread = title.find("スレ") != std::string::npos;
        if ( !thread || m_dice.Chance(40) )
        {
            if ( m_dice.Chance(60) )
                m_hands.Keys(dialog, m_dice.Chance(50) ? "ctrl+a" : "End");
            const int how = m_dice.Between(0, 9);
            if ( how < 4 )
                m_hands.Type(dialog, m_dice.Ascii(m_dice.Between(0, 20)));
            else if ( how < 7 )
                m_hands.Type(dialog, m_dice.Comment());
            else if ( how < 8 )
            {
                // Japanese through the clipboard, as an input method would not be there.
                m_hands.SetClipboard(m_dice.Comment() + m_dice.Word());
                m_hands.Keys(dialog, "ctrl+v");
            }
            else
            {
                std::string part = m_dice.Pick(m_hashes).substr(m_dice.Between(0, 10), m_dice.Between(3, 26));
                if ( m_dice.Chance(50) )
                    std::transform(part.begin(), part.end(), part.begin(),
                                   [](char c) { return static_cast<char>(std::tolower(c)); });
                m_hands.Type(dialog, part);
            }
        }
        m_hands.Keys(dialog, m_dice.Chance(80) ? "Return" : "Escape");
        AwaitGone(dialog);
    }

    // A dialog stays on screen until the command behind it is done: keys sent meanwhile
    // would go to it and be lost.
    bool AwaitGone(uint32_t dialog)
    {
        const auto sent = Clock::now();
        const bool gone = E2E::WaitFor([&] { return !IsVisible(dialog); }, 3s);
        Note(std::string(gone ? "dialog gone after " : "dialog still there after ") +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()) +
                 " ms",
             false);
        return gone;
    }

    void AnswerOther(uint32_t dialog)
    {
        static const std::vector<std::string> answers = {"Return",           "Escape", "Tab Return",
                                                         "shift+Tab Return", "space",  "Right Return"};
        // Progress dialogs go away by themselves; mostly let them.
        if ( m_dice.Chance(40) )
        {
            Note("wait for dialog");
            std::this_thread::sleep_for(200ms);
            return;
        }
        m_hands.Keys(dialog, m_dice.Pick(answers));
        AwaitGone(dialog);
    }

    void Act(uint32_t frame)
    {
        const uint32_t dialog = TopDialog(frame);
        if ( dialog == 0 )
        {
            ActOnList(frame);
            return;
        }
        // Browsers and other programs don't wait for the user to close a dialog.
        if ( m_dice.Chance(4) )
        {
            if ( m_dice.Chance(50) )
                ForwardBrowserRequest();
            else
                ChangeListOnDisk();
            return;
        }
        const std::string title = m_desktop.Title(dialog);
        ++m_dialogs[title.empty() ? "(untitled)" : title];
        Note("in dialog " + std::to_string(dialog) + " \"" + title + "\"", false);
        if ( kFileDialogs.count(title) )
            AnswerFileDialog(dialog, title);
        else if ( kTextDialogs.count(title) )
            AnswerTextDialog(dialog, title);
        else
            AnswerOther(dialog);
    }

    E2E::ScratchDir m_scratch{"tolvane-soak"};
    TestNet::TestHttpServer m_server;
    E2E::Desktop m_desktop;
    Soak::WindowPing m_ping;
    std::unique_ptr<E2E::Process> m_program;
    Soak::Hands m_hands{m_scratch.Path(), [this](const std::string& what)
                        {
                            Note(what);
                        }};
    std::string m_log, m_listFile;
    std::filesystem::path m_oldCwd;
    std::vector<std::string> m_hashes, m_inputLists, m_images;
    std::vector<uint32_t> m_dialogOrder;
    std::deque<std::string> m_recent;
    std::map<std::string, int> m_dialogs;
    std::map<std::string, int> m_actions;
    Soak::Dice m_dice;
    unsigned long long m_seed = 0;
    int m_seconds = 0;
    bool m_verbose = false;
    int m_steps = 0;
    int m_files = 0;
    int m_filesChosen = 0;
    int m_pings = 0;
    std::chrono::milliseconds m_slowestPing{0};
    Clock::time_point m_started;
};

TEST_F(SoakTest, RandomSessionKeepsTheProgramAlive)
{
    StartProgram();
    const uint32_t frame = MainWindow();
    m_started = Clock::now();
    const auto until = m_started + std::chrono::seconds(m_seconds);
    auto nextPing = m_started;
    while ( Clock::now() < until )
    {
        const bool pingNow = Clock::now() >= nextPing;
        if ( pingNow )
            nextPing = Clock::now() + kPingEvery;
        if ( !Healthy(frame, pingNow) )
            return;
        Act(frame);
        if ( HasFailure() )
            return;
        ++m_steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_dice.Between(20, 150)));
    }
    if ( !Healthy(frame, true) )
        return;

    std::printf("soak: %d steps, %d pings (slowest %lld ms), %d of %d typed file names taken, dialogs:\n", m_steps,
                m_pings, static_cast<long long>(m_slowestPing.count()), m_filesChosen, m_files);
    for ( const auto& [title, count] : m_dialogs )
        std::printf("  %5d  %s\n", count, title.c_str());
    std::printf("actions:");
    for ( const auto& [kind, count] : m_actions )
        std::printf(" %s %d,", kind.c_str(), count);
    std::printf("\ntoolkit warnings:\n");
    // Toolkit warnings don't fail the session (the file chooser has its own), but are shown.
    std::map<std::string, int> warnings;
    std::istringstream log(E2E::ReadBytes(m_log));
    for ( std::string line; std::getline(log, line); )
    {
        // "(tolvane:PID): Gtk-CRITICAL **: HH:MM:SS.mmm: text": pid and time left out, repeats count once.
        const size_t domain = line.find("): ");
        const size_t stars = line.find(" **: ");
        if ( domain == std::string::npos || stars == std::string::npos || stars < domain )
            continue;
        const size_t text = line.find(": ", stars + 5);
        ++warnings[line.substr(domain + 3, stars - domain - 3) + " " +
                   (text == std::string::npos ? std::string() : line.substr(text + 2))];
    }
    for ( const auto& [warning, count] : warnings )
        std::printf("  %5d  %s\n", count, warning.c_str());
}

} // namespace
