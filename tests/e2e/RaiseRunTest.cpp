// A list opened a second time, as a file manager or a launcher does it: the program started on
// a list another run has open brings that run's window forward and ends without one of its own.
#include "tests/e2e/BrowserRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;

constexpr auto kLimit = 60s;

class RaiseRunTest : public E2E::BrowserRunTest
{
protected:
    // Whether window a is stacked above window b.
    bool Above(uint32_t a, uint32_t b)
    {
        const std::vector<uint32_t> stack = m_desktop.Stacking();
        const auto at = std::find(stack.begin(), stack.end(), a), bt = std::find(stack.begin(), stack.end(), b);
        return at != stack.end() && bt != stack.end() && at > bt;
    }
};

TEST_F(RaiseRunTest, ASecondStartOnAnOpenListRaisesItsWindowAndEndsUnseen)
{
    WriteSettings("");
    E2E::WriteList(m_listFile, {{E2E::HashOf(1, 'A'), "a"}});
    const std::string otherList = m_scratch.Path() + "/other.txt";
    E2E::WriteList(otherList, {{E2E::HashOf(2, 'B'), "b"}});

    Process& owner = Start({m_listFile});
    const uint32_t ownerWindow = WaitWindow(owner, "Tolvane - NGFiles.txt");
    ASSERT_NE(ownerWindow, 0u);
    // Another window over it, with the focus: the user went on elsewhere.
    Process& elsewhere = Start({otherList});
    const uint32_t otherWindow = WaitWindow(elsewhere, "Tolvane - other.txt");
    ASSERT_NE(otherWindow, 0u);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            m_desktop.Focus(otherWindow);
            return m_desktop.FocusedTopLevel() == otherWindow && Above(otherWindow, ownerWindow);
        },
        10s, 100ms));

    m_desktop.ForgetMaps();
    Process& second = Start({m_listFile});
    EXPECT_EQ(second.Wait(kLimit, [this] { m_desktop.Poll(); }), std::optional<int>(0));
    for ( const E2E::MapEvent& map : m_desktop.Maps() )
        ADD_FAILURE() << "a window was mapped: " << map.window << " of process " << map.pid << " \"" << map.title
                      << "\"";

    EXPECT_TRUE(WaitFor([&] { return Above(ownerWindow, otherWindow); }, 10s)) << "the open list is on top";
    EXPECT_TRUE(WaitFor([&] { return m_desktop.FocusedTopLevel() == ownerWindow; }, 10s)) << "and has the focus";
    EXPECT_TRUE(owner.Running());
    EXPECT_EQ(m_desktop.VisibleTitlesOf(owner.Pid()), std::vector<std::string>{"Tolvane - NGFiles.txt"});
}

} // namespace
