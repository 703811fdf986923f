// Undo and redo in the main window: every kind of change, read back from the saved file.
#include "tests/gui/FrameFixture.h"
#include "tests/net/TestHttpServer.h"

#include "CommandLine.h"
#include "RequestPump.h"
#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <wx/menu.h>

#include <functional>

namespace
{

// Six distinct 26-character hashes, each one letter repeated, so rows in the fixture, the served
// thread and the local dat can be told apart by their letter.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C'), HD(26, 'D'), HE(26, 'E'), HF(26, 'F');

// A request as the command line keeps it: parsed.
BrowserRequest Parsed(const std::string& text)
{
    BrowserRequest request;
    // A request that fails to parse marks the test failed but is still returned, so the case goes
    // on and reports its own mismatches as well.
    EXPECT_TRUE(ParseBrowserRequest(text, request)) << text;
    return request;
}

std::string ImageHash(const std::string& bytes)
{
    // The wide hash is narrowed one character at a time so it can be joined into the narrow list
    // text that OpenFixture writes.
    const std::wstring hash = NGHash::GetDataNGHash(bytes.data(), bytes.size());
    return std::string(hash.begin(), hash.end());
}

// A dat post as the board servers write it (CP932 on disk and on the wire).
std::string Post(const std::string& body)
{
    // Fields are joined with "<>" and the body sits in the fourth field; the text is built as
    // UTF-8 and then re-encoded, so the served bytes are CP932.
    return CodePage::EncodeCp932(CodePage::DecodeUtf8("名無し<>sage<>2026/12/15 ID:abc<>" + body + "<>スレ\n"));
}

// Each test gets a running test HTTP server; SetUp stops the test at once if the server did not
// start, then keeps its host and port for the thread URLs.
class UndoTest : public FrameFixture
{
public:
    void SetUp() override
    {
        FrameFixture::SetUp();
        ASSERT_TRUE(m_server.Ok());
        m_host = m_server.HostAndPort();
    }

    // The list as the user keeps it, in normal form, so that saving it unchanged gives
    // these very bytes; the last row's hash is that of the image file "seen.png".
    std::string OpenFixture()
    {
        const std::string seen = File("seen.png", "seen image");
        // Rows in order: 0 is HA apple, 1 is HB with a leading asterisk, 2 is HC with a bar, 3 is
        // HD dog and 4 is the image; the cases below select rows by these indices.
        m_path = File("NGFiles.txt", HA + "=apple\r\n" + HB + "=*bee\r\n" + HC + "=cat|cow\r\n" + HD + "=dog\r\n" +
                                         ImageHash("seen image") + "=seen.png\r\n");
        Open(m_path);
        // Returns the bytes as read back from disk, which every case later compares with what
        // saving after the action, Undo and Redo produces.
        return Slurp(m_path);
    }

    std::string Saved()
    {
        // Saving goes through the frame's own command, so each comparison also passes through the
        // list writer; the save also clears the modified mark that the title test watches.
        Command(ID_SAVE);
        return Slurp(m_path);
    }

    wxString Title() const { return m_frame->GetTitle(); }

    // The Undo or Redo item's label as the Edit menu shows it now.
    std::string UndoLabel(int id)
    {
        wxMenuBar* bar = m_frame->GetMenuBar();
        // Menu labels change only when update events run, so they are refreshed before the label
        // is read.
        bar->UpdateMenus();
        return bar->FindItem(id)->GetItemLabel().utf8_string();
    }

