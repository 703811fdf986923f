// The link between processes without any toolkit: owners in this process, in a helper
// process (LinkOwnerHelper) that a test may kill, and raw peers that misbehave.
#include "tests/link/OwnerProcess.h"
#include "tests/link/RawPeer.h"
#include "link/LinkClient.h"
#include "link/LinkFrame.h"
#include "link/LinkName.h"
#include "link/ListLink.h"

#include "tests/link/PrivateRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <poll.h>
#include <random>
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
// The shared owner process, running the link's helper program.
class HelperOwner : public OwnerProcess
{
public:
    HelperOwner() : OwnerProcess(TOLVANE_LINK_OWNER_HELPER) {}
};

// The oldest request as its sender wrote it; empty when there is none.
std::string PopText(RequestQueue& queue)
{
    const std::optional<BrowserRequest> request = queue.Pop();
    return request ? BrowserRequestText(*request) : std::string();
}

// A request is counted a moment after its sender has the answer (on the owner's thread, or
// at the latest when the owner stops taking requests).
std::string PopWhenThere(RequestQueue& queue)
{
    const auto deadline = Clock::now() + 5s;
    while ( queue.Count() == 0 && Clock::now() < deadline )
        std::this_thread::sleep_for(1ms);
    return PopText(queue);
}

std::string Request(const std::string& item, const std::string& topic = std::string(kLinkTopicUtf8))
{
    return EncodeLinkMessage(EncodeLinkRequest({topic, item, "NG regist"}));
}

class LinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root + "/a");
        fs::create_directories(m_root + "/b");
        m_listA = ResolveListPath(m_root + "/a/NGFiles.txt");
        m_listB = ResolveListPath(m_root + "/b/NGFiles.txt");
    }

    static std::string SocketOf(const std::string& listPath)
    {
        LinkPaths paths;
        EXPECT_TRUE(LinkPathsFor(LinkServiceName(std::wstring(listPath.begin(), listPath.end())), paths));
        return paths.socket;
    }

    std::unique_ptr<ListLink> Own(const std::string& listPath, RequestQueue& queue, std::function<void()> notify = {},
                                  LinkServerOptions options = {})
    {
        ListLink::Status status;
        auto link = ListLink::TryOwn(listPath, &queue, std::move(notify), status, std::move(options));
        EXPECT_EQ(status, link ? ListLink::Status::Owned : ListLink::Status::OwnedElsewhere);
        return link;
    }

    PrivateRuntime m_runtime{"link"}; // the helpers inherit it
    const std::string& m_root = m_runtime.Path();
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

