#pragma once

#include "hash/CodePage.h"
#include "hash/ListFile.h"
#include "tests/hash/TempDir.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct CliResult
{
    int status = -1; ///< exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

struct CliOptions
{
    /// Variables set for the run; LANG is C unless given, LC_ALL and LC_MESSAGES are unset unless given.
    std::map<std::string, std::string> env;
    /// Standard error on a pseudo terminal instead of a pipe.
    bool stderrOnTerminal = false;
    /// Working folder of the run; empty keeps the test's.
    std::string folder;
    /// RLIMIT_FSIZE of the run in bytes (none when negative), SIGXFSZ at its default.
    long fileSizeLimit = -1;
};

/// The XDG_RUNTIME_DIR every run gets unless its options give one: a private folder of this
/// test program, so the lists' links of the runs meet nobody else's.
const std::string& CliRuntimeFolder();

/// Runs the built tolvane-cli with args and collects its output and exit status.
CliResult RunCli(const std::vector<std::string>& args, const CliOptions& options = {});

/// Runs script with /bin/sh, the folder of the built tolvane-cli first in PATH, standard
/// input from /dev/null unless the script says otherwise: the program in a real pipeline.
CliResult RunShell(const std::string& script, const CliOptions& options = {});

using Entry = std::pair<std::wstring, std::wstring>;

/// A temporary folder plus the list-file helpers every CLI test uses.
class CliTest : public TempDirTest
{
protected:
    /// Writes entries the way the program saves a list.
    static void WriteList(const std::string& path, const std::vector<Entry>& entries)
    {
        std::vector<ListFile::Line> lines;
        for ( const Entry& entry : entries )
            lines.push_back({&entry.first, &entry.second});
        ASSERT_TRUE(ListFile::Write(path, lines, lines.size()));
    }

    /// The entries of a list file, as the program reads them.
    static std::vector<Entry> ReadList(const std::string& path)
    {
        std::vector<Entry> entries;
        EXPECT_TRUE(ListFile::Read(path, [&](std::wstring&& hash, std::wstring&& comment)
                                   { entries.emplace_back(std::move(hash), std::move(comment)); }));
        return entries;
    }

    /// List-file bytes of the entries: CP932, CR LF.
    static std::string ListBytes(const std::vector<Entry>& entries)
    {
        std::string bytes;
        for ( const auto& [hash, comment] : entries )
            bytes += CodePage::EncodeCp932(hash + L"=" + comment) + "\r\n";
        return bytes;
    }
};

// Hashes of the right shape for list files.
inline const std::wstring H1 = L"0123456789ABCDEFGHIJKLMNOP";
inline const std::wstring H2 = L"QRSTUV0123456789ABCDEFGHI7";
inline const std::wstring H3 = L"VVVVVVVVVVVVVVVVVVVVVVVVV1";
inline const std::wstring H4 = L"00000000000000000000000004";
inline const std::wstring H5 = L"AAAAAAAAAAAAAAAAAAAAAAAAA5";

inline std::string Narrow(const std::wstring& ascii)
{
    return CodePage::EncodeUtf8(ascii);
}
