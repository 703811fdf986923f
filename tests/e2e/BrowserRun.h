#pragma once

#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace E2E
{

/// A browser's folder (list file, one dat file under log/) in a scratch folder, a private
/// link folder, and the program's runs, whose output is shown when a test fails.
class BrowserRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_desktop.Ok()) << "no X display";
        const std::string root = m_scratch.Path();
        m_run = root + "/run";
        MakeDirs(m_run);
        chmod(m_run.c_str(), 0700);
        m_browser = root + "/browser/";
        MakeDirs(m_browser + "log");
        m_listFile = m_browser + "NGFiles.txt";
        m_dat = m_browser + "log/1.dat";
    }

    void TearDown() override
    {
        m_children.clear(); // kills whatever still runs
        if ( HasFailure() )
            for ( const std::string& log : m_logs )
                std::cerr << "---- " << log << "\n" << ReadBytes(log);
    }

    void WriteSettings(const std::string& defaultList)
    {
        WriteBytes(m_scratch.Path() + "/tolvane.ini", "DefaultNGFilesTXT=" + defaultList + "\n");
    }

    /// The mapped window of run with this title, or 0 once run has ended or limit is up.
    uint32_t WaitWindow(Process& run, const std::string& title,
                        std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        uint32_t found = 0;
        WaitFor(
            [&]
            {
                m_desktop.Poll();
                for ( uint32_t window : m_desktop.VisibleWindowsOf(run.Pid()) )
                    if ( m_desktop.Title(window) == title )
                        found = window;
                return found != 0 || !run.Running();
            },
            limit);
        return found;
    }

    /// Answers the box of run with keys (Return: its default button) until it is gone; false
    /// when it is still there once limit is up.
    bool Dismiss(Process& run, uint32_t box, const std::string& keys = "Return",
                 std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return WaitFor(
            [&]
            {
                m_desktop.SendKeys(box, keys);
                return WaitFor(
                    [&]
                    {
                        const std::vector<uint32_t> shown = m_desktop.VisibleWindowsOf(run.Pid());
                        return std::find(shown.begin(), shown.end(), box) == shown.end();
                    },
                    std::chrono::seconds(2));
            },
            limit, std::chrono::milliseconds(0));
    }

    Process& Start(const std::vector<std::string>& args, long fileSizeLimit = -1)
    {
        Process::Options options;
        options.args = {TOLVANE_EXE};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"TOLVANE_CONFIG", m_scratch.Path() + "/tolvane.ini"},
                       {"XDG_RUNTIME_DIR", m_run},
                       // Recovery journals of killed runs stay with the test.
                       {"XDG_STATE_HOME", m_scratch.Path() + "/state"}};
        // Image downloads go to this machine's test server, never through a proxy.
        options.unsetEnv = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
        options.logPath = m_scratch.Path() + "/child-" + std::to_string(m_children.size()) + ".log";
        options.fileSizeLimit = fileSizeLimit;
        m_logs.push_back(options.logPath);
        m_children.push_back(std::make_unique<Process>(options));
        EXPECT_TRUE(m_children.back()->Started());
        return *m_children.back();
    }

    ScratchDir m_scratch;
    Desktop m_desktop;
    std::string m_run, m_browser, m_listFile, m_dat;
    std::vector<std::string> m_logs;
    std::vector<std::unique_ptr<Process>> m_children;
};

} // namespace E2E