TEST_F(LinkTest, HandedOverRequestsArriveInOrderAndWakeTheOwnerOnceCounted)
{
    RequestQueue queue;
    std::vector<size_t> countsAtNotify;
    auto owner = Own(m_listA, queue, [&] { countsAtNotify.push_back(queue.Count()); });
    ASSERT_NE(owner, nullptr);
    const std::string requests[] = {"--add:hash:/a/:/a/1.dat/1", "--del:image:/a/:/a/2.dat/",
                                    "--add:hash:/\xE3\x82\xA2/:/\xE3\x82\xA2/3.dat/3-"};
    for ( const std::string& request : requests )
        EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), request, 5s), HandOver::Queued);
    // Once the link stops, every answered request counts.
    owner->StopAccepting();
    EXPECT_EQ(countsAtNotify, (std::vector<size_t>{1, 2, 3}));
    EXPECT_EQ(PopText(queue), "--add:hash:/a/:/a/1.dat/1");
    EXPECT_EQ(PopText(queue), "--del:image:/a/:/a/2.dat/");
    EXPECT_EQ(PopText(queue), "--add:hash:/\xE3\x82\xA2/:/\xE3\x82\xA2/3.dat/3-");

    EXPECT_EQ(SendLinkRequest(SocketOf(m_listB), requests[0], 1s), HandOver::NoListener);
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
    bool atOnce;     // the owner can tell from what came that nothing good will come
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
    const PeerCase& c = GetParam();
    // A peer the owner can judge at once must not wait out the limit; one that only falls
    // silent waits for a limit kept short here.
    LinkServerOptions options;
    options.readLimit = c.atOnce ? 60s : 200ms;
    RequestQueue queue;
    auto owner = Own(m_listA, queue, {}, options);
    ASSERT_NE(owner, nullptr);

    RawPeer peer(SocketOf(m_listA));
    ASSERT_TRUE(peer.Connected());
    if ( !c.bytes.empty() )
        peer.Send(c.bytes);
    if ( c.closeEarly )
        peer.Close();

    // Others get through while the stranger is still there.
    EXPECT_EQ(SendLinkRequest(SocketOf(m_listA), "--add:hash:/a/:/a/1.dat/1", 2s), HandOver::Queued);
    EXPECT_EQ(PopWhenThere(queue), "--add:hash:/a/:/a/1.dat/1");

    if ( !c.closeEarly )
    {
        // Cut off without an answer, well before a 60 s limit when judged at once.
        const auto got = peer.ReadUntilClosed(5s);
        ASSERT_TRUE(got.has_value()) << "the owner kept the peer";
        EXPECT_EQ(*got, "");
    }
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.HeldCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeerTest,
    testing::Values(PeerCase{"ClaimsFourGigabytes", LengthHeader(0xFFFFFFFF) + "x", false, true},
                    PeerCase{"ClaimsJustPastTheLimit", LengthHeader(kMaxLinkMessage + 1), false, true},
                    PeerCase{"ZeroLength", LengthHeader(0), false, true},
                    PeerCase{"HttpGarbage", "GET / HTTP/1.0\r\n\r\n", false, true},
                    PeerCase{"Silent", "", false, false}, PeerCase{"HalfAHeader", "\x00\x00", false, false},
                    PeerCase{"HalfAMessage", LengthHeader(100) + "IPC TOPIC", false, false},
                    PeerCase{"GoneHalfWay", LengthHeader(100) + "IPC TOPIC", true, true},
                    PeerCase{"NoSeparators", EncodeLinkMessage("IPC TOPIC --add:hash:/a/:/a/1.dat/1"), false, true},
                    PeerCase{"EmptyItem", EncodeLinkMessage(std::string("IPC TOPIC\0\0NG", 13)), false, true},
                    PeerCase{"TopicInOtherCase", Request("--add:hash:/a/:/a/9.dat/9", "ipc topic"), false, true},
                    PeerCase{"NoTopic", Request("--add:hash:/a/:/a/9.dat/9", ""), false, true},
                    PeerCase{"NoBrowserRequest", Request("/a/NGFiles.txt"), false, true},
                    PeerCase{"RequestThatIsNoUtf8", Request("--add:hash:/\xFF/:/\xFF/9.dat/9"), false, true}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

// The owner holds its answer back (the seam) to see the order of things without timing.
class HeldAnswerTest : public LinkTest
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(LinkTest::SetUp());
        LinkServerOptions options;
        options.beforeAnswer = [this](const BrowserRequest& request)
        {
            m_seen.push_back(request);
            m_reached.set_value();
            m_release.get_future().wait();
        };
        m_owner = Own(
            m_listA, m_queue, [this] { ++m_notified; }, options);
        ASSERT_NE(m_owner, nullptr);
    }

    void TearDown() override { m_owner.reset(); }

    std::future<HandOver> Send(std::chrono::milliseconds timeout)
    {
        return std::async(std::launch::async,
                          [this, timeout] { return SendLinkRequest(SocketOf(m_listA), kRequest, timeout); });
    }

    // Waits until the owner is about to answer; lets it go on leaving the scope.
    bool WaitAnswerReached() { return m_reached.get_future().wait_for(10s) == std::future_status::ready; }
    void ReleaseAnswer() { m_release.set_value(); }

    static constexpr const char* kRequest = "--addedit:image:/a/:/a/log/1.dat/1-2";
    RequestQueue m_queue;
    std::atomic<int> m_notified{0};
    std::promise<void> m_reached, m_release;
    std::vector<BrowserRequest> m_seen; // what the seam was given
    std::unique_ptr<ListLink> m_owner;
};

