// Another program writes the window's list file: the window asks, merges three-way and
// saves without dropping what either side did.
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGListCtrl.h"
#include "NGMenuFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// posix_spawn in StartWriter hands the child shell this process's environment, which is reached
// through environ.
extern char** environ;

namespace
{

// Builds a 26-character hash of one repeated letter, so H('A') is 26 'A's. The list lines put '='
// right after these 26 characters, which Read depends on.
std::string H(char c)
{
    return std::string(26, c);
}

using Entries = std::map<std::string, std::string>;

// The list file's entries (ASCII comments only).
Entries Read(const std::string& bytes)
{
    // Splits the bytes on '\n' and drops one trailing '\r' from each line. It keeps only lines
    // whose character at index 26 is '=': the first 26 characters become the key and the rest the
    // comment. So 26 'A's followed by "=a\r\n" gives the key 26 'A's with comment "a". Shorter
    // lines are skipped, a later duplicate hash overwrites an earlier one, and a last line without
    // '\n' is still read because end falls back to the size.
    Entries entries;
    size_t at = 0;
    while ( at < bytes.size() )
    {
        size_t end = bytes.find('\n', at);
        if ( end == std::string::npos )
            end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if ( !line.empty() && line.back() == '\r' )
            line.pop_back();
        if ( line.size() > 26 && line[26] == '=' )
            entries[line.substr(0, 26)] = line.substr(27);
        at = end + 1;
    }
    return entries;
}

/// Scripted answers, and yes to every question once told so (a user who always merges).
class AgreeingPrompts : public ScriptedPrompts
{
public:
    // Off by default, so scripted answers and the base's failure on an unscripted question still
    // apply. The writer test turns it on only for its loop.
    bool agree = false;

    int Message(const wxString& text, const wxString& caption, long style, wxWindow* parent) override
    {
        // Only yes/no questions are answered automatically; plain messages and cancel-only boxes
        // still go through the base with its script.
        if ( agree && (style & wxYES_NO) )
        {
            // The question is recorded as the base would record it. When it comes through the
            // base's Question, asked has grown, so Question fills in the labels at that index.
            asked.push_back({text, caption, style, {}});
            return wxYES;
        }
        return ScriptedPrompts::Message(text, caption, style, parent);
    }
};

// m_prompts is an AgreeingPrompts here, which lets the writer test set agree.
class OutsideChangeTest : public FrameFixtureOf<AgreeingPrompts>
{
public:
    void SetUp() override
    {
        // m_path is built from m_dir, so the base SetUp must run first.
        FrameFixtureOf::SetUp();
        m_path = m_dir + "/NGFiles.txt";
    }

    // Sends an activation as if the user came back to the window, then pumps events briefly so
    // that a check of the file and its question can run before the test looks.
    void Activate()
    {
        wxActivateEvent event(wxEVT_ACTIVATE, true, m_frame->GetId());
        m_frame->GetEventHandler()->ProcessEvent(event);
        PumpEvents(20);
    }

    /// The user selects the row of hash and presses Del.
    void Delete(const std::string& hash)
    {
        // Clears any earlier selection so Del acts only on the clicked row. FindRow gives a
        // negative row when the hash is absent, and the ASSERT then stops the test. The ASCII hash
        // is widened character by character.
        m_list->DeselectAllItems();
        const long row = m_list->GetModel().FindRow(std::wstring(hash.begin(), hash.end()));
        ASSERT_GE(row, 0);
        Click({row});
        Command(ID_DELETE);
    }

    std::string m_path;
};

TEST_F(OutsideChangeTest, TheUsersDeletionsSurviveAMergeAtSaveAndAtActivation)
{
    struct Case
    {
        const char* name;
        bool atSave; // Ctrl+S asks, else activating the window
    };
    for ( const Case& c : {Case{"Ctrl+S", true}, Case{"activation", false}} )
    {
        SCOPED_TRACE(c.name);
        // Counts the list as saved before each case opens the file again.
        m_list->MarkSaved();
        Open(File("NGFiles.txt", H('A') + "=a\r\n" + H('B') + "=b\r\n" + H('C') + "=c\r\n" + H('D') + "=d\r\n"));
        Delete(H('B'));
        // Another program changes C, drops D and adds E.
        File("NGFiles.txt", H('A') + "=a\r\n" + H('B') + "=b\r\n" + H('C') + "=x\r\n" + H('E') + "=e\r\n");
        // Exactly one yes is scripted, so a second yes/no question in the same case would go
        // unanswered and fail.
        m_prompts.asked.clear();
        m_prompts.messageAnswers = {wxYES};
        if ( c.atSave )
            Command(ID_SAVE);
        else
            Activate();
        ASSERT_EQ(m_prompts.asked.size(), 1u);
        EXPECT_EQ(m_prompts.asked[0].text, wxString(L"NGFiles.txtが別のアプリケーションによって変更されました。\n"
                                                    L"変更を現在のリストに統合しますか？\n"));
        EXPECT_EQ(m_prompts.asked[0].labels.yes, wxString(L"取り込む"));
        EXPECT_EQ(m_prompts.asked[0].labels.no, wxString(L"取り込まない"));
        if ( c.atSave ) // Cancel leaves the file's change to be asked about again
        {
            EXPECT_EQ(m_prompts.asked[0].labels.cancel, wxString(L"キャンセル"));
        }
        // The three-way result has base A B C D, the user's list A C D, and the file A B x E. A is
        // kept, B stays deleted by the user, C takes the file's "x", D goes because the file
        // dropped it, and E comes from the file.
        const Entries expected = {{H('A'), "a"}, {H('C'), "x"}, {H('E'), "e"}};
        Entries shown;
        // Gathers the displayed rows into the same map form so they compare directly with
        // expected.
        for ( size_t i = 0; i < m_list->GetModel().GetRowCount(); ++i )
        {
            const std::wstring& hash = m_list->GetModel().GetRowHash(i);
            const std::wstring& comment = m_list->GetModel().GetRowComment(i);
            shown[std::string(hash.begin(), hash.end())] = std::string(comment.begin(), comment.end());
        }
        EXPECT_EQ(shown, expected);
        // At save the merge and the write happen together, so the file already matches and the
        // list is unmodified.
        if ( c.atSave )
        {
            EXPECT_EQ(Read(Slurp(m_path)), expected);
            EXPECT_FALSE(m_list->IsModified());
        }
        else
        {
            // The file still holds B: the list differs from it.
            EXPECT_TRUE(m_list->IsModified());
            // With no answers scripted, any further yes/no question during this save would fail
            // the test.
            m_prompts.messageAnswers.clear();
            Command(ID_SAVE);
            EXPECT_EQ(Read(Slurp(m_path)), expected);
        }
        EXPECT_EQ(m_prompts.asked.size(), 1u);
    }
}

TEST_F(OutsideChangeTest, DecliningAfterAddingTheOwnFileAsksOnce)
{
    Open(File("NGFiles.txt", H('A') + "=a\r\n"));
    // The file dialog is answered with the list's own path, so the list adds entries from its own
    // file.
    m_prompts.fileAnswers.push_back(Paths({m_path}));
    Command(ID_ADD_LIST_FROM_FILE);
    File("NGFiles.txt", H('A') + "=a\r\n" + H('B') + "=b\r\n");
    m_prompts.asked.clear();
    m_prompts.messageAnswers = {wxNO};
    // The second activation sees the same disk state as the first. After No it must not ask again,
    // and B stays out of the list.
    Activate();
    Activate();
    EXPECT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_list->GetEntryCount(), 1);
}

