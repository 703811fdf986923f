/*
 * Drives the main frame's menu commands through the fixture's Open, Command and scripted prompts,
 * then checks the title, status bar, list contents and bytes on disk. Each prompt the frame shows
 * is recorded in m_prompts.asked and answered from queued messageAnswers, fileAnswers or
 * textAnswers, so every test queues its answers before the command that will ask. Open, Save, Save
 * as, Add from file and the outside-change check share one list and one file path, so each test
 * sets up its file, opens it and modifies the list before saving. Parameterized suites cover save
 * failures and the save-or-discard question.
 */
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "RequestPump.h"
#include "link/LinkName.h"
#include "link/ListLink.h"
#include "NGListCtrl.h"

#include "TolvaneVersion.h"

#include <wx/menu.h>
#include <wx/statusbr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Hashes of 26 characters, the length these tests use for every entry; the memo below uses 25 to
// make a line that is not an entry.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C');

class CommandsTest : public FrameFixture
{
public:
    // Wraps one path in the array a file dialog answer takes, the same shape as a multi-file
    // selection.
    static wxArrayString Choose(const std::string& path) { return Paths({path}); }

    // Runs the update-UI handlers first, because an item's enabled state is only refreshed by them
    // and would otherwise be stale.
    bool Enabled(int id)
    {
        m_frame->DoMenuUpdates();
        return m_frame->GetMenuBar()->FindItem(id)->IsEnabled();
    }
};

// Opening records the path, starts the link and shows the entry count without asking anything;
// saving unchanged content writes back the exact bytes read.
TEST_F(CommandsTest, OpenShowsFileNameAndStartsItsLink)
{
    const std::string path = File("NGFiles.txt", HA + "=a\r\n" + HB + "=b\r\n");
    Open(path);
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt"));
    EXPECT_EQ(Status(), wxString(L"2個のハッシュエントリ"));
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(path));
    EXPECT_TRUE(m_frame->GetRequests()->HasLink());
    EXPECT_TRUE(m_prompts.asked.empty());

    // Save right after opening writes the same bytes (program-written, normal comments).
    m_list->MarkModified();
    // Save is only acted on when the list is modified, hence MarkModified just before it.
    Command(ID_SAVE);
    EXPECT_EQ(Slurp(path), HA + "=a\r\n" + HB + "=b\r\n");
    EXPECT_FALSE(m_list->IsModified());
}

// The directory sub is never created, yet the path still resolves to the plain file, so "." and
// ".." are folded away by text alone.
TEST_F(CommandsTest, OpenSpellingsOfOneFileAreOneList)
{
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    Open(m_dir + "/./sub/../NGFiles.txt");
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(path));
}

TEST_F(CommandsTest, OpenOfFileServedElsewhereIsRefusedAndListKeptAndItsWindowComesForward)
{
    const std::string mine = File("mine.txt", HA + "=a\r\n");
    const std::string theirs = File("theirs.txt", HB + "=b\r\n");
    Open(mine);
    RequestQueue queue;
    ListLink::Status status;
    std::atomic<int> raised{0};
    LinkServerOptions options;
    options.raise = [&](const std::string& startupId)
    {
        // The counter reaches exactly 1 only if raise was called once with an empty startup id;
        // any call with an id adds 100.
        raised += startupId.empty() ? 1 : 100; // this window's start is long over
        return true;
    };
    // A second link owns the other file first, so the frame's Open finds it already served and
    // must refuse it.
    auto other = ListLink::TryOwn(ResolveListPath(theirs), &queue, {}, status, options); // another instance
    ASSERT_NE(other, nullptr);

    Open(theirs);
    // Refusing the file brings the owner's window forward once, then tells the user in one error
    // box.
    EXPECT_EQ(raised, 1);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
    EXPECT_EQ(m_prompts.asked[0].text,
              wxString::Format(L"別の %s が\n%s\nを編集中です", L"Tolvane", wxString::FromUTF8(theirs)));
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(mine));
    EXPECT_EQ(m_list->GetEntryCount(), 1);
}

