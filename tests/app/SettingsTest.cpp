/*
 * Tests the settings layer. It covers image-extension normalising and the decoding of settings
 * bytes in UTF-8 and in the marked UTF-16 and UTF-32 forms, where broken input becomes U+FFFD and
 * is flagged as not clean. It also covers how NGListConfig reads, defaults, writes back and backs
 * up its ini file, in a fresh temporary folder for each test. Encode builds the marked byte forms
 * by hand, so decoding is checked against bytes the code under test did not produce. LogRecorder
 * and captured stderr check what the program reports, and one wxInitializer serves the whole
 * ConfigFile suite.
 */
#include "NGListConfig.h"
#include "settings/SettingsText.h"

#include <wx/init.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// One raw ImageExt value and the '|'-joined form it must normalise to.
struct ExtCase
{
    const wchar_t* value;
    const wchar_t* expected;
};

class ImageExtTable : public ::testing::TestWithParam<ExtCase>
{
};

TEST_P(ImageExtTable, Normalises)
{
    EXPECT_EQ(Settings::NormalizeImageExt(GetParam().value), GetParam().expected);
}

// Comma, semicolon, spaces and '|' all become one '|'. A leading '.' or '*.' is dropped, case is
// kept, "*.*" leaves nothing, and characters such as '(', ')', '+' and '[' are removed.
INSTANTIATE_TEST_SUITE_P(Cases, ImageExtTable,
                         ::testing::Values(ExtCase{L"jpg, png;gif", L"jpg|png|gif"}, ExtCase{L".jpg|*.png", L"jpg|png"},
                                           ExtCase{L"JPG ; Png", L"JPG|Png"}, ExtCase{L"*.*", L""},
                                           ExtCase{L"jpg|jpeg|gif|png|bmp", L"jpg|jpeg|gif|png|bmp"},
                                           ExtCase{L"(jpg)+|png[", L"jpg|png"}, ExtCase{L"", L""}));

// The order of the enumerators indexes kFormNames.
enum class Form
{
    Utf8Mark,
    Utf16Le,
    Utf16Be,
    Utf32Le,
    Utf32Be
};

// text (BMP and beyond) in the form, with its byte-order mark.
std::string Encode(const std::wstring& text, Form form)
{
    std::string out;
    const auto put = [&out](uint32_t unit, int width, bool big)
    {
        for ( int i = 0; i < width; ++i )
            out += static_cast<char>((unit >> (8 * (big ? width - 1 - i : i))) & 0xFF);
    };
    const bool big = form == Form::Utf16Be || form == Form::Utf32Be;
    // The UTF-8 form is the three-byte mark followed by wx's UTF-8 conversion of the text.
    if ( form == Form::Utf8Mark )
        return "\xEF\xBB\xBF" + std::string(wxString(text).utf8_string());
    const int width = (form == Form::Utf16Le || form == Form::Utf16Be) ? 2 : 4;
    put(0xFEFF, width, big);
    for ( wchar_t c : text )
    {
        const uint32_t code = static_cast<uint32_t>(c);
        if ( width == 2 && code > 0xFFFF )
        {
            put(0xD800 + ((code - 0x10000) >> 10), 2, big);
            put(0xDC00 + ((code - 0x10000) & 0x3FF), 2, big);
        }
        else
        {
            put(code, width, big);
        }
    }
    return out;
}

const wchar_t* const kFormNames[] = {L"UTF-8 with mark", L"UTF-16 LE", L"UTF-16 BE", L"UTF-32 LE", L"UTF-32 BE"};

