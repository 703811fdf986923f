// The command line and dropped files, in this process: main windows built from an argv,
// their questions answered from a script.
#include "tests/e2e/E2ESupport.h"
#include "tests/gui/GuiTest.h"
#include "tests/gui/ScriptedPrompts.h"

#include "CommandLine.h"
#include "MenuIds.h"
#include "NGMenuFrame.h"
#include "RequestPump.h"
#include "hash/CodePage.h"
#include "hash/NGHash.h"
#include "link/LinkName.h"
#include "link/ListLink.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{

using Entries = std::map<std::string, std::string>;

// Entry hashes of 26 characters each. The "short hash" case below shows that 25 characters is
// refused as no list.
const std::string HA(26, 'A'), HB(26, 'B'), HC(26, 'C'), HD(26, 'D'), HE(26, 'E');

class CommandLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime folder is made private with 0700 before any frame starts. The config and
        // runtime folder are set through the environment because the frame is built in this very
        // process.
        m_dir = m_scratch.Path() + "/";
        E2E::MakeDirs(m_dir + "run");
        chmod((m_dir + "run").c_str(), 0700);
        setenv("TOLVANE_CONFIG", (m_dir + "tolvane.ini").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir + "run").c_str(), 1);
    }

    void TearDown() override
    {
        // Any open frame is closed before the environment is unset, so its shutdown still sees the
        // test's folders.
        CloseFrame();
        unsetenv("TOLVANE_CONFIG");
        unsetenv("XDG_RUNTIME_DIR");
    }

    void CloseFrame()
    {
        // A frame that has already destroyed itself is skipped, because its pointer would dangle.
        // MarkSaved stops the close from asking about changes. Close(true) forces the close, and
        // the pumping lets the deferred deletion happen.
        if ( m_frame && !m_frameGone )
        {
            m_frame->GetList()->MarkSaved(); // closing is not what these tests ask about
            m_frame->Close(true);
            PumpEvents(30);
        }
        m_frame = nullptr;
        m_list = nullptr;
        m_frameGone = false;
        // The prompt log is cleared with the frame, so the next case in a loop starts counting
        // prompts from zero.
        m_prompts.asked.clear();
    }

    // Lets the window run its idle time until it has closed itself; false after limitMs.
    bool PumpUntilGone(int limitMs)
    {
        // Pumps in 10 ms steps: a limit of 3000 gives at most 300 rounds, ending early once the
        // destroy handler has set m_frameGone.
        for ( int waited = 0; waited < limitMs && !m_frameGone; waited += 10 )
            PumpEvents(10);
        return m_frameGone;
    }

    NGMenuFrame* Frame(const std::vector<std::string>& args, const std::string& defaultList = {})
    {
        // The ini is rewritten on every call, and an empty defaultList writes an empty
        // DefaultNGFilesTXT. "tolvane" goes in as argv[0] ahead of the arguments.
        E2E::WriteBytes(m_dir + "tolvane.ini", "DefaultNGFilesTXT=" + defaultList + "\n");
        wxArrayString argv;
        argv.Add(L"tolvane");
        for ( const std::string& arg : args )
            argv.Add(wxString::FromUTF8(arg));
        m_frame = new NGMenuFrame(L"Tolvane", argv, &m_prompts);
        m_frame->Bind(wxEVT_DESTROY,
                      [this](wxWindowDestroyEvent& event)
                      {
                          // Only the frame's own destruction sets the flag. Skip lets the frame's
                          // own handling of the event go on.
                          if ( event.GetEventObject() == m_frame )
                              m_frameGone = true;
                          event.Skip();
                      });
        m_list = m_frame->GetList();
        return m_frame;
    }

    std::string List(const std::string& name, const Entries& entries)
    {
        // Parent folders are made first, so names like "d/NGFiles.txt" work. The full path is
        // returned for use in arguments.
        E2E::MakeDirs(std::filesystem::path(m_dir + name).parent_path().string());
        E2E::WriteList(m_dir + name, entries);
        return m_dir + name;
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        E2E::WriteBytes(m_dir + name, bytes);
        return m_dir + name;
    }

    Entries Shown() const
    {
        Entries entries;
        // Rows are keyed by hash with both sides in UTF-8, so a case can compare with a plain map.
        // The extra check catches entries that have no row.
        const NGListModel& model = m_list->GetModel();
        for ( size_t row = 0; row < model.GetRowCount(); ++row )
            entries[CodePage::EncodeUtf8(model.GetRowHash(row))] = CodePage::EncodeUtf8(model.GetRowComment(row));
        EXPECT_EQ(model.GetRowCount(), model.GetEntryCount()) << "every entry has its row";
        return entries;
    }

    static std::string Hash(const std::string& bytes)
    {
        // Hashes the bytes the same way the program hashes an image, to predict the entry a
        // dropped or passed image gets.
        return CodePage::EncodeUtf8(NGHash::GetDataNGHash(bytes.data(), bytes.size()));
    }

    E2E::ScratchDir m_scratch{"tolvane-cmdline"};
    std::string m_dir;
    ScriptedPrompts m_prompts;
    NGMenuFrame* m_frame = nullptr;
    NGListCtrl* m_list = nullptr;
    bool m_frameGone = false;
};

