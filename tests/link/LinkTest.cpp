// The link between processes without any toolkit: owners in this process, in a helper
// process (LinkOwnerHelper) that a test may kill, and raw peers that misbehave.
#include "tests/link/RawPeer.h"
#include "link/LinkClient.h"
#include "link/LinkFrame.h"
#include "link/LinkName.h"
#include "link/ListLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The helper process, spoken to over its stdin and stdout, one line each way.
class OwnerProcess
{
public:
    OwnerProcess()
    {
        int toChild[2], fromChild[2];
        if ( pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0 )
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::string program = TOLVANE_LINK_OWNER_HELPER;
        char* argv[] = {program.data(), nullptr};
        if ( posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0 )
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
    }

    ~OwnerProcess()
    {
        Kill();
        close(m_in);
        close(m_out);
    }

    /// One command, one answer line; empty when none comes within 10 s.
    std::string Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        if ( m_pid <= 0 || write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()) )
            return std::string();
        std::string answer;
        const auto deadline = Clock::now() + 10s;
        while ( Clock::now() < deadline )
        {
            pollfd p{m_out, POLLIN, 0};
            char c;
            if ( poll(&p, 1, 100) != 1 || read(m_out, &c, 1) != 1 )
                continue;
            if ( c == '\n' )
                return answer;
            answer += c;
        }
        return std::string();
    }

    void Kill()
    {
        if ( m_pid > 0 )
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
};

std::string Request(const std::string& item, const std::string& topic = std::string(kLinkTopicUtf8))
{
    return EncodeLinkMessage(EncodeLinkRequest({topic, item, "NG regist"}));
}

class LinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if ( const char* value = std::getenv("XDG_RUNTIME_DIR") )
            m_oldRuntime = value;
        char pattern[] = "/tmp/tolvane-link-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1); // the helpers inherit it
        fs::create_directories(m_root + "/a");
        fs::create_directories(m_root + "/b");
        m_listA = ResolveListPath(m_root + "/a/NGFiles.txt");
        m_listB = ResolveListPath(m_root + "/b/NGFiles.txt");
    }

    void TearDown() override
    {
        if ( m_oldRuntime )
            setenv("XDG_RUNTIME_DIR", m_oldRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    static std::string SocketOf(const std::string& listPath)
    {
        LinkPaths paths;
        EXPECT_TRUE(LinkPathsFor(LinkServiceName(std::wstring(listPath.begin(), listPath.end())), paths));
        return paths.socket;
    }

    std::unique_ptr<ListLink> Own(const std::string& listPath, RequestQueue& queue, std::function<void()> notify = {})
    {
        ListLink::Status status;
        auto link = ListLink::TryOwn(listPath, &queue, std::move(notify), status);
        EXPECT_EQ(status, link ? ListLink::Status::Owned : ListLink::Status::OwnedElsewhere);
        return link;
    }

    std::string m_root;
    std::optional<std::string> m_oldRuntime;
    std::string m_listA, m_listB;
};

TEST_F(LinkTest, OneOwnerPerListUntilItLetsGo)
{
    RequestQueue queue;
    auto first = Own(m_listA, queue);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(IsListOwned(m_listA));
    EXPECT_FALSE(IsListOwned(m_listB));
    EXPECT_EQ(Own(m_listA, queue), nullptr) << "a second owner, even in the same process";

    first->StopAccepting();
    EXPECT_TRUE(IsListOwned(m_listA)) << "not accepting is still owning";
    EXPECT_EQ(Own(m_listA, queue), nullptr);

    first.reset();
    EXPECT_FALSE(IsListOwned(m_listA));
    EXPECT_NE(Own(m_listA, queue), nullptr);
}

TEST_F(LinkTest, HandedOverRequestsArriveInOrderAndAreQueuedBeforeTheReply)
{
    RequestQueue queue;
    std::vector<size_t> countsAtNotify;
    auto owner = Own(m_listA, queue, [&] { countsAtNotify.push_back(queue.Count()); });
    ASSERT_NE(owner, nullptr);
    const std::string requests[] = {"--add:hash:/a/:/a/1.dat/1", "--del:image:/a/:/a/2.dat/",
                                    "--add:hash:/\xE3\x82\xA2/:/\xE3\x82\xA2/3.dat/3-"};
    for ( const std::string& request : requests )
        EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), request, 5s), HandOver::Queued);
    EXPECT_EQ(countsAtNotify, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(queue.Pop(), L"--add:hash:/a/:/a/1.dat/1");
    EXPECT_EQ(queue.Pop(), L"--del:image:/a/:/a/2.dat/");
    EXPECT_EQ(queue.Pop(), L"--add:hash:/\u30A2/:/\u30A2/3.dat/3-");

    EXPECT_EQ(SendLinkRequest(SocketOf(m_listB), requests[0], 1s), HandOver::NoListener);
    owner->StopAccepting();
    EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), requests[0], 1s), HandOver::NoListener);
    EXPECT_EQ(queue.Count(), 0u);
    ASSERT_TRUE(owner->ResumeAccepting());
    EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), requests[0], 5s), HandOver::Queued);
}