TEST(SettingsDecoding, EveryMarkedFormReadsBack)
{
    // Mixed CRLF and LF line ends, Japanese and a character beyond the BMP must all come back
    // unchanged, surrogate pairs included.
    const std::wstring text = L"DefaultNGFilesTXT=/home/u/専ブラ/NGFiles.txt\r\nImageExt=jpg|\U0001F600\n";
    for ( Form form : {Form::Utf8Mark, Form::Utf16Le, Form::Utf16Be, Form::Utf32Le, Form::Utf32Be} )
    {
        SCOPED_TRACE(wxString(kFormNames[static_cast<int>(form)]).utf8_string());
        // clean starts false, so only the decoder setting it makes the check pass.
        bool clean = false;
        EXPECT_EQ(Settings::DecodeSettingsFile(Encode(text, form), clean), text);
        EXPECT_TRUE(clean);
    }
}

struct DecodeCase
{
    const char* name;
    std::string bytes;
    std::wstring expected;
    bool clean;
};

TEST(SettingsDecoding, BrokenInputIsMarkedAndKeepsTheRest)
{
    using namespace std::string_literals;
    // Unmarked bytes are read as UTF-8, so UTF-16 without a mark keeps its NULs but is not clean.
    // A UTF-32 unit of 0x110000, half a UTF-16 unit or three trailing UTF-32 bytes each become one
    // U+FFFD. A decoded NUL is kept but also marks the input as not clean.
    const DecodeCase cases[] = {
        {"plain UTF-8", "WindowWidth=640\n", L"WindowWidth=640\n", true},
        {"empty", "", L"", true},
        {"invalid UTF-8 byte", "a=\xFF\nb=c\n", L"a=\uFFFD\nb=c\n", false},
        {"UTF-16 LE without a mark", "a\0=\0b\0"s, L"a\0=\0b\0"s, false},
        {"UTF-16 LE with half a unit at the end",
         "\xFF\xFE"
         "a\0=\0b"s,
         L"a=\uFFFD", false},
        {"UTF-16 BE lone high surrogate", "\xFE\xFF\xD8\x00\0a"s, L"\uFFFDa", false},
        {"UTF-16 LE lone low surrogate",
         "\xFF\xFE\x00\xDC"
         "a\0"s,
         L"\uFFFDa", false},
        {"UTF-32 LE past U+10FFFF", "\xFF\xFE\0\0\0\0\x11\0a\0\0\0"s, L"\uFFFDa", false},
        {"UTF-32 BE with three bytes left", "\0\0\xFE\xFF\0\0\0a\0\0\0"s, L"a\uFFFD", false},
        {"UTF-16 NUL character",
         "\xFF\xFE"
         "a\0\0\0"s,
         L"a\0"s, false},
    };
    for ( const DecodeCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Starting from the opposite of the expected value makes a decoder that never writes clean
        // fail.
        bool clean = !c.clean;
        EXPECT_EQ(Settings::DecodeSettingsFile(c.bytes, clean), c.expected);
        EXPECT_EQ(clean, c.clean);
    }
}

// Records what reaches the log, as the program's start would show it.
class LogRecorder : public wxLog
{
public:
    // Becomes the active log target on construction and puts the previous one back on destruction.
    LogRecorder() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogRecorder() override { wxLog::SetActiveTarget(m_previous); }
    std::vector<std::string> messages;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        messages.push_back(message.utf8_string());
    }

private:
    wxLog* m_previous;
};

class ConfigFile : public ::testing::Test
{
protected:
    // One wxInitializer for all the tests of the suite, deleted after the last.
    static void SetUpTestSuite() { s_init = new wxInitializer(); }
    static void TearDownTestSuite() { delete s_init; }

    void SetUp() override
    {
        // mkdtemp fills in the X's, and m_dir keeps a copy of the resulting path.
        char pattern[] = "/tmp/tolvane-ini-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_path = m_dir + "/tolvane.ini";
    }
    // Removes the folder together with any .bak file or directory a test made in it.
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // The temporary stream writes the bytes unchanged and closes at the end of the statement.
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

// The config is destroyed at the end of the inner scope, and only after that is the file expected
// to exist and to hold every key with its default.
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
    for ( const char* key :
          {"WindowPosX=-1", "WindowPosY=-1", "WindowWidth=600", "WindowHeight=400",
           "DefaultNGFilesTXT=", "NGHashThreadURL=http", "NGImageThreadURL=http", "ImageExt=jpg|jpeg|gif|png|bmp"} )
        EXPECT_NE(written.find(key), std::string::npos) << key;
}

