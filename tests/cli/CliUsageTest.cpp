/*
 * Checks the command-line program's argument handling from outside by running the built executable
 * through RunCli and inspecting its exit status, standard output and standard error. A syntax
 * error must exit with status 2, print nothing on standard output, and put both a reason and the
 * matching usage line on standard error. Help must exit 0 and write only to standard output. A
 * locale test checks that the message language follows LC_ALL, then LC_MESSAGES, then LANG. A last
 * test reads ldd output to confirm that no GUI toolkit library is linked.
 */
#include "tests/cli/RunCli.h"

#include <cstdio>
#include <memory>

namespace
{

using Usage = CliTest;

// One malformed invocation together with what standard error must contain for it.
struct UsageCase
{
    std::vector<std::string> args;
    std::string usageOf; ///< the command whose usage line must be shown ("" for the overview)
    std::string why;     ///< part of the explanation
};

TEST_F(Usage, SyntaxErrorsExitWithTwoAndExplain)
{
    // A real path in the test folder, so the merge case that names only an output still fails for
    // its missing list file and not for a missing -o value.
    const std::string out = PathOf("out.txt");
    // Trailing options with no value are checked both before and after the address (the two
    // harvest cases), and --timeout rejects 0, -1 and 1e3 alike, so only a plain positive number
    // passes.
    const std::vector<UsageCase> cases = {
        {{}, "", "no command given"},
        {{"frobnicate"}, "", "unknown command frobnicate"},
        {{"hash"}, "hash", "no file or folder given"},
        {{"hash", "-x", "a.jpg"}, "hash", "unknown option -x"},
        {{"hash", "--recursive=yes", "a.jpg"}, "hash", "takes no value"},
        {{"merge", "a.txt"}, "merge", "-o OUT is required"},
        {{"merge", "a.txt", "-o"}, "merge", "option -o needs a value"},
        {{"merge", "-o", out}, "merge", "no list file given"},
        {{"normalize"}, "normalize", "no list file given"},
        {{"normalize", "a.txt", "b.txt"}, "normalize", "exactly one list file"},
        {{"harvest"}, "harvest", "one thread address"},
        {{"harvest", "--output"}, "harvest", "needs a value"},
        {{"images", "http://a/test/read.cgi/b/1/", "http://a/test/read.cgi/b/2/"}, "images", "one thread address"},
        {{"apply", "add", "hash", "list.txt"}, "apply", "expected add|del"},
        {{"apply", "put", "hash", "list.txt", "x.dat"}, "apply", "put: the request must be add or del"},
        {{"apply", "add", "text", "list.txt", "x.dat"}, "apply", "text: the kind must be hash or image"},
        {{"apply", "--put:hash:/tmp/:/tmp/x.dat/1"}, "apply", "put: the request must be add or del"},
        {{"check"}, "check", "no list file given"},
        {{"harvest", "--timeout", "0", "http://a/test/read.cgi/b/1/"}, "harvest", "--timeout takes a positive number"},
        {{"images", "--timeout=-1", "http://a/test/read.cgi/b/1/"}, "images", "--timeout takes a positive number"},
        {{"apply", "--timeout", "1e3", "add", "hash", "list.txt", "x.dat"}, "apply", "--timeout takes a positive"},
        {{"harvest", "http://a/test/read.cgi/b/1/", "--timeout"}, "harvest", "needs a value"},
    };
    for ( const UsageCase& c : cases )
    {
        // The arguments are joined with trailing spaces only to label the trace, so a failing case
        // shows its command line.
        std::string line;
        for ( const std::string& arg : c.args )
            line += arg + " ";
        SCOPED_TRACE(line);
        const CliResult result = RunCli(c.args);
        // Status 2 separates usage errors from the runtime failure status 1 seen in the locale
        // test.
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("", result.out);
        EXPECT_NE(std::string::npos, result.err.find(c.why)) << result.err;
        // An empty usageOf expects the overview's "COMMAND" line; otherwise, for example, usageOf
        // "merge" expects the usage line that starts with merge somewhere in standard error.
        const std::string usage = c.usageOf.empty() ? "Usage: tolvane-cli COMMAND" : "Usage: tolvane-cli " + c.usageOf;
        EXPECT_NE(std::string::npos, result.err.find(usage)) << result.err;
    }
    // A usage error writes nothing.
    EXPECT_EQ(std::vector<std::string>{}, FolderNames());
}

TEST_F(Usage, HelpGoesToStandardOutputForEveryCommand)
{
    const CliResult overview = RunCli({"--help"});
    EXPECT_EQ(0, overview.status);
    EXPECT_EQ("", overview.err);
    for ( const char* name : {"hash", "merge", "normalize", "harvest", "images", "apply", "check"} )
    {
        SCOPED_TRACE(name);
        // Each command must appear in the overview on a line indented by two spaces and followed
        // by a space, so "hash" cannot match a longer name that merely begins with it.
        EXPECT_NE(std::string::npos, overview.out.find(std::string("\n  ") + name + " ")) << overview.out;
        // Three spellings of help per command: a trailing --help, the help command, and -h
        // followed by an extra argument that must be ignored rather than reported.
        for ( const std::vector<std::string>& args :
              {std::vector<std::string>{name, "--help"}, {"help", name}, {name, "-h", "ignored"}} )
        {
            const CliResult help = RunCli(args);
            EXPECT_EQ(0, help.status);
            // rfind from position 0 checks that the output starts with the command's usage line,
            // not merely that it contains it.
            EXPECT_EQ(0u, help.out.rfind(std::string("Usage: tolvane-cli ") + name, 0)) << help.out;
            EXPECT_EQ("", help.err);
        }
    }
    // Every command that fetches tells how to bound a fetch, in both languages.
    for ( const char* name : {"harvest", "images", "apply"} )
    {
        for ( const char* lang : {"C", "ja_JP.UTF-8"} )
        {
            SCOPED_TRACE(std::string(name) + " " + lang);
            CliOptions options;
            options.env["LANG"] = lang;
            const CliResult help = RunCli({name, "--help"}, options);
            EXPECT_NE(std::string::npos, help.out.find("[--timeout SECONDS]")) << help.out;
            // The Japanese text is not compared, only that the option line keeps the same
            // indentation and that the default appears with the localized unit.
            EXPECT_NE(std::string::npos, help.out.find(std::string(lang) == "C" ? "      --timeout SECONDS  give up"
                                                                                : "      --timeout SECONDS  "))
                << help.out;
            EXPECT_NE(std::string::npos, help.out.find(std::string(lang) == "C" ? "5 s" : "5 秒")) << help.out;
        }
    }
}

TEST_F(Usage, MessagesFollowTheLocale)
{
    // A file that does not exist, so check fails while reading the list with status 1 instead of
    // the usage status 2.
    const std::string missing = PathOf("missing.txt");
    struct Case
    {
        std::map<std::string, std::string> env;
        std::string expected;
    };
    // The eucJP case expects the same bytes as the UTF-8 case, because standard error is compared
    // against the same UTF-8 literal.
    const std::vector<Case> cases = {
        {{{"LANG", "ja_JP.UTF-8"}}, missing + ": リストが読めません"},
        {{{"LANG", "ja_JP.eucJP"}}, missing + ": リストが読めません"},
        {{{"LANG", "en_US.UTF-8"}}, missing + ": cannot read the list"},
        {{{"LANG", "C"}}, missing + ": cannot read the list"},
        // The variable that governs messages comes first.
        {{{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", "C"}}, missing + ": cannot read the list"},
        {{{"LANG", "C"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, missing + ": リストが読めません"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.expected);
        CliOptions options;
        options.env = c.env;
        const CliResult result = RunCli({"check", missing}, options);
        EXPECT_EQ(1, result.status);
        // All of standard error is compared, so any extra prefix, line or missing newline fails.
        EXPECT_EQ("tolvane-cli: " + c.expected + "\n", result.err);
    }
    CliOptions japanese;
    japanese.env["LANG"] = "ja_JP.UTF-8";
    // check without a list is a usage error, and its usage line must be localized too.
    const CliResult usage = RunCli({"check"}, japanese);
    EXPECT_EQ(2, usage.status);
    EXPECT_NE(std::string::npos, usage.err.find("使い方: tolvane-cli check LIST")) << usage.err;
}

// The program must run where no toolkit is installed.
TEST(CliLink, NoGuiLibraryIsLinked)
{
    // popen runs ldd on the built executable through the shell; the unique_ptr calls pclose when
    // the test leaves.
    std::unique_ptr<FILE, int (*)(FILE*)> ldd(::popen("ldd " CLI_EXE, "r"), &::pclose);
    ASSERT_TRUE(ldd);
    std::string libraries;
    char buffer[4096];
    while ( size_t got = std::fread(buffer, 1, sizeof buffer, ldd.get()) )
        libraries.append(buffer, got);
    // Requiring libc makes an empty or failed ldd output fail here instead of passing the absence
    // checks below.
    ASSERT_NE(std::string::npos, libraries.find("libc.so")) << libraries;
    for ( const char* gui : {"libwx_", "libgtk", "libgdk", "libX11", "libwayland"} )
        EXPECT_EQ(std::string::npos, libraries.find(gui)) << gui;
}

} // namespace