struct PeerCase
{
    const char* name;
    std::string bytes;
    bool closeEarly; // the peer goes away right after sending
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostilePeerTest : public LinkTest, public testing::WithParamInterface<PeerCase>
{
};

TEST_P(HostilePeerTest, NothingIsQueuedAndTheOwnerKeepsServing)
{
    RequestQueue queue;
    auto owner = Own(m_listA, queue);
    ASSERT_NE(owner, nullptr);
    const PeerCase& c = GetParam();

    RawPeer peer(SocketOf(m_listA));
    ASSERT_TRUE(peer.Connected());
    if ( !c.bytes.empty() )
        peer.Send(c.bytes);
    if ( c.closeEarly )
        peer.Close();

    // Others get through while the stranger is still there.
    EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), "--add:hash:/a/:/a/1.dat/1", 2s), HandOver::Queued);
    EXPECT_EQ(queue.Pop(), L"--add:hash:/a/:/a/1.dat/1");

    if ( !c.closeEarly )
    {
        // Cut off without an answer: at once, or when its time is up.
        const auto got = peer.ReadUntilClosed(LinkServer::kReadLimit + 2s);
        ASSERT_TRUE(got.has_value()) << "the owner kept the peer";
        EXPECT_EQ(*got, "");
    }
    EXPECT_EQ(queue.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeerTest,
    testing::Values(PeerCase{"ClaimsFourGigabytes", LengthHeader(0xFFFFFFFF) + "x", false},
                    PeerCase{"ClaimsJustPastTheLimit", LengthHeader(kMaxLinkMessage + 1), false},
                    PeerCase{"ZeroLength", LengthHeader(0), false},
                    PeerCase{"HttpGarbage", "GET / HTTP/1.0\r\n\r\n", false}, PeerCase{"Silent", "", false},
                    PeerCase{"HalfAHeader", "\x00\x00", false},
                    PeerCase{"HalfAMessage", LengthHeader(100) + "IPC TOPIC", false},
                    PeerCase{"GoneHalfWay", LengthHeader(100) + "IPC TOPIC", true},
                    PeerCase{"NoSeparators", EncodeLinkMessage("IPC TOPIC --add:hash:/a/:/a/1.dat/1"), false},
                    PeerCase{"EmptyItem", EncodeLinkMessage(std::string("IPC TOPIC\0\0NG", 13)), false},
                    PeerCase{"TopicInOtherCase", Request("--add:hash:/a/:/a/9.dat/9", "ipc topic"), false},
                    PeerCase{"NoTopic", Request("--add:hash:/a/:/a/9.dat/9", ""), false}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST_F(LinkTest, KilledOwnerLeavesNothingThatBlocksTheNextOne)
{
    OwnerProcess helper;
    ASSERT_EQ(helper.Ask("own " + m_listA), "owned");
    EXPECT_TRUE(IsListOwned(m_listA));
    RequestQueue queue;
    EXPECT_EQ(Own(m_listA, queue), nullptr);

    helper.Kill();
    EXPECT_TRUE(fs::exists(SocketOf(m_listA))) << "a killed owner leaves its socket behind";
    std::unique_ptr<ListLink> link;
    EXPECT_EQ(DeliverOrOwn(m_listA, "--add:hash:/a/:/a/1.dat/1", &queue, {}, 5s, &link), Delivery::Owned);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), "--add:hash:/a/:/a/2.dat/2", 2s), HandOver::Queued);
    EXPECT_EQ(queue.Pop(), L"--add:hash:/a/:/a/2.dat/2");
}

