// Arguments whose bytes are no UTF-8 (a folder named in another encoding), given to the real
// program: it says which argument it cannot read and ends with status 1, having opened and
// changed nothing; never an empty window with the request gone.
#include "tests/e2e/BrowserRun.h"
#include "tests/e2e/Desktop.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using E2E::Process;
using E2E::WaitFor;

constexpr auto kLimit = 30s;

const std::string HA(26, 'A'), HB(26, 'B');

using ArgumentBytesTest = E2E::BrowserRunTest;

TEST_F(ArgumentBytesTest, AnArgumentThatIsNoUtf8IsNamedAndNothingIsDone)
{
    // A browser whose folder name holds the bytes FF FE.
    const std::string folder = m_scratch.Path() + "/\xFF\xFE" + "browser/";
    E2E::MakeDirs(folder + "log");
    E2E::WriteList(folder + "NGFiles.txt", {{HA, "既存"}});
    E2E::WriteBytes(folder + "log/1.dat", E2E::Cp932(E2E::DatPost("hello", "thread") + E2E::DatPost(HB + "=b2")));
    const std::string before = E2E::ReadBytes(folder + "NGFiles.txt");

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int unreadable; // the argument the run must name
    } cases[] = {
        {"hidden run request", {"--add:hash:" + folder + ":" + folder + "log/1.dat/2"}, 1},
        {"window request", {"--addedit:hash:" + folder + ":" + folder + "log/1.dat/2"}, 1},
        {"list file after a readable one", {m_listFile, folder + "NGFiles.txt"}, 2},
    };
    for ( const auto& c : cases )
    {
        SCOPED_TRACE(c.name);
        m_desktop.ForgetMaps();
        Process& run = Start(c.args);
        const uint32_t box = WaitWindow(run, "エラー");
        ASSERT_NE(box, 0u) << "no message";
        auto lastKey = std::chrono::steady_clock::now() - 1s;
        const std::optional<int> status = run.Wait(kLimit,
                                                   [&]
                                                   {
                                                       m_desktop.Poll();
                                                       if ( std::chrono::steady_clock::now() - lastKey < 500ms )
                                                           return;
                                                       m_desktop.SendKeys(box, "Return");
                                                       lastKey = std::chrono::steady_clock::now();
                                                   });
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 1);
        for ( const E2E::MapEvent& map : m_desktop.Maps() )
            EXPECT_TRUE(map.pid != run.Pid() || map.title == "エラー") << "a window besides the message: " << map.title;
        const std::string log = E2E::ReadBytes(m_logs.back());
        EXPECT_NE(log.find(std::to_string(c.unreadable) + "番目の引数は文字として読めません"), std::string::npos)
            << log;
        EXPECT_NE(log.find("/\\xFF\\xFEbrowser/"), std::string::npos) << log;
        EXPECT_EQ(E2E::ReadBytes(folder + "NGFiles.txt"), before);
    }
}

} // namespace
