/*
 * Drives the main window's source commands against a local HTTP test server: the update pass from
 * the menu, cancelling it, the refusals when there is no file or no source, the sources dialog,
 * and the harvest dialogs' keep-as-source box. Sources are stored per list file under an
 * XDG_CONFIG_HOME inside the test folder. Stored reads them back, and Sources::EditSources changes
 * them as another program would. CancelAt is a timer whose ticks run inside the update's progress
 * box and press its Cancel. Results are checked through the recorded prompts, the status bar, the
 * list model and its undo name.
 */
#include "tests/gui/FrameFixture.h"
#include "tests/net/TestHttpServer.h"

#include "MenuIds.h"
#include "NGListCtrl.h"
#include "NGMenuFrame.h"
#include "SourcesDialog.h"
#include "hash/CodePage.h"
#include "sources/SourceList.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

using TestNet::Ok;
using TestNet::Reply;

// Four 26-character hashes, each one letter repeated.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C'), HD(26, 'D');

// Widens byte by byte, so it is only meant for ASCII text.
std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The served thread data and list files are written in code page 932, so UTF-8 test text is
// re-encoded to it.
std::string Cp932(const std::string& utf8)
{
    return CodePage::EncodeCp932(CodePage::DecodeUtf8(utf8));
}

// One post line with fields joined by "<>" and ended by a newline. The body holds the hashes, and
// a title is given only for a thread's first post.
std::string Post(const std::string& body, const std::string& title = "")
{
    return "名無し<>sage<>2026/12/15 ID:abc<>" + body + "<>" + title + "\n";
}

// A user who presses Cancel in the update's progress box once it shows stage.
class CancelAt : public wxTimer
{
public:
    CancelAt(const wxString& stage, std::function<bool()> ready) : m_stage(stage), m_ready(std::move(ready)) {}

    // Each tick scans the top-level windows for the update's progress box. It presses Cancel only
    // when the title, the stage text and a Cancel button are all there and ready() agrees. Once
    // m_pressed is set, later ticks press nothing.
    void Notify() override
    {
        for ( wxWindow* window : wxTopLevelWindows )
        {
            auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window);
            if ( m_pressed || !dialog || dialog->GetTitle() != L"登録元から更新" ||
                 !dialog->GetMessage().Contains(m_stage) || !dialog->FindWindow(wxID_CANCEL) || !m_ready() )
                continue;
            // The click is delivered as a real one would be: a button event whose object is the
            // Cancel button, sent through that button's handler.
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(dialog->FindWindow(wxID_CANCEL));
            dialog->FindWindow(wxID_CANCEL)->GetEventHandler()->ProcessEvent(click);
            m_pressed = std::chrono::steady_clock::now();
        }
    }

    // Stays empty until Cancel has been pressed; it then holds the time of the press.
    std::optional<std::chrono::steady_clock::time_point> m_pressed;

private:
    wxString m_stage;
    std::function<bool()> m_ready;
};

class SourcesWindowTest : public FrameFixture
{
public:
    void SetUp() override
    {
        // MakeFolder must come first because m_dir is part of the config path, which is set before
        // the frame starts.
        MakeFolder();
        // The sources' store lives in the test's folder.
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        StartFrame();
        ASSERT_TRUE(m_server.Ok());
        m_host = "http://" + m_server.HostAndPort();
        // The thread whose data the tests serve at /board/dat/1234567890.dat.
        m_thread = m_host + "/test/read.cgi/board/1234567890/";
    }

    void TearDown() override
    {
        FrameFixture::TearDown();
        // The base tears the frame down before the variable goes.
        unsetenv("XDG_CONFIG_HOME");
    }

    // A saved list of one entry, opened as the window's own file.
    std::string OpenList()
    {
        // The source commands need the window to have a file, so each test opens a saved one-entry
        // list.
        const std::string path = File("list.txt", Cp932(HA + "=a\r\n"));
        Open(path);
        return path;
    }

    std::vector<Sources::Source> Stored(const std::string& list) const
    {
        std::vector<Sources::Source> sources;
        // A failed read fails the test and leaves the vector empty.
        EXPECT_TRUE(Sources::ReadSources(list, sources));
        return sources;
    }

    // nullptr when the hash is not in the list.
    const std::wstring* Comment(const std::string& hash) { return m_list->GetModel().FindComment(W(hash)); }

    static void Press(wxWindow* dialog, int id)
    {
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(dialog->FindWindow(id));
        dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
    }

    TestNet::TestHttpServer m_server;
    std::string m_host;
    std::string m_thread;
};

