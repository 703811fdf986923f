#include "app/NGListConfig.h"
#include "app/SettingsText.h"

#include <wx/init.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace
{

struct ExtCase
{
    const wchar_t* value;
    const wchar_t* expected;
};

class ImageExtTable : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ImageExtTable, Normalises)
{
    EXPECT_EQ(Settings::NormalizeImageExt(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageExtTable, ::testing::Values(
    ExtCase{L"jpg, png;gif", L"jpg|png|gif"},
    ExtCase{L".jpg|*.png", L"jpg|png"},
    ExtCase{L"JPG ; Png", L"JPG|Png"},
    ExtCase{L"*.*", L""},
    ExtCase{L"jpg|jpeg|gif|png|bmp", L"jpg|jpeg|gif|png|bmp"},
    ExtCase{L"(jpg)+|png[", L"jpg|png"},
    ExtCase{L"", L""}));

class ConfigFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_init = new wxInitializer(); }
    static void TearDownTestSuite() { delete s_init; }

    void SetUp() override
    {
        char pattern[] = "/tmp/tolvane-ini-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/tolvane.ini";
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    void Write(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }
    std::string Read() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    wxString Path() const { return wxString::FromUTF8(m_path); }

    static wxInitializer* s_init;
    std::string m_dir;
    std::string m_path;
};

wxInitializer* ConfigFile::s_init = nullptr;

TEST_F(ConfigFile, MissingFileGivesDefaultsAndIsCreatedWithAllKeys)
{
    {
        NGListConfig config(Path());
        EXPECT_EQ(config.m_windowX, -1);
        EXPECT_EQ(config.m_windowY, -1);
        EXPECT_EQ(config.m_windowWidth, 600);
        EXPECT_EQ(config.m_windowHeight, 400);
        EXPECT_TRUE(config.m_defaultListFile.empty());
        EXPECT_EQ(config.m_hashThreadUrl, config.m_imageThreadUrl);
        EXPECT_TRUE(config.m_hashThreadUrl.StartsWith(L"http://"));
        EXPECT_TRUE(config.m_hashThreadUrl.EndsWith(L"/test/read.cgi/bbs/1255350529/"));
        EXPECT_EQ(config.m_imageExt, wxString(L"jpg|jpeg|gif|png|bmp"));
    }
    const std::string written = Read();
    for ( const char* key : {"WindowPosX=-1", "WindowPosY=-1", "WindowWidth=600", "WindowHeight=400",
                             "DefaultNGFilesTXT=", "NGHashThreadURL=http", "NGImageThreadURL=http",
                             "ImageExt=jpg|jpeg|gif|png|bmp"} )
        EXPECT_NE(written.find(key), std::string::npos) << key;
}

TEST_F(ConfigFile, UnreadableValuesFallBackToDefaults)
{
    Write("WindowPosX=left\nWindowWidth=\nWindowHeight=480\n[Group]\nWindowPosY=7\n");
    NGListConfig config(Path());
    EXPECT_EQ(config.m_windowX, -1);
    EXPECT_EQ(config.m_windowWidth, 600);
    EXPECT_EQ(config.m_windowHeight, 480);
    EXPECT_EQ(config.m_windowY, -1); // a key in another group is not ours
}

TEST_F(ConfigFile, InvalidByteGarblesNothingElseAndJapaneseIsWrittenBack)
{
    Write("DefaultNGFilesTXT=/home/u/\xE5\xB0\x82\xE3\x83\x96\xE3\x83\xA9/NGFiles.txt\n"
          "NGHashThreadURL=http://a/\xFF/test/read.cgi/b/1/\n");
    {
        NGListConfig config(Path());
        EXPECT_EQ(config.m_defaultListFile, wxString(L"/home/u/専ブラ/NGFiles.txt"));
        EXPECT_TRUE(config.m_hashThreadUrl.StartsWith(L"http://a/"));
        config.m_imageThreadUrl = L"http://例え.jp/test/read.cgi/b/2/";
    }
    const std::string written = Read();
    EXPECT_NE(written.find("/home/u/\xE5\xB0\x82\xE3\x83\x96\xE3\x83\xA9/NGFiles.txt"), std::string::npos);
    EXPECT_NE(written.find("NGImageThreadURL=http://\xE4\xBE\x8B\xE3\x81\x88.jp/"), std::string::npos);
}

TEST_F(ConfigFile, UnchangedSettingsLeaveTheFileAlone)
{
    {
        NGListConfig config(Path());
    }
    const std::string first = Read();
    {
        NGListConfig config(Path());
        EXPECT_TRUE(config.Write());
    }
    EXPECT_EQ(Read(), first);
}

} // namespace