struct ListArgsCase
{
    const char* name;
    std::vector<std::string> args; // file names under the test folder
    std::string defaultList;       // likewise; empty for none
    Entries expected;
    std::string listFile; // the list's own file afterwards, empty for none
    const wchar_t* title;
};

TEST_F(CommandLineTest, ListFilesOpenOrMergeAsTheirNumberAndTheDefaultSay)
{
    // For example, "default opened" loads d/NGFiles.txt (HA=d, HD=d), then merges a.txt (HA=a), so
    // HA's comment becomes "a|d". "c.txt.bak" and "notes" are never taken as lists, and "b.TXT"
    // is, whatever the case of its extension.
    const ListArgsCase cases[] = {
        {"two files, no default: merged, unnamed",
         {"a.txt", "b.TXT", "c.txt.bak"},
         "",
         {{HA, "a"}, {HB, "b"}},
         "",
         L"Tolvane - (新規リスト)(更新)"},
        {"one missing of two still merges",
         {"none.txt", "a.txt"},
         "",
         {{HA, "a"}},
         "",
         L"Tolvane - (新規リスト)(更新)"},
        {"one file is opened", {"a.txt"}, "", {{HA, "a"}}, "a.txt", L"Tolvane - a.txt"},
        {"default opened, argument merged into it",
         {"a.txt"},
         "d/NGFiles.txt",
         {{HA, "a|d"}, {HD, "d"}},
         "d/NGFiles.txt",
         L"Tolvane - NGFiles.txt(更新)"},
        {"missing default leaves an empty list", {}, "gone/NGFiles.txt", {}, "", L"Tolvane - (新規リスト)"},
        {"no list file among the arguments",
         {"c.txt.bak", "notes"},
         "d/NGFiles.txt",
         {{HA, "d"}, {HD, "d"}},
         "d/NGFiles.txt",
         L"Tolvane - NGFiles.txt"},
    };
    for ( const ListArgsCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // The files are rewritten every round, so each case starts from the same lists.
        List("a.txt", {{HA, "a"}});
        List("b.TXT", {{HB, "b"}});
        List("c.txt.bak", {{HC, "c"}});
        List("d/NGFiles.txt", {{HA, "d"}, {HD, "d"}});
        std::vector<std::string> args;
        for ( const std::string& name : c.args )
            args.push_back(m_dir + name);
        Frame(args, c.defaultList.empty() ? "" : m_dir + c.defaultList);
        // Lets the startup's queued work run before the window is looked at.
        PumpEvents(30);

        EXPECT_EQ(Shown(), c.expected);
        EXPECT_EQ(m_list->GetListPath().utf8_string(), c.listFile.empty() ? "" : m_dir + c.listFile);
        // A link runs exactly when the list has its own file, so merged, unnamed and missing lists
        // have none.
        EXPECT_EQ(m_frame->GetRequests()->HasLink(), !c.listFile.empty()) << "a link runs for the list's own file";
        EXPECT_EQ(m_frame->GetTitle(), wxString(c.title));
        EXPECT_TRUE(m_frame->IsShown());
        EXPECT_TRUE(m_prompts.asked.empty());
        CloseFrame();
    }
}