// A shell that appends count lines to path, a few milliseconds apart, each with its own hash.
pid_t StartWriter(const std::string& path, int count)
{
    // Each pass appends one line with >> and then sleeps 3 ms. The hash is "ABCDEF" plus i padded
    // to 20 digits, 26 characters in all, so i = 7 writes ABCDEF00000000000000000007=w7.
    const std::string script = "i=0; while [ $i -lt " + std::to_string(count) +
                               " ]; do printf 'ABCDEF%020d=w%d\\r\\n' $i $i >> '" + path +
                               "'; i=$((i+1)); sleep 0.003; done";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    // Gives -1 when the shell cannot be started; the test asserts a positive pid.
    if ( posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 )
        return -1;
    return pid;
}

bool Ended(pid_t pid)
{
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and the pid once it has been reaped.
    // After a true result the pid must not be waited for again.
    return waitpid(pid, &status, WNOHANG) == pid;
}

TEST_F(OutsideChangeTest, AWriterAppendingWhileTheWindowLoadsMergesAndSavesLosesNoLine)
{
    // Big enough that reading and writing the file take a while.
    std::string text;
    // 3000 entries with hashes "LIST" plus a 22-digit number, so each hash is 26 characters.
    for ( int i = 0; i < 3000; ++i )
    {
        char hash[27];
        std::snprintf(hash, sizeof hash, "LIST%022d", i);
        text += std::string(hash) + "=l" + std::to_string(i) + "\r\n";
    }
    Open(File("NGFiles.txt", text));
    const int lines = 100;
    const pid_t writer = StartWriter(m_path, lines);
    ASSERT_GT(writer, 0);

    // The user deletes, saves, reopens and comes back to the window, saying yes to every
    // question, while the lines arrive.
    std::vector<std::string> deleted;
    m_prompts.agree = true;
    bool ended = false;
    // Cycles through delete-and-save, activate and reopen until the writer ends or 2000 rounds
    // pass. The delete rounds are multiples of 3 below 2000, so each deleted hash exists and is
    // unique.
    for ( int round = 0; !(ended = Ended(writer)) && round < 2000; ++round )
    {
        switch ( round % 3 )
        {
            case 0:
            {
                char hash[27];
                std::snprintf(hash, sizeof hash, "LIST%022d", round);
                deleted.push_back(hash);
                Delete(hash);
                Command(ID_SAVE);
                break;
            }
            case 1: Activate(); break;
            case 2: Open(m_path); break;
        }
    }
    // Waits only if Ended has not already reaped the writer.
    if ( !ended )
        waitpid(writer, nullptr, 0);
    // A last activation and save take in lines the writer appended after the final round.
    Activate();
    Command(ID_SAVE);
    m_prompts.agree = false;

    const Entries saved = Read(Slurp(m_path));
    // Every writer line must be in the saved file with its own comment. On a miss, the failure
    // reports the list's copy and the window's change flags.
    for ( int i = 0; i < lines; ++i )
    {
        char hash[27];
        std::snprintf(hash, sizeof hash, "ABCDEF%020d", i);
        const auto it = saved.find(hash);
        if ( it == saved.end() || it->second != "w" + std::to_string(i) )
        {
            const std::wstring* inList = m_list->GetModel().FindComment(std::wstring(hash, hash + 26));
            ADD_FAILURE() << "lost " << hash << " file: " << (it == saved.end() ? "(none)" : it->second)
                          << " list: " << (inList ? std::string(inList->begin(), inList->end()) : "(none)")
                          << " changed: " << m_list->IsFileChangedOnDisk() << " modified: " << m_list->IsModified();
        }
    }
    for ( const std::string& hash : deleted )
        EXPECT_EQ(saved.count(hash), 0u) << hash << " came back";
    // Each deletion removed exactly one of the 3000 original entries.
    EXPECT_EQ(saved.size(), 3000 + lines - deleted.size());
}

} // namespace
