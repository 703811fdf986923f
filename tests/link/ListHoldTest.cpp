// Holding a list without listening (the companion's way of owning it), and the owner's name
// in its lock, read by those it keeps out.
#include "tests/link/OwnerProcess.h"
#include "link/LinkName.h"
#include "link/ListLink.h"

#include "tests/link/PrivateRuntime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a fresh runtime folder, so the list's lock and socket paths belong to this test
// alone.
class ListHoldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // An empty path means mkdtemp failed and XDG_RUNTIME_DIR was left as it was, so the test
        // stops before touching a shared folder.
        ASSERT_FALSE(m_root.empty());
        m_list = ResolveListPath(m_root + "/NGFiles.txt");
    }

    std::string LockFile() const
    {
        LinkPaths paths;
        // The lock path is found the same way the link finds it. The list path is widened byte by
        // byte into a wstring to make the service name.
        EXPECT_TRUE(LinkPathsFor(LinkServiceName(std::wstring(m_list.begin(), m_list.end())), paths));
        return paths.lock;
    }

    // m_runtime must be declared before m_root, because m_root is a reference bound to its Path()
    // during construction.
    PrivateRuntime m_runtime{"hold"}; // the helper inherits it
    const std::string& m_root = m_runtime.Path();
    std::string m_list;
};

TEST_F(ListHoldTest, SendersWaitWhileTheListIsHeldAndOwnItOnceReleased)
{
    ListLink::Status status;
    auto hold = ListHold::TryHold(m_list, status);
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(status, ListLink::Status::Owned);
    EXPECT_TRUE(IsListOwned(m_list));
    RequestQueue queue;
    EXPECT_EQ(ListLink::TryOwn(m_list, &queue, {}, status), nullptr);
    EXPECT_EQ(status, ListLink::Status::OwnedElsewhere);
    // A hold is refused while another hold exists, even from the same process.
    EXPECT_EQ(ListHold::TryHold(m_list, status), nullptr) << "a second holder, even in the same process";

    std::unique_ptr<ListLink> impatientLink;
    // With no listener and only 200 ms to wait, the sender reports TimedOut instead of taking the
    // list from its holder.
    EXPECT_EQ(DeliverOrOwn(m_list, "--add:hash:/a/:/a/1.dat/", &queue, {}, 200ms, &impatientLink), Delivery::TimedOut)
        << "nobody listens, and the sender did not take the list from its holder";

    std::unique_ptr<ListLink> link;
    auto sender = std::async(std::launch::async,
                             [&] { return DeliverOrOwn(m_list, "--add:hash:/a/:/a/2.dat/", &queue, {}, 10s, &link); });
    // The sender is expected to still be waiting after 300 ms, because the hold blocks it.
    EXPECT_EQ(sender.wait_for(300ms), std::future_status::timeout) << "the sender went on while the list was held";
    // Releasing the hold lets the waiting sender, which has up to 10 s, take the list itself and
    // report Owned.
    hold.reset();
    EXPECT_EQ(sender.get(), Delivery::Owned);
    ASSERT_NE(link, nullptr);
    // Ownership through a ListLink keeps holders out just as a hold does, and destroying the link
    // lets a hold in again.
    EXPECT_EQ(ListHold::TryHold(m_list, status), nullptr);
    link.reset();
    EXPECT_NE(ListHold::TryHold(m_list, status), nullptr);
}

TEST_F(ListHoldTest, TheOwnerIsNamedOnlyWhileItHasTheLockOpen)
{
    ListOwner owner;
    EXPECT_FALSE(DescribeOwner(m_list, owner)) << "never owned";
    {
        OwnerProcess helper(TOLVANE_LINK_OWNER_HELPER);
        ASSERT_EQ(helper.Ask("own " + m_list), "owned");
        ASSERT_TRUE(DescribeOwner(m_list, owner));
        EXPECT_EQ(owner.program, "link_owner_helper");
        EXPECT_EQ(owner.pid, helper.Pid());
        // Kill sends SIGKILL and reaps the helper before the scope ends, so the next check sees a
        // dead owner rather than a dying one.
        helper.Kill();
    }
    EXPECT_FALSE(DescribeOwner(m_list, owner)) << "the name of a dead owner";

    ListLink::Status status;
    auto hold = ListHold::TryHold(m_list, status);
    ASSERT_NE(hold, nullptr);
    ASSERT_TRUE(DescribeOwner(m_list, owner));
    EXPECT_EQ(owner.pid, getpid());
    EXPECT_EQ(owner.program, program_invocation_short_name);

    // What another writer left in the lock, or an owner that has only begun to write it.
    const std::string pid = std::to_string(getpid());
    // Each text must be rejected. They are: no text, a pid with no program name, a pid with a
    // trailing space, a name with no pid, a pid with a prefix, pid 1 (not the process holding the
    // lock), and a number too large for pid_t.
    for ( const std::string& text : std::vector<std::string>{"", pid, pid + " ", " test\n", "x" + pid + " test\n",
                                                             "1 init\n", "99999999999 test\n"} )
    {
        SCOPED_TRACE(text);
        // The temporary ofstream closes at the end of the statement, so the text is on disk before
        // DescribeOwner reads it.
        std::ofstream(LockFile(), std::ios::binary | std::ios::trunc) << text;
        EXPECT_FALSE(DescribeOwner(m_list, owner));
    }
    // The escape byte in the name comes back as '?', and the trailing newline ends the name.
    std::ofstream(LockFile(), std::ios::binary | std::ios::trunc) << pid << " a\x1b[2Jb\n";
    ASSERT_TRUE(DescribeOwner(m_list, owner));
    EXPECT_EQ(owner.program, "a?[2Jb") << "no control characters reach a terminal";
}

} // namespace
