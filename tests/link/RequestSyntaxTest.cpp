/*
 * Checks that a browser request argument splits into command, kind, folder, target and rest, and
 * that the pieces print back to exactly the input text. A table of cases drives one parameterised
 * test, where rejected text must leave the request unwritten. Further tests map each command to an
 * action and a hidden-run change, build the list file path from the folder, parse a very long
 * target without throwing, and round-trip a list path through the update-request form that
 * UpdateRequestText produces.
 */
#include "link/RequestSyntax.h"

#include <gtest/gtest.h>

namespace
{

// One table row: the argument, whether it must parse, and the five groups expected when it does;
// name doubles as the generated test name.
struct SyntaxCase
{
    const char* name;
    std::string arg;
    bool matches;
    std::string command, kind, folder, target, rest;
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's raw bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds a rejection case; the group fields stay empty because the test returns before it reads
// them.
SyntaxCase NoMatch(const char* name, std::string arg)
{
    return SyntaxCase{name, std::move(arg), false, "", "", "", "", ""};
}

class RequestSyntaxTest : public testing::TestWithParam<SyntaxCase>
{
};

TEST_P(RequestSyntaxTest, SplitsIntoGroups)
{
    const SyntaxCase& c = GetParam();
    BrowserRequest request;
    // A sentinel: a failed parse must not write the request, which the no-match branch proves by
    // finding command unchanged.
    request.command = "untouched";
    ASSERT_EQ(ParseBrowserRequest(c.arg, request), c.matches);
    if ( !c.matches )
    {
        EXPECT_EQ(request.command, "untouched");
        return;
    }
    EXPECT_EQ(request.command, c.command);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.folder, c.folder);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.rest, c.rest);
    // The queue keeps the parts and the owner's helpers print the request back: nothing is lost.
    EXPECT_EQ(BrowserRequestText(request), c.arg);
    // The size helper must agree with the length of the printed text, so both are held to the
    // original argument.
    EXPECT_EQ(BrowserRequestSize(request), c.arg.size());
}

// The folder ends at a colon but keeps a drive letter's colon, the target runs to the last slash
// and the rest may be empty. For example, in --addedit:hash:/b/:/b/1.dat/1-2/3 the last slash
// splits the target /b/1.dat/1-2 from the rest 3. Rejections need a missing leading --, text
// before it, an empty folder or target, a missing kind, a non-word command, or no slash after the
// target.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestSyntaxTest,
    testing::Values(
        SyntaxCase{"UnixPaths", "--add:hash:/home/u/b/:/home/u/b/log/1.dat/5-7", true, "add", "hash", "/home/u/b/",
                   "/home/u/b/log/1.dat", "5-7"},
        SyntaxCase{"DriveLetters", R"(--add:hash:C:\B\:C:\B\log\1.dat/5-7)", true, "add", "hash", R"(C:\B\)",
                   R"(C:\B\log\1.dat)", "5-7"},
        SyntaxCase{"EmptyRestSelectsAll", "--add:hash:/home/u/b/:/home/u/b/log/1.dat/", true, "add", "hash",
                   "/home/u/b/", "/home/u/b/log/1.dat", ""},
        SyntaxCase{"TargetEndsAtLastSlash", "--del:image:/b/:/b/log/1.dat", true, "del", "image", "/b/", "/b/log",
                   "1.dat"},
        SyntaxCase{"RestWithSlashIsCutAtTheLast", "--addedit:hash:/b/:/b/1.dat/1-2/3", true, "addedit", "hash", "/b/",
                   "/b/1.dat/1-2", "3"},
        SyntaxCase{"FolderWithoutSeparator", "--add:hash:/home/u/b:/home/u/b/log/1.dat/5", true, "add", "hash",
                   "/home/u/b", "/home/u/b/log/1.dat", "5"},
        SyntaxCase{"ColonsAfterTargetDrive", R"(--deledit:hash:C:\B\:D:\log:x:1.dat/5)", true, "deledit", "hash",
                   R"(C:\B\)", R"(D:\log:x:1.dat)", "5"},
        SyntaxCase{"UpperCaseCommandStillMatches", "--ADD:Hash:/b/:/b/1.dat/1", true, "ADD", "Hash", "/b/", "/b/1.dat",
                   "1"},
        SyntaxCase{"UnknownWordsMatch", "--copy_2:text9:/b/:/b/1.dat/1", true, "copy_2", "text9", "/b/", "/b/1.dat",
                   "1"},
        SyntaxCase{"DotMatchesLineBreaks", "--add:hash:/b/:/b/x\ny.dat/1\r\n2", true, "add", "hash", "/b/",
                   "/b/x\ny.dat", "1\r\n2"},
        SyntaxCase{"Utf8PathsKeptAsBytes", "--add:hash:/home/\xE3\x83\xA6/:/home/\xE3\x83\xA6/1.dat/\xEF\xBC\x91", true,
                   "add", "hash", "/home/\xE3\x83\xA6/", "/home/\xE3\x83\xA6/1.dat", "\xEF\xBC\x91"},
        NoMatch("NoSlash", R"(--add:hash:C:\B\:C:\B\log\1.dat)"), NoMatch("NoLeadingDashes", "add:hash:/b/:/b/1.dat/1"),
        NoMatch("TextBeforeRequest", "x--add:hash:/b/:/b/1.dat/1"), NoMatch("EmptyFolder", "--add:hash::/b/1.dat/1"),
        NoMatch("MissingKind", "--add:/b/:/b/1.dat/1"), NoMatch("NonWordCommand", "--a-d:hash:/b/:/b/1.dat/1"),
        NoMatch("NonAsciiCommandIsNotAWord", "--\xE8\xBF\xBD\xE5\x8A\xA0:hash:/b/:/b/1.dat/1"),
        NoMatch("EmptyTarget", "--add:hash:/b/:/1"), NoMatch("ListFileArgument", "/home/u/b/NGFiles.txt")),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

