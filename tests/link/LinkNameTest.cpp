/*
 * Checks how a list's service name becomes a socket path and how list paths are resolved, with
 * each test run against a scratch folder. SetUp saves XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME,
 * then points them into a folder made by mkdtemp; TearDown puts them back and deletes the folder.
 * The tests cover the service name's prefix and the socket file's name and length. They also cover
 * the fallback from the runtime folder to the user's cache, the refusal of folders that others
 * could reach, the path length limit, and how ResolveListPath makes one spelling of each file.
 */
#include "link/LinkName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME into a scratch folder and puts them back afterwards.
class LinkNameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The old values are saved before anything is overwritten, because TearDown restores from
        // these slots.
        Save("XDG_RUNTIME_DIR", m_oldRuntime);
        Save("XDG_CACHE_HOME", m_oldTemp);
        Save("HOME", m_oldHome);
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/tolvane-name-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        setenv("XDG_RUNTIME_DIR", m_root.c_str(), 1);
        // The cache folder exists from the start, so the fallback test only has to make the
        // folders beneath it.
        fs::create_directory(m_root + "/tmp");
        setenv("XDG_CACHE_HOME", (m_root + "/tmp").c_str(), 1);
        fs::create_directory(m_root + "/home");
        setenv("HOME", (m_root + "/home").c_str(), 1);
    }

    void TearDown() override
    {
        Restore("XDG_RUNTIME_DIR", m_oldRuntime);
        Restore("XDG_CACHE_HOME", m_oldTemp);
        Restore("HOME", m_oldHome);
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // An unset variable leaves the slot empty, so Restore unsets it again rather than setting it
    // to an empty string.
    static void Save(const char* name, std::optional<std::string>& slot)
    {
        if ( const char* value = std::getenv(name) )
            slot = value;
    }

    static void Restore(const char* name, const std::optional<std::string>& slot)
    {
        if ( slot )
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }

    // This uses EXPECT rather than ASSERT because ASSERT cannot return a value. On failure,
    // whatever the call left in path, possibly empty, is returned.
    static std::string PathFor(const std::wstring& name)
    {
        std::string path;
        EXPECT_TRUE(LinkSocketPath(name, path)) << "no socket path";
        return path;
    }

    std::string m_root;
    std::optional<std::string> m_oldRuntime, m_oldTemp, m_oldHome;
};

TEST_F(LinkNameTest, ServiceNameCarriesPathUnchanged)
{
    // Even an empty path gets the prefix, keeping its trailing space.
    EXPECT_EQ(LinkServiceName(L"/home/u/b/NGFiles.txt"), L"Tolvane: /home/u/b/NGFiles.txt");
    EXPECT_EQ(LinkServiceName(L""), L"Tolvane: ");
}

TEST_F(LinkNameTest, CreatesPrivateFolderUnderRuntimeDir)
{
    // With the umask cleared, the 0700 checked below must come from the mode the code asks for,
    // not from masking.
    const mode_t oldMask = umask(0);
    const std::string path = PathFor(LinkServiceName(L"/home/u/b/NGFiles.txt"));
    umask(oldMask);

    const std::string folder = m_root + "/tolvane";
    // The path must begin with the runtime folder, "/tolvane" and a slash.
    ASSERT_EQ(path.substr(0, folder.size() + 1), folder + "/");
    const std::string file = path.substr(folder.size() + 1);
    // The file name is 32 lowercase hex digits followed by ".sock", which is 5 characters.
    EXPECT_EQ(file.size(), 32u + 5u);
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_EQ(file.substr(32), ".sock");

    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // LinkSocketPath only works out the name; it does not create the socket.
    EXPECT_FALSE(fs::exists(path)) << "only the name is made, not the socket";

    // A second call reuses the folder it made.
    EXPECT_EQ(PathFor(LinkServiceName(L"/home/u/b/NGFiles.txt")), path);
}

TEST_F(LinkNameTest, NameDecidesPath)
{
    // These names differ only by case, a trailing space, one folder, or one non-ASCII character,
    // and the empty name is included too.
    const std::wstring names[] = {
        L"Tolvane: /home/u/b/NGFiles.txt",
        L"Tolvane: /home/u/b/ngfiles.txt",
        L"Tolvane: /home/u/b/NGFiles.txt ",
        L"Tolvane: /home/u/c/NGFiles.txt",
        L"Tolvane: /home/\u30E6\u30FC\u30B6/b/NGFiles.txt",
        L"Tolvane: /home/\u30E6\u30FC\u30B7/b/NGFiles.txt",
        L"Tolvane: ",
    };
    std::set<std::string> paths;
    for ( const std::wstring& name : names )
    {
        const std::string path = PathFor(name);
        EXPECT_EQ(PathFor(name), path) << "same name, same path";
        paths.insert(path);
    }
    // All 7 names must give 7 distinct paths.
    EXPECT_EQ(paths.size(), std::size(names));
}