TEST_F(SourcesWindowTest, UpdateFromTheMenuAddsWhatEachSourceGaveAsOneStep)
{
    const std::string list = OpenList();
    m_server.Serve(
        "/board/dat/1234567890.dat",
        Reply(Ok(Cp932(Post("hello", "NG報告スレ Part1") + Post(HB + "=グロ<br>" + HA + "=虫") + Post("nothing")))));
    m_server.Serve("/pub.txt", Reply(Ok(Cp932(HC + "=公開\r\n" + HD + "=公開2\r\n"))));
    m_server.Serve("/gone.txt", Reply("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    // Three sources: a thread whose posts give HB and HA, a published list with HC and HD, and one
    // that answers 404.
    ASSERT_EQ(AddListSource(list, wxString::FromUTF8(m_thread), Sources::Take::Hashes), SourceAdded::Added);
    ASSERT_EQ(AddListSource(list, wxString::FromUTF8(m_host + "/pub.txt"), Sources::Take::Hashes), SourceAdded::Added);
    ASSERT_EQ(AddListSource(list, wxString::FromUTF8(m_host + "/gone.txt"), Sources::Take::Hashes), SourceAdded::Added);

    // The update runs within the command, so its results can be checked as soon as Command
    // returns.
    Command(ID_UPDATE_SOURCES);

    // HB and the published pair are new; HA's comment is extended, which adds no entry.
    EXPECT_EQ(m_list->GetEntryCount(), 4);
    ASSERT_NE(Comment(HB), nullptr);
    // The thread's comment for an existing hash is joined to the old one with '|'.
    EXPECT_EQ(*Comment(HA), L"a|虫");
    ASSERT_NE(Comment(HD), nullptr);
    EXPECT_EQ(*Comment(HD), L"公開2");
    // The whole pass is one undo step, named after the command.
    EXPECT_EQ(m_list->GetDocument().GetUndoName(), L"登録元から更新");
    EXPECT_TRUE(m_list->IsModified());

    // Three entries were added (HB, HC and HD), and the 404 source counts as the one that failed.
    const wxString headline = L"3件の登録元から 3個のエントリを追加しました (1件は更新できませんでした)";
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(0), headline);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"登録元から更新"));
    const wxString summary = m_prompts.asked[0].text;
    EXPECT_TRUE(summary.StartsWith(headline + L"\n")) << summary.utf8_string();
    // The thread found two hashes but added only one because HA was already present; the list
    // added both of its hashes.
    EXPECT_TRUE(summary.Contains(L"1個を追加しました (見つかったもの 2個)")) << summary.utf8_string();
    EXPECT_TRUE(summary.Contains(L"2個を追加しました (見つかったもの 2個)")) << summary.utf8_string();
    EXPECT_TRUE(summary.Contains(wxString::FromUTF8(m_host + "/gone.txt") + L"\n    更新できません: HTTP 404"))
        << summary.utf8_string();
    // A warning icon because one source failed.
    EXPECT_TRUE(m_prompts.asked[0].style & wxICON_WARNING);

    // What each source came to is kept for the next pass and the dialog.
    const std::vector<Sources::Source> stored = Stored(list);
    ASSERT_EQ(stored.size(), 3u);
    // The thread was read through its three posts, so the next pass continues from post 4.
    EXPECT_EQ(stored[0].continueFrom, 4);
    EXPECT_EQ(stored[0].lastOutcome, Sources::LastOutcome::Read);
    EXPECT_EQ(stored[0].lastAdded, 1);
    EXPECT_EQ(stored[1].lastAdded, 2);
    EXPECT_EQ(stored[2].lastOutcome, Sources::LastOutcome::Failed);
    // The stored reason is lowercase, while the summary shows "HTTP 404".
    EXPECT_EQ(stored[2].lastReason, "http 404");

    // One undo takes the whole pass back.
    Command(ID_UNDO);
    // Undo drops the three added entries and restores HA's old comment.
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_EQ(*Comment(HA), L"a");
}