TEST_F(HeldAnswerTest, TheRequestIsInTheQueueBeforeItsSenderIsAnswered)
{
    std::future<HandOver> sender = Send(10s);
    ASSERT_TRUE(WaitAnswerReached());
    EXPECT_EQ(m_queue.HeldCount(), 1u) << "the answer would come before the request is held";
    EXPECT_EQ(m_queue.Count(), 0u) << "counted before its sender has the answer";
    EXPECT_EQ(m_notified, 0);
    EXPECT_EQ(sender.wait_for(0s), std::future_status::timeout) << "answered before the request was held";
    ReleaseAnswer();
    EXPECT_EQ(sender.get(), HandOver::Queued);
    // Once the link stops, every answered request is in the queue.
    m_owner->StopAccepting();
    EXPECT_EQ(m_queue.Count(), 1u);
    EXPECT_EQ(m_queue.HeldCount(), 0u);
    EXPECT_EQ(m_notified, 1);
    // Parsed once, on the way in: the seam and the owner get the parts.
    const std::optional<BrowserRequest> popped = m_queue.Pop();
    ASSERT_TRUE(popped.has_value());
    ASSERT_EQ(m_seen.size(), 1u);
    for ( const BrowserRequest& request : {*popped, m_seen[0]} )
    {
        EXPECT_EQ(request.command, "addedit");
        EXPECT_EQ(request.kind, "image");
        EXPECT_EQ(request.folder, "/a/");
        EXPECT_EQ(request.target, "/a/log/1.dat");
        EXPECT_EQ(request.rest, "1-2");
    }
}

TEST_F(HeldAnswerTest, ASenderThatGaveUpHasNothingCarriedOut)
{
    std::future<HandOver> sender = Send(300ms);
    ASSERT_TRUE(WaitAnswerReached());
    EXPECT_EQ(sender.get(), HandOver::NoAnswer);
    ReleaseAnswer(); // the answer comes after the sender gave up
    m_owner->StopAccepting();
    EXPECT_EQ(m_queue.Count(), 0u) << "a sender told it failed, yet its request is queued";
    EXPECT_EQ(m_queue.HeldCount(), 0u);
    EXPECT_EQ(m_notified, 0);
}

// Senders against an owner stopped (SIGSTOP) and continued around the moment they give up,
// both in processes of their own: each request is carried out exactly when its sender was
// told it was handed over.
TEST_F(LinkTest, AStoppedOwnerCarriesOutExactlyTheRequestsWhoseSendersWereAnswered)
{
    HelperOwner owner, sender;
    ASSERT_EQ(owner.Ask("own " + m_listA), "owned");
    constexpr int kRounds = 20;
    constexpr int kPatienceMs = 100;
    std::mt19937 random(20261215);
    std::set<std::string> handed;
    int timedOut = 0;
    for ( int round = 0; round < kRounds; ++round )
    {
        const std::string request = "--add:hash:/a/:/a/" + std::to_string(round) + ".dat/";
        ASSERT_EQ(kill(owner.Pid(), SIGSTOP), 0);
        auto answer =
            std::async(std::launch::async, [&]
                       { return sender.Ask("send " + m_listA + "\t" + request + "\t" + std::to_string(kPatienceMs)); });
        // Continued before, around or after the sender gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPatienceMs / 2 + random() % kPatienceMs));
        ASSERT_EQ(kill(owner.Pid(), SIGCONT), 0);
        const std::string got = answer.get();
        if ( got == "handed" )
            handed.insert(request);
        else
        {
            ASSERT_EQ(got, "timeout");
            ++timedOut;
        }
    }
    // What the owner still had waiting is taken by now: a request of its own goes last.
    ASSERT_EQ(sender.Ask("send " + m_listA + "\t--add:hash:/a/:/a/last.dat/"), "handed");
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(owner.Ask("stop"), "stopped");
    std::multiset<std::string> carried;
    for ( std::string popped = owner.Ask("pop"); popped != "(none)" && !popped.empty(); popped = owner.Ask("pop") )
        if ( popped != "--add:hash:/a/:/a/last.dat/" )
            carried.insert(popped);
    EXPECT_EQ(carried, std::multiset<std::string>(handed.begin(), handed.end()))
        << handed.size() << " handed over, " << timedOut << " timed out";
}

TEST_F(LinkTest, KilledOwnerLeavesNothingThatBlocksTheNextOne)
{
    HelperOwner helper;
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
    EXPECT_EQ(PopWhenThere(queue), "--add:hash:/a/:/a/2.dat/2");
}

TEST_F(LinkTest, SenderWaitsForAnOwnerThatIsFinishingThenOwnsTheList)
{
    HelperOwner helper;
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
    HelperOwner helper;
    EXPECT_EQ(helper.Ask("send " + m_listA + "\t--add:hash:/a/:/a/1.dat/1"), "unowned");
    RequestQueue queue;
    auto owner = Own(m_listA, queue);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(helper.Ask("send " + m_listA + "\t--add:hash:/a/:/a/1.dat/1"), "handed");
    EXPECT_EQ(PopWhenThere(queue), "--add:hash:/a/:/a/1.dat/1");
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
    links[owner]->StopAccepting();
    std::set<std::string> received{"--add:hash:/a/:/a/" + std::to_string(owner) + ".dat/"};
    while ( queues[owner].Count() > 0 )
        received.insert(PopText(queues[owner]));
    EXPECT_EQ(received.size(), static_cast<size_t>(kSenders));
}

