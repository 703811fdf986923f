// Asking a list's owner to bring its window forward: the request on the wire, the owner's
// answers, and owners that do not know the request.
#include "link/LinkClient.h"
#include "link/LinkFrame.h"
#include "link/LinkName.h"
#include "link/ListLink.h"

#include "tests/link/PrivateRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each case gives a request, whether it should parse as a raise, and the startup id expected from
// it.
struct RaiseParseCase
{
    const char* name;
    LinkRequest request;
    bool isRaise;
    std::string startupId;
};

TEST(RaiseRequestTest, OnlyTheRaiseItemUnderTheTopicIsARaiseAndOnlyAPlainIdIsPassedOn)
{
    const std::string topic(kLinkTopicUtf8);
    // This id is one character over the limit, so it probes the exact boundary next to the case
    // that is exactly kMaxStartupId long.
    const std::string longId(kMaxStartupId + 1, 'x');
    // A bad id never turns a raise into a non-raise; it only empties the id. The id is kept only
    // when it fits the limit and holds no control characters, spaces or non-ASCII bytes. A
    // different topic, a differently cased verb, or a browser request text is not a raise at all.
    const RaiseParseCase cases[] = {
        {"a desktop's id",
         {topic, "raise", "xfce4-panel/|usr|bin|tolvane/1234-0-host_TIME5678"},
         true,
         "xfce4-panel/|usr|bin|tolvane/1234-0-host_TIME5678"},
        {"no id", {topic, "raise", ""}, true, ""},
        {"an id as long as taken",
         {topic, "raise", std::string(kMaxStartupId, 'x')},
         true,
         std::string(kMaxStartupId, 'x')},
        {"too long an id is dropped, the raise stays", {topic, "raise", longId}, true, ""},
        {"control characters drop the id", {topic, "raise", "id\nWM_NAME"}, true, ""},
        {"spaces drop the id", {topic, "raise", "an id"}, true, ""},
        {"non-ASCII drops the id", {topic, "raise", "id\xC3\xA9"}, true, ""},
        {"another topic", {"IPC TOPIC2", "raise", ""}, false, ""},
        {"the verb's case counts", {topic, "Raise", ""}, false, ""},
        {"a browser request", {topic, "--add:hash:/a/:/a/1.dat/1", ""}, false, ""},
        {"a browser request that names a raise", {topic, "--raise:hash:/a/:/a/1.dat/1", ""}, false, ""},
    };
    for ( const RaiseParseCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        // The sentinel shows that a request that is not a raise leaves the caller's id unchanged.
        std::string id = "untouched";
        EXPECT_EQ(ParseRaiseRequest(c.request, id), c.isRaise);
        EXPECT_EQ(id, c.isRaise ? c.startupId : "untouched");
    }
    // What the starter sends comes through the wire format as it was.
    const std::optional<LinkRequest> decoded = DecodeLinkRequest(EncodeLinkRequest(RaiseRequest("a_TIME1")));
    ASSERT_TRUE(decoded.has_value());
    std::string id;
    EXPECT_TRUE(ParseRaiseRequest(*decoded, id));
    EXPECT_EQ(id, "a_TIME1");
}

// The list sits in subfolder a. Its socket path is computed the way the link computes it, so a
// test can listen there itself.
class RaiseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_root.empty());
        fs::create_directories(m_root + "/a");
        m_list = ResolveListPath(m_root + "/a/NGFiles.txt");
        LinkPaths paths;
        ASSERT_TRUE(LinkPathsFor(LinkServiceName(std::wstring(m_list.begin(), m_list.end())), paths));
        m_socket = paths.socket;
    }

    // The status is dropped, so a null result is the only sign that someone else owns the list.
    std::unique_ptr<ListLink> Own(RequestQueue& queue, LinkServerOptions options = {})
    {
        ListLink::Status status;
        return ListLink::TryOwn(m_list, &queue, {}, status, std::move(options));
    }

    PrivateRuntime m_runtime{"raise"};
    const std::string& m_root = m_runtime.Path();
    std::string m_list, m_socket;
};

struct OwnerCase
{
    const char* name;
    // The hook's return value is the answer the owner gives about whether it has a window.
    std::optional<bool> hasWindow; // nothing: the owner sets no raise hook (a run without a window)
    Raising expected;
};