TEST_F(SourcesWindowTest, CancelStopsAStuckSourceAndKeepsWhatCameBefore)
{
    const std::string list = OpenList();
    m_server.Serve("/pub.txt", Reply(Ok(Cp932(HC + "=公開\r\n"))));
    // A byte every 4 s, each inside the fetch's wait for data.
    TestNet::Script stuck;
    // The headers arrive at once, then one byte every 4000 ms, so the fetch never finishes within
    // the test's limits.
    stuck.m_chunks.push_back({0, "HTTP/1.0 200 OK\r\n\r\n"});
    for ( int i = 0; i < 10; ++i )
        stuck.m_chunks.push_back({4000, "x"});
    m_server.Serve("/stuck.txt", stuck);
    for ( const char* path : {"/pub.txt", "/stuck.txt"} )
        ASSERT_EQ(AddListSource(list, wxString::FromUTF8(m_host + path), Sources::Take::Hashes), SourceAdded::Added);

    // Pressed while the stuck source is being fetched, not while the pass waits for its turn.
    CancelAt user(L"(2/2)",
                  [this]
                  {
                      // The predicate holds only once the server has seen exactly two requests and
                      // the second is for stuck.txt, that is, once the stuck fetch has begun.
                      const std::vector<std::string> requests = m_server.Requests();
                      return requests.size() == 2 && requests[1].find("/stuck.txt") != std::string::npos;
                  });
    // The timer ticks every 20 ms and fires while the command's progress box runs its own event
    // loop.
    user.Start(20);
    Command(ID_UPDATE_SOURCES);
    const auto ended = std::chrono::steady_clock::now();
    user.Stop();

    ASSERT_TRUE(user.m_pressed) << "the update's box never let the Cancel through";
    // The command must end within 2 s of the press, well under the 4 s between bytes, so the
    // Cancel broke the wait.
    EXPECT_LT(ended - *user.m_pressed, std::chrono::seconds(2));
    EXPECT_FALSE(m_list->IsBusy());
    // HC from the first source survives the cancel, and the pass is still one undo step.
    ASSERT_NE(Comment(HC), nullptr);
    EXPECT_EQ(m_list->GetDocument().GetUndoName(), L"登録元から更新");
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    const wxString summary = m_prompts.asked[0].text;
    EXPECT_TRUE(summary.StartsWith(L"中止しました。")) << summary.utf8_string();
    EXPECT_TRUE(summary.EndsWith(L"更新できません: 中止しました")) << summary.utf8_string();
    // The source read before the Cancel keeps what it learnt.
    EXPECT_EQ(Stored(list)[0].lastOutcome, Sources::LastOutcome::Read);
}

TEST_F(SourcesWindowTest, WithoutAFileOrSourcesTheCommandsSayWhy)
{
    struct Case
    {
        int id;
        const wchar_t* caption;
    };
    // Without a file, both commands show one message captioned as the command, and no dialog
    // opens.
    const Case cases[] = {{ID_MANAGE_SOURCES, L"登録元の管理"}, {ID_UPDATE_SOURCES, L"登録元から更新"}};
    bool shown = false;
    // Records whether the sources dialog was ever shown.
    m_frame->SetSourcesDialogShown([&](SourcesDialog&) { shown = true; });
    for ( const Case& c : cases )
    {
        m_prompts.asked.clear();
        Command(c.id);
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].caption, wxString(c.caption));
        EXPECT_TRUE(m_prompts.asked[0].text.Contains(L"ファイルに保存")) << m_prompts.asked[0].text.utf8_string();
    }
    EXPECT_FALSE(shown);

    // A file, but no source yet: nothing is fetched and the list stays as it was.
    OpenList();
    m_prompts.asked.clear();
    Command(ID_UPDATE_SOURCES);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.Contains(L"登録元がありません"));
    EXPECT_FALSE(m_list->IsModified());
    // With no source, the server gets no request at all.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SourcesWindowTest, DialogAddsAndRemovesInTheStoreTheCompanionReads)
{
    const std::string list = OpenList();
    std::vector<std::string> messages;
    // Runs while the dialog is open and acts as the user inside it.
    m_frame->SetSourcesDialogShown(
        [&](SourcesDialog& dialog)
        {
            auto* address = static_cast<wxTextCtrl*>(dialog.FindWindow(SourcesDialog::ID_ADDRESS));
            auto* take = static_cast<wxChoice*>(dialog.FindWindow(SourcesDialog::ID_TAKE));
            // The trailing "346-" sets where reading starts: the source is stored with
            // continueFrom 346 and shown with the plain thread address.
            address->SetValue(wxString::FromUTF8(m_thread + "346-"));
            // Choice index 2 is stored as Take::Both.
            take->SetSelection(2); // 両方
            Press(&dialog, SourcesDialog::ID_ADD);
            EXPECT_TRUE(address->GetValue().empty());
            address->SetValue(wxString::FromUTF8(m_host + "/pub.txt"));
            take->SetSelection(0);
            Press(&dialog, SourcesDialog::ID_ADD);

            // Refused, and told: the same thread again, and no address at all.
            for ( const std::string& bad : {m_thread, std::string("ftp://example.com/x.txt")} )
            {
                m_prompts.asked.clear();
                address->SetValue(wxString::FromUTF8(bad));
                Press(&dialog, SourcesDialog::ID_ADD);
                // Each refusal shows exactly one message, which is kept so it can be checked after
                // the dialog closes.
                ASSERT_EQ(m_prompts.asked.size(), 1u);
                messages.push_back(m_prompts.asked[0].text.utf8_string());
            }

            // The columns are kind, what is taken, address and state; a list source shows "-" for
            // what is taken.
            wxListCtrl* rows = dialog.GetSourceList();
            ASSERT_EQ(rows->GetItemCount(), 2);
            EXPECT_EQ(rows->GetItemText(0, 0), wxString(L"スレ"));
            EXPECT_EQ(rows->GetItemText(0, 1), wxString(L"両方"));
            EXPECT_EQ(rows->GetItemText(0, 2), wxString::FromUTF8(m_thread));
            EXPECT_EQ(rows->GetItemText(0, 3), wxString(L"未更新"));
            EXPECT_EQ(rows->GetItemText(1, 0), wxString(L"リスト"));
            EXPECT_EQ(rows->GetItemText(1, 1), wxString(L"-"));

            const std::vector<Sources::Source> added = Stored(list);
            ASSERT_EQ(added.size(), 2u);
            EXPECT_EQ(added[0].kind, Sources::Kind::Thread);
            EXPECT_EQ(added[0].take, Sources::Take::Both);
            EXPECT_EQ(added[0].continueFrom, 346);
            EXPECT_EQ(added[1].kind, Sources::Kind::List);
            EXPECT_EQ(added[1].url, m_host + "/pub.txt");

            // The companion removes one meanwhile; the dialog's removal of the other keeps that.
            ASSERT_TRUE(Sources::EditSources(list, [](std::vector<Sources::Source>& s) { s.erase(s.begin() + 1); }));
            // The other program has already removed row 1. Removing row 0 must leave the store
            // empty rather than write back the dialog's older copy.
            rows->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            Press(&dialog, SourcesDialog::ID_REMOVE);
            EXPECT_EQ(rows->GetItemCount(), 0);
        });

    Command(ID_MANAGE_SOURCES);

    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("既に登録元です"), std::string::npos) << messages[0];
    EXPECT_NE(messages[1].find("URL でもありません"), std::string::npos) << messages[1];
    EXPECT_TRUE(Stored(list).empty());
    EXPECT_FALSE(m_list->IsModified()); // the sources are no change of the list
}