TEST_F(LinkNameTest, LongNamesGiveShortPaths)
{
    // Each pass adds a 9-character segment until the name is at least 4000 wide characters long.
    std::wstring longPath = L"/";
    while ( longPath.size() < 4000 )
        longPath += L"\u30D5\u30A9\u30EB\u30C0/abc/";
    const std::string shortOne = PathFor(LinkServiceName(L"/b/NGFiles.txt"));
    const std::string a = PathFor(LinkServiceName(longPath + L"NGFiles.txt"));
    const std::string b = PathFor(LinkServiceName(longPath + L"NGFiles.txu"));
    EXPECT_LE(a.size(), kMaxSocketPathLength);
    // The path's length does not depend on the name's length.
    EXPECT_EQ(a.size(), shortOne.size());
    // A change in the last character still changes the path.
    EXPECT_NE(a, b) << "names differing only at the end";
}

TEST_F(LinkNameTest, FallsBackToTheUsersCacheNeverToTmp)
{
    // XDG_CACHE_HOME was set by SetUp to m_root/tmp, so the fallback lands in tolvane/link under
    // it.
    const std::string expected = m_root + "/tmp/tolvane/link/";
    std::ofstream(m_root + "/file") << "x";
    // The runtime folder is tried unset, empty, missing, as a regular file and as a relative path,
    // and each one must fall back.
    const std::optional<std::string> runtimes[] = {std::nullopt, std::string(), m_root + "/missing", m_root + "/file",
                                                   std::string("relative/dir")};
    for ( const auto& runtime : runtimes )
    {
        SCOPED_TRACE(runtime ? "XDG_RUNTIME_DIR=" + *runtime : std::string("unset"));
        if ( runtime )
            setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const std::string path = PathFor(L"Tolvane: /b/NGFiles.txt");
        EXPECT_EQ(path.substr(0, expected.size()), expected);
    }
    struct stat st;
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Without XDG_CACHE_HOME: ~/.cache, made when missing.
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CACHE_HOME");
    const std::string inHome = m_root + "/home/.cache/tolvane/link/";
    // HOME is m_root/home from SetUp, and no .cache folder exists there yet.
    EXPECT_EQ(PathFor(L"Tolvane: /b/NGFiles.txt").substr(0, inHome.size()), inHome);
}

TEST_F(LinkNameTest, OneFileHasOneNameHoweverItIsSpelt)
{
    fs::create_directories(m_root + "/real/sub");
    // The alias is a directory symlink to real, so both spellings reach the same files.
    fs::create_directory_symlink(m_root + "/real", m_root + "/alias");
    std::ofstream(m_root + "/real/NGFiles.txt") << "x";
    fs::create_symlink(m_root + "/real/NGFiles.txt", m_root + "/real/link.txt");
    const std::string file = m_root + "/real/NGFiles.txt";
    struct Case
    {
        std::string spelling;
        std::string resolved;
    } const cases[] = {
        {file, file},
        {m_root + "/alias/NGFiles.txt", file},
        {m_root + "//real///NGFiles.txt", file},
        {m_root + "/real/sub/../NGFiles.txt", file},
        {m_root + "/alias/sub/./../NGFiles.txt", file},
        {m_root + "/real/link.txt", file},
        // Not there yet: the folder decides.
        {m_root + "/alias/new.txt", m_root + "/real/new.txt"},
        {m_root + "/alias/sub/../new.txt", m_root + "/real/new.txt"},
        // No folder either: made absolute and normal.
        {m_root + "/gone//x/../new.txt", m_root + "/gone/new.txt"},
    };
    // Each spelling has to come out as the single resolved path.
    for ( const Case& c : cases )
        EXPECT_EQ(ResolveListPath(c.spelling), c.resolved) << c.spelling;

    const std::string here = fs::current_path();
    // The working directory is process-wide, so it is put back right after the relative lookup.
    fs::current_path(m_root + "/alias");
    EXPECT_EQ(ResolveListPath("NGFiles.txt"), file);
    fs::current_path(here);
}

