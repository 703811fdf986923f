// A list open in a running Tolvane (here link_owner_helper, a real owner process) is written
// only through it: apply hands its request over, the other writing commands refuse.
#include "tests/cli/RunCli.h"

#include "link/LinkName.h"
#include "link/ListLink.h"
#include "tests/link/OwnerProcess.h"
#include "tests/net/TestHttpServer.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <future>
#include <optional>
#include <thread>

namespace
{

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixture that points XDG_RUNTIME_DIR at the test's runtime folder, starts link_owner_helper, and
// writes a dat plus two lists with identical bytes. Each test then tells the helper through Ask
// which resolved list to own, runs the CLI, and compares the files with m_bytes to show that
// nothing was written.
class CliOwner : public CliTest
{
protected:
    // The variable is set before the helper is constructed, so a helper that inherits this
    // environment looks for links in the same folder as the CLI runs.
    void SetUp() override
    {
        CliTest::SetUp();
        // This process and the owner it starts find the links where the runs do.
        if ( const char* value = std::getenv("XDG_RUNTIME_DIR") )
            m_oldRuntime = value;
        // Overwrite is 1, so any inherited value is replaced; the old value was saved just above
        // so TearDown can put it back for later tests.
        setenv("XDG_RUNTIME_DIR", CliRuntimeFolder().c_str(), 1);
        m_owner = std::make_unique<OwnerProcess>(TOLVANE_LINK_OWNER_HELPER);
        m_list = PathOf("NGFiles.txt");
        m_other = PathOf("other.txt");
        m_dat = PathOf("1.dat");
        // Each post body is "hash=name " with a trailing space, which later shows up as the
        // comments "three " and "four " after apply.
        WriteBytes(m_dat, CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01<> " + H3 + L"=three <>\r\n" +
                                                L"名無し<>sage<>2024/05/01<> " + H4 + L"=four <>\r\n"));
        // Not in normal form: normalize would rewrite it.
        m_bytes = Narrow(H1) + "=one\n" + Narrow(H1) + "=again\n";
        // Both files get the same bytes, with a repeated entry and unsorted comments, so any write
        // by a command, even a normalizing one, would change them and fail the ReadBytes
        // comparisons.
        WriteBytes(m_list, m_bytes);
        WriteBytes(m_other, m_bytes);
    }

    // The helper is stopped first, while the runtime variable still names this test's folder; then
    // the variable is restored, or removed if there was none before SetUp.
    void TearDown() override
    {
        m_owner.reset();
        if ( m_oldRuntime )
            setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        CliTest::TearDown();
    }

    // The helper is told to own the resolved form of a path, while the CLI is given the path as
    // written, so both sides must arrive at the same key.
    static std::string Resolved(const std::string& path) { return ResolveListPath(path); }

    // Builds the owner description the CLI prints in a refusal: the helper's program name and its
    // PID.
    std::string OwnedBy(const OwnerProcess& owner) const
    {
        return "link_owner_helper (PID " + std::to_string(owner.Pid()) + ")";
    }

    // The owner counts a request a moment after its sender has the answer.
    std::string PopWhenThere()
    {
        // Polls every 5 ms for up to 5 s; after the deadline it pops anyway, so a request that
        // never arrives fails the comparison instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while ( m_owner->Ask("count") == "0" && std::chrono::steady_clock::now() < deadline )
            std::this_thread::sleep_for(5ms);
        return m_owner->Ask("pop");
    }

    std::unique_ptr<OwnerProcess> m_owner;
    std::optional<std::string> m_oldRuntime;
    std::string m_list, m_other, m_dat, m_bytes;
};

