/*
 * Tests for RequestQueue. Push appends a request that Pop can return at once. Reserve instead
 * takes a ticket for a held place in the queue. Pop skips that place until Commit fills it, and
 * Discard gives it up. Held and committed requests both count against a RequestQueueLimits of
 * request count and bytes. Reserve refuses a request once either limit would be passed, while Push
 * always takes it. The tests also cover the one-winner busy flag and whether pushers and a popper
 * on separate threads lose or reorder anything.
 */
#include "link/RequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A request told apart by its post selection; its text is 24 bytes plus the selection.
BrowserRequest Request(const std::string& rest)
{
    // The request text is "--add:hash:/b/:/b/1.dat/" (24 bytes) plus rest. For example, rest "1"
    // gives 25 bytes.
    return BrowserRequest{"add", "hash", "/b/", "/b/1.dat", rest};
}

// Mapping an empty queue to "(none)" lets the tests compare every Pop as a string.
std::string PopRest(RequestQueue& queue)
{
    const std::optional<BrowserRequest> request = queue.Pop();
    return request ? request->rest : "(none)";
}

TEST(RequestQueueTest, FirstInFirstOut)
{
    RequestQueue queue;
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), std::nullopt);

    queue.Push(BrowserRequest{"add", "hash", "/b/", "/b/1.dat", "1"});
    queue.Push(Request(""));
    queue.Push(BrowserRequest{"del", "image", "/c/", "/c/2.dat", ""});
    EXPECT_EQ(queue.Count(), 3u);
    const std::optional<BrowserRequest> first = queue.Pop();
    ASSERT_TRUE(first.has_value());
    // The text form is "--" followed by verb, type, folder and file joined by colons, then a slash
    // and the selection.
    EXPECT_EQ(BrowserRequestText(*first), "--add:hash:/b/:/b/1.dat/1");
    EXPECT_EQ(PopRest(queue), "");
    EXPECT_EQ(queue.Count(), 1u);
    const std::optional<BrowserRequest> last = queue.Pop();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(BrowserRequestText(*last), "--del:image:/c/:/c/2.dat/");
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), std::nullopt);
    // Once every request is popped, no bytes remain counted.
    EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(RequestQueueTest, HeldRequestsCountOnlyOnceCommittedAndKeepTheirPlace)
{
    RequestQueue queue;
    // Order of entry is first (held), second (pushed), dropped (held), third (held). So Count sees
    // only second, and HeldCount sees all three tickets.
    const std::optional<RequestQueue::Ticket> first = queue.Reserve(Request("first"));
    queue.Push(Request("second"));
    const std::optional<RequestQueue::Ticket> dropped = queue.Reserve(Request("dropped"));
    const std::optional<RequestQueue::Ticket> third = queue.Reserve(Request("third"));
    ASSERT_TRUE(first && dropped && third);
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.HeldCount(), 3u);

    queue.Discard(*dropped);
    queue.Commit(*third);
    // Pop skips first while it is uncommitted and returns second. Third, though committed, still
    // waits behind first's held place.
    EXPECT_EQ(PopRest(queue), "second") << "a held request is not carried out";
    queue.Commit(*first);
    // Committing twice counts once, and Discard after Commit changes nothing.
    queue.Commit(*first);  // twice counts once
    queue.Discard(*first); // a committed request stays
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.HeldCount(), 0u);
    EXPECT_EQ(PopRest(queue), "first");
    EXPECT_EQ(PopRest(queue), "third");
    EXPECT_EQ(PopRest(queue), "(none)");
    // A ticket already discarded cannot be committed back into the queue.
    queue.Commit(*dropped);
    EXPECT_EQ(queue.Count(), 0u) << "a discarded request came back";
    EXPECT_EQ(queue.Bytes(), 0u) << "a discarded or popped request still takes room";
}

// What a queue with room for three requests or 3 × 25 bytes refuses, and when it has room again.
TEST(RequestQueueTest, AFullQueueRefusesUntilRequestsGo)
{
    struct Case
    {
        const char* name;
        RequestQueueLimits limits;
        std::vector<std::string> taken; // selections that fit, the last one filling the queue
        std::string refused;
    };
    // The byte cases use 24 plus the selection length. Three one-character requests make 75. A
    // one-character and a 26-character request make 25 plus 50, which is 75. A 51-character
    // request alone makes 75, so even a 24-byte request with no selection no longer fits.
    const Case cases[] = {
        {"by count", {3, 1 << 20}, {"1", "2", "3"}, "4"},
        {"by bytes", {100, 75}, {"1", "2", "3"}, "4"},
        {"by bytes, one large request", {100, 75}, {"1", std::string(26, '2')}, "3"},
        {"a small one after a large one is refused", {100, 75}, {std::string(51, '1')}, ""},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.name);
        RequestQueue queue(c.limits);
        std::vector<RequestQueue::Ticket> tickets;
        size_t bytes = 0;
        for ( const std::string& rest : c.taken )
        {
            const std::optional<RequestQueue::Ticket> ticket = queue.Reserve(Request(rest));
            ASSERT_TRUE(ticket.has_value()) << rest;
            tickets.push_back(*ticket);
            bytes += BrowserRequestSize(Request(rest));
        }
        EXPECT_EQ(queue.Bytes(), bytes);
        EXPECT_LE(queue.HeldCount(), c.limits.count);
        EXPECT_LE(queue.Bytes(), c.limits.bytes);

        // The queue is full with nothing yet committed, which shows that held requests count
        // against both limits.
        EXPECT_EQ(queue.Reserve(Request(c.refused)), std::nullopt) << "held requests count";
        // A refusal leaves the held count as it was.
        EXPECT_EQ(queue.HeldCount(), c.taken.size()) << "a refused request is held all the same";
        EXPECT_EQ(queue.Bytes(), bytes);

        // Committed requests count as much as held ones.
        for ( RequestQueue::Ticket ticket : tickets )
            queue.Commit(ticket);
        EXPECT_EQ(queue.Reserve(Request(c.refused)), std::nullopt) << "committed requests count";

        // Taking the oldest out makes room for another like it.
        EXPECT_EQ(PopRest(queue), c.taken.front());
        const std::optional<RequestQueue::Ticket> again = queue.Reserve(Request(c.taken.front()));
        ASSERT_TRUE(again.has_value()) << "no room after Pop";
        EXPECT_EQ(queue.Reserve(Request(c.refused)), std::nullopt);
        queue.Discard(*again);
        // Discarding a held ticket frees its room just as Pop does.
        EXPECT_NE(queue.Reserve(Request(c.taken.front())), std::nullopt) << "no room after Discard";
    }
}