TEST_F(CommandLineTest, SingleFileServedElsewhereIsRefusedButImagesStillCount)
{
    // The list is taken by a ListLink owned by the test, standing in for another instance. It is
    // held until the test ends, so the frame's start finds it taken.
    const std::string theirs = List("theirs.txt", {{HA, "a"}});
    const std::string picture = File("p.png", "\x89PNG one");
    RequestQueue queue;
    ListLink::Status status;
    auto other = ListLink::TryOwn(ResolveListPath(theirs), &queue, {}, status); // another instance has it
    ASSERT_NE(other, nullptr);

    // The list is refused with one prompt naming it, yet the picture given next to it is still
    // hashed and added to a new, unnamed list.
    Frame({theirs, picture});
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"多重起動エラー"));
    EXPECT_EQ(m_prompts.asked[0].text,
              wxString::Format(L"別の %s が\n%s\nを編集中です", L"Tolvane", wxString::FromUTF8(theirs)));
    EXPECT_TRUE(m_list->GetListPath().empty());
    EXPECT_EQ(Shown(), (Entries{{Hash("\x89PNG one"), "p.png"}}));
    EXPECT_TRUE(m_frame->IsShown());
}

// Another instance on a list, as a start on that list finds it.
enum class OtherOwner
{
    Window,            // shows its window: it is raised
    HiddenRunEnding,   // a hidden run, which lets the list go a moment later
    WindowlessStaying, // holds the list without a window and keeps it
    Old,               // an owner from before the raise request: it hangs up without a word
};

struct OwnerAtStartCase
{
    const char* name;
    OtherOwner owner;
    bool raised; // the other window comes forward and this start ends unseen
    bool opened; // else this window opens the list itself; when neither, the old refusal
};

