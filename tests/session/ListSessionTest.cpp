// A list's session without a window: requests waiting for safe points, their problems told
// together, and a run killed while it owns the list leaving its work to the next one.
#include "session/ListSession.h"

#include "session/ListPath.h"
#include "sources/SourceList.h"
#include "sources/UpdatePass.h"
#include "tests/net/TestHttpServer.h"
#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Entries = std::map<std::string, std::string>;

// Returns 26 copies of c, the key format used throughout: H('A') is 26 As, and the list file and
// dat lines are keyed by these strings.
std::string H(char c)
{
    return std::string(26, c);
}

// Wide twin of H: the same 26 repeated characters, as the model's lookups take them.
std::wstring W(char c)
{
    return std::wstring(26, wchar_t(c));
}

// The dat's posts 1-3 report C, D and E.
const char* const kReports[] = {"C", "D", "E"};

class SessionTest : public TempDirTest
{
protected:
    // Points the XDG state, config and runtime variables into the temporary folder after saving
    // their old values for TearDown. It then writes a list holding A and B and a dat whose three
    // posts report C, D and E.
    void SetUp() override
    {
        TempDirTest::SetUp();
        for ( const char* name : {"XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"} )
        {
            const char* old = std::getenv(name);
            // An unset variable is kept as nullopt so TearDown removes it again instead of setting
            // it to an empty string.
            m_oldEnv.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("XDG_STATE_HOME", PathOf("state").c_str(), 1);
        setenv("XDG_CONFIG_HOME", PathOf("config").c_str(), 1);
        std::filesystem::create_directory(PathOf("run"));
        // Sets exactly 0700 on the runtime folder, whatever bits create_directory left after the
        // umask.
        chmod(PathOf("run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", PathOf("run").c_str(), 1);

        m_folder = PathOf("browser") + "/";
        std::filesystem::create_directories(m_folder + "log");
        m_list = m_folder + "NGFiles.txt";
        m_dat = m_folder + "log/1.dat";
        WriteList(m_list, {{H('A'), "a"}, {H('B'), "b"}});
        std::string dat;
        for ( const char* report : kReports )
            dat += "name<>sage<>2026/01/01<>" + H(report[0]) + "=" + report + "<>t\n";
        WriteBytes(m_dat, dat);
    }

    void TearDown() override
    {
        for ( const auto& [name, value] : m_oldEnv )
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        TempDirTest::TearDown();
    }

    // std::map writes the entries sorted by hash, one hash=comment line each, ending in CRLF.
    static void WriteList(const std::string& path, const Entries& entries)
    {
        std::string bytes;
        for ( const auto& [hash, comment] : entries )
            bytes += hash + "=" + comment + "\r\n";
        WriteBytes(path, bytes);
    }

    // Strips a trailing CR, splits each line at its first '=', and skips lines without one. A
    // missing file reads as empty, and a repeated hash keeps its last comment.
    Entries ReadList() const
    {
        Entries entries;
        std::istringstream in(ReadBytes(m_list).value_or(""));
        for ( std::string line; std::getline(in, line); )
        {
            if ( !line.empty() && line.back() == '\r' )
                line.pop_back();
            const size_t equals = line.find('=');
            if ( equals != std::string::npos )
                entries[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return entries;
    }

    std::string Add(int post, const std::string& folder = {}, const std::string& dat = {}) const
    {
        // Empty folder or dat means the fixture's own, so Add(2) is "--add:hash:" + m_folder + ":"
        // + m_dat + "/2", the request for D.
        return "--add:hash:" + (folder.empty() ? m_folder : folder) + ":" + (dat.empty() ? m_dat : dat) + "/" +
               std::to_string(post);
    }

    BrowserRequest Parsed(const std::string& arg) const
    {
        BrowserRequest request;
        // EXPECT rather than ASSERT, so a failed parse is reported and the default request is
        // still returned.
        EXPECT_TRUE(ParseBrowserRequest(arg, request)) << arg;
        return request;
    }

    // The session owns the list file, loaded.
    void Own(ListSession& session)
    {
        // ASSERT in a void helper leaves only the helper; the calling test goes on after a failure
        // here.
        ASSERT_TRUE(session.GetDocument().AdoptFile(m_list).opened);
        ASSERT_TRUE(session.HasLink());
    }

    // Runs work in a child process that owns the list and then dies without letting it go,
    // as a crash would: SIGKILL once work returned (it may hand a pipe end to wait on).
    void CrashAfter(const std::function<void(ListSession&)>& work)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if ( child == 0 )
        {
            // The session is never destroyed and the child ends by SIGKILL, so no destructor or
            // exit handler lets the list go. _exit covers a return from raise.
            auto* session = new ListSession; // never destroyed
            work(*session);
            raise(SIGKILL);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that bails out through _exit(2) or _exit(3) fails this check, and its raw status
        // is printed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child failed: " << status;
    }

    // What a save leaves of the journal: its request records (none when the file is gone).
    size_t JournalStepRecords() const
    {
        size_t steps = 0;
        for ( const JournalRecord& record : RecoveryJournal::Read(m_list).records )
            steps += record.kind == JournalRecord::Kind::Step;
        return steps;
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> m_oldEnv;
    std::string m_folder, m_list, m_dat;
};

// A step of the user's own: A's comment changed, B deleted.
void UserStep(ListSession& session)
{
    // The two edits below are made while this step named "edit" lives; the crash tests expect them
    // to return as A "ours" with B gone.
    ListDocument::Step step(session.GetDocument(), L"edit");
    session.GetDocument().GetModel().SetComment(W('A'), L"ours");
    session.GetDocument().GetModel().EraseEntry(W('B'));
}

// --- safe points ---------------------------------------------------------------------------

TEST_F(SessionTest, RequestsWaitWhileABusyIsHeldAndAreCarriedOutAfter)
{
    ListSession session;
    Own(session);
    int freed = 0;
    session.SetFreeListener([&] { ++freed; });
    // No Busy is held yet, but the request stays queued until CarryOutRequests runs.
    session.Push(Parsed(Add(1)));
    {
        ListSession::Busy outer(session);
        {
            ListSession::Busy inner(session);
            // Nested Busy guards: with two held, carrying out does nothing.
            EXPECT_EQ(session.CarryOutRequests({}).done, 0);
        }
        EXPECT_EQ(freed, 0) << "free while a Busy is still held";
        // One Busy is still held, so the request still waits and the document is untouched.
        EXPECT_EQ(session.CarryOutRequests({}).done, 0);
        EXPECT_EQ(session.GetPendingCount(), 1u);
        EXPECT_FALSE(session.GetDocument().IsModified());
    }
    // The free listener fires once, when the last Busy is dropped.
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(session.CarryOutRequests({}).done, 1);
    // A and B plus C from post 1 make 3.
    EXPECT_EQ(session.GetDocument().GetModel().GetEntryCount(), 3u);

    // A command that lets the list go carries the requests out under its own Busy.
    session.Push(Parsed(Add(2)));
    ListSession::Busy closing(session);
    ListSession::Context releasing;
    releasing.releasing = true;
    // The releasing context carries out despite the Busy that closing holds; post 2 adds D, making
    // 4.
    EXPECT_EQ(session.CarryOutRequests(releasing).done, 1);
    EXPECT_EQ(session.GetDocument().GetModel().GetEntryCount(), 4u);
}

// The companion hands "update" to the list's owner, which runs the pass over the list's sources.
TEST_F(SessionTest, AnUpdateHandedOverRunsTheSourcesPassAsOneStep)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    // The source offers F, which is new, and A with another comment.
    server.Serve("/pub.txt", TestNet::Reply(TestNet::Ok(H('F') + "=f\r\n" + H('A') + "=theirs\r\n")));
    Sources::Source source;
    ASSERT_TRUE(Sources::MakeSource("http://" + server.HostAndPort() + "/pub.txt", Sources::Take::Hashes, source));
    ASSERT_TRUE(Sources::EditSources(m_list, [&](std::vector<Sources::Source>& all) { all.push_back(source); }));

    ListSession session;
    Own(session);
    std::string text;
    ASSERT_TRUE(UpdateRequestText(m_list, text));
    session.Push(Parsed(text));
    EXPECT_EQ(session.CarryOutRequests({}).done, 1);

    const NGListModel& model = session.GetDocument().GetModel();
    EXPECT_EQ(model.GetEntryCount(), 3u);
    // A is kept and its two comments are joined, "a|theirs"; the count 3 is A, B and F.
    EXPECT_EQ(model.GetComment(model.FindEntry(W('A'))), L"a|theirs");
    // The undo name is the pass's step name, so one undo takes back the whole pass.
    EXPECT_EQ(session.GetDocument().GetUndoName(), Sources::kUpdateStepName);
    std::vector<Sources::Source> stored;
    ASSERT_TRUE(Sources::ReadSources(m_list, stored));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].lastOutcome, Sources::LastOutcome::Read);
    // lastAdded counts only F, since A was already in the list.
    EXPECT_EQ(stored[0].lastAdded, 1);
}

TEST_F(SessionTest, CarryingOutInsideACarryingOutDoesNothingAndLateArrivalsJoinTheRound)
{
    ListSession session;
    Own(session);
    int nestedDone = -1, changes = 0;
    // Whoever shows the list reacts to each change, and might try to carry out from there.
    const auto id = session.GetDocument().AddChangeListener(
        [&]
        {
            // Changes made outside a carrying-out round are ignored.
            if ( !session.IsCarryingOut() )
                return;
            // Only the first change pushes post 3 and tries a nested carry-out, which the test
            // expects to return 0.
            if ( changes++ == 0 )
            {
                session.Push(Parsed(Add(3)));
                nestedDone = session.CarryOutRequests({}).done;
            }
        });
    session.Push(Parsed(Add(1)));
    const ListSession::CarriedOut out = session.CarryOutRequests({});
    session.GetDocument().RemoveChangeListener(id);
    ASSERT_GT(changes, 0) << "no change was told while carrying out";
    EXPECT_EQ(nestedDone, 0);
    // The outer round takes up the late request as well, so it counts 2: post 1, then post 3.
    EXPECT_EQ(out.done, 2) << "the request that arrived meanwhile waits for another round";
    EXPECT_EQ(session.GetPendingCount(), 0u);
    EXPECT_FALSE(session.IsCarryingOut());
}

TEST_F(SessionTest, ProblemsOfRequestsCarriedOutTogetherComeInOneList)
{
    const std::string notAList = PathOf("notalist") + "/";
    std::filesystem::create_directories(notAList);
    WriteBytes(notAList + "NGFiles.txt", "これはリストではない\r\nただの文章\r\n");
    const std::string folderDat = m_folder + "log/";
    struct Case
    {
        const char* name;
        std::string arg;
        std::optional<ListSession::Problem> problem;
    };
    // Problems are expected in push order. Only the unreadable list reports notAList, and good
    // requests report nothing.
    const Case cases[] = {
        {"a folder whose list is no list", Add(1, notAList),
         ListSession::Problem{ListSession::Problem::Kind::ListNotOpened, RequestListPath(Parsed(Add(1, notAList))),
                              true}},
        {"a good request", Add(1), std::nullopt},
        {"a dat that is missing", Add(2, {}, m_folder + "log/none.dat"),
         ListSession::Problem{ListSession::Problem::Kind::DatUnreadable, m_folder + "log/none.dat", false}},
        {"a dat that is a folder", Add(2, {}, folderDat + "sub"),
         ListSession::Problem{ListSession::Problem::Kind::DatUnreadable, folderDat + "sub", false}},
        {"another good request", Add(3), std::nullopt},
    };
    // The dat folder "sub" is made before the session reads anything, so that request finds a
    // folder rather than a missing file.
    std::filesystem::create_directories(folderDat + "sub");

    ListSession session;
    for ( const Case& c : cases )
        session.Push(Parsed(c.arg));
    const ListSession::CarriedOut out = session.CarryOutRequests({});
    // done counts every request handled, failed ones included: all five cases.
    EXPECT_EQ(out.done, int(std::size(cases)));
    EXPECT_TRUE(out.adopted);
    size_t next = 0;
    for ( const Case& c : cases )
    {
        if ( !c.problem )
            continue;
        SCOPED_TRACE(c.name);
        ASSERT_LT(next, out.problems.size());
        const ListSession::Problem& got = out.problems[next++];
        EXPECT_EQ(got.kind, c.problem->kind);
        EXPECT_EQ(got.path, c.problem->path);
        EXPECT_EQ(got.notAList, c.problem->notAList);
    }
    EXPECT_EQ(out.problems.size(), next);
    // The folder whose list could not be read is passed over, and the fixture's list is adopted.
    EXPECT_EQ(session.GetDocument().GetPath(), m_list) << "the first list that could be read is the one";
    // C comes from post 1 and E from post 3; both requests for D named dats that could not be
    // read.
    EXPECT_EQ(session.GetDocument().GetModel().GetEntryCount(), 4u); // A, B, C, E
}

// --- a run killed while it owns the list ----------------------------------------------------

// Killed with the history on (a window) and off (a hidden run, whose steps record their
// entries otherwise).
TEST_F(SessionTest, AKilledRunsStepsAndRequestsComeBackOntoTheFileAsOthersLeftIt)
{
    // Runs twice, once with the document's history on and once with it off.
    for ( bool history : {true, false} )
    {
        SCOPED_TRACE(history ? "history on" : "history off");
        // Each round starts from A and B again, because the previous round saved over the list.
        WriteList(m_list, {{H('A'), "a"}, {H('B'), "b"}});
        CrashAfter(
            [&](ListSession& session)
            {
                if ( !session.GetDocument().AdoptFile(m_list).opened )
                    _exit(2);
                session.GetDocument().SetHistoryEnabled(history);
                UserStep(session);
                session.Push(Parsed(Add(1))); // carried out: C
                // The child quits through _exit(3), which CrashAfter reports as failure, if the
                // request was not carried out alone.
                if ( session.CarryOutRequests({}).done != 1 )
                    _exit(3);
                session.Push(Parsed(Add(2))); // answered only: D
            });
        // The journal outlives the killed child and is what the next session finds.
        ASSERT_TRUE(RecoveryJournal::Exists(m_list));
        // Meanwhile another program added F and changed B (which we deleted).
        WriteList(m_list, {{H('A'), "a"}, {H('B'), "theirs"}, {H('F'), "theirs"}});
        const std::string theirs = ReadBytes(m_list).value();

        {
            ListSession session;
            Own(session);
            ASSERT_TRUE(session.HasRecovery());
            EXPECT_EQ(ReadBytes(m_list), theirs) << "nothing is written before the user chose";
            // Recover replays the child's user step and its carried-out request onto the file as
            // found, as one modification named L"復元".
            EXPECT_TRUE(session.Recover());
            EXPECT_FALSE(session.HasRecovery());
            EXPECT_TRUE(session.GetDocument().IsModified());
            EXPECT_EQ(session.GetDocument().GetUndoName(), L"復元");
            // The request that was only answered comes back pending; carrying it out adds D.
            EXPECT_EQ(session.GetPendingCount(), 1u);
            EXPECT_EQ(session.CarryOutRequests({}).done, 1);
            ASSERT_NE(session.GetDocument().SaveOwnFile(), ListDocument::Saved::Failed);
            // A keeps "ours", B stays deleted despite their change, C and D come from the
            // requests, and F is kept from the other program.
            EXPECT_EQ(ReadList(), (Entries{{H('A'), "ours"}, {H('C'), "C"}, {H('D'), "D"}, {H('F'), "theirs"}}));
            EXPECT_FALSE(RecoveryJournal::Exists(m_list)) << "saved with nothing pending";
        }
        ListSession again;
        Own(again);
        // A later owner finds no recovery, since the save removed the journal.
        EXPECT_FALSE(again.HasRecovery());
    }
}

TEST_F(SessionTest, ASaveKeepsOnlyTheRequestsNotYetCarriedOut)
{
    CrashAfter(
        [&](ListSession& session)
        {
            if ( !session.GetDocument().AdoptFile(m_list).opened )
                _exit(2);
            UserStep(session);
            // Post 3 (E) is queued and never carried out before the kill.
            session.Push(Parsed(Add(3)));
        });
    {
        ListSession session;
        Own(session);
        ASSERT_TRUE(session.HasRecovery());
        ASSERT_TRUE(session.Recover());
        // Saved before the request waiting was carried out: it alone stays journaled.
        ASSERT_NE(session.GetDocument().SaveOwnFile(), ListDocument::Saved::Failed);
        // The recovered user step leaves only A; E is absent because its request was never carried
        // out.
        EXPECT_EQ(ReadList(), (Entries{{H('A'), "ours"}}));
        const JournalContents left = RecoveryJournal::Read(m_list);
        ASSERT_EQ(left.records.size(), 1u);
        EXPECT_EQ(left.records[0].kind, JournalRecord::Kind::Request);
        // The record left is that request, still naming the fixture's dat.
        EXPECT_EQ(left.records[0].request.target, m_dat);
        // Killed again here: the request would come back. Let go normally: it is gone.
    }
    // Dropping the session normally removes the journal along with its pending request.
    EXPECT_FALSE(RecoveryJournal::Exists(m_list));
}

TEST_F(SessionTest, DecliningDropsWhatTheKilledRunLeftAndAsksNoMore)
{
    CrashAfter(
        [&](ListSession& session)
        {
            if ( !session.GetDocument().AdoptFile(m_list).opened )
                _exit(2);
            UserStep(session);
            session.Push(Parsed(Add(1)));
        });
    const std::string before = ReadBytes(m_list).value();
    {
        ListSession session;
        Own(session);
        ASSERT_TRUE(session.HasRecovery());
        // Declining discards both the step and the pending request.
        session.DeclineRecovery();
        EXPECT_FALSE(session.HasRecovery());
        EXPECT_FALSE(session.GetDocument().IsModified());
        EXPECT_EQ(session.GetPendingCount(), 0u);
        EXPECT_EQ(JournalStepRecords(), 0u);
        EXPECT_TRUE(RecoveryJournal::Read(m_list).records.empty());
    }
    // The file is byte for byte what the killed child left.
    EXPECT_EQ(ReadBytes(m_list), before);
    ListSession again;
    Own(again);
    EXPECT_FALSE(again.HasRecovery());
}

TEST_F(SessionTest, RequestsHandedToAnOwnerKilledBeforeItReadTheListComeBack)
{
    // The pipe lets the child tell the parent once it holds the list, before the parent sends
    // anything.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if ( child == 0 )
    {
        // A hidden run: owns the list through its own request, and is killed before it
        // carried anything out.
        close(ready[0]);
        auto* session = new ListSession;
        // Taking its own request makes this run the owner, without carrying that request out.
        const ListSession::Taken taken = session->TakeRequests({Add(1)});
        // 'y' only if exactly one request was found, none failed, and the link is held.
        const char ok = taken.found == 1 && !taken.failed && session->HasLink() ? 'y' : 'n';
        if ( write(ready[1], &ok, 1) != 1 )
            _exit(2);
        // The child waits here until the parent kills it.
        pause();
        _exit(3);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    {
        // A sender answered "QUEUED" by that owner.
        ListSession sender;
        // The owner is alive, so the request is handed to it: taken.hidden is set and the sender
        // keeps no link.
        const ListSession::Taken taken = sender.TakeRequests({Add(2)});
        EXPECT_TRUE(taken.hidden && !taken.failed);
        EXPECT_FALSE(sender.HasLink()) << "the request was not handed over";
    }
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);

    ListSession next;
    ListSession::Context context;
    // Lets the next run replay what the killed owner left without asking.
    context.recoverSilently = true;
    next.Push(Parsed(Add(3)));
    // The next run replays the journal, carries out its own request for post 3, and saves.
    const ListSession::HiddenEnd end = next.FinishHiddenRun(context);
    EXPECT_TRUE(end.carried.problems.empty());
    EXPECT_FALSE(end.saveFailed);
    // C and D were handed to the killed owner and came back, and E is this run's own.
    EXPECT_EQ(ReadList(), (Entries{{H('A'), "a"}, {H('B'), "b"}, {H('C'), "C"}, {H('D'), "D"}, {H('E'), "E"}}));
    // The save ran with nothing pending, so no journal is left.
    EXPECT_FALSE(RecoveryJournal::Exists(m_list));
}

} // namespace