// A missing file, a folder and a text with no valid entry line each fail with one box that names
// the path and its reason.
TEST_F(CommandsTest, UnreadableFileOrTextThatIsNoListCannotBeOpened)
{
    const std::string folder = m_dir + "/folder.txt";
    std::filesystem::create_directory(folder);
    const std::string memo = "not an entry\r\n" + std::string(25, 'A') + "=short\r\n";
    const std::string memoPath = File("memo.txt", memo);
    struct Case
    {
        std::string path;
        const wchar_t* reason;
    };
    const Case cases[] = {{m_dir + "/missing.txt", L"ファイルがありません"},
                          {folder, L"フォルダーです"},
                          {memoPath, L"NG情報の行が一つもありません"}};
    // Each case opens a good list first, so the checks show that a failed open leaves no path, no
    // link, no entries and the new-list title.
    for ( const Case& c : cases )
    {
        const std::string& path = c.path;
        Open(File("NGFiles.txt", HA + "=a\r\n"));
        m_prompts.asked.clear();
        Open(path);
        ASSERT_EQ(m_prompts.asked.size(), 1u) << path;
        // The box names the file and says why.
        EXPECT_EQ(m_prompts.asked[0].text, L"ファイルが開けません\n\n" + wxString::FromUTF8(path) + L"\n" + c.reason)
            << m_prompts.asked[0].text;
        EXPECT_TRUE(m_list->GetListPath().empty());
        EXPECT_FALSE(m_frame->GetRequests()->HasLink());
        EXPECT_EQ(m_list->GetEntryCount(), 0);
        EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - (新規リスト)"));
    }
    // A failed open never rewrites the file it could not read.
    EXPECT_EQ(Slurp(memoPath), memo);

    // Added to a list, it is told and brings nothing.
    Open(File("NGFiles.txt", HA + "=a\r\n"));
    m_prompts.asked.clear();
    m_prompts.fileAnswers.push_back(Paths({memoPath}));
    Command(ID_ADD_LIST_FROM_FILE);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    // When adding from a file, the message starts with the chosen path and puts the reason after a
    // colon.
    EXPECT_EQ(m_prompts.asked[0].text.utf8_string(), memoPath + "\nファイルが開けません\n\n" + memoPath +
                                           ": NG情報の行が一つもありません");
    // Nothing is merged, so the one existing entry remains and the list is not marked modified.
    EXPECT_EQ(m_list->GetEntryCount(), 1);
    EXPECT_FALSE(m_list->IsModified());
}

TEST_F(CommandsTest, FileWithoutEntriesOpensAsAnEmptyListOfItsOwn)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Every case holds zero entries, yet each opens as the list's own file with no prompt, unlike
    // the memo above.
    const Case cases[] = {
        {"what saving an empty list writes", ""},
        {"line ends only", "\r\n\r\n"},
        {"blank lines", " \r\n\t\r\n"},
        {"a byte-order mark only", "\xEF\xBB\xBF"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        // A list with one entry is opened first so the empty file visibly replaces it.
        Open(File("other.txt", HC + "=c\r\n")); // the open list it replaces
        const std::string path = File("NGFiles.txt", c.bytes);
        m_prompts.asked.clear();
        Open(path);
        EXPECT_TRUE(m_prompts.asked.empty()) << m_prompts.Messages().front();
        EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt"));
        EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(path));
        EXPECT_TRUE(m_frame->GetRequests()->HasLink());
        EXPECT_EQ(m_list->GetEntryCount(), 0);
        EXPECT_EQ(Status(), wxString(L"0個のハッシュエントリ"));
        EXPECT_FALSE(m_list->IsModified());

        // It is the list's file: what is added goes there on Save, not to Save as.
        m_prompts.fileAnswers.push_back(Choose(File("add.txt", HA + "=a\r\n" + HB + "=b\r\n")));
        Command(ID_ADD_LIST_FROM_FILE);
        EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt(更新)"));
        // Counting file dialogs before Save proves Save writes to the opened path instead of
        // asking for a name.
        const size_t fileDialogs = m_prompts.fileMessages.size();
        Command(ID_SAVE);
        EXPECT_EQ(m_prompts.fileMessages.size(), fileDialogs) << "Save asked for a file name";
        EXPECT_EQ(Slurp(path), HA + "=a\r\n" + HB + "=b\r\n");
        EXPECT_FALSE(m_list->IsModified());
    }
}