TEST_F(CommandLineTest, StartOnAListOpenElsewhereRaisesItsWindowOrFallsBackToTheRefusal)
{
    const OwnerAtStartCase cases[] = {
        {"an owner with a window", OtherOwner::Window, true, false},
        {"a hidden run that ends", OtherOwner::HiddenRunEnding, false, true},
        {"an owner without a window that stays", OtherOwner::WindowlessStaying, false, false},
        {"an owner that does not know the request", OtherOwner::Old, false, false},
    };
    // 400 ms is long enough for the hidden run's 150 ms release to fall inside it.
    setenv("TOLVANE_HANDOVER_MS", "400", 1); // how long a start waits for a hidden run
    // The id given here is expected to reach the raise callback unchanged, as checked for the
    // raised case.
    KeepStartupId("launcher_TIME77");
    for ( const OwnerAtStartCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        const std::string theirs = List("theirs.txt", {{HA, "a"}});
        const std::string listPath = ResolveListPath(theirs);
        RequestQueue queue;
        std::atomic<int> raised{0};
        std::string startupId;
        LinkServerOptions options;
        // Records the id and counts the calls. It reports success only for the Window owner, the
        // one case where the start ends without showing itself.
        options.raise = [&](const std::string& id)
        {
            startupId = id;
            ++raised;
            return c.owner == OtherOwner::Window;
        };
        ListLink::Status status;
        std::unique_ptr<ListLink> other;
        std::unique_ptr<ListHold> hold;
        int listener = -1;
        std::thread oldOwner;
        if ( c.owner == OtherOwner::Old )
        {
            // The old owner holds the list with ListHold alone and runs its own bare Unix socket
            // at the link's path. That socket accepts one connection, reads at most 512 bytes and
            // hangs up without a reply.
            hold = ListHold::TryHold(listPath, status);
            LinkPaths paths;
            ASSERT_TRUE(LinkPathsFor(LinkServiceName(CodePage::DecodeUtf8(listPath)), paths));
            listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The address is value-initialised and at most sizeof sun_path - 1 bytes are copied,
            // so the path always ends in a zero byte.
            paths.socket.copy(address.sun_path, sizeof address.sun_path - 1);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener, 4), 0);
            oldOwner = std::thread(
                [listener]
                {
                    const int peer = accept(listener, nullptr, nullptr);
                    char buffer[512];
                    [[maybe_unused]] const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
                    close(peer);
                });
        }
        else
            other = ListLink::TryOwn(listPath, &queue, {}, status, options);
        // Exactly one kind of owner must hold the list, or the case tests nothing.
        ASSERT_TRUE(other || hold);
        std::thread ending;
        if ( c.owner == OtherOwner::HiddenRunEnding )
            ending = std::thread(
                [&]
                {
                    // Releases the list 150 ms into the start, inside the 400 ms hand-over wait,
                    // so the start can take the list itself.
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                    other.reset();
                });

        const auto start = std::chrono::steady_clock::now();
        // The whole decision is made while the frame is being built, so timing the constructor
        // times the start.
        Frame({theirs});
        const auto took = std::chrono::steady_clock::now() - start;
        // The threads are joined before any expectation, so no joinable std::thread is destroyed,
        // which would end the process.
        if ( ending.joinable() )
            ending.join();
        if ( oldOwner.joinable() )
            oldOwner.join();
        if ( listener >= 0 )
            close(listener);

        // Every owner that speaks the link is asked to raise its window; the old owner never gets
        // that far.
        EXPECT_EQ(raised > 0, c.owner != OtherOwner::Old);
        EXPECT_EQ(m_frame->IsShown(), !c.raised);
        if ( c.raised )
        {
            EXPECT_EQ(raised, 1);
            EXPECT_EQ(startupId, "launcher_TIME77") << "the desktop's id goes to the window raised";
            EXPECT_TRUE(m_prompts.asked.empty());
            EXPECT_TRUE(PumpUntilGone(3000)) << "nothing is left to show";
            // The frame has already deleted itself, so the pointer is dropped before CloseFrame
            // resets the rest.
            m_frame = nullptr;
            CloseFrame();
            continue;
        }
        if ( c.owner == OtherOwner::Old )
        {
            // The silent hang-up must lead straight to the refusal, not to the full hand-over
            // wait.
            EXPECT_LT(took, std::chrono::seconds(2)) << "no waiting on an owner that never answers";
        }
        // Only the hidden run that ends lets this window open the list. Every other case falls
        // back to one refusal prompt.
        EXPECT_EQ(m_list->GetListPath().utf8_string(), c.opened ? theirs : "");
        if ( c.opened )
            EXPECT_TRUE(m_prompts.asked.empty());
        else
        {
            ASSERT_EQ(m_prompts.asked.size(), 1u);
            EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"多重起動エラー"));
        }
        // The other owner is released before the next round, so that round's TryOwn or TryHold can
        // take the same list again.
        other.reset();
        hold.reset();
        CloseFrame();
    }
    // Clears the startup id and the hand-over setting, so later tests in this process see neither.
    KeepStartupId(std::string());
    unsetenv("TOLVANE_HANDOVER_MS");
}

struct HiddenFlagCase
{
    std::vector<const char*> commands;
    bool hidden;
};

// The order of mixed requests matters: add then deledit shows the window, addedit then del hides
// it. "ADD" alone shows it, yet next to "add" the run stays hidden.
TEST_F(CommandLineTest, RequestCommandsDecideWhetherTheWindowShows)
{
    // Nothing is carried out here: the dat file does not exist, and the frame is closed
    // before any idle time.
    const HiddenFlagCase cases[] = {
        {{"add"}, true},
        {{"del"}, true},
        {{"addedit"}, false},
        {{"deledit"}, false},
        {{"ADD"}, false},
        {{"add", "deledit"}, false},
        {{"addedit", "del"}, true},
        {{"add", "ADD"}, true},
        {{"adds"}, false},
    };
    for ( const HiddenFlagCase& c : cases )
    {
        std::string trace;
        std::vector<std::string> args;
        for ( const char* command : c.commands )
        {
            trace += std::string(command) + " ";
            // Each argument has the form --command:hash:folder:dat/post, here with a dat file that
            // does not exist.
            args.push_back(std::string("--") + command + ":hash:" + m_dir + ":" + m_dir + "none.dat/1");
        }
        SCOPED_TRACE(trace);
        Frame(args);
        EXPECT_EQ(m_frame->IsHiddenRun(), c.hidden);
        EXPECT_EQ(m_frame->IsShown(), !c.hidden);
        EXPECT_EQ(m_list->GetDocument().IsHistoryEnabled(), !c.hidden) << "nobody could undo in a hidden run";
        // Every argument counts as a request, "ADD" and "adds" included.
        EXPECT_EQ(m_frame->GetRequests()->GetCount(), static_cast<int>(c.commands.size()));
        m_list->MarkSaved();
        // Destroy, not Close, so the frame goes before any idle event could carry a request out.
        m_frame->Destroy(); // deleted before its first idle event
        PumpEvents(10);
        EXPECT_TRUE(m_frameGone);
        CloseFrame();
    }
}