// Each case releases whatever the helper held, has it own the case's list, then runs one writing
// command. The command must exit 1, print the exact refusal naming the helper, leave both lists
// byte for byte, and hand nothing to the helper.
TEST_F(CliOwner, WritingCommandsRefuseAListOpenElsewhereAndNameItsOwner)
{
    // Port 9 on localhost is not served, so harvest and images can only pass if the refusal comes
    // before any fetch.
    const std::string thread = "http://127.0.0.1:9/test/read.cgi/software/1234567890/";
    struct Case
    {
        std::vector<std::string> args;
        std::string list; ///< the one the owner has
    };
    // This list does not exist yet but can still be owned; the check after the loop shows that the
    // refused harvest did not create it.
    const std::string missing = PathOf("new.txt");
    const std::vector<Case> cases = {
        {{"normalize", m_other}, m_other},
        {{"merge", "-o", m_other, m_list}, m_other},
        {{"merge", "-o", m_other, m_other}, m_other},
        // Refused before anything is fetched: no server answers there.
        {{"harvest", "-o", m_other, thread}, m_other},
        {{"images", "-o", m_other, thread}, m_other},
        {{"harvest", "-o", missing, thread}, missing},
        // A request names a folder: only NGFiles.txt could be handed over.
        {{"apply", "add", "hash", m_other, m_dat}, m_other},
        {{"apply", "del", "hash", m_other, m_dat}, m_other},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Release first, so only the case's list is held; ASSERT stops the test if the helper
        // stops answering.
        ASSERT_EQ(m_owner->Ask("release"), "released");
        ASSERT_EQ(m_owner->Ask("own " + Resolved(c.list)), "owned");
        const CliResult result = RunCli(c.args);
        EXPECT_EQ(1, result.status);
        EXPECT_EQ("tolvane-cli: " + c.list + ": the list is open in " + OwnedBy(*m_owner) + "; left as it was\n",
                  result.err);
        EXPECT_EQ(m_bytes, ReadBytes(m_other));
        EXPECT_EQ(m_bytes, ReadBytes(m_list));
        // A count of "0" shows that the refusal was not also handed over as a request.
        EXPECT_EQ("0", m_owner->Ask("count")) << "no request reached the owner";
    }
    // Exactly the three files from SetUp remain: no new.txt and no leftover temporary file from
    // any refused command.
    EXPECT_EQ(std::vector<std::string>({"1.dat", "NGFiles.txt", "other.txt"}), FolderNames()) << "left behind";

    // Reading a list that is open elsewhere is fine.
    ASSERT_EQ(m_owner->Ask("release"), "released");
    // Here the owned list is only an input; merge writes to m_other, which nobody owns, so it
    // succeeds and writes the normalized merge, with the two comments sorted into "again|one".
    ASSERT_EQ(m_owner->Ask("own " + Resolved(m_list)), "owned");
    EXPECT_EQ(0, RunCli({"merge", "-o", m_other, m_list}).status);
    EXPECT_EQ(ListBytes({{H1, L"again|one"}}), ReadBytes(m_other));

    // Standard output is no list to own: a list named "-" held elsewhere is no matter.
    ASSERT_EQ(m_owner->Ask("release"), "released");
    // A file named "-" in the folder is owned, yet "-" given on the command line means standard
    // input or output, so neither script is refused.
    ASSERT_EQ(m_owner->Ask("own " + Resolved(PathOf("-"))), "owned");
    CliOptions here;
    // The shell runs in the test folder, so the bare NGFiles.txt in the scripts is the fixture's
    // list.
    here.folder = m_dir.string();
    for ( const char* script : {"tolvane-cli merge -o - NGFiles.txt", "tolvane-cli normalize - <NGFiles.txt"} )
    {
        SCOPED_TRACE(script);
        const CliResult piped = RunShell(script, here);
        EXPECT_EQ(0, piped.status) << piped.err;
        EXPECT_EQ(ListBytes({{H1, L"again|one"}}), piped.out);
    }
    EXPECT_EQ(m_bytes, ReadBytes(m_list));
}

