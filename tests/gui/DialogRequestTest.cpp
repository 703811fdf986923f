// Browser requests that arrive while a command works on the list: taken at once, carried out
// only once no dialog or pass is open, and never into a list that replaced theirs.
#include "tests/gui/FrameFixture.h"
#include "tests/net/TestHttpServer.h"

#include "RequestPump.h"
#include "hash/CodePage.h"

#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

namespace
{

const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C'), HD(26, 'D');

// A request as the command line keeps it: parsed.
BrowserRequest Parsed(const std::string& text)
{
    BrowserRequest request;
    EXPECT_TRUE(ParseBrowserRequest(text, request)) << text;
    return request;
}

std::string Post(const std::string& body)
{
    return CodePage::EncodeCp932(CodePage::DecodeUtf8("名無し<>sage<>2026/12/15 ID:abc<>" + body + "<>スレ\n"));
}

class DialogRequestTest : public FrameFixture
{
public:
    void SetUp() override
    {
        FrameFixture::SetUp();
        m_dat = File("1234567890.dat", Post(HD + "=from the browser"));
    }

    // A browser's request arrives, and the window gets its idle time, as it does under a
    // modal dialog.
    void RequestArrives()
    {
        m_frame->GetRequests()->Push(Parsed("--addedit:hash:" + m_dir + "/:" + m_dat + "/"));
        wxTheApp->ProcessIdle();
    }

    const std::wstring* Comment(const std::string& hash) const
    {
        return m_list->GetModel().FindComment(std::wstring(hash.begin(), hash.end()));
    }

    std::string m_dat;
};

TEST_F(DialogRequestTest, RequestUnderTheCommentDialogWaitsAndOkChangesOnlyTheRowsChosen)
{
    Open(File("NGFiles.txt", HA + "=a\r\n" + HB + "=b\r\n" + HC + "=c\r\n"));
    Click({1});
    bool addedUnderDialog = true;
    m_prompts.whileAsking = [&]
    {
        RequestArrives();
        addedUnderDialog = Comment(HD) != nullptr;
    };
    m_prompts.textAnswers.push_back(L"edited");
    Command(ID_EDIT_COMMENT);
    m_prompts.whileAsking = nullptr;

    EXPECT_FALSE(addedUnderDialog);
    EXPECT_EQ(*Comment(HA), L"a");
    EXPECT_EQ(*Comment(HB), L"edited");
    EXPECT_EQ(*Comment(HC), L"c");
    // Once the dialog is gone the request is carried out, as a step of its own.
    wxTheApp->ProcessIdle();
    ASSERT_NE(Comment(HD), nullptr);
    EXPECT_EQ(*Comment(HD), L"from the browser");
    EXPECT_EQ(m_frame->GetRequests()->GetCount(), 0);
    ASSERT_TRUE(m_list->Undo());
    EXPECT_EQ(Comment(HD), nullptr);
    EXPECT_EQ(*Comment(HB), L"edited");
}

TEST_F(DialogRequestTest, RequestUnderTheOpenDialogGoesIntoTheListItCameFor)
{
    const std::string first = File("NGFiles.txt", HA + "=a\r\n");
    const std::string second = File("other.txt", HB + "=b\r\n");
    Open(first);
    bool addedUnderDialog = true;
    m_prompts.whileAsking = [&]
    {
        m_prompts.whileAsking = nullptr;
        RequestArrives();
        addedUnderDialog = Comment(HD) != nullptr;
    };
    m_prompts.fileAnswers.push_back(Paths({second}));
    // The request changed the list after the save question: it is asked again.
    m_prompts.messageAnswers.push_back(wxYES);
    Command(ID_OPEN);

    EXPECT_FALSE(addedUnderDialog);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(Slurp(first), HA + "=a\r\n" + HD + "=from the browser\r\n");
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(second));
    EXPECT_EQ(RowHashes(), std::vector<std::wstring>{std::wstring(HB.begin(), HB.end())});
    wxTheApp->ProcessIdle();
    EXPECT_EQ(Comment(HD), nullptr) << "the request went into the list opened after it";
    EXPECT_EQ(m_frame->GetRequests()->GetCount(), 0);
}

