#include "bench/BenchSupport.h"

#include "hash/ListFile.h"
#include "hash/NGHash.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

void WriteSampleList(const std::string& path, int count)
{
    static const wchar_t* const words[] = {L"グロ", L"スカトロ", L"ポルノ", L"虫", L"髙橋",
                                           L"①番",  L"～注意～", L"広告",   L"AA", L"転載"};
    std::vector<std::wstring> hashes, comments;
    hashes.reserve(count);
    comments.reserve(count);
    for ( int i = 0; i < count; ++i )
    {
        const std::string key = std::to_string(i * 7919);
        hashes.push_back(NGHash::GetDataNGHash(key.data(), key.size()));
        std::wstring comment = words[i % 10];
        comment += L"|";
        comment += words[(i / 10) % 10];
        comment += L"_" + std::to_wstring(i % 977) + L"枚目";
        comments.push_back(std::move(comment));
    }
    std::vector<ListFile::Line> lines;
    for ( int i = 0; i < count; ++i )
        lines.push_back({&hashes[i], &comments[i]});
    ListFile::Write(path, lines, lines.size());
}

double ResidentMiB()
{
    return ResidentMiBOf(getpid());
}

double ResidentMiBOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while ( std::getline(status, line) )
        if ( line.rfind("VmRSS:", 0) == 0 )
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

pid_t StartQuiet(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<std::string> entries;
    for ( char** e = environ; *e; ++e )
    {
        const std::string entry = *e;
        bool replaced = false;
        for ( const std::string& own : env )
            replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
        if ( !replaced )
            entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for ( std::string& entry : entries )
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for ( std::string& word : words )
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The benchmarks block SIGCHLD to wait for it with a time limit; the program must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if ( posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0 )
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string NewHash(int n)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string hash(26, '0');
    for ( int i = 25; n > 0; --i, n /= 32 )
        hash[i] = digits[n % 32];
    return hash;
}