// "left" and an empty value are not numbers, so defaults hold. WindowPosY under [Group] is
// ignored, while 480 is taken.
TEST_F(ConfigFile, UnreadableValuesFallBackToDefaults)
{
    Write("WindowPosX=left\nWindowWidth=\nWindowHeight=480\n[Group]\nWindowPosY=7\n");
    NGListConfig config(Path());
    EXPECT_EQ(config.m_windowX, -1);
    EXPECT_EQ(config.m_windowWidth, 600);
    EXPECT_EQ(config.m_windowHeight, 480);
    EXPECT_EQ(config.m_windowY, -1); // a key in another group is not ours
}

// The invalid byte in the hash URL must not spoil the Japanese path in the other line. The image
// URL set before the config goes out of scope must be written back as UTF-8.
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

// The second load must produce exactly the bytes the first load wrote, even though Write succeeds.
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

// Every marked form must be read silently and without a backup, with "png;webp" normalised. The
// changed WindowPosY makes the exit write the file, whose keys are then checked as UTF-8 text and
// reloaded.
TEST_F(ConfigFile, MarkedFilesAreReadWithoutComplaintAndKeptAsTheyAre)
{
    const std::wstring text = L"WindowPosX=12\r\nWindowWidth=640\r\nDefaultNGFilesTXT=/home/u/専ブラ/NGFiles.txt\r\n"
                              L"NGHashThreadURL=http://a.example/test/read.cgi/b/5/\r\nImageExt=png;webp\r\n";
    for ( Form form : {Form::Utf8Mark, Form::Utf16Le, Form::Utf16Be, Form::Utf32Le, Form::Utf32Be} )
    {
        SCOPED_TRACE(wxString(kFormNames[static_cast<int>(form)]).utf8_string());
        const std::string bytes = Encode(text, form);
        Write(bytes);
        LogRecorder log;
        {
            NGListConfig config(Path());
            EXPECT_EQ(config.m_windowX, 12);
            EXPECT_EQ(config.m_windowWidth, 640);
            EXPECT_EQ(config.m_windowHeight, 400);
            EXPECT_EQ(config.m_defaultListFile, wxString(L"/home/u/専ブラ/NGFiles.txt"));
            EXPECT_EQ(config.m_hashThreadUrl, wxString(L"http://a.example/test/read.cgi/b/5/"));
            EXPECT_EQ(config.m_imageExt, wxString(L"png|webp"));
            config.m_windowY = 34; // the exit writes a change
        }
        // The streamed front() is evaluated only when the expectation fails, that is, when
        // messages is not empty.
        EXPECT_TRUE(log.messages.empty()) << log.messages.front();
        EXPECT_FALSE(access((m_path + ".bak").c_str(), F_OK) == 0) << "a backup of a file that was understood";
        const std::string written = Read();
        for ( const char* line :
              {"WindowPosX=12", "WindowPosY=34", "WindowWidth=640",
               "DefaultNGFilesTXT=/home/u/\xE5\xB0\x82\xE3\x83\x96\xE3\x83\xA9/NGFiles.txt", "ImageExt=png|webp"} )
            EXPECT_NE(written.find(line), std::string::npos) << line;
        NGListConfig again(Path());
        EXPECT_EQ(again.m_windowWidth, 640);
        EXPECT_EQ(again.m_windowY, 34);
    }
}