// Runs action once the progress dialog titled title shows stage.
class WhenDialogShows : public wxTimer
{
public:
    WhenDialogShows(const wxString& title, const wxString& stage, std::function<void()> action)
        : m_title(title), m_stage(stage), m_action(std::move(action))
    {
    }

    void Notify() override
    {
        if ( m_done )
            return;
        for ( wxWindow* window : wxTopLevelWindows )
        {
            auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window);
            if ( dialog && dialog->GetTitle() == m_title && dialog->GetMessage().Contains(m_stage) )
            {
                m_done = true;
                m_action();
                return;
            }
        }
    }

    bool Done() const { return m_done; }

private:
    wxString m_title;
    wxString m_stage;
    std::function<void()> m_action;
    bool m_done = false;
};

TEST_F(DialogRequestTest, ClosingTheWindowDuringAnImagePassStopsThePassFirst)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string host = server.HostAndPort();
    server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok("first image")));
    // A byte every 4 s: the pass would take 40 s if nothing stopped it.
    TestNet::Script stuck;
    stuck.m_chunks.push_back({0, "HTTP/1.0 200 OK\r\n\r\n"});
    for ( int i = 0; i < 10; ++i )
        stuck.m_chunks.push_back({4000, "x"});
    server.Serve("/img/stuck.jpg", stuck);
    server.Serve("/board/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(Post("ttp://" + host + "/img/a.png") +
                                                                         Post("ttp://" + host + "/img/stuck.jpg"))));
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    Open(path);
    m_frame->Show(); // the dialogs appear only over a shown window

    bool gone = false;
    m_frame->Bind(wxEVT_DESTROY,
                  [&](wxWindowDestroyEvent& event)
                  {
                      if ( event.GetEventObject() == m_frame )
                          gone = true;
                      event.Skip();
                  });
    WhenDialogShows user(L"NG画像の取得", L"(2/2)",
                         [&]
                         {
                             Command(ID_NEW); // a key that reached the menus: ignored
                             m_frame->Close();
                         });
    user.Start(20);
    m_prompts.textAnswers.push_back(wxString::FromUTF8("http://" + host + "/test/read.cgi/board/1234567890/"));
    m_prompts.messageAnswers.push_back(wxNO); // the close, once the pass has ended, asks about saving
    const auto started = std::chrono::steady_clock::now();
    Command(ID_ADD_IMAGES_FROM_THREAD);
    user.Stop();
    ASSERT_TRUE(user.Done());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    for ( int i = 0; i < 100 && !gone; ++i )
        PumpEvents(10);
    ASSERT_TRUE(gone) << "the window stayed open";
    m_frame = nullptr;
    m_list = nullptr;
    EXPECT_EQ(Slurp(path), HA + "=a\r\n");
    ASSERT_FALSE(m_prompts.asked.empty());
    EXPECT_TRUE(m_prompts.asked.back().text.Contains(L"は変更されています。保存しますか？"));
}

} // namespace

TEST_F(DialogRequestTest, RequestsThatFailTogetherAreToldInOneBox)
{
    const std::string list = File("NGFiles.txt", HA + "=a\r\n");
    Open(list);
    struct Case
    {
        const char* name;
        std::vector<std::string> requests;
        std::vector<std::string> inText; // what the one box says
    };
    const std::string missing = m_dir + "/missing.dat";
    const Case cases[] = {
        {"one unreadable dat reads as it always did",
         {"--addedit:hash:" + m_dir + "/:" + missing + "/"},
         {"datが読めません"}},
        {"a flood of them, one box naming the first few and counting the rest",
         std::vector<std::string>(15, "--addedit:hash:" + m_dir + "/:" + missing + "/"),
         {"datが読めません", "15 件", "ほか 5 件"}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        m_prompts.asked.clear();
        for ( const std::string& request : c.requests )
            m_frame->GetRequests()->Push(Parsed(request));
        // A real request among the bad ones still lands.
        m_frame->GetRequests()->Push(Parsed("--addedit:hash:" + m_dir + "/:" + m_dat + "/"));
        wxTheApp->ProcessIdle();
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
        for ( const std::string& part : c.inText )
            EXPECT_TRUE(m_prompts.asked[0].text.Contains(wxString::FromUTF8(part))) << m_prompts.asked[0].text;
        ASSERT_NE(Comment(HD), nullptr);
        EXPECT_EQ(m_frame->GetRequests()->GetCount(), 0);
    }
}