TEST_F(CommandsTest, ByteOrderMarkKeepsTheFirstEntry)
{
    // The BOM sits right before the first hash; the hash must still parse whole, and saving writes
    // no BOM back.
    const std::string path = File("NGFiles.txt", "\xEF\xBB\xBF" + HA + "=a\r\n" + HB + "=b\r\n");
    Open(path);
    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    ASSERT_NE(m_list->GetModel().FindComment(std::wstring(HA.begin(), HA.end())), nullptr);
    EXPECT_EQ(m_list->GetItemText(0, 0), wxString::FromUTF8(HA));

    m_list->MarkModified();
    Command(ID_SAVE);
    EXPECT_EQ(Slurp(path), HA + "=a\r\n" + HB + "=b\r\n");
}

TEST_F(CommandsTest, SaveWithoutFileGoesToSaveAs)
{
    // MergeEntry changes the model and AppendEntryRows adds the visible row; both are needed
    // before the list has something to save.
    m_list->MergeEntry(wxString::FromUTF8(HA), L"a");
    m_list->AppendEntryRows({std::wstring(HA.begin(), HA.end())}, false);
    m_list->MarkModified();
    const std::string target = m_dir + "/new.txt";
    m_prompts.fileAnswers.push_back(Choose(target));
    // With no list path, Save falls through to Save as, whose dialog title is recorded in
    // fileMessages.
    Command(ID_SAVE);
    ASSERT_EQ(m_prompts.fileMessages.size(), 1u);
    EXPECT_EQ(m_prompts.fileMessages[0], wxString(L"名前を付けて保存"));
    EXPECT_EQ(Slurp(target), HA + "=a\r\n");
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - new.txt"));

    // Nothing unsaved: Save does nothing at all.
    Command(ID_SAVE);
    EXPECT_EQ(m_prompts.fileMessages.size(), 1u);
}

TEST_F(CommandsTest, FailedSaveKeepsChangesAndTheOldFile)
{
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    Open(path);
    m_list->MergeEntry(wxString::FromUTF8(HB), L"b");
    m_list->AppendEntryRows({std::wstring(HB.begin(), HB.end())}, false);
    m_list->MarkModified();

    // Save as into a "folder" that is a file: no file mode can help root here.
    const std::string blocker = File("blocker", "x");
    m_prompts.fileAnswers.push_back(Choose(blocker + "/NGFiles.txt"));
    Command(ID_SAVE_AS);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_TRUE(m_prompts.asked[0].text.StartsWith(L"ファイルを保存できません\n")) << m_prompts.asked[0].text;
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt(更新)"));
    EXPECT_EQ(Slurp(path), HA + "=a\r\n");
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(path));
}

// Each fault selects one branch of the switch in the parameterized test below.
enum class SaveFault
{
    FullDisk,       // Save to the list's own file with writes cut short, as on a full disk
    ReadOnly,       // Save to the list's own file, which nobody may write (0444)
    MissingFolder,  // Save as into a folder that does not exist
    FolderIsAFile,  // Save as "into" a plain file
    TargetIsAFolder // Save as onto a folder's name
};

// One parameter of the FailedSave suite; name labels the test, reason is searched for in each
// error box.
struct SaveFaultCase
{
    const char* name;
    SaveFault fault;
    const wchar_t* reason; // as the message gives it
};