// When the lock file cannot be matched to a live process, the refusal falls back to "another
// Tolvane", in both the C and Japanese locales; the last case leaves the lock intact and expects
// the helper's name and PID.
TEST_F(CliOwner, OwnerThatCannotBeNamedIsAnotherTolvane)
{
    LinkPaths paths;
    const std::string resolved = Resolved(m_other);
    // Finds the lock file the helper uses for this list, so the test can overwrite it.
    ASSERT_TRUE(LinkPathsFor(LinkServiceName(CodePage::DecodeUtf8(resolved)), paths));
    struct Case
    {
        const char* lang;
        bool garbled;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"C", true, "tolvane-cli: " + m_other + ": the list is open in another Tolvane; left as it was\n"},
        {"ja_JP.UTF-8", true,
         "tolvane-cli: " + m_other + ": リストは 別の Tolvane で開かれているので、書き込みませんでした\n"},
        {"ja_JP.UTF-8", false,
         "tolvane-cli: " + m_other + ": リストは " + OwnedBy(*m_owner) + " で開かれているので、書き込みませんでした\n"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(std::string(c.lang) + (c.garbled ? " garbled" : ""));
        // Owned again on each pass, because every pass releases at its end.
        ASSERT_EQ(m_owner->Ask("own " + resolved), "owned");
        if ( c.garbled )
            std::ofstream(paths.lock, std::ios::binary | std::ios::trunc) << "4194305 gone\n";
        const CliResult result = RunCli({"normalize", m_other}, {{{"LANG", c.lang}}, false, {}, -1});
        EXPECT_EQ(1, result.status);
        EXPECT_EQ(c.shown, result.err);
        EXPECT_EQ(m_bytes, ReadBytes(m_other));
        // Release so that the next case's own succeeds.
        ASSERT_EQ(m_owner->Ask("release"), "released");
    }
}

TEST_F(CliOwner, ApplyHandsItsRequestToTheOwnerOfNGFilesTxt)
{
    // The handed requests carry absolute paths, so they are compared against the canonical folder
    // rather than m_dir as written.
    const std::string folder = fs::canonical(m_dir).string();
    struct Case
    {
        std::vector<std::string> args;
        std::string handed;
    };
    // Relative list and dat paths become absolute under the folder, deledit is handed as --del,
    // and a raw --addedit argument is handed as --add; a post range such as 2-3 follows the dat
    // path, and without one the request ends in "/".
    const std::vector<Case> cases = {
        // Relative paths, as the owner could not read them from its own folder.
        {{"apply", "add", "hash", "NGFiles.txt", "1.dat", "2-3"},
         "--add:hash:" + folder + "/:" + folder + "/1.dat/2-3"},
        {{"apply", "deledit", "image", "./NGFiles.txt", "1.dat"}, "--del:image:" + folder + "/:" + folder + "/1.dat/"},
        {{"apply", "--addedit:hash:" + folder + "/:1.dat/1"}, "--add:hash:" + folder + "/:" + folder + "/1.dat/1"},
    };
    // Owned once for all cases; the helper queues every request, and PopWhenThere takes each one
    // off in turn.
    ASSERT_EQ(m_owner->Ask("own " + Resolved(m_list)), "owned");
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.handed);
        CliOptions options;
        options.folder = m_dir.string();
        const CliResult result = RunCli(c.args, options);
        EXPECT_EQ(0, result.status);
        // Only the end of the message is checked; the part before it is not compared here.
        EXPECT_NE(std::string::npos, result.err.find(": the running Tolvane took the request and carries it out\n"))
            << result.err;
        EXPECT_EQ(c.handed, PopWhenThere());
        EXPECT_EQ(m_bytes, ReadBytes(m_list));
    }

    // What would fail here is refused here, not handed over.
    const CliResult noDat = RunCli({"apply", "add", "hash", m_list, PathOf("gone.dat")});
    EXPECT_EQ(1, noDat.status);
    EXPECT_EQ("tolvane-cli: " + PathOf("gone.dat") + ": cannot read the dat file\n", noDat.err);
    EXPECT_EQ("0", m_owner->Ask("count"));
}

TEST_F(CliOwner, UpdateHandsItselfToTheOwnerOfTheList)
{
    CliOptions options;
    // Sources are kept in this test's own config folder, so the source added here cannot leak into
    // other runs.
    options.env["XDG_CONFIG_HOME"] = PathOf("config");
    ASSERT_EQ(0, RunCli({"sources", m_other, "add", "http://127.0.0.1:9/NGFiles.txt"}, options).status);
    ASSERT_EQ(m_owner->Ask("own " + Resolved(m_other)), "owned");

    const CliResult result = RunCli({"update", m_other}, options);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(": the running Tolvane took the update and carries it out"))
        << result.err;
    // The handed request uses the list's parent folder exactly as given, not a canonical path.
    const std::string folder = fs::path(m_other).parent_path().string();
    EXPECT_EQ("--update:sources:" + folder + "/:" + m_other + "/", PopWhenThere());
    EXPECT_EQ(m_bytes, ReadBytes(m_other));

    // A dry run writes nothing and reads the list as it is, owner or not.
    const CliResult dry = RunCli({"update", "--dry-run", m_other}, options);
    EXPECT_EQ(1, dry.status); // nothing listens on port 9
    EXPECT_NE(std::string::npos, dry.err.find("cannot update: connection refused")) << dry.err;
    EXPECT_EQ("0", m_owner->Ask("count"));
}