TEST_F(LinkTest, SenderWaitsForAnOwnerThatIsFinishingThenOwnsTheList)
{
    OwnerProcess helper;
    ASSERT_EQ(helper.Ask("own " + m_listA), "owned");
    ASSERT_EQ(helper.Ask("stop"), "stopped");

    RequestQueue queue;
    std::unique_ptr<ListLink> link;
    auto sender = std::async(std::launch::async, [&]
                             { return DeliverOrOwn(m_listA, "--add:hash:/a/:/a/1.dat/1", &queue, {}, 10s, &link); });
    EXPECT_EQ(sender.wait_for(300ms), std::future_status::timeout) << "nobody to take it, nobody may own it";
    ASSERT_EQ(helper.Ask("release"), "released");
    ASSERT_EQ(sender.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(sender.get(), Delivery::Owned);
    EXPECT_NE(link, nullptr);
    EXPECT_EQ(helper.Ask("count"), "0");
}

TEST_F(LinkTest, SenderThatMayNotOwnHandsOverOrFindsNobody)
{
    OwnerProcess helper;
    EXPECT_EQ(helper.Ask("send " + m_listA + "\t--add:hash:/a/:/a/1.dat/1"), "unowned");
    RequestQueue queue;
    auto owner = Own(m_listA, queue);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(helper.Ask("send " + m_listA + "\t--add:hash:/a/:/a/1.dat/1"), "handed");
    EXPECT_EQ(queue.Pop(), L"--add:hash:/a/:/a/1.dat/1");
}

TEST_F(LinkTest, RacingSendersFindExactlyOneOwnerAndLoseNothing)
{
    constexpr int kSenders = 12;
    std::vector<RequestQueue> queues(kSenders);
    std::vector<std::unique_ptr<ListLink>> links(kSenders);
    std::vector<Delivery> results(kSenders);
    std::atomic<int> ready{0};
    std::vector<std::thread> senders;
    for ( int i = 0; i < kSenders; ++i )
    {
        senders.emplace_back(
            [&, i]
            {
                ++ready;
                while ( ready < kSenders )
                    std::this_thread::yield();
                results[i] = DeliverOrOwn(m_listA, "--add:hash:/a/:/a/" + std::to_string(i) + ".dat/", &queues[i], {},
                                          10s, &links[i]);
            });
    }
    for ( std::thread& sender : senders )
        sender.join();

    int owner = -1;
    for ( int i = 0; i < kSenders; ++i )
    {
        if ( results[i] == Delivery::Owned )
        {
            EXPECT_EQ(owner, -1) << "two owners";
            owner = i;
        }
        else
            EXPECT_EQ(results[i], Delivery::HandedOver) << i;
    }
    ASSERT_NE(owner, -1);
    std::set<std::wstring> received{L"--add:hash:/a/:/a/" + std::to_wstring(owner) + L".dat/"};
    while ( queues[owner].Count() > 0 )
        received.insert(queues[owner].Pop());
    EXPECT_EQ(received.size(), static_cast<size_t>(kSenders));
}

TEST_F(LinkTest, AFolderAndItsSymbolicLinkAreOneList)
{
    fs::create_directory_symlink(m_root + "/a", m_root + "/alias");
    RequestQueue queue;
    auto owner = Own(ResolveListPath(m_root + "/a/NGFiles.txt"), queue);
    ASSERT_NE(owner, nullptr);
    const std::string alias = ResolveListPath(m_root + "/alias/NGFiles.txt");
    EXPECT_TRUE(IsListOwned(alias));
    EXPECT_EQ(Own(alias, queue), nullptr);
    std::unique_ptr<ListLink> link;
    EXPECT_EQ(DeliverOrOwn(alias, "--add:hash:/alias/:/alias/1.dat/", &queue, {}, 5s, &link), Delivery::HandedOver);
    EXPECT_EQ(queue.Count(), 1u);
}

TEST_F(LinkTest, AnUnusableFolderIsReportedAndNothingIsOwned)
{
    fs::create_directory(m_root + "/tolvane");
    chmod((m_root + "/tolvane").c_str(), 0777); // anyone could plant a socket there
    RequestQueue queue;
    ListLink::Status status;
    EXPECT_EQ(ListLink::TryOwn(m_listA, &queue, {}, status), nullptr);
    EXPECT_EQ(status, ListLink::Status::FolderUnusable);
    std::unique_ptr<ListLink> link;
    EXPECT_EQ(DeliverOrOwn(m_listA, "--add:hash:/a/:/a/1.dat/", &queue, {}, 1s, &link), Delivery::FolderUnusable);
    EXPECT_EQ(link, nullptr);
}

} // namespace
