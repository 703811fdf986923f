#include "link/RequestQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(RequestQueueTest, FirstInFirstOut)
{
    RequestQueue queue;
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), L"");

    queue.Push(L"--add:hash:/b/:/b/1.dat/1");
    queue.Push(L"");
    queue.Push(L"--del:image:/b/:/b/2.dat/");
    EXPECT_EQ(queue.Count(), 3u);
    EXPECT_EQ(queue.Pop(), L"--add:hash:/b/:/b/1.dat/1");
    EXPECT_EQ(queue.Pop(), L"");
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.Pop(), L"--del:image:/b/:/b/2.dat/");
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), L"");
}

TEST(RequestQueueTest, HeldRequestsCountOnlyOnceCommittedAndKeepTheirPlace)
{
    RequestQueue queue;
    const RequestQueue::Ticket first = queue.Reserve(L"first");
    queue.Push(L"second");
    const RequestQueue::Ticket dropped = queue.Reserve(L"dropped");
    const RequestQueue::Ticket third = queue.Reserve(L"third");
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.HeldCount(), 3u);

    queue.Discard(dropped);
    queue.Commit(third);
    EXPECT_EQ(queue.Pop(), L"second") << "a held request is not carried out";
    queue.Commit(first);
    queue.Commit(first);  // twice counts once
    queue.Discard(first); // a committed request stays
    EXPECT_EQ(queue.Count(), 2u);
    EXPECT_EQ(queue.HeldCount(), 0u);
    EXPECT_EQ(queue.Pop(), L"first");
    EXPECT_EQ(queue.Pop(), L"third");
    EXPECT_EQ(queue.Pop(), L"");
    queue.Commit(dropped);
    EXPECT_EQ(queue.Count(), 0u) << "a discarded request came back";
}

TEST(RequestQueueTest, BusyFlagIsTakenOnce)
{
    RequestQueue queue;
    EXPECT_FALSE(queue.IsBusy());
    EXPECT_TRUE(queue.TryBeginBusy());
    EXPECT_TRUE(queue.IsBusy());
    EXPECT_FALSE(queue.TryBeginBusy());
    EXPECT_TRUE(queue.IsBusy());
    queue.EndBusy();
    EXPECT_FALSE(queue.IsBusy());
    EXPECT_TRUE(queue.TryBeginBusy());
}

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
                    queue.Push(std::to_wstring(t) + L":" + std::to_wstring(i));
            });

    std::vector<std::wstring> popped;
    std::thread popper(
        [&]
        {
            while ( popped.size() < 4 * perThread )
            {
                std::wstring item = queue.Pop();
                if ( !item.empty() )
                    popped.push_back(std::move(item));
            }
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

    EXPECT_EQ(winners, 1);
    EXPECT_EQ(queue.Count(), 0u);
    // Each pusher's items come out in the order it pushed them.
    std::vector<int> next(4, 0);
    for ( const std::wstring& item : popped )
    {
        const int t = std::stoi(item.substr(0, item.find(L':')));
        const int i = std::stoi(item.substr(item.find(L':') + 1));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    EXPECT_EQ(next, std::vector<int>(4, perThread));
}

} // namespace