    TestNet::TestHttpServer m_server;
    std::string m_host;
    std::string m_path;
};

struct UndoCase
{
    const char* name;
    const char* step;           // what the Edit menu calls the step the action took
    std::vector<long> selected; // rows clicked before the action
    std::function<void(UndoTest&)> action;
};

TEST_F(UndoTest, EveryKindOfChangeUndoesToTheFileBeforeAndRedoesToTheFileAfter)
{
    const std::string thread = "http://" + m_host + "/test/read.cgi/board/1234567890/";
    // The served dat holds two posts. The first carries two entry lines split by <br>, one of them
    // for HA, which is already in the list. The second links /new.png with a "ttp" scheme, and
    // that image is served just below.
    m_server.Serve("/board/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(Post(HE + "=egg<br>" + HA + "=ant") +
                                                                           Post("ttp://" + m_host + "/new.png"))));
    m_server.Serve("/new.png", TestNet::Reply(TestNet::Ok("new image")));
    // A local dat for the browser-request cases, with one hash new to the list (HF) and two
    // already in it (HB, HC).
    const std::string dat = File("1234567890.dat", Post(HF + "=fish<br>" + HB + "=bug") + Post(HC + "=cat"));
    const std::string request = ":hash:" + m_dir + "/:" + dat + "/";

    const UndoCase cases[] = {
        {"delete",
         "削除",
         {1, 3},
         [](UndoTest& t)
         {
             t.Command(ID_DELETE);
         }},
        {"cut",
         "切り取り",
         {0},
         [](UndoTest& t)
         {
             t.Command(ID_CUT);
         }},
        {"paste",
         "貼り付け",
         {},
         [](UndoTest& t)
         {
             // The first clipboard line is not an entry; HA is already in the list while HF is
             // new.
             SetClipboardText(wxString::FromUTF8("見て\r\n" + HF + "=fish\r\n" + HA + "=ant\r\n"));
             t.Command(ID_PASTE);
         }},
        {"comment",
         "NGコメントの変更",
         {2, 4},
         [](UndoTest& t)
         {
             // The answer is taken by the prompt the command opens; rows 2 and 4 are selected, so
             // one step must cover both.
             t.m_prompts.textAnswers.push_back(L"新しいコメント");
             t.Command(ID_EDIT_COMMENT);
         }},
        {"asterisk added",
         "アスタリスク追加",
         {0, 1},
         [](UndoTest& t)
         {
             // Row 1 already starts with an asterisk, so this step spans a row that has one and a
             // row that does not.
             t.Command(ID_ADD_ASTERISK);
         }},
        {"asterisk removed",
         "アスタリスク除去",
         {1},
         [](UndoTest& t)
         {
             t.Command(ID_REMOVE_ASTERISK);
         }},
        {"add from file",
         "ファイルからリストを追加",
         {3},
         [](UndoTest& t)
         {
             t.m_prompts.fileAnswers.push_back(Paths({t.File("more.txt", HF + "=fish\r\n" + HB + "=bug\r\n")}));
             t.Command(ID_ADD_LIST_FROM_FILE);
         }},
        {"outside change merged",
         "外部の変更の統合",
         {},
         [](UndoTest& t)
         {
             // The list file is rewritten behind the frame's back; the scripted Yes answers the
             // question CheckFileOnDisk raises about it.
             t.File("NGFiles.txt", HE + "=eel\r\n" + HA + "=ant\r\n");
             t.m_prompts.messageAnswers.push_back(wxYES);
             t.m_frame->CheckFileOnDisk();
         }},
        {"images from the menu",
         "画像ファイルの登録",
         {},
         [](UndoTest& t)
         {
             // Two new images, one with an upper-case extension, plus seen.png, whose hash row 4
             // already holds.
             t.m_prompts.fileAnswers.push_back(
                 Paths({t.File("one.png", "one"), t.File("two.PNG", "two"), t.m_dir + "/seen.png"}));
             t.Command(ID_REGISTER_IMAGES);
         }},
        {"dropped images and list",
         "ドロップ",
         {},
         [](UndoTest& t)
         {
             const wxArrayString files = Paths({t.File("drop.gif", "drop"), t.File("other.txt", HF + "=fish\r\n")});
             NGDnDFile(t.m_list, *t.m_frame->GetRequests()).OnDropFiles(0, 0, files);
         }},
        {"keyword search",
         "キーワード検索",
         {0},
         [](UndoTest& t)
         {
             t.m_prompts.textAnswers.push_back(L"Ｏ");
             t.Command(ID_KEYWORD_SEARCH);
         }},
        {"hash search",
         "NGハッシュ値検索",
         {},
         [](UndoTest& t)
         {
             t.m_prompts.textAnswers.push_back(wxString::FromUTF8(HD));
             t.Command(ID_HASH_SEARCH);
         }},
        {"image search",
         "画像ファイル検索",
         {},
         [](UndoTest& t)
         {
             t.m_prompts.fileAnswers.push_back(Paths({t.m_dir + "/seen.png"}));
             t.Command(ID_IMAGE_SEARCH);
         }},
        {"sort",
         "並べ替え",
         {2},
         [](UndoTest& t)
         {
             // A sort through the list control itself, not through a menu command, still has to
             // leave one undo step.
             t.m_list->SortByColumn(1, -1);
         }},
        {"browser request adds",
         "専ブラからの要求",
         {1},
         [request](UndoTest& t)
         {
             t.m_frame->GetRequests()->Push(Parsed("--addedit" + request));
             t.m_frame->GetRequests()->ProcessAll();
         }},
        {"browser request deletes",
         "専ブラからの要求",
         {},
         [request](UndoTest& t)
         {
             t.m_frame->GetRequests()->Push(Parsed("--deledit" + request));
             t.m_frame->GetRequests()->ProcessAll();
         }},
        {"harvest of entries",
         "スレからリストを追加",
         {},
         [thread](UndoTest& t)
         {
             t.m_prompts.textAnswers.push_back(wxString::FromUTF8(thread));
             t.Command(ID_ADD_FROM_THREAD);
         }},
        {"harvest of images",
         "スレから画像を追加",
         {},
         [thread](UndoTest& t)
         {
             t.m_prompts.textAnswers.push_back(wxString::FromUTF8(thread));
             t.Command(ID_ADD_IMAGES_FROM_THREAD);
         }},
    };
    // Every case reopens the fixture, which rewrites the list file, so no case depends on what an
    // earlier one left, including the file the outside-change case overwrote.
    for ( const UndoCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        const std::string before = OpenFixture();
        ASSERT_FALSE(m_list->IsModified());
        for ( long row : c.selected )
            Click({row});
        const std::vector<long> selectedBefore = SelectedRows();
        m_prompts.asked.clear();

        const size_t stepsBefore = m_list->GetDocument().GetUndoCount();
        c.action(*this);
        ASSERT_TRUE(m_list->IsModified());
        // Actions over several rows or entries must still form a single step.
        EXPECT_EQ(m_list->GetDocument().GetUndoCount(), stepsBefore + 1) << "one action, one step";
        // For delete this expects the undo word, a colon, the step name, then the &Z mnemonic and
        // the Ctrl+Z accelerator.
        EXPECT_EQ(UndoLabel(ID_UNDO), std::string("元に戻す: ") + c.step + "(&Z)\tCtrl+Z");
        const std::vector<long> selectedAfter = SelectedRows();
        const std::string after = Saved();
        // Without a visible change, the undo and redo comparisons below would pass trivially.
        ASSERT_NE(after, before);

        Command(ID_UNDO);
        EXPECT_EQ(UndoLabel(ID_REDO), std::string("やり直し: ") + c.step + "(&Y)\tCtrl+Y");
        EXPECT_EQ(SelectedRows(), selectedBefore);
        // Undo must restore the selection from just before the action, and a list that saves to
        // the very bytes first opened.
        EXPECT_EQ(Saved(), before);
        Command(ID_REDO);
        EXPECT_EQ(SelectedRows(), selectedAfter);
        EXPECT_EQ(Saved(), after);
        // Every scripted answer must have been used; one left over means the action asked fewer
        // questions than the case expected.
        EXPECT_TRUE(m_prompts.messageAnswers.empty() && m_prompts.textAnswers.empty() && m_prompts.fileAnswers.empty());
    }
}