// A file the config does not fully understand is copied byte for byte to the .bak file without any
// log message. The rewritten file then holds the defaults plus whatever could be read. For UTF-16
// without a mark nothing is read, so the width stays 600.
TEST_F(ConfigFile, FileNotUnderstoodIsKeptBesideTheNewOne)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* name;
        std::string bytes;
        int width; // WindowWidth as read
    };
    const Case cases[] = {
        {"UTF-16 without a mark",
         "W\0i\0n\0d\0o\0w\0W\0i\0d\0t\0h\0=\0"
         "6\0"
         "4\0"
         "0\0\n\0"s,
         600},
        {"a line that is no setting", "WindowWidth=640\njust some words\n", 640},
        {"an unfinished group", "WindowWidth=640\n[Tolvane\n", 640},
        {"an invalid byte", "WindowWidth=640\nDefaultNGFilesTXT=/home/\x82\xA0/NGFiles.txt\n", 640},
        {"UTF-16 cut in a unit",
         "\xFF\xFEW\0i\0n\0d\0o\0w\0W\0i\0d\0t\0h\0=\0"
         "6\0"
         "4\0"
         "0\0\n\0"
         "x"s,
         640},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Removes the previous case's backup so each case proves its own.
        unlink((m_path + ".bak").c_str());
        Write(c.bytes);
        LogRecorder log;
        {
            NGListConfig config(Path());
            EXPECT_EQ(config.m_windowWidth, c.width);
            EXPECT_EQ(config.BackupPath(), Path() + L".bak");
        }
        EXPECT_TRUE(log.messages.empty()) << log.messages.front();
        std::ifstream in(m_path + ".bak", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.bytes);
        const std::string written = Read();
        EXPECT_NE(written.find("WindowHeight=400"), std::string::npos) << written;
        EXPECT_NE(written.find("WindowWidth=" + std::to_string(c.width)), std::string::npos) << written;
    }
}

// A file of exactly 1 MiB is read. One byte more is copied to the .bak file unread, a message
// naming the limit and the path goes to stderr, and a small file of defaults is written.
TEST_F(ConfigFile, FileOverOneMebibyteIsSetAsideUnreadAndTheDefaultsHold)
{
    // Valid settings padded with a long comment: size alone decides.
    const std::string head = "WindowWidth=640\n;";
    struct Case
    {
        size_t size;
        bool read;
    };
    for ( const Case c : {Case{size_t(1) << 20, true}, Case{(size_t(1) << 20) + 1, false}} )
    {
        SCOPED_TRACE(c.size);
        unlink((m_path + ".bak").c_str());
        // head is 17 bytes, so the 1 MiB case pads with 1048558 x's before the final newline.
        std::string bytes = head + std::string(c.size - head.size() - 1, 'x') + "\n";
        ASSERT_EQ(bytes.size(), c.size);
        Write(bytes);
        ::testing::internal::CaptureStderr();
        {
            NGListConfig config(Path());
            EXPECT_EQ(config.m_windowWidth, c.read ? 640 : 600);
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        const bool backedUp = access((m_path + ".bak").c_str(), F_OK) == 0;
        if ( c.read )
        {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(backedUp);
            continue;
        }
        EXPECT_NE(said.find("1 MiB"), std::string::npos) << said;
        EXPECT_NE(said.find(m_path), std::string::npos) << said;
        std::ifstream in(m_path + ".bak", std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes)
            << "the backup is not the file as it was";
        const std::string written = Read();
        EXPECT_LT(written.size(), 4096u);
        EXPECT_NE(written.find("WindowWidth=600"), std::string::npos) << written;
    }
}

// A directory at the .bak path makes the backup impossible. Write then fails, and the original
// bytes stay even though a setting changed.
TEST_F(ConfigFile, SettingsNotUnderstoodStayWhenTheirBackupCannotBeMade)
{
    const std::string bytes = "WindowWidth=640\njust some words\n";
    Write(bytes);
    mkdir((m_path + ".bak").c_str(), 0700);
    {
        NGListConfig config(Path());
        config.m_windowY = 34;
        EXPECT_FALSE(config.Write());
    }
    EXPECT_EQ(Read(), bytes);
}

} // namespace