TEST_F(CliOwner, ApplyWaitsForAnOwnerThatIsLeavingThenCarriesTheRequestOutItself)
{
    ASSERT_EQ(m_owner->Ask("own " + Resolved(m_list)), "owned");
    // After stop the helper keeps the list but takes no requests, which is what an owner that is
    // shutting down looks like to the CLI.
    ASSERT_EQ(m_owner->Ask("stop"), "stopped"); // finishing: holds the lock, takes nothing

    const CliResult impatient =
        RunCli({"apply", "add", "hash", m_list, m_dat}, {{{"TOLVANE_HANDOVER_MS", "300"}}, false, {}, -1});
    EXPECT_EQ(1, impatient.status);
    EXPECT_EQ("tolvane-cli: " + m_list +
                  ": the Tolvane that has the list open did not take the request; nothing was done\n",
              impatient.err);
    EXPECT_EQ(m_bytes, ReadBytes(m_list));

    auto apply = std::async(std::launch::async, [&] { return RunCli({"apply", "add", "hash", m_list, m_dat}); });
    // Without the variable, apply must still be waiting after 500 ms; if it has already finished,
    // get() prints its message in the failure.
    ASSERT_EQ(apply.wait_for(500ms), std::future_status::timeout) << apply.get().err;
    // Once the lock is released, the waiting apply owns the list and writes it itself.
    EXPECT_EQ(m_owner->Ask("release"), "released");
    const CliResult result = apply.get();
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("tolvane-cli: " + m_list + ": entries added: 2\n", result.err);
    // The result is the normalized list: the repeated entry merged into "again|one", plus the two
    // dat entries with their trailing spaces.
    EXPECT_EQ(ListBytes({{H1, L"again|one"}, {H3, L"three "}, {H4, L"four "}}), ReadBytes(m_list));
}

TEST_F(CliOwner, WhileTheCompanionWritesAListOthersWaitOrAreRefused)
{
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    // The dat takes a while: the companion holds the list meanwhile.
    TestNet::Script slow;
    // The dat is served slowly, so the harvest below is still holding the list while the test
    // looks at its owner.
    slow.m_chunks = {{1500, TestNet::Ok(CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01<> " + H5 + L"=five <>NG\n"))}};
    server.Serve("/software/dat/1234567890.dat", slow);
    auto harvest =
        std::async(std::launch::async,
                   [&]
                   {
                       return RunCli({"harvest", "-o", m_list,
                                      "http://" + server.HostAndPort() + "/test/read.cgi/software/1234567890/"});
                   });
    // Waits up to 10 s for the server to see the dat request; by then harvest has opened the list
    // for writing.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ( server.Requests().empty() && std::chrono::steady_clock::now() < deadline )
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(1u, server.Requests().size());

    ListOwner owner;
    // The owner is a real tolvane-cli, and its PID goes into the expected refusal text.
    ASSERT_TRUE(DescribeOwner(Resolved(m_list), owner));
    EXPECT_EQ("tolvane-cli", owner.program);
    const CliResult refused = RunCli({"normalize", m_list});
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ("tolvane-cli: " + m_list + ": the list is open in tolvane-cli (PID " + std::to_string(owner.pid) +
                  "); left as it was\n",
              refused.err);

    // A browser's request waits for the list and owns it once the companion let go.
    RequestQueue queue;
    std::unique_ptr<ListLink> link;
    // The request waits up to 20 s for the list. Owned means that harvest let go and no one took
    // the request, so this process now holds the list through link. Harvest had already saved the
    // new entry by then.
    const Delivery delivery =
        DeliverOrOwn(Resolved(m_list), "--add:hash:" + m_dir.string() + "/:" + m_dat + "/", &queue, {}, 20s, &link);
    EXPECT_EQ(Delivery::Owned, delivery);
    EXPECT_EQ(ListBytes({{H1, L"again|one"}, {H5, L"five "}}), ReadBytes(m_list)) << "saved before it let go";
    EXPECT_EQ(0, harvest.get().status);
}

} // namespace