TEST_F(CommandLineTest, FirstReadableRequestDecidesTheListForAllOfThem)
{
    // The dat file holds three posts in CP932: post 2 carries HB=b and post 3 carries HC=c.
    const std::string dat =
        File("1.dat", E2E::Cp932(E2E::DatPost("hi", "t") + E2E::DatPost(HB + "=b") + E2E::DatPost(HC + "=c")));
    List("one/NGFiles.txt", {{HA, "one"}});
    List("two/NGFiles.txt", {{HE, "two"}});
    E2E::MakeDirs(m_dir + "missing");
    const auto request = [&](const std::string& folder, const std::string& rest)
    {
        return "--add:hash:" + m_dir + folder + ":" + dat + "/" + rest;
    };

    // "missing/" has no list and is refused with one error. "one/" is the first list that can be
    // read, so post 2 and also the post 3 meant for "two/" go into it, while "two/" stays as it
    // was.
    Frame({request("missing/", "2"), request("one/", "2"), request("two/", "3")});
    ASSERT_TRUE(m_frame->IsHiddenRun());
    // The hidden run ends itself once its save is done; 10 seconds is its limit here.
    EXPECT_TRUE(PumpUntilGone(10000)) << "the hidden run closes itself";

    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
    EXPECT_EQ(m_prompts.asked[0].text, wxString::FromUTF8(m_dir + "missing/NGFiles.txt\nファイルが開けません\n\n" + m_dir +
                                                          "missing/NGFiles.txt: ファイルが読めません"));
    EXPECT_FALSE(E2E::Exists(m_dir + "missing/NGFiles.txt"));
    EXPECT_EQ(E2E::ReadList(m_dir + "one/NGFiles.txt"), (Entries{{HA, "one"}, {HB, "b"}, {HC, "c"}}));
    EXPECT_EQ(E2E::ReadList(m_dir + "two/NGFiles.txt"), (Entries{{HE, "two"}}));
}

TEST_F(CommandLineTest, HiddenRunThatCannotSaveShowsTheWindowAndKeepsTheChanges)
{
    const std::string dat = File("1.dat", E2E::Cp932(E2E::DatPost("hi", "t") + E2E::DatPost(HB + "=b")));
    const std::string list = List("one/NGFiles.txt", {{HA, "one"}});
    Frame({"--add:hash:" + m_dir + "one/:" + dat + "/2"});
    ASSERT_TRUE(m_frame->IsHiddenRun());
    // A single idle round adds HB to the list. The save waits for the next round, which leaves
    // room to block it below.
    wxTheApp->ProcessIdle(); // carries the request out; the save comes at the next idle time
    ASSERT_EQ(m_list->GetEntryCount(), 2);
    // A hidden run keeps no undo history, so the added entry cannot be undone.
    EXPECT_FALSE(m_list->GetDocument().CanUndo());

    // A folder where the file was: the save cannot replace it.
    std::remove(list.c_str());
    // A folder now stands where the list file was, so the save fails on the next pumps.
    E2E::MakeDirs(list);
    PumpEvents(100);

    ASSERT_FALSE(m_frameGone);
    ASSERT_EQ(m_prompts.asked.size(), 1u);
    EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
    EXPECT_TRUE(m_prompts.asked[0].text.StartsWith(wxString::FromUTF8("ファイルを保存できません\n\n" + list + "\n")))
        << m_prompts.asked[0].text;
    // After a failed save the window is shown and the run stops being hidden. The file is let go,
    // so the title becomes an unnamed, changed list, no link runs, and the added entry stays.
    EXPECT_EQ(HiddenRunExitStatus(), 1) << "the run ends with 1 whatever the user does then";
    EXPECT_TRUE(m_frame->IsShown());
    EXPECT_FALSE(m_frame->IsHiddenRun());
    EXPECT_EQ(m_frame->GetTitle(), wxString(L"Tolvane - (新規リスト)(更新)"));
    EXPECT_FALSE(m_frame->GetRequests()->HasLink());
    EXPECT_EQ(Shown(), (Entries{{HA, "one"}, {HB, "b"}}));
    PumpEvents(50);
    EXPECT_EQ(m_prompts.asked.size(), 1u) << "asked once, then left to the user";
    EXPECT_TRUE(m_list->GetDocument().IsHistoryEnabled()) << "what the user does now can be undone";
}

