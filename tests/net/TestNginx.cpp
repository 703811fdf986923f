/*
 * Runs a real nginx instance for tests, confined to a temporary directory that holds its
 * configuration, logs, temp paths and the www document root. The constructor creates the directory
 * and calls Start up to five times. Each attempt picks a free loopback port, writes a
 * configuration around the caller's location directives, forks nginx in the foreground, and waits
 * until the port accepts connections and the master has a child. Helpers read /proc to find the
 * master's workers and which of them has a file open, so a test can kill a worker mid-transfer.
 * Put and Remove change the served files, AccessLog and ServedFor read back what was served, and
 * the destructor stops the processes and deletes the directory.
 */
#include "tests/net/TestNginx.h"

#include "hash/CodePage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace TestNet
{

namespace
{

using Clock = std::chrono::steady_clock;

// Returns the first executable among three fixed paths, or an empty string when there is none,
// which makes Installed false.
std::string Binary()
{
    for ( const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"} )
    {
        if ( ::access(path, X_OK) == 0 )
            return path;
    }
    return std::string();
}

// A port nobody listens on now; nginx may still lose it to another program, and is then
// started again on another.
int FreePort()
{
    // Binding port zero lets the kernel pick one, read back by getsockname; the socket is closed
    // at once so nginx can bind the port. Returns 0 on any failure, which fails that Start
    // attempt.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if ( fd < 0 )
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if ( ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 )
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// True when a connect to the loopback port succeeds, that is, when something is listening.
bool Answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if ( fd < 0 )
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The parent of a process, from /proc; -1 when it is gone.
pid_t ParentOf(pid_t pid)
{
    // A missing file yields an empty string, which has no ')' and gives -1.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold anything; the fields after it are plain.
    const size_t close = stat.rfind(')');
    // Example: for "42 (a) b) S 7 ...", rfind finds the last ')', so state reads "S" and parent
    // reads 7.
    if ( close == std::string::npos )
        return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

std::vector<pid_t> WorkersOf(pid_t master)
{
    std::vector<pid_t> workers;
    std::error_code error;
    // An unreadable /proc leaves error set and the loop empty, giving no workers.
    for ( const auto& entry : std::filesystem::directory_iterator("/proc", error) )
    {
        const std::string name = entry.path().filename().string();
        // Only all-digit entries are processes; the rest of /proc is skipped.
        if ( name.empty() || name.find_first_not_of("0123456789") != std::string::npos )
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // A process that exits during the scan has no stat file and yields -1, so it never
        // matches.
        if ( ParentOf(pid) == master )
            workers.push_back(pid);
    }
    return workers;
}

bool HoldsOpen(pid_t pid, const std::string& file)
{
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for ( const auto& fd : std::filesystem::directory_iterator(fds, error) )
    {
        std::error_code linkError;
        // Each fd entry is a symlink to what the process has open; the target must equal file
        // exactly, so file has to be the absolute path as the kernel reports it. Unreadable
        // entries give an empty path and never match.
        if ( std::filesystem::read_symlink(fd.path(), linkError).string() == file )
            return true;
    }
    return false;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // Missing parent directories are created first; 0644 lets workers running as another user read
    // the file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0644);
}

} // namespace

bool TestNginx::Installed()
{
    return !Binary().empty();
}

TestNginx::TestNginx(const std::string& locations)
{
    char dir[] = "/tmp/tolvane-nginx-XXXXXX";
    // mkdtemp replaces the X's in place with a unique suffix; nothing else is set up when nginx is
    // missing or this fails.
    if ( !Installed() || !::mkdtemp(dir) )
        return;
    m_dir = dir;
    // The workers run as nobody when the test is root: they must reach the files.
    ::chmod(dir, 0755);
    ::mkdir((m_dir + "/www").c_str(), 0755);
    // Each failed Start picks a new port; the empty body is intended, and after five failures no
    // master runs.
    for ( int attempt = 0; attempt < 5 && !Start(locations); ++attempt )
    {
    }
}

TestNginx::~TestNginx()
{
    if ( m_master > 0 )
    {
        // Workers are found through their parent, so they are listed before the master exits;
        // afterwards they would no longer be its children and could not be found for the SIGKILL
        // below.
        const std::vector<pid_t> workers = Workers();
        ::kill(m_master, SIGTERM);
        const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Polls every 10 ms for the master to exit; after 5 s it and the listed workers get
        // SIGKILL, and the master is reaped with a blocking wait.
        while ( ::waitpid(m_master, &status, WNOHANG) == 0 )
        {
            if ( Clock::now() > end )
            {
                ::kill(m_master, SIGKILL);
                for ( pid_t worker : workers )
                    ::kill(worker, SIGKILL);
                ::waitpid(m_master, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if ( !m_dir.empty() )
    {
        std::error_code error;
        // Errors are ignored.
        std::filesystem::remove_all(m_dir, error);
    }
}

bool TestNginx::Start(const std::string& locations)
{
    // A fresh port for each attempt; 0 means none could be found, and this attempt fails.
    m_port = FreePort();
    if ( m_port == 0 )
        return false;
    const std::string& d = m_dir;
    std::ofstream conf(d + "/nginx.conf", std::ios::trunc);
    // daemon off keeps nginx in the foreground, so the forked child stays the master and waitpid
    // can watch it; every path nginx writes points into the directory. The locations text goes
    // verbatim inside the server block, and a configuration nginx rejects makes it exit, so Start
    // fails.
    conf << "daemon off;\n"
            "master_process on;\n"
            "worker_processes 1;\n"
            "pid "
         << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log notice;\n"
         << "events { worker_connections 64; }\n"
            "http {\n"
            "  access_log "
         << d << "/access.log;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  types { image/jpeg jpg; image/png png; image/gif gif; }\n"
            "  default_type application/octet-stream;\n"
            "  server {\n"
            "    listen 127.0.0.1:"
         << m_port << ";\n"
         << "    root " << d << "/www;\n"
         << "    " << locations << "\n"
         << "  }\n"
            "}\n";
    conf.close();

    const std::string binary = Binary();
    const std::string confPath = d + "/nginx.conf";
    const std::string errorLog = d + "/error.log";
    const std::string output = d + "/output.log";
    const pid_t pid = ::fork();
    if ( pid < 0 )
        return false;
    // In the child, a failed execl ends with status 127, which the parent sees through waitpid as
    // a failed start.
    if ( pid == 0 )
    {
        // Ends with the test, whatever way the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // nginx's stdout and stderr are appended to output.log, which Log returns first.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if ( out >= 0 )
        {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execl(binary.c_str(), "nginx", "-p", d.c_str(), "-c", confPath.c_str(), "-e", errorLog.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while ( Clock::now() < end )
    {
        int status = 0;
        // An early exit of the child, from a bad configuration, a taken port or a failed exec,
        // ends this attempt.
        if ( ::waitpid(pid, &status, WNOHANG) == pid )
            return false; // it could not start (the port was taken, say)
        // Ready once the port accepts connections and the master has at least one child process.
        if ( Answers(m_port) && !WorkersOf(pid).empty() )
        {
            m_master = pid;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // After 10 s without readiness the child has been killed and reaped.
    return false;
}

std::string TestNginx::HostAndPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

// output.log comes before error.log; a missing file adds nothing.
std::string TestNginx::Log() const
{
    std::string log;
    for ( const char* name : {"/output.log", "/error.log"} )
    {
        std::ifstream in(m_dir + name);
        log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return log;
}

void TestNginx::Put(const std::string& path, const std::string& bytes, bool gzipped) const
{
    // path is appended as it stands to the www root, so it should start with a slash.
    const std::string file = m_dir + "/www" + path;
    WriteFile(file, bytes);
    // Example: with m_dir "/tmp/d" and file "/tmp/d/www/a/b", "/tmp/d/www/a" and "/tmp/d/www" get
    // 0755, and the loop stops at "/tmp/d", whose length is not greater.
    for ( std::filesystem::path dir = std::filesystem::path(file).parent_path(); dir.string().size() > m_dir.size();
          dir = dir.parent_path() )
        ::chmod(dir.c_str(), 0755);
    // gzip replaces the file with file.gz: the server has only the compressed bytes to send.
    if ( gzipped && std::system(("gzip -n -f '" + file + "'").c_str()) == 0 )
        ::chmod((file + ".gz").c_str(), 0644);
}

void TestNginx::Remove(const std::string& path) const
{
    std::error_code ignored;
    // Only the plain file is removed, so a gzipped file's .gz stays; a missing file is not an
    // error.
    std::filesystem::remove(m_dir + "/www" + path, ignored);
}

std::string TestNginx::AccessLog() const
{
    std::ifstream in(m_dir + "/access.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<pid_t> TestNginx::Workers() const
{
    return WorkersOf(m_master);
}

bool TestNginx::KillWorkerSending(const std::string& path, int waitMs) const
{
    // Polls every 5 ms for a worker holding exactly this file open, and kills the first one found
    // 200 ms after seeing it; false when none shows up within waitMs or the kill fails.
    const std::string file = m_dir + "/www" + path;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(waitMs);
    while ( Clock::now() < end )
    {
        for ( pid_t worker : Workers() )
        {
            if ( !HoldsOpen(worker, file) )
                continue;
            // The header and the first part of the body are on their way.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return ::kill(worker, SIGKILL) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string TestNginx::Thread(const std::string& board, const std::string& key) const
{
    return "http://" + HostAndPort() + "/test/read.cgi/" + board + "/" + key + "/";
}

std::wstring TestNginx::Link(const std::string& path) const
{
    return L"ttp://" + CodePage::DecodeUtf8(HostAndPort() + path);
}

std::string TestNginx::Dat(const std::vector<std::wstring>& bodies)
{
    // Same as the titled form with an empty title.
    return Dat(L"", bodies);
}

std::string TestNginx::Dat(const std::wstring& title, const std::vector<std::wstring>& bodies)
{
    std::string dat;
    // One line per body, its fields separated by "<>", each passed through CodePage::EncodeCp932
    // and ended with "\n"; the title appears only on the first line, and an empty list gives an
    // empty string.
    for ( size_t i = 0; i < bodies.size(); ++i )
        dat += CodePage::EncodeCp932(L"名無し<>sage<>2026/12/15 ID:x<>" + bodies[i] + L"<>" + (i == 0 ? title : L"")) +
               "\n";
    return dat;
}

std::vector<std::wstring> TestNginx::FullThread(const std::vector<std::wstring>& last)
{
    // Pads with filler so the result has 1000 entries with the given ones last; three given bodies
    // mean 997 fillers first.
    std::vector<std::wstring> bodies(1000 - last.size(), L"雑談");
    bodies.insert(bodies.end(), last.begin(), last.end());
    return bodies;
}

std::vector<TestNginx::Served> TestNginx::ServedFor(const std::string& path) const
{
    std::vector<Served> served;
    std::istringstream log(AccessLog());
    // The trailing " HTTP/" keeps "/a" from matching a request for "/ab".
    const std::string request = "\"GET " + path + " HTTP/";
    for ( std::string line; std::getline(log, line); )
    {
        const size_t at = line.find(request);
        // If the path is not found, end stays npos and the line is skipped.
        const size_t end = at == std::string::npos ? at : line.find("\" ", at + request.size());
        if ( end == std::string::npos )
            continue;
        // The two fields after the request's closing quote are read as status and bytes; in "GET
        // /a HTTP/1.1" 200 512 "-" they are 200 and 512.
        std::istringstream fields(line.substr(end + 2));
        Served s;
        fields >> s.status >> s.bytes;
        served.push_back(s);
    }
    return served;
}

std::string TestNginx::ImageBytes(const std::string& header, size_t size, unsigned seed)
{
    // A header already at least size long is returned unchanged, even when longer than size.
    std::string bytes = header;
    unsigned state = seed;
    while ( bytes.size() < size )
    {
        // A linear congruential step with unsigned wraparound; each byte is the low 8 bits of
        // state shifted right by 16, so the same seed always yields the same bytes.
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 16));
    }
    return bytes;
}

} // namespace TestNet
