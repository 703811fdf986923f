// A process that owns list files over the link, for the link tests: one command per line on
// stdin, one answer line on stdout.
//   own PATH        "owned", "taken" or "folder"      stop / resume   stop or resume accepting
//   count           number of requests queued          pop             oldest request, or "(none)"
//   release         drops the ownership               send PATH\tREQ[\tMS]  hand REQ over (never own),
//   quit            ends                                waiting up to MS milliseconds (10 s)
#include "link/LinkName.h"
#include "link/ListLink.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

int main()
{
    RequestQueue queue;
    std::unique_ptr<ListLink> link;
    std::string line;
    while ( std::getline(std::cin, line) )
    {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string answer;
        if ( command == "own" )
        {
            ListLink::Status status;
            link = ListLink::TryOwn(ResolveListPath(argument), &queue, {}, status);
            answer = link ? "owned" : status == ListLink::Status::FolderUnusable ? "folder" : "taken";
        }
        else if ( command == "count" )
            answer = std::to_string(queue.Count());
        else if ( command == "pop" )
        {
            const std::optional<BrowserRequest> request = queue.Pop();
            answer = request ? BrowserRequestText(*request) : "(none)";
        }
        else if ( command == "stop" && link )
        {
            link->StopAccepting();
            answer = "stopped";
        }
        else if ( command == "resume" && link )
            answer = link->ResumeAccepting() ? "resumed" : "failed";
        else if ( command == "release" )
        {
            link.reset();
            answer = "released";
        }
        else if ( command == "send" )
        {
            const size_t tab = argument.find('\t');
            const size_t patienceTab = argument.find('\t', tab + 1);
            const std::chrono::milliseconds patience(
                patienceTab == std::string::npos ? 10000 : std::stol(argument.substr(patienceTab + 1)));
            const Delivery delivery =
                DeliverOrOwn(ResolveListPath(argument.substr(0, tab)), argument.substr(tab + 1, patienceTab - tab - 1),
                             nullptr, {}, patience, nullptr);
            answer = delivery == Delivery::HandedOver ? "handed"
                     : delivery == Delivery::Unowned  ? "unowned"
                                                      : "timeout";
        }
        else if ( command == "quit" )
            return 0;
        else
            answer = "?";
        std::cout << answer << std::endl;
    }
    return 0;
}