// Well-formed junk from many senders at once while the owner takes nothing out: the queue
// stays within its limits and turns the rest away with "BUSY"; a real request sent meanwhile
// waits, gets in once the owner drains the queue, and is carried out exactly once, as is
// every junk request that was answered "QUEUED".
TEST_F(LinkTest, AFloodIsTurnedAwayAtAFullQueueAndARealRequestStillGetsIn)
{
    constexpr RequestQueueLimits kLimits{8, 8 * 64};
    RequestQueue queue(kLimits);
    std::atomic<size_t> mostRequests{0}, mostBytes{0};
    LinkServerOptions options;
    options.beforeAnswer = [&](const BrowserRequest&)
    {
        // On the server's thread, the only one that adds: the queue is at its fullest here.
        mostRequests = std::max<size_t>(mostRequests, queue.Count() + queue.HeldCount());
        mostBytes = std::max(mostBytes.load(), queue.Bytes());
    };
    auto owner = Own(m_listA, queue, {}, options);
    ASSERT_NE(owner, nullptr);
    const std::string socket = SocketOf(m_listA);
    auto junk = [](int sender, int n)
    {
        return "--add:hash:/a/:/a/junk.dat/" + std::to_string(sender * 1000000 + n);
    };

    for ( int n = 0; n < 8; ++n )
        ASSERT_EQ(SendLinkRequest(socket, junk(0, n), 2s), HandOver::Queued);
    RawPeer raw(socket);
    ASSERT_TRUE(raw.Send(Request(junk(0, 8))));
    EXPECT_EQ(raw.ReadUntilClosed(2s), EncodeLinkMessage(kLinkBusyReply)) << "a full queue answers something else";
    EXPECT_EQ(SendLinkRequest(socket, junk(0, 8), 2s), HandOver::Busy);
    EXPECT_EQ(queue.HeldCount(), 0u) << "a sender told to wait left something held";

    constexpr int kFlooders = 6;
    std::atomic<bool> flooding{true};
    std::atomic<int> queuedJunk{8}, busy{0};
    std::vector<std::thread> flooders;
    for ( int sender = 1; sender <= kFlooders; ++sender )
        flooders.emplace_back(
            [&, sender]
            {
                for ( int n = 0; flooding; ++n )
                {
                    const HandOver result = SendLinkRequest(socket, junk(sender, n), 2s);
                    queuedJunk += result == HandOver::Queued;
                    busy += result == HandOver::Busy;
                }
            });
    const std::string real = "--add:hash:/a/:/a/real.dat/1";
    auto sender =
        std::async(std::launch::async, [&] { return DeliverOrOwn(m_listA, real, nullptr, {}, 30s, nullptr); });
    EXPECT_EQ(sender.wait_for(300ms), std::future_status::timeout) << "got into a queue that was full";
    EXPECT_EQ(queue.Count(), kLimits.count) << "the owner took nothing out";

    // The owner drains the queue as it carries requests out, the flood going on.
    std::vector<std::string> carried;
    auto drainOnce = [&]
    {
        while ( const std::optional<BrowserRequest> request = queue.Pop() )
            carried.push_back(BrowserRequestText(*request));
    };
    while ( sender.wait_for(1ms) != std::future_status::ready )
        drainOnce();
    flooding = false;
    for ( std::thread& flooder : flooders )
        flooder.join();
    owner->StopAccepting();
    drainOnce();

    EXPECT_EQ(sender.get(), Delivery::HandedOver);
    EXPECT_EQ(std::count(carried.begin(), carried.end(), real), 1);
    EXPECT_EQ(carried.size(), static_cast<size_t>(queuedJunk) + 1) << "an answered request was lost or doubled";
    EXPECT_EQ(std::set<std::string>(carried.begin(), carried.end()).size(), carried.size());
    EXPECT_GT(busy, 0) << "the flood never found the queue full";
    EXPECT_LE(mostRequests, kLimits.count);
    EXPECT_LE(mostBytes, kLimits.bytes);
    EXPECT_EQ(queue.HeldCount(), 0u);
    EXPECT_EQ(queue.Bytes(), 0u);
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
    EXPECT_EQ(PopWhenThere(queue), "--add:hash:/alias/:/alias/1.dat/");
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