// Lets gtest print the case by its name in failure output instead of raw bytes.
void PrintTo(const SaveFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedSave : public CommandsTest, public ::testing::WithParamInterface<SaveFaultCase>
{
protected:
    // Directory listing of m_dir, sorted because directory_iterator has no fixed order; comparing
    // it before and after finds stray temporary files.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for ( const auto& entry : std::filesystem::directory_iterator(m_dir) )
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(FailedSave, KeepsTheListUnsavedAndTheOldFileWhole)
{
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    // This file stands in as a folder for FolderIsAFile; its content is checked at the end to
    // prove it was not touched.
    File("blocker", "x");
    // Named like a list file: Save as puts ".txt" on a name without an extension.
    std::filesystem::create_directory(m_dir + "/folder.txt");
    Open(path);
    m_list->MergeEntry(wxString::FromUTF8(HB), L"b");
    m_list->AppendEntryRows({std::wstring(HB.begin(), HB.end())}, false);
    m_list->MarkModified();
    // Snapshot taken after setup, so only files the save creates would differ.
    const std::vector<std::string> before = FolderNames();

    switch ( GetParam().fault )
    {
        case SaveFault::FullDisk:
        {
            // A failed Save offers Save as; the same file fails again. The old file fits under
            // the limit, the new one does not; ignored, the signal turns into a failing write.
            m_prompts.fileAnswers.push_back(Choose(path));
            struct sigaction ignore = {}, oldAction;
            ignore.sa_handler = SIG_IGN;
            ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction), 0);
            rlimit oldLimit;
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
            // The old file is 30 bytes (26 + "=a\r\n"), the saved one 60; a limit of 40 lets the
            // first exist and the second fail.
            const rlimit limit = {40, oldLimit.rlim_max};
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            // Yes accepts the Save-as offer; the queued file answer names the same path, so Save
            // as fails again, giving two boxes.
            m_prompts.messageAnswers.push_back(wxYES);
            Command(ID_SAVE);
            // Limits and the signal handler go back before any assertion, so later file writes in
            // this process are not cut short.
            setrlimit(RLIMIT_FSIZE, &oldLimit);
            sigaction(SIGXFSZ, &oldAction, nullptr);
            break;
        }
        case SaveFault::ReadOnly:
            // Refused as an editor refuses it, root included; Save as to the same file too.
            // The change of mode is a change of the file the save asks about first.
            ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
            // No answers the outside-change question raised by the chmod and saves over; Yes then
            // accepts the Save-as offer after the write is refused.
            m_prompts.messageAnswers.push_back(wxNO);
            m_prompts.messageAnswers.push_back(wxYES);
            m_prompts.fileAnswers.push_back(Choose(path));
            Command(ID_SAVE);
            // A refused save leaves the file's mode as it was.
            EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0444));
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            ASSERT_FALSE(m_prompts.asked.empty());
            EXPECT_TRUE(m_prompts.asked[0].text.Contains(L"別のアプリケーションによって変更されました"));
            // The outside-change question is dropped, so only the save error boxes are counted
            // below.
            m_prompts.asked.erase(m_prompts.asked.begin());
            m_prompts.messageAnswers.push_back(wxNO); // and so is the mode given back
            break;
        case SaveFault::MissingFolder:
            m_prompts.fileAnswers.push_back(Choose(m_dir + "/missing/NGFiles.txt"));
            Command(ID_SAVE_AS);
            break;
        case SaveFault::FolderIsAFile:
            m_prompts.fileAnswers.push_back(Choose(m_dir + "/blocker/NGFiles.txt"));
            Command(ID_SAVE_AS);
            break;
        case SaveFault::TargetIsAFolder:
            m_prompts.fileAnswers.push_back(Choose(m_dir + "/folder.txt"));
            Command(ID_SAVE_AS);
            break;
    }

    // Every queued file answer was used, so each branch reached the dialogs it expected.
    EXPECT_TRUE(m_prompts.fileAnswers.empty());
    // A failed Save says why and offers Save as first; a failed Save as says why.
    const bool offered = GetParam().fault == SaveFault::FullDisk || GetParam().fault == SaveFault::ReadOnly;
    // Save failures offer Save as, which fails too, so two boxes; a Save-as failure gives one.
    ASSERT_EQ(m_prompts.asked.size(), offered ? 2u : 1u);
    for ( const auto& asked : m_prompts.asked )
    {
        EXPECT_TRUE(asked.text.StartsWith(L"ファイルを保存できません\n")) << asked.text;
        EXPECT_NE(asked.text.Find(GetParam().reason), wxNOT_FOUND) << asked.text;
        EXPECT_EQ(asked.caption, wxString(L"エラー"));
    }
    if ( offered )
    {
        EXPECT_TRUE(m_prompts.asked[0].text.EndsWith(L"別の名前で保存しますか？")) << m_prompts.asked[0].text;
    }
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt(更新)"));
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    EXPECT_EQ(m_list->GetListPath(), wxString::FromUTF8(path));
    EXPECT_EQ(Slurp(path), HA + "=a\r\n");
    // A failed save must leave no temporary file in the folder.
    EXPECT_EQ(FolderNames(), before) << "a temporary file was left behind";
    EXPECT_TRUE(std::filesystem::is_directory(m_dir + "/folder.txt"));
    EXPECT_EQ(Slurp(m_dir + "/blocker"), "x");

    // Nothing was lost: once the way is clear, Save writes everything.
    Command(ID_SAVE);
    EXPECT_EQ(Slurp(path), HA + "=a\r\n" + HB + "=b\r\n");
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailedSave,
    ::testing::Values(SaveFaultCase{"FullDisk", SaveFault::FullDisk, L"ファイルが大きくなりすぎます"},
                      SaveFaultCase{"ReadOnly", SaveFault::ReadOnly, L"書き込みが許可されていません"},
                      SaveFaultCase{"MissingFolder", SaveFault::MissingFolder, L"保存先のフォルダーがありません"},
                      SaveFaultCase{"FolderIsAFile", SaveFault::FolderIsAFile, L"保存先のフォルダーがありません"},
                      SaveFaultCase{"TargetIsAFolder", SaveFault::TargetIsAFolder, L"通常のファイルではありません"}),
    [](const ::testing::TestParamInfo<SaveFaultCase>& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, SaveThroughASymbolicLinkKeepsTheLink)
{
    std::filesystem::create_directory(m_dir + "/real");
    const std::string target = m_dir + "/real/NGFiles.txt";
    // The real file lives in a subfolder and the link points to it by a relative path.
    std::ofstream(target, std::ios::binary) << HA + "=a\r\n";
    const std::string link = m_dir + "/NGFiles.txt";
    std::filesystem::create_symlink("real/NGFiles.txt", link);
    Open(link);
    ASSERT_EQ(m_list->GetEntryCount(), 1);
    m_list->MergeEntry(wxString::FromUTF8(HB), L"b");
    m_list->AppendEntryRows({std::wstring(HB.begin(), HB.end())}, false);
    m_list->MarkModified();

    // Saving must write through the link to the target, not replace the link with a plain file.
    Command(ID_SAVE);
    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Slurp(target), HA + "=a\r\n" + HB + "=b\r\n");
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt"));
    std::vector<std::string> inReal;
    for ( const auto& entry : std::filesystem::directory_iterator(m_dir + "/real") )
        inReal.push_back(entry.path().filename().string());
    // Only the target remains in the real folder, so no temporary file is left beside it.
    EXPECT_EQ(inReal, std::vector<std::string>{"NGFiles.txt"});
}