// Only the four exact lower-case commands pick an action: the plain forms set hidden run and the
// -edit forms clear it. Any other spelling, including upper case, a prefix or empty text, gives no
// action and keeps hidden run as it was.
TEST(RequestCommandTest, ModesAndHiddenRun)
{
    struct
    {
        const char* command;
        RequestAction action;
        bool hidden;
        HiddenRunChange effect;
    } const cases[] = {
        {"add", RequestAction::Add, true, HiddenRunChange::Set},
        {"addedit", RequestAction::Add, false, HiddenRunChange::Clear},
        {"del", RequestAction::Delete, true, HiddenRunChange::Set},
        {"deledit", RequestAction::Delete, false, HiddenRunChange::Clear},
        {"ADD", RequestAction::None, false, HiddenRunChange::Keep},
        {"Del", RequestAction::None, false, HiddenRunChange::Keep},
        {"adde", RequestAction::None, false, HiddenRunChange::Keep},
        {"", RequestAction::None, false, HiddenRunChange::Keep},
    };
    for ( const auto& c : cases )
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(RequestActionOf(c.command), c.action);
        EXPECT_EQ(IsHiddenRunCommand(c.command), c.hidden);
        EXPECT_EQ(HiddenRunEffect(c.command), c.effect);
    }
}

// The list file name is appended to the folder as typed, with no separator added, so a folder
// lacking a trailing slash gives /home/u/bNGFiles.txt.
TEST(RequestCommandTest, ListFileFollowsFolderDirectly)
{
    BrowserRequest request;
    ASSERT_TRUE(ParseBrowserRequest("--add:hash:/home/u/b/:/home/u/b/log/1.dat/5", request));
    EXPECT_EQ(RequestListFile(request), "/home/u/b/NGFiles.txt");
    ASSERT_TRUE(ParseBrowserRequest("--add:hash:/home/u/b:/home/u/b/log/1.dat/5", request));
    EXPECT_EQ(RequestListFile(request), "/home/u/bNGFiles.txt");
}

TEST(RequestCommandTest, LongRequestDoesNotThrow)
{
    // Heavy backtracking over a long target must end as a result, not an exception.
    const std::string arg = "--add:hash:/b/:" + std::string(200000, 'x') + "/1";
    BrowserRequest request;
    ASSERT_TRUE(ParseBrowserRequest(arg, request));
    EXPECT_EQ(request.target.size(), 200000u);
    // Without a final slash the same long text must fail to match, again without throwing.
    EXPECT_FALSE(ParseBrowserRequest("--add:hash:/b/:" + std::string(200000, 'x'), request));
}

} // namespace

// Only an absolute list path that has a file name and no colon can be wrapped in the request form.
// Parsed back, its target is the path itself, and its command picks no browser action and leaves
// hidden run alone.
TEST(UpdateRequest, CarriesTheListPathThroughTheBrowserRequestForm)
{
    const struct
    {
        std::string path;
        bool carried;
    } cases[] = {
        {"/home/u/lists/NGFiles.txt", true}, {"/home/u/my lists/ng-list.txt", true},
        {"/home/u/a:b/NGFiles.txt", false}, // a ":" ends the folder of the form
        {"relative/NGFiles.txt", false},     {"/home/u/lists/", false},
    };
    for ( const auto& c : cases )
    {
        std::string text;
        ASSERT_EQ(c.carried, UpdateRequestText(c.path, text)) << c.path;
        if ( !c.carried )
            continue;
        BrowserRequest request;
        ASSERT_TRUE(ParseBrowserRequest(text, request)) << text;
        EXPECT_TRUE(IsUpdateRequest(request));
        EXPECT_EQ(c.path, request.target);
        EXPECT_EQ(RequestAction::None, RequestActionOf(request.command)); // no browser's action
        EXPECT_EQ(HiddenRunChange::Keep, HiddenRunEffect(request.command));
    }
    BrowserRequest browser;
    ASSERT_TRUE(ParseBrowserRequest("--add:hash:/home/u/b/:/home/u/b/log/1.dat/5", browser));
    // A normal browser request must not be taken for an update request.
    EXPECT_FALSE(IsUpdateRequest(browser));
}