struct RefusalCase
{
    const char* name;
    // prepare plants something at the folder path before LinkSocketPath runs.
    std::function<void(const std::string& folder)> prepare;
    // Giving a folder to another user needs root, so such cases are skipped otherwise.
    bool needsRoot;
};

// Makes gtest print the case name instead of the struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class LinkFolderRefusalTest : public LinkNameTest, public testing::WithParamInterface<RefusalCase>
{
};

TEST_P(LinkFolderRefusalTest, RefusesFolderOthersCouldUse)
{
    if ( GetParam().needsRoot && geteuid() != 0 )
        GTEST_SKIP() << "needs root to give the folder away";
    GetParam().prepare(m_root + "/tolvane");
    // The sentinel shows that a refused call leaves the out-parameter untouched.
    std::string path = "untouched";
    EXPECT_FALSE(LinkSocketPath(L"Tolvane: /b/NGFiles.txt", path));
    EXPECT_EQ(path, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LinkFolderRefusalTest,
    testing::Values(RefusalCase{"SymbolicLinkToPrivateDir",
                                [](const std::string& folder)
                                {
                                    // The target is private and owned by the user, so only the
                                    // symlink itself can cause the refusal.
                                    fs::create_directory(folder + "-real");
                                    chmod((folder + "-real").c_str(), 0700);
                                    fs::create_directory_symlink(folder + "-real", folder);
                                },
                                false},
                    RefusalCase{"DanglingSymbolicLink",
                                [](const std::string& folder)
                                { fs::create_directory_symlink(folder + "-gone", folder); },
                                false},
                    RefusalCase{"RegularFile", [](const std::string& folder) { std::ofstream(folder) << "x"; }, false},
                    RefusalCase{"OpenToEveryone",
                                [](const std::string& folder)
                                {
                                    fs::create_directory(folder);
                                    chmod(folder.c_str(), 0777);
                                },
                                false},
                    RefusalCase{"ReadableByGroup",
                                [](const std::string& folder)
                                {
                                    fs::create_directory(folder);
                                    // Group read and execute bits alone are enough to refuse the
                                    // folder.
                                    chmod(folder.c_str(), 0750);
                                },
                                false},
                    RefusalCase{"OwnedByAnotherUser",
                                [](const std::string& folder)
                                {
                                    fs::create_directory(folder);
                                    chmod(folder.c_str(), 0700);
                                    // geteuid() + 4242 stands for any uid other than the caller's.
                                    ASSERT_EQ(chown(folder.c_str(), geteuid() + 4242, getegid()), 0);
                                },
                                true}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(LinkNameTest, RefusesPathsTooLongOrNotAscii)
{
    // With the runtime folder unset, the cache fallback decides the path.
    unsetenv("XDG_RUNTIME_DIR");
    struct
    {
        const char* name;
        std::string cache;
    } const cases[] = {
        {"TooLong", m_root + "/tmp/" + std::string(60, 'd')},
        {"NotAscii", m_root + "/tmp/\xE3\x83\x86"},
    };
    for ( const auto& c : cases )
    {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.cache);
        setenv("XDG_CACHE_HOME", c.cache.c_str(), 1);
        std::string path = "untouched";
        EXPECT_FALSE(LinkSocketPath(L"Tolvane: /b/NGFiles.txt", path));
        EXPECT_EQ(path, "untouched");
    }
    // Right at the limit still works.
    const std::string base = m_root + "/tmp/";
    // The 38 is a slash, 32 hex digits and ".sock". For example, with the 24-character mkdtemp
    // root, base is 29 characters, so fixed is 29 + 13 + 38 = 80.
    const size_t fixed = base.size() + std::string("/tolvane/link").size() + 38;
    ASSERT_LT(fixed, kMaxSocketPathLength);
    // The padding fills the path exactly up to kMaxSocketPathLength.
    const std::string exact = base + std::string(kMaxSocketPathLength - fixed, 'e');
    fs::create_directories(exact);
    setenv("XDG_CACHE_HOME", exact.c_str(), 1);
    std::string path;
    ASSERT_TRUE(LinkSocketPath(L"Tolvane: /b/NGFiles.txt", path));
    EXPECT_EQ(path.size(), kMaxSocketPathLength);
    // One more character tips the path over the limit, and the call must fail.
    setenv("XDG_CACHE_HOME", (exact + "e").c_str(), 1);
    fs::create_directories(exact + "e");
    EXPECT_FALSE(LinkSocketPath(L"Tolvane: /b/NGFiles.txt", path));
}

} // namespace