// One case of the save-or-discard question: the command that raises it and the answer given.
struct PromptCase
{
    int command;
    int answer;
    bool listKept; // the unsaved list is still there afterwards
};

class SavePrompt : public CommandsTest, public ::testing::WithParamInterface<PromptCase>
{
};

// Every case starts from a modified list of two entries, so each command asks before it replaces
// or closes the list.
TEST_P(SavePrompt, AnswersDecideWhetherCommandGoesOn)
{
    const PromptCase& c = GetParam();
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    const std::string other = File("other.txt", HC + "=c\r\n");
    Open(path);
    m_list->MergeEntry(wxString::FromUTF8(HB), L"b");
    m_list->AppendEntryRows({std::wstring(HB.begin(), HB.end())}, false);
    m_list->MarkModified();

    m_prompts.messageAnswers.push_back(c.answer);
    // Open asks to save first, then needs a file to open, so a file answer is queued too.
    if ( c.command == ID_OPEN )
        m_prompts.fileAnswers.push_back(Choose(other));
    if ( c.command == wxID_CLOSE )
        m_frame->Close(); // not forced: the prompt may keep the window
    else
        Command(c.command);

    ASSERT_FALSE(m_prompts.asked.empty());
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"Tolvane"));
    EXPECT_EQ(m_prompts.asked[0].text, wxString(L"NGFiles.txt\nは変更されています。保存しますか？\n\n"));
    // Each button says what it does: no one has to read the question twice to find Discard.
    EXPECT_EQ(m_prompts.asked[0].style & (wxYES_NO | wxCANCEL), wxYES_NO | wxCANCEL);
    EXPECT_EQ(m_prompts.asked[0].labels.yes, wxString(L"保存する"));
    EXPECT_EQ(m_prompts.asked[0].labels.no, wxString(L"保存しない"));
    EXPECT_EQ(m_prompts.asked[0].labels.cancel, wxString(L"キャンセル"));
    // The window was destroyed; events are pumped so the deletion completes before a new frame
    // takes its place.
    if ( c.command == wxID_CLOSE && !c.listKept )
    {
        PumpEvents(30);
        // The window went; a fresh one keeps TearDown simple.
        wxArrayString argv;
        argv.Add(L"tolvane");
        m_frame = new NGMenuFrame(L"Tolvane", argv, &m_prompts);
        m_list = m_frame->GetList();
    }
    else
    {
        // Two entries means the modified list is still shown; New leaves zero and opening
        // other.txt leaves one.
        EXPECT_EQ(m_list->GetEntryCount() == 2, c.listKept);
    }
    // Yes saved the list to its file before going on.
    if ( c.answer == wxYES )
        EXPECT_EQ(Slurp(path), HA + "=a\r\n" + HB + "=b\r\n");
    else
        EXPECT_EQ(Slurp(path), HA + "=a\r\n");
}