TEST_F(SourcesWindowTest, HarvestDialogKeepsTheThreadAsASourceInOneTick)
{
    struct Case
    {
        int id;
        Sources::Take take;
    };
    const Case cases[] = {{ID_ADD_FROM_THREAD, Sources::Take::Hashes},
                          {ID_ADD_IMAGES_FROM_THREAD, Sources::Take::Images}};
    m_server.Serve("/board/dat/1234567890.dat",
                   Reply(Ok(Cp932(Post("hello", "NG報告スレ Part1") + Post(HB + "=グロ") +
                                  Post("ttp://" + m_server.HostAndPort() + "/img/b.gif")))));
    // The image the thread's third post links to, for the images harvest.
    m_server.Serve("/img/b.gif", Reply(Ok(std::string("GIF89a\0\x03", 8))));

    // No file yet: the box is offered disabled and nothing is kept.
    m_prompts.textAnswers.push_back(wxString::FromUTF8(m_thread));
    // The box is ticked, but without a file it is offered disabled, so ScriptedPrompts leaves
    // addSource false.
    m_prompts.sourceAnswers.push_back(true);
    Command(ID_ADD_FROM_THREAD);
    ASSERT_EQ(m_prompts.sourceOffered.size(), 1u);
    EXPECT_FALSE(m_prompts.sourceOffered[0]);

    // The first harvest may have added HB, so the list is marked saved before the file is opened.
    m_list->MarkSaved();
    const std::string list = OpenList();
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.id);
        // The store is emptied for each case, so the harvest's source is the only one.
        ASSERT_TRUE(Sources::EditSources(list, [](std::vector<Sources::Source>& s) { s.clear(); }));
        m_prompts.textAnswers.push_back(wxString::FromUTF8(m_thread));
        m_prompts.sourceAnswers.push_back(true);
        Command(c.id);
        // With a file, the box is offered, and the ticked answer keeps the thread with the take
        // that matches the command.
        EXPECT_TRUE(m_prompts.sourceOffered.back());
        const std::vector<Sources::Source> stored = Stored(list);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].url, m_thread);
        EXPECT_EQ(stored[0].take, c.take);
        EXPECT_TRUE(m_frame->GetStatusBar()->GetStatusText(0).StartsWith(L"登録元に追加しました: "));
        // Both harvests read through post 3: the source continues after it.
        EXPECT_EQ(stored[0].continueFrom, 4);
    }
}

} // namespace