TEST_F(RaiseTest, TheOwnerAnswersWhetherItHasAWindowAndQueuesNothing)
{
    const OwnerCase cases[] = {
        {"an owner with its window shown", true, Raising::Raised},
        {"a hidden run's window", false, Raising::NoWindow},
        {"an owner without a toolkit", std::nullopt, Raising::NoWindow},
    };
    for ( const OwnerCase& c : cases )
    {
        SCOPED_TRACE(c.name);
        RequestQueue queue;
        std::mutex mutex;
        std::vector<std::string> asked;
        LinkServerOptions options;
        // Leaving options.raise unset models an owner with no window support, which must still
        // answer NoWindow rather than stay silent.
        if ( c.hasWindow )
            options.raise = [&, window = *c.hasWindow](const std::string& startupId)
            {
                // The hook and the test body both touch asked, so both do it under the same mutex.
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(startupId);
                return window;
            };
        auto owner = Own(queue, options);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(RaiseOwner(m_list, "launcher_TIME42", 5s), c.expected);
        // A raise is answered directly, and nothing is reserved or pushed onto the owner's request
        // queue.
        EXPECT_EQ(queue.Count() + queue.HeldCount(), 0u) << "a raise is no browser request";
        std::lock_guard<std::mutex> lock(mutex);
        // The hook receives the starter's id unchanged, and it is called exactly once per raise.
        EXPECT_EQ(asked, c.hasWindow ? std::vector<std::string>{"launcher_TIME42"} : std::vector<std::string>{});
    }
}

TEST_F(RaiseTest, NobodyToRaiseOnceTheListIsFree)
{
    // Unowned is expected both before anyone has owned the list and after the owner destroyed at
    // the end of the inner block has let it go.
    EXPECT_EQ(RaiseOwner(m_list, "", 1s), Raising::Unowned);
    RequestQueue queue;
    {
        auto owner = Own(queue);
        ASSERT_NE(owner, nullptr);
    }
    EXPECT_EQ(RaiseOwner(m_list, "", 1s), Raising::Unowned);
}

TEST_F(RaiseTest, AListHeldWithNobodyListeningTimesOutThenAnOwnerThatStartsListeningIsAsked)
{
    ListLink::Status status;
    auto hold = ListHold::TryHold(m_list, status);
    ASSERT_NE(hold, nullptr);
    const auto start = Clock::now();
    // The list is held but nothing accepts connections, so the call returns TimedOut at its 300 ms
    // deadline. The 2 s bound checks that it does not hang beyond that.
    EXPECT_EQ(RaiseOwner(m_list, "", 300ms), Raising::TimedOut);
    EXPECT_LT(Clock::now() - start, 2s);

    // The holder lets go and an owner with a window takes the list while the starter waits.
    auto starter = std::async(std::launch::async, [&] { return RaiseOwner(m_list, "", 5s); });
    // The pause makes sure the starter is already waiting on the held list before the hold is
    // released.
    std::this_thread::sleep_for(100ms);
    hold.reset();
    RequestQueue queue;
    LinkServerOptions options;
    options.raise = [](const std::string&)
    {
        return true;
    };
    // The starter keeps trying within its 5 s, reaches this new owner once it listens, and gets
    // Raised from the hook.
    auto owner = Own(queue, options);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(starter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(starter.get(), Raising::Raised);
}

// An owner from before the raise request: it reads the message, finds no browser request in
// it and hangs up without a word.
TEST_F(RaiseTest, AnOwnerThatDoesNotKnowTheRequestIsToldApartAtOnce)
{
    ListLink::Status status;
    auto hold = ListHold::TryHold(m_list, status);
    ASSERT_NE(hold, nullptr);
    // While the hold keeps real owners out, the test binds the list's socket path itself to act as
    // an owner that reads a message and hangs up.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Because address is zero-initialised and at most size minus one bytes are copied, sun_path
    // always stays null-terminated.
    m_socket.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    std::atomic<bool> read{false};
    std::thread oldOwner(
        [&]
        {
            const int peer = accept(listener, nullptr, nullptr);
            char buffer[512];
            // This records that the raise message actually reached the peer before it closed the
            // connection.
            read = recv(peer, buffer, sizeof buffer, 0) > 0;
            close(peer);
        });

    const auto start = Clock::now();
    // A hang-up with no reply yields NoAnswer within the 2 s bound, well short of the 10 s
    // timeout.
    EXPECT_EQ(RaiseOwner(m_list, "id_TIME1", 10s), Raising::NoAnswer);
    EXPECT_LT(Clock::now() - start, 2s) << "no waiting for an answer that never comes";
    oldOwner.join();
    EXPECT_TRUE(read);
    close(listener);
}

} // namespace