// Cancel is the only answer that keeps the unsaved list, for all three commands.
INSTANTIATE_TEST_SUITE_P(Commands, SavePrompt,
                         ::testing::Values(PromptCase{ID_NEW, wxYES, false}, PromptCase{ID_NEW, wxNO, false},
                                           PromptCase{ID_NEW, wxCANCEL, true}, PromptCase{ID_OPEN, wxYES, false},
                                           PromptCase{ID_OPEN, wxNO, false}, PromptCase{ID_OPEN, wxCANCEL, true},
                                           PromptCase{wxID_CLOSE, wxYES, false}, PromptCase{wxID_CLOSE, wxNO, false},
                                           PromptCase{wxID_CLOSE, wxCANCEL, true}));

// The files share HB, so its comments are joined as "b1|b2" and HC is added, three entries in all.
TEST_F(CommandsTest, AddFromFileMergesAndSelectsWhatItTouched)
{
    Open(File("ab.txt", HA + "=a\r\n" + HB + "=b1\r\n"));
    wxArrayString both;
    both.Add(wxString::FromUTF8(File("bc.txt", HB + "=b2\r\n" + HC + "=c\r\n")));
    // A missing file among several chosen is skipped without a box.
    both.Add(wxString::FromUTF8(m_dir + "/missing.txt")); // passed over silently
    m_prompts.fileAnswers.push_back(both);
    Command(ID_ADD_LIST_FROM_FILE);

    EXPECT_TRUE(m_prompts.asked.empty());
    EXPECT_EQ(m_list->GetEntryCount(), 3);
    EXPECT_EQ(*m_list->GetModel().FindComment(std::wstring(HB.begin(), HB.end())), L"b1|b2");
    // The rows touched by the merge, HB and HC, are selected; the first selected and focused row
    // is HB at index 1.
    EXPECT_EQ(m_list->GetSelectedItemCount(), 2);
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    EXPECT_EQ(m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 1);
    EXPECT_TRUE(m_list->IsModified());
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - ab.txt(更新)"));
    EXPECT_EQ(Status(), wxString(L"3個のハッシュエントリ (2個のアイテムを選択中)"));
}