// Text that is no list must never become the list's file, whichever way it comes: a save
// would replace it with the list.
TEST_F(CommandLineTest, TextThatIsNoListIsRefusedEveryWayAndKeptAsItWas)
{
    // A memo with no hash lines; UTF-16 with a BOM, given an explicit length of 10 because of its
    // zero bytes; and a 25-character hash, one short of the 26 a list needs.
    const std::pair<const char*, std::string> texts[] = {
        {"a memo", E2E::Cp932("買い物\r\n牛乳\r\n")},
        {"UTF-16", std::string("\xFF\xFE"
                               "a\0=\0\r\0\n\0",
                               10)},
        {"a short hash", std::string(25, 'A') + "=short\r\n"},
    };
    const std::pair<const char*, std::function<void(const std::string&)>> ways[] = {
        {"command line",
         [this](const std::string& path)
         {
             Frame({path});
         }},
        {"default list",
         [this](const std::string& path)
         {
             Frame({}, path);
         }},
        {"drop",
         [this](const std::string& path)
         {
             Frame({});
             // An ASSERT inside the lambda returns only from the lambda. The checks after open()
             // still run.
             auto* target = dynamic_cast<NGDnDFile*>(m_frame->GetDropTarget());
             ASSERT_NE(target, nullptr);
             wxArrayString files;
             files.Add(wxString::FromUTF8(path));
             target->OnDropFiles(0, 0, files);
         }},
    };
    for ( const auto& [textName, bytes] : texts )
    {
        for ( const auto& [wayName, open] : ways )
        {
            SCOPED_TRACE(std::string(textName) + " by " + wayName);
            const std::string path = File("NGFiles.txt", bytes);
            open(path);
            PumpEvents(20);
            ASSERT_EQ(m_prompts.asked.size(), 1u);
            EXPECT_EQ(m_prompts.asked[0].caption, wxString(L"エラー"));
            EXPECT_EQ(m_prompts.asked[0].text, wxString::FromUTF8(path + "\nファイルが開けません\n\n" + path) +
                                                   L": NG情報の行が一つもありません");
            EXPECT_TRUE(m_list->GetListPath().empty());
            EXPECT_FALSE(m_frame->GetRequests()->HasLink());

            // A paste and Ctrl+S ask for a name (none given) instead of writing over the text.
            m_list->PasteText(wxString::FromUTF8(HA + "=pasted"));
            wxCommandEvent save(wxEVT_MENU, ID_SAVE);
            m_frame->GetEventHandler()->ProcessEvent(save);
            EXPECT_EQ(E2E::ReadBytes(path), bytes);
            CloseFrame();
        }
    }
}

