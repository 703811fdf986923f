// The maximised state across sessions, under a real window manager (openbox): only a
// window manager maximises, so the bare test display cannot show it.
#include "tests/keys/Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
{
    const pid_t pid = fork();
    if ( pid == 0 )
    {
        for ( const auto& [name, value] : env )
            setenv(name.c_str(), value.c_str(), 1);
        if ( freopen("/dev/null", "w", stdout) && freopen("/dev/null", "w", stderr) )
        {
            std::vector<char*> args;
            for ( const std::string& arg : argv )
                args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
        }
        _exit(127);
    }
    return pid;
}

bool Exited(pid_t pid, int milliseconds)
{
    return WaitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, milliseconds);
}

void Stop(pid_t& pid)
{
    if ( pid > 0 )
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

class WindowStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Shell("command -v openbox").empty()) << "openbox is needed";
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        char pattern[] = "/tmp/tolvane-wm-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_wm = Spawn({"openbox", "--sm-disable"});
        ASSERT_TRUE(WaitFor(
            [] { return Shell("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 10000))
            << "openbox did not start";
    }

    void TearDown() override
    {
        Stop(m_program);
        Stop(m_wm);
        std::system(("rm -rf " + m_dir).c_str());
    }

    std::string Settings() const { return m_dir + "/tolvane.ini"; }

    // Starts the program on the settings, waits for its window.
    void Start()
    {
        m_program = Spawn({TOLVANE_EXE}, {{"TOLVANE_CONFIG", Settings()}});
        ASSERT_TRUE(WaitFor(
            [this]
            {
                m_window = Shell("xdotool search --onlyvisible --pid " + std::to_string(m_program) + " 2>/dev/null");
                return !m_window.empty();
            },
            20000));
        m_window = m_window.substr(0, m_window.find('\n'));
    }

    bool Maximized()
    {
        const std::string state = Shell("xprop -id " + m_window + " _NET_WM_STATE 2>/dev/null");
        return state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    }

    // Closes the window as a user does (the window manager asks it to close); the program
    // writes its settings on the way out.
    void Close()
    {
        Shell("xdotool windowactivate --sync " + m_window + " key --clearmodifiers alt+F4");
        ASSERT_TRUE(Exited(m_program, 15000)) << "the program did not end";
        m_program = -1;
    }

    std::map<std::string, std::string> ReadSettings()
    {
        std::ifstream in(Settings());
        std::map<std::string, std::string> values;
        for ( std::string line; std::getline(in, line); )
        {
            const size_t equals = line.find('=');
            if ( equals != std::string::npos )
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }

    std::string m_dir;
    std::string m_window;
    pid_t m_wm = -1;
    pid_t m_program = -1;
};

TEST_F(WindowStateTest, AMaximisedWindowComesBackMaximisedAndKeepsItsNormalPlace)
{
    std::ofstream(Settings()) << "WindowPosX=40\nWindowPosY=50\nWindowWidth=640\nWindowHeight=420\n"
                                 "WindowMaximized=1\n";
    Start();
    EXPECT_TRUE(WaitFor([this] { return Maximized(); }, 10000)) << "not maximised at start";
    Close();
    auto values = ReadSettings();
    EXPECT_EQ(values["WindowMaximized"], "1");
    EXPECT_EQ(values["WindowWidth"], "640") << "the size to come back to when un-maximised";
    EXPECT_EQ(values["WindowHeight"], "420");

    // Un-maximised by the user (a double click on the title bar, as openbox has it), the
    // next session starts at the normal size.
    Start();
    ASSERT_TRUE(WaitFor([this] { return Maximized(); }, 10000));
    Shell("xdotool mousemove 300 8 click --repeat 2 --delay 80 1");
    ASSERT_TRUE(WaitFor([this] { return !Maximized(); }, 10000)) << "the title bar's double click did nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Close();
    values = ReadSettings();
    EXPECT_EQ(values["WindowMaximized"], "0");
    // Back at its normal size, give or take the borders: the toolkit still counts the
    // maximised window's narrower frame when it sizes the window back.
    EXPECT_NEAR(std::stoi(values["WindowWidth"]), 640, 8);
    EXPECT_NEAR(std::stoi(values["WindowHeight"]), 420, 8);
}

} // namespace