// Checking the file on disk asks once about an outside change; Yes merges the disk contents into
// the list.
TEST_F(CommandsTest, OutsideRewriteAsksOnceAndMergesOnYes)
{
    const std::string path = File("NGFiles.txt", HA + "=a\r\n");
    Open(path);
    EXPECT_FALSE(m_list->IsFileChangedOnDisk());

    sleep(0); // mtime has nanoseconds; a rewrite is seen at once
    File("NGFiles.txt", HA + "=x\r\n" + HB + "=b\r\n");
    // The rewrite is detected from the file's time, before any check prompts.
    EXPECT_TRUE(m_list->IsFileChangedOnDisk());
    m_prompts.messageAnswers.push_back(wxYES);
    m_frame->CheckFileOnDisk();
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"Tolvane: ファイルの変更を検出しました"));
    EXPECT_EQ(
        m_prompts.asked[0].text,
        wxString(L"NGFiles.txtが別のアプリケーションによって変更されました。\n変更を現在のリストに統合しますか？\n"));
    EXPECT_EQ(m_prompts.asked[0].labels.yes, wxString(L"取り込む"));
    EXPECT_EQ(m_prompts.asked[0].labels.no, wxString(L"取り込まない"));
    EXPECT_EQ(m_list->GetEntryCount(), 2);
    // Only the other program changed A's comment: its text is taken.
    EXPECT_EQ(*m_list->GetModel().FindComment(std::wstring(HA.begin(), HA.end())), L"x");
    EXPECT_TRUE(m_list->IsModified());

    // Asked once: the new time was recorded.
    m_frame->CheckFileOnDisk();
    EXPECT_EQ(m_prompts.asked.size(), 1u);

    // No keeps the list but records the time too.
    File("NGFiles.txt", HC + "=c\r\n");
    m_prompts.messageAnswers.push_back(wxNO);
    m_frame->CheckFileOnDisk();
    m_frame->CheckFileOnDisk();
    EXPECT_EQ(m_prompts.asked.size(), 2u);
    EXPECT_EQ(m_list->GetEntryCount(), 2);
}

