// hash: NG hashes of image files, in list-file syntax, computed on two cores.
#include "Commands.h"
#include "ListIo.h"

#include "settings/SettingsText.h"
#include "hash/CodePage.h"
#include "hash/NGHash.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace Cli
{

namespace
{

const Text kNoPath{"no file or folder given", "ファイルもフォルダも指定されていません"};
const Text kCannotHash{"%1: cannot read the file", "%1: ファイルが読めません"};
const Text kIsFolder{"%1: is a folder (-r walks folders)", "%1: フォルダです (フォルダをたどるには -r)"};
const Text kCannotReadFolder{"%1: cannot read the folder", "%1: フォルダが読めません"};
const Text kNoSuchPath{"%1: no such file or folder", "%1: ファイルもフォルダもありません"};
const Text kOutputFailed{"cannot write to standard output", "標準出力に書き込めません"};
const Text kUnwritableName{"%1: this name cannot be written in a list (CP932, one line); left out",
                           "%1: この名前はリストに書けない (CP932 の一行にならない) ので、出力しませんでした"};

// Two workers keep both cores on MD5 while the main thread prints in input order.
constexpr unsigned kWorkers = 2;

// The extensions of the ImageExt default, lower case.
std::vector<std::string> ImageExtensions()
{
    std::vector<std::string> extensions;
    const std::string all = CodePage::EncodeUtf8(Settings::NormalizeImageExt(Settings::kDefaultImageExt));
    size_t start = 0;
    while ( start <= all.size() )
    {
        size_t bar = all.find('|', start);
        if ( bar == std::string::npos )
            bar = all.size();
        std::string ext = all.substr(start, bar - start);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if ( !ext.empty() )
            extensions.push_back(ext);
        start = bar + 1;
    }
    return extensions;
}

// The registration pattern ".*\.(ext)" with case ignored, as a suffix test.
bool HasImageExtension(const std::string& name, const std::vector<std::string>& extensions)
{
    for ( const std::string& ext : extensions )
    {
        if ( name.size() < ext.size() + 1 || name[name.size() - ext.size() - 1] != '.' )
            continue;
        if ( std::equal(ext.begin(), ext.end(), name.end() - static_cast<long>(ext.size()),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) )
            return true;
    }
    return false;
}

// Depth first, names in byte order. Linked folders are not entered: a link back up
// would never end.
void Walk(const fs::path& folder, const std::vector<std::string>& extensions, std::vector<std::string>& files,
          bool& failed)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if ( error )
    {
        Report(kCannotReadFolder, {folder.string()});
        failed = true;
        return;
    }
    std::vector<fs::path> names;
    for ( ; it != fs::directory_iterator(); it.increment(error) )
    {
        if ( error )
            break;
        names.push_back(it->path());
    }
    if ( error )
    {
        Report(kCannotReadFolder, {folder.string()});
        failed = true;
    }
    std::sort(names.begin(), names.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for ( const fs::path& path : names )
    {
        const fs::file_status own = fs::symlink_status(path, error);
        if ( fs::is_directory(own) )
            Walk(path, extensions, files, failed);
        else if ( HasImageExtension(path.filename().string(), extensions) &&
                  fs::is_regular_file(fs::status(path, error)) )
            files.push_back(path.string());
    }
}

// A name that CP932 cannot hold would come out as another name ("?" in its place), one with
// a line break as two lines.
bool FitsListLine(const std::wstring& name)
{
    return name.find_first_of(L"\r\n") == std::wstring::npos &&
           CodePage::DecodeCp932(CodePage::EncodeCp932(name)) == name;
}

// Hashes the files on worker threads; results are taken in input order as they complete.
class ParallelHasher
{
public:
    explicit ParallelHasher(const std::vector<std::string>& paths) : m_paths(paths), m_results(paths.size())
    {
        const unsigned workers = std::min<size_t>(kWorkers, paths.size());
        for ( unsigned i = 0; i < workers; ++i )
            m_threads.emplace_back([this] { Work(); });
    }

    ~ParallelHasher()
    {
        m_stop = true;
        for ( std::thread& thread : m_threads )
            thread.join();
    }

    ParallelHasher(const ParallelHasher&) = delete;
    ParallelHasher& operator=(const ParallelHasher&) = delete;

    /// Waits for file i; false when it could not be hashed.
    bool Take(size_t i, std::wstring& hash)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_results[i].done; });
        hash = std::move(m_results[i].hash);
        return m_results[i].ok;
    }

private:
    struct Result
    {
        std::wstring hash;
        bool ok = false;
        bool done = false;
    };

    void Work()
    {
        for ( ;; )
        {
            const size_t i = m_next.fetch_add(1);
            if ( i >= m_paths.size() || m_stop )
                return;
            std::wstring hash;
            const bool ok = NGHash::GetFileNGHash(m_paths[i], hash) && !hash.empty();
            {
                std::lock_guard lock(m_mutex);
                m_results[i].hash = std::move(hash);
                m_results[i].ok = ok;
                m_results[i].done = true;
            }
            m_done.notify_all();
        }
    }

    const std::vector<std::string>& m_paths;
    std::vector<Result> m_results;
    std::atomic<size_t> m_next{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<std::thread> m_threads;
};

} // namespace

int RunHash(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.empty() )
        return UsageError(command, Say(kNoPath));
    const bool recursive = args.flags.count("recursive") > 0;
    const std::vector<std::string> extensions = ImageExtensions();

    bool failed = false;
    // As given, for the output and messages; what is read is in paths ("-" reads standard input).
    std::vector<std::string> files;
    for ( const std::string& path : args.operands )
    {
        if ( IsStandardStream(path) )
        {
            files.push_back(path);
            continue;
        }
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if ( !fs::exists(status) )
        {
            Report(kNoSuchPath, {path});
            failed = true;
        }
        else if ( fs::is_directory(status) )
        {
            if ( recursive )
            {
                Walk(path, extensions, files, failed);
            }
            else
            {
                Report(kIsFolder, {path});
                failed = true;
            }
        }
        else
        {
            // A file named on the command line is hashed whatever its extension.
            files.push_back(path);
        }
    }

    std::vector<std::string> paths;
    paths.reserve(files.size());
    for ( const std::string& file : files )
    {
        paths.push_back(ReadablePath(file));
        if ( paths.back().empty() )
            return kFailed;
    }

    ParallelHasher hasher(paths);
    std::string out;
    for ( size_t i = 0; i < files.size(); ++i )
    {
        std::wstring hash;
        if ( !hasher.Take(i, hash) )
        {
            // Lines already taken go out first, so the message stands where the line would.
            if ( !WriteOut(out) || !FinishOut() )
                break;
            out.clear();
            Report(kCannotHash, {files[i]});
            failed = true;
            continue;
        }
        // The path as given names the file: files of one name in two folders stay apart.
        const std::wstring name = CodePage::DecodeUtf8(files[i]);
        if ( !FitsListLine(name) )
        {
            if ( !WriteOut(out) || !FinishOut() )
                break;
            out.clear();
            Report(kUnwritableName, {files[i]});
            failed = true;
            continue;
        }
        AppendEntryLine(out, hash, name);
        if ( out.size() >= 64 * 1024 )
        {
            if ( !WriteOut(out) )
                break;
            out.clear();
        }
    }
    if ( !WriteOut(out) || !FinishOut() )
    {
        Report(kOutputFailed);
        return kFailed;
    }
    return failed ? kFailed : kOk;
}

} // namespace Cli