TEST_F(CommandLineTest, UndoAfterADropOfAListAndAnImageTakesBackOnlyTheImage)
{
    const std::string list = List("one/NGFiles.txt", {{HA, "a"}, {HB, "b"}});
    const std::string png("\x89PNG\r\n\x1a\n-drop", 13);
    const std::string image = File("x.png", png);
    const std::string before = E2E::ReadBytes(list);
    Frame({});
    auto* target = dynamic_cast<NGDnDFile*>(m_frame->GetDropTarget());
    ASSERT_NE(target, nullptr);
    wxArrayString files;
    files.Add(wxString::FromUTF8(list));
    files.Add(wxString::FromUTF8(image));
    // The list opens the window's file, and the image is added as an entry on top.
    target->OnDropFiles(0, 0, files);
    EXPECT_EQ(Shown(), (Entries{{HA, "a"}, {HB, "b"}, {Hash(png), "x.png"}}));

    // Opening the list is not an undo step: one undo takes back only the image, leaves the list
    // unmodified and leaves nothing more to undo.
    ASSERT_TRUE(m_list->Undo());
    EXPECT_EQ(Shown(), (Entries{{HA, "a"}, {HB, "b"}}));
    EXPECT_FALSE(m_list->IsModified());
    EXPECT_FALSE(m_list->GetDocument().CanUndo());
    // Redo brings the image back. The save then writes it into the list's own file, which changes
    // that file from how it was before.
    ASSERT_TRUE(m_list->Redo());
    wxCommandEvent save(wxEVT_MENU, ID_SAVE);
    m_frame->GetEventHandler()->ProcessEvent(save);
    EXPECT_EQ(E2E::ReadList(list), (Entries{{HA, "a"}, {HB, "b"}, {Hash(png), "x.png"}}));
    EXPECT_NE(E2E::ReadBytes(list), before);
}

struct DropCase
{
    const char* name;
    bool listOpen; // the window already has its own list file
    const char* imageExt;
    std::vector<std::string> dropped;
    Entries expected;
    std::string listFile; // afterwards
};

TEST_F(CommandLineTest, DroppedListsAreTakenFirstThenImages)
{
    const std::string png = "\x89PNG dropped", jpg = "\xFF\xD8 dropped";
    const std::string listText = HB + "=dropped\r\n";
    // Case 1: gone.jpg does not exist, notes.doc is no image, and q.JPG matches jpg whatever its
    // case, so list.txt opens and two images are added. Case 3: with imageExt "txt", list.txt is
    // merged and also hashed as an image, while p.png is skipped.
    const DropCase cases[] = {
        {"one list on a fresh window is opened",
         false,
         "jpg|png",
         {"p.png", "list.txt", "gone.jpg", "notes.doc", "q.JPG"},
         {{HB, "dropped"}, {Hash(png), "p.png"}, {Hash(jpg), "q.JPG"}},
         "list.txt"},
        {"a list on an open list is merged", true, "jpg|png", {"list.txt"}, {{HA, "own"}, {HB, "dropped"}}, "own.txt"},
        {"a .txt image extension takes the list as an image too",
         true,
         "txt",
         {"list.txt", "p.png"},
         {{HA, "own"}, {HB, "dropped"}, {Hash(listText), "list.txt"}},
         "own.txt"},
    };
    for ( const DropCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // Every file is rewritten each round, so each case starts from the same bytes.
        File("p.png", png);
        File("q.JPG", jpg);
        File("notes.doc", "words");
        File("list.txt", listText);
        const std::string own = List("own.txt", {{HA, "own"}});
        Frame(c.listOpen ? std::vector<std::string>{own} : std::vector<std::string>{});
        // Set after the frame is built and before the drop, as a list of extensions joined by "|".
        m_list->GetHarvestSettings().imageExt = wxString::FromUTF8(c.imageExt);
        wxArrayString files;
        for ( const std::string& name : c.dropped )
            files.Add(wxString::FromUTF8(m_dir + name));

        // The window's own drop target, as a drop anywhere on it reaches it.
        auto* target = dynamic_cast<NGDnDFile*>(m_frame->GetDropTarget());
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->OnDropFiles(0, 0, files));
        PumpEvents(20);
        EXPECT_EQ(Shown(), c.expected);
        EXPECT_EQ(m_list->GetListPath().utf8_string(), m_dir + c.listFile);
        // In every case the window counts as changed, even a freshly opened list, because images
        // or a merge went into it.
        EXPECT_TRUE(m_list->IsModified());
        EXPECT_TRUE(m_frame->GetTitle().EndsWith(L"(更新)")) << m_frame->GetTitle().utf8_string();
        EXPECT_TRUE(m_prompts.asked.empty());
        CloseFrame();
    }
}

} // namespace