TEST_F(UndoTest, TheTitleMarkFollowsTheHistoryAndCloseAsksOnlyWhenItShows)
{
    OpenFixture();
    const wxString clean = L"Tolvane - NGFiles.txt", marked = L"Tolvane - NGFiles.txt(更新)";
    Click({0});
    Command(ID_DELETE);
    Click({1});
    Command(ID_ADD_ASTERISK);
    EXPECT_EQ(Title(), marked);

    Command(ID_UNDO);
    // One of the two steps is still applied, so the mark stays.
    EXPECT_EQ(Title(), marked);
    Command(ID_UNDO);
    EXPECT_EQ(Title(), clean) << "back to the list as opened";
    // With the history back at the opened state, QuerySaveChanges must return true without asking
    // anything.
    EXPECT_TRUE(m_frame->QuerySaveChanges()) << "nothing to ask about"; // an unscripted question fails
    EXPECT_TRUE(m_prompts.asked.empty());

    Command(ID_REDO);
    EXPECT_EQ(Title(), marked);
    Saved();
    EXPECT_EQ(Title(), clean);
    Command(ID_UNDO);
    // Saving moves the clean point to after the redone step, so undoing from there marks the title
    // again.
    EXPECT_EQ(Title(), marked) << "the saved list is the one after the step";
}