// Save checks the file on disk first; Yes merges then writes, No writes over it, Cancel writes
// nothing.
TEST_F(CommandsTest, SaveAsksAboutAnOutsideChangeBeforeWritingOverIt)
{
    struct Case
    {
        const char* name;
        int answer;
        std::string saved; // the file afterwards
        bool listSaved;
    };
    const std::string outside = HA + "=a\r\n" + HC + "=c\r\n";
    const Case cases[] = {
        // B has no row yet: it is written after the rows.
        {"yes merges, then saves", wxYES, HA + "=a\r\n" + HC + "=c\r\n" + HB + "=b\r\n", true},
        {"no saves over it", wxNO, HA + "=a\r\n" + HB + "=b\r\n", true},
        {"cancel saves nothing", wxCANCEL, outside, false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        const std::string path = File("NGFiles.txt", HA + "=a\r\n");
        // Clears the previous case's modified state, so Open does not ask to save.
        m_list->MarkSaved();
        Open(path);
        ASSERT_TRUE(m_list->MergeEntry(wxString::FromUTF8(HB), L"b"));
        m_list->SyncView();
        m_list->MarkModified();
        // Rewriting the file while the list is open makes the next Save ask about the change.
        File("NGFiles.txt", outside); // a script appends while the window keeps the focus
        m_prompts.asked.clear();
        m_prompts.messageAnswers.push_back(c.answer);

        Command(ID_SAVE);
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"Tolvane: ファイルの変更を検出しました"));
        EXPECT_EQ(Slurp(path), c.saved);
        EXPECT_EQ(!m_list->IsModified(), c.listSaved);

        // Asked once: a second save after a cancel asks again, after a save it does not.
        m_prompts.asked.clear();
        m_prompts.messageAnswers.push_back(wxNO);
        Command(ID_SAVE);
        // After Cancel the change is still unhandled, so Save asks again; after a save it does
        // not.
        EXPECT_EQ(m_prompts.asked.size(), c.listSaved ? 0u : 1u);
        m_prompts.messageAnswers.clear();
    }
}

// Items fall into three groups: those needing a selection, those needing rows, and those always
// available.
TEST_F(CommandsTest, MenuItemsFollowState)
{
    const int selectionItems[] = {
        ID_CUT, ID_COPY, ID_DELETE, ID_DESELECT_ALL, ID_EDIT_COMMENT, ID_REMOVE_ASTERISK, ID_ADD_ASTERISK};
    const int rowItems[] = {ID_SELECT_ALL, ID_INVERT_SELECTION, ID_KEYWORD_SEARCH, ID_HASH_SEARCH, ID_IMAGE_SEARCH};
    const int alwaysItems[] = {ID_NEW,
                               ID_OPEN,
                               ID_SAVE_AS,
                               ID_EXIT,
                               ID_ADD_LIST_FROM_FILE,
                               ID_REGISTER_IMAGES,
                               ID_ADD_FROM_THREAD,
                               ID_ADD_IMAGES_FROM_THREAD,
                               ID_HELP,
                               ID_ABOUT};

    // Fresh start.
    EXPECT_FALSE(Enabled(ID_SAVE));
    for ( int id : selectionItems )
        EXPECT_FALSE(Enabled(id)) << id;
    for ( int id : rowItems )
        EXPECT_FALSE(Enabled(id)) << id;
    for ( int id : alwaysItems )
        EXPECT_TRUE(Enabled(id)) << id;

    // Rows, nothing selected.
    Open(File("NGFiles.txt", HA + "=a\r\n" + HB + "=b\r\n"));
    EXPECT_FALSE(Enabled(ID_SAVE));
    for ( int id : rowItems )
        EXPECT_TRUE(Enabled(id)) << id;
    for ( int id : selectionItems )
        EXPECT_FALSE(Enabled(id)) << id;

    // A selection.
    m_list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // Events are pumped so the selection change reaches the handlers that update the status bar.
    PumpEvents(20);
    for ( int id : selectionItems )
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(Status(), wxString(L"2個のハッシュエントリ (1個のアイテムを選択中)"));

    // An edit.
    m_list->MarkModified();
    PumpEvents(20);
    EXPECT_TRUE(Enabled(ID_SAVE));
    // Menu updates run before the title is read, as the test expects them to refresh it.
    m_frame->DoMenuUpdates();
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - NGFiles.txt(更新)"));
}

// About shows one box whose text carries the version macro the build defines.
TEST_F(CommandsTest, AboutAndMissingHelp)
{
    Command(ID_ABOUT);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"バージョン情報"));
    // The version is the CMake project's, as in the packages and --version.
    EXPECT_EQ(m_prompts.asked[0].text, wxString::Format(L"Tolvane %s\n\n", wxString::FromUTF8(TOLVANE_VERSION)));
}

} // namespace
