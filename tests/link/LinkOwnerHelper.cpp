// An instance that owns a list file, driven line by line over stdin; answers one line per command on stdout:
//   serve <path>   drop any server, start the link server of <path>  -> "ok" | "fail"
//   stop           drop the server                                    -> "ok"
//   count          queued requests                                    -> <n>
//   pop            oldest request as UTF-8                            -> "item:<text>"
//   conns          connections whose peer is still there            -> <n> | "none"
//   asserts        toolkit asserts seen so far                        -> <n>
//   exit           drop the server and end                            -> "bye"
// and as a browser's instance:
//   forward <path>\t<request>   hand request over to the owner of <path> -> "sent" | "nobody"
//   hold <path>                 connect to the owner of <path>, keep it  -> "held" | "nobody"
//   heldpoke <request>          poke over the held connection            -> "true" | "false"
//   release                     delete the held client                   -> "ok"
// Runs the GTK event loop like the program itself, or with --console the console loop.
#include "link/LinkClient.h"
#include "link/LinkName.h"
#include "link/LinkServer.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/init.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{

int g_asserts = 0;

void CountAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ++g_asserts;
    fprintf(stderr, "assert %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
            static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
            static_cast<const char*>(msg.utf8_str()));
}

class Owner : public wxEventLoopSourceHandler
{
public:
    explicit Owner(std::function<void()> exitLoop) : m_exitLoop(std::move(exitLoop)) {}

    void OnReadWaiting() override
    {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
        {
            Finish();
            return;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;)
        {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            Reply(Run(line));
        }
    }

    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override { Finish(); }

    void Finish()
    {
        m_held.reset();
        m_server.reset();
        if (m_source)
        {
            delete m_source;
            m_source = nullptr;
        }
        m_exitLoop();
    }

    wxEventLoopSource* m_source = nullptr;

private:
    std::string Run(const std::string& line)
    {
        const std::string command = line.substr(0, line.find(' '));
        const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        if (command == "serve")
        {
            m_server.reset();
            m_server = StartLinkServer(wxString::FromUTF8(argument), &m_queue);
            return m_server ? "ok" : "fail";
        }
        if (command == "stop")
        {
            m_server.reset();
            return "ok";
        }
        if (command == "count")
            return std::to_string(m_queue.Count());
        if (command == "pop")
            return "item:" + std::string(wxString(m_queue.Pop()).utf8_str());
        if (command == "conns")
            return m_server ? std::to_string(m_server->GetConnectionCount()) : "none";
        if (command == "asserts")
            return std::to_string(g_asserts);
        if (command == "forward")
        {
            const size_t tab = argument.find('\t');
            const bool sent = ForwardRequest(wxString::FromUTF8(argument.substr(0, tab)),
                                             wxString::FromUTF8(argument.substr(tab + 1)));
            return sent ? "sent" : "nobody";
        }
        if (command == "hold")
        {
            m_held = std::make_unique<TolvaneClient>();
            const wxString service(LinkServiceName(wxString::FromUTF8(argument).ToStdWstring()));
            return ConnectToListOwner(*m_held, wxString(), service, wxString(kLinkTopic)) ? "held" : "nobody";
        }
        if (command == "heldpoke")
            return m_held && PokeRequest(*m_held, wxString::FromUTF8(argument)) ? "true" : "false";
        if (command == "release")
        {
            m_held.reset();
            return "ok";
        }
        if (command == "exit")
        {
            Reply("bye");
            Finish();
            return std::string();
        }
        return "unknown";
    }

    static void Reply(const std::string& text)
    {
        if (text.empty())
            return;
        const std::string line = text + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) < 0)
            perror("write");
    }

    std::function<void()> m_exitLoop;
    std::string m_pending;
    RequestQueue m_queue;
    LinkServerPtr m_server;
    std::unique_ptr<TolvaneClient> m_held;
};

class OwnerApp : public wxApp
{
public:
    bool OnInit() override
    {
        m_owner = std::make_unique<Owner>([this] { ExitMainLoop(); });
        m_owner->m_source = wxEventLoopBase::AddSourceForFD(STDIN_FILENO, m_owner.get(), wxEVENT_SOURCE_INPUT);
        return m_owner->m_source != nullptr;
    }

    int OnExit() override
    {
        m_owner.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<Owner> m_owner;
};

int RunConsole()
{
    wxApp::SetInitializerFunction(nullptr);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxSetAssertHandler(CountAssert);
    wxConsoleEventLoop loop;
    Owner owner([&loop] { loop.Exit(); });
    owner.m_source = wxEventLoopBase::AddSourceForFD(STDIN_FILENO, &owner, wxEVENT_SOURCE_INPUT);
    if (!owner.m_source)
        return 3;
    loop.Run();
    return 0;
}

} // namespace

wxIMPLEMENT_APP_NO_MAIN(OwnerApp);

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--console")
        return RunConsole();
    wxSetAssertHandler(CountAssert);
    return wxEntry(argc, argv);
}