TEST_F(UndoTest, TheEditMenuNamesTheStepItWouldTake)
{
    OpenFixture();
    wxMenuBar* bar = m_frame->GetMenuBar();
    auto shown = [&](int id)
    {
        bar->UpdateMenus();
        const wxMenuItem* item = bar->FindItem(id);
        return item->GetItemLabel().utf8_string() + " / " + item->GetHelp().utf8_string();
    };
    EXPECT_EQ(shown(ID_UNDO), "元に戻す(&Z)\tCtrl+Z / 直前の変更を取り消します");
    Click({0});
    Command(ID_DELETE);
    EXPECT_EQ(shown(ID_UNDO), "元に戻す: 削除(&Z)\tCtrl+Z / 「削除」を取り消します");
    Command(ID_UNDO);
    EXPECT_EQ(shown(ID_UNDO), "元に戻す(&Z)\tCtrl+Z / 直前の変更を取り消します");
    EXPECT_EQ(shown(ID_REDO), "やり直し: 削除(&Y)\tCtrl+Y / 取り消した「削除」をやり直します");
    // After the only step is undone, Undo is disabled and Redo is enabled.
    EXPECT_FALSE(bar->FindItem(ID_UNDO)->IsEnabled());
    EXPECT_TRUE(bar->FindItem(ID_REDO)->IsEnabled());
}

TEST_F(UndoTest, ANewChangeAfterUndoDropsRedoAndOpenStartsAnew)
{
    const std::string before = OpenFixture();
    Click({0});
    Command(ID_DELETE);
    Command(ID_UNDO);
    ASSERT_TRUE(m_list->GetDocument().CanRedo());
    Click({2});
    Command(ID_ADD_ASTERISK);
    EXPECT_FALSE(m_list->GetDocument().CanRedo());
    Command(ID_REDO); // the key still reaches the frame: it must do nothing
    // Delete then undo leaves 5 rows, and the asterisk step keeps 5; a redo of the dropped delete
    // would have left 4, so a count of 5 shows Redo did nothing.
    EXPECT_EQ(m_list->GetEntryCount(), 5);

    Saved();
    Open(m_path);
    EXPECT_FALSE(m_list->GetDocument().CanUndo()) << "Open replaces the document";
    // One scripted No is queued for New, and the check after it shows New also leaves no history.
    m_prompts.messageAnswers.push_back(wxNO);
    Command(ID_NEW);
    EXPECT_FALSE(m_list->GetDocument().CanUndo());
}

TEST_F(UndoTest, UndoBringsBackTheFocusOfThatMoment)
{
    OpenFixture();
    Click({1, 3});
    m_list->FocusRow(3);
    Command(ID_DELETE);
    m_list->FocusRow(0);
    Command(ID_UNDO);
    // Focus was moved to row 0 after the delete, yet Undo returns it to row 3 with rows 1 and 3
    // selected, as they were when the step was taken.
    EXPECT_EQ(FocusedRow(), 3);
    EXPECT_EQ(SelectedRows(), (std::vector<long>{1, 3}));
}

} // namespace
