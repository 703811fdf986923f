// F1 hands the help to xdg-open; where there is none, or it finds no viewer, the user is
// told where the help file is. The opener here is a script of the test's own.
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGListConfig.h"
#include "NGMenuFrame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sys/stat.h>

namespace
{

class HelpTest : public FrameFixture
{
public:
    void SetUp() override
    {
        MakeFolder();
        m_oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // A space and Japanese in the name: the path must reach the opener as one argument.
        m_help = m_dir + "/ヘルプ 1.html";
        std::ofstream(m_help) << "<html></html>\n";
        std::filesystem::create_directory(m_dir + "/bin");
        setenv("PATH", (m_dir + "/bin").c_str(), 1);

        StartFrame();
        m_frame->GetConfig()->m_helpPath = wxString::FromUTF8(m_help);
    }

    void TearDown() override
    {
        FrameFixture::TearDown();
        setenv("PATH", m_oldPath.c_str(), 1);
    }

    // An xdg-open that writes the argument it got and exits with status.
    void InstallOpener(int status)
    {
        const std::string opener = m_dir + "/bin/xdg-open";
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << m_dir << "/opened.tmp'\n"
                              << "/bin/mv '" << m_dir << "/opened.tmp' '" << m_dir << "/opened'\n"
                              << "exit " << status << "\n";
        chmod(opener.c_str(), 0755);
    }

    void PressF1()
    {
        wxCommandEvent event(wxEVT_MENU, ID_HELP);
        m_frame->GetEventHandler()->ProcessEvent(event);
    }

    // Pumps events until the opener has run and ended, or a message was shown.
    void WaitForOpener()
    {
        for ( int i = 0; i < 100 && m_prompts.asked.empty(); ++i )
        {
            PumpEvents(50);
            if ( std::filesystem::exists(m_dir + "/opened") && i > 10 )
                break;
        }
    }

    std::string m_oldPath, m_help;
};

TEST_F(HelpTest, NoViewerNamesTheHelpFile)
{
    struct Case
    {
        const char* what;
        std::optional<int> opener; // none: no xdg-open on PATH
        bool viewerFound;
    };
    const Case cases[] = {
        {"no xdg-open", std::nullopt, false},
        {"xdg-open finds no program (3)", 3, false},
        {"xdg-open's program fails (4)", 4, false},
        {"a viewer opened the help", 0, true},
        {"the viewer itself ended with an error", 1, true},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.what);
        m_prompts.asked.clear();
        std::filesystem::remove(m_dir + "/opened");
        std::filesystem::remove(m_dir + "/bin/xdg-open");
        if ( c.opener )
            InstallOpener(*c.opener);

        PressF1();
        WaitForOpener();

        if ( c.opener )
        {
            EXPECT_EQ(Slurp(m_dir + "/opened"), m_help) << "the opener did not get the help's path";
        }
        if ( c.viewerFound )
        {
            EXPECT_TRUE(m_prompts.asked.empty()) << m_prompts.Messages().front();
            continue;
        }
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
        EXPECT_EQ(m_prompts.asked[0].style & wxICON_MASK, wxICON_ERROR);
        const std::string text = m_prompts.asked[0].text.utf8_string();
        EXPECT_NE(text.find(m_help), std::string::npos) << text;
        EXPECT_NE(text.find("Web ブラウザー"), std::string::npos) << text;
    }
}

TEST_F(HelpTest, MissingHelpFileIsSaidSoWithoutStartingAnOpener)
{
    InstallOpener(0);
    m_frame->GetConfig()->m_helpPath = wxString::FromUTF8(m_dir + "/gone.html");
    PressF1();
    PumpEvents(300);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/opened"));
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].text, L"ヘルプファイルをオープンできません\n\n" +
                                           wxString::FromUTF8(m_dir + "/gone.html") + L"\nファイルがありません");
}

} // namespace