// Push ignores the limit of 2 and takes all three. Reserve stays refused at a count of 3 and then
// 2, and succeeds only once the count falls to 1.
TEST(RequestQueueTest, KeptRequestsAreAlwaysTakenAndCount)
{
    RequestQueue queue(RequestQueueLimits{2, 1 << 20});
    for ( const char* rest : {"1", "2", "3"} )
        queue.Push(Request(rest));
    EXPECT_EQ(queue.Count(), 3u) << "a request of our own command line was refused";
    EXPECT_EQ(queue.Reserve(Request("link")), std::nullopt);
    EXPECT_EQ(PopRest(queue), "1");
    EXPECT_EQ(queue.Reserve(Request("link")), std::nullopt) << "still at the limit";
    EXPECT_EQ(PopRest(queue), "2");
    EXPECT_NE(queue.Reserve(Request("link")), std::nullopt);
}

TEST(RequestQueueTest, AnEmptyQueueTakesOneRequestLargerThanItsBytes)
{
    // The queue holds nothing yet, so a 124-byte request fits under a 30-byte limit. After that,
    // nothing else fits until it is popped.
    RequestQueue queue(RequestQueueLimits{10, 30});
    const std::optional<RequestQueue::Ticket> large = queue.Reserve(Request(std::string(100, '1')));
    ASSERT_TRUE(large.has_value()) << "a request larger than the queue would wait for ever";
    EXPECT_EQ(queue.Reserve(Request("2")), std::nullopt);
    queue.Commit(*large);
    EXPECT_EQ(PopRest(queue), std::string(100, '1'));
    EXPECT_NE(queue.Reserve(Request("2")), std::nullopt);
}

TEST(RequestQueueTest, BusyFlagIsTakenOnce)
{
    RequestQueue queue;
    EXPECT_FALSE(queue.IsBusy());
    // Only a call made while the flag is clear succeeds, and EndBusy clears the flag for the next
    // caller.
    EXPECT_TRUE(queue.TryBeginBusy());
    EXPECT_TRUE(queue.IsBusy());
    EXPECT_FALSE(queue.TryBeginBusy());
    EXPECT_TRUE(queue.IsBusy());
    queue.EndBusy();
    EXPECT_FALSE(queue.IsBusy());
    EXPECT_TRUE(queue.TryBeginBusy());
}

// Four pushers add 2000 requests each while one popper drains them, and four contenders race for
// the busy flag.
TEST(RequestQueueTest, ConcurrentPushersAndPoppersLoseNothing)
{
    RequestQueue queue;
    constexpr int perThread = 2000;
    std::vector<std::thread> pushers;
    for ( int t = 0; t < 4; ++t )
        pushers.emplace_back(
            [&queue, t]
            {
                for ( int i = 0; i < perThread; ++i )
                    queue.Push(Request(std::to_string(t) + ":" + std::to_string(i)));
            });

    std::vector<std::string> popped;
    std::thread popper(
        [&]
        {
            // The popper spins until all 8000 are out, and it alone touches popped until it is
            // joined.
            while ( popped.size() < 4 * perThread )
                if ( std::optional<BrowserRequest> request = queue.Pop() )
                    popped.push_back(std::move(request->rest));
        });
    int winners = 0;
    std::vector<std::thread> contenders;
    std::mutex winnersMutex;
    for ( int t = 0; t < 4; ++t )
        contenders.emplace_back(
            [&]
            {
                if ( queue.TryBeginBusy() )
                {
                    std::lock_guard<std::mutex> lock(winnersMutex);
                    ++winners;
                }
            });
    for ( auto& thread : pushers )
        thread.join();
    for ( auto& thread : contenders )
        thread.join();
    popper.join();

    // Nothing calls EndBusy, so exactly one contender may win.
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Bytes(), 0u);
    // Each pusher's items come out in the order it pushed them.
    std::vector<int> next(4, 0);
    // Each item reads "t:i", and each thread's i values must appear as 0, 1, 2 and so on, which
    // shows per-pusher order is kept.
    for ( const std::string& item : popped )
    {
        const int t = std::stoi(item.substr(0, item.find(':')));
        const int i = std::stoi(item.substr(item.find(':') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    // Every pusher's 2000 items came out, and none was lost.
    EXPECT_EQ(next, std::vector<int>(4, perThread));
}

} // namespace
