// The program's entry: answers --help and --version, refuses unreadable arguments, and runs a
// browser's hidden request without the toolkit. Only what must be shown loads the window
// module (and with it the toolkit's libraries), so a request handed over or carried out
// unseen costs no more than the companion.
#include "WindowStart.h"
#include "hash/CodePage.h"
#include "link/RequestSyntax.h"
#include "list/Heap.h"
#include "session/ListPath.h"

#include "TolvaneVersion.h"

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{

// What main did before the window, for the window module: the session of the requests taken,
// or the arguments it refuses.
WindowStart s_window;

// A hidden run's list, left to the end of the process rather than freed entry by entry; still
// reachable, so no leak checker takes it for one.
ListSession* volatile s_leftForExit = nullptr;

const char kUsage[] = "使い方: tolvane [ファイル…]\n"
                      "        tolvane --コマンド:種類:リストのフォルダー:datファイル/レス\n"
                      "        tolvane --help | --version\n"
                      "\n"
                      "専ブラのNG画像リスト (NGFiles.txt) を編集するプログラムです。\n"
                      "\n"
                      "  ファイル      名前が .txt で終わるファイルはリストとして開きます (二つ以上なら\n"
                      "                一つにまとめます)。画像ファイルはNGハッシュ値を求めて登録します。\n"
                      "  --add:…       専ブラからの依頼です (add、addedit、del、deledit)。書き方は\n"
                      "                man tolvane かヘルプ (F1) をご覧ください。\n"
                      "  -h, --help    この説明を表示して終わります。\n"
                      "  --version     バージョンを表示して終わります。\n"
                      "\n"
                      "画面を使わずにリストを扱うときは tolvane-cli をお使いください。\n";

// --help and --version are answered before the toolkit starts, so they need no display.
// No file or browser request is spelt like them, so every other argument keeps its meaning.
bool AnswerInfoOption(int argc, char** argv)
{
    for ( int i = 1; i < argc; ++i )
    {
        if ( std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 )
        {
            std::fputs(kUsage, stdout);
            return true;
        }
        if ( std::strcmp(argv[i], "--version") == 0 )
        {
            std::printf("Tolvane %s\n", TOLVANE_VERSION);
            return true;
        }
    }
    return false;
}

// Length of the UTF-8 sequence at the start of bytes, 0 when it is none (overlong forms,
// surrogates and code points past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view bytes)
{
    const auto byte = [&](size_t i)
    {
        return static_cast<unsigned char>(bytes[i]);
    };
    const unsigned char lead = byte(0);
    if ( lead < 0x80 )
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if ( lead >= 0xC2 && lead <= 0xDF )
        length = 2;
    else if ( lead >= 0xE0 && lead <= 0xEF )
    {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if ( lead >= 0xF0 && lead <= 0xF4 )
    {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if ( length == 0 || bytes.size() < length || byte(1) < low || byte(1) > high )
        return 0;
    for ( size_t i = 2; i < length; ++i )
        if ( byte(i) < 0x80 || byte(i) > 0xBF )
            return 0;
    return length;
}

// The argument as readable text with every byte that is no UTF-8 written as \xHH, or nothing
// when it is all UTF-8.
std::string UnreadableForm(std::string_view arg)
{
    std::string shown;
    bool unreadable = false;
    while ( !arg.empty() )
    {
        const size_t length = Utf8SequenceLength(arg);
        if ( length > 0 )
        {
            shown += arg.substr(0, length);
            arg.remove_prefix(length);
            continue;
        }
        static const char digits[] = "0123456789ABCDEF";
        const auto b = static_cast<unsigned char>(arg[0]);
        shown += std::string("\\x") + digits[b >> 4] + digits[b & 0xF];
        arg.remove_prefix(1);
        unreadable = true;
    }
    return unreadable ? shown : std::string();
}

// The toolkit leaves out an argument the locale cannot decode and starts as if it had not been
// given: a browser's request would be lost behind an empty window. File names are bytes here,
// but the list, its link and the window carry them as text, so such an argument is refused
// before anything starts: said on standard error and in a box, exit status 1.
bool RefuseUnreadableArguments(int argc, char** argv)
{
    std::string unreadable;
    for ( int i = 1; i < argc; ++i )
    {
        const std::string shown = UnreadableForm(argv[i]);
        if ( shown.empty() )
            continue;
        unreadable += std::to_string(i) + "番目: " + shown + "\n";
        std::fprintf(stderr, "tolvane: %d番目の引数は文字として読めません（UTF-8 ではないバイトを含んでいます）: %s\n",
                     i, shown.c_str());
    }
    s_window.unreadableArguments = CodePage::DecodeUtf8(unreadable);
    return !unreadable.empty();
}

// A browser's hidden request (add, del) runs without the toolkit: it hands the request to the
// list's owner, or owns the list, carries the requests out, saves and ends. The toolkit starts
// only when something must be shown: a message, the window of an image download, a list that
// could not be saved. Nonzero: the run ended here with that status minus one.
int RunRequestsWithoutWindow(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    bool requests = false, hidden = false;
    for ( const std::string& arg : args )
    {
        BrowserRequest request;
        if ( !ParseBrowserRequest(arg, request) )
            continue;
        requests = true;
        hidden = hidden || IsHiddenRunCommand(request.command);
    }
    if ( !requests )
        return 0;
    // A desktop logging out or a browser ending its child must not cut a hidden run short:
    // it finishes and saves (a window, which keeps a journal, ends as asked).
    if ( hidden )
        std::signal(SIGTERM, SIG_IGN);

    auto session = std::make_unique<ListSession>();
    const ListSession::Taken taken = session->TakeRequests(args);
    std::optional<ListSession::HiddenEnd> end;
    if ( taken.hidden && taken.notTaken.empty() && !session->IsLinkFolderUnusable() && !taken.keptImages )
    {
        // A run that loads a list, saves it and ends, as the companion's commands do.
        std::vector<std::string> lists;
        for ( const std::string& arg : args )
            if ( BrowserRequest request;
                 ParseBrowserRequest(arg, request) && session->OwnsLinkOf(RequestListPath(request)) )
                lists.push_back(RequestListPath(request));
        lists.erase(std::unique(lists.begin(), lists.end()), lists.end());
        PrepareHeapForLists(lists);
        session->GetDocument().SetHistoryEnabled(false);
        ListSession::Context context;
        context.stopAtImages = true;
        context.recoverSilently = true;
        end = session->FinishHiddenRun(context);
        if ( !end->carried.stoppedAtImages && end->carried.problems.empty() && !end->saveFailed )
        {
            // The list is let go already (its link released, its journal ended): freeing its
            // entries one by one would only delay the end, as the companion's commands know.
            s_leftForExit = session.release();
            return 1 + (taken.failed ? 1 : 0);
        }
    }
    // Whatever the toolkit shows now runs on the heap a window keeps.
    ReturnLargeBuffersToSystem();
    if ( !taken.hidden )
        std::signal(SIGTERM, SIG_DFL);
    s_window.session = std::move(session);
    s_window.taken = taken;
    s_window.hiddenEnd = std::move(end);
    return 0;
}

// The window module: beside the program in a build tree, in <prefix>/libexec/tolvane once installed.
int RunWindow(int argc, char** argv)
{
    std::string folder;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if ( length > 0 )
    {
        folder.assign(self, static_cast<size_t>(length));
        folder.erase(folder.rfind('/') + 1);
    }
    void* module = nullptr;
    const std::string installed = folder + "../libexec/tolvane/" TOLVANE_WINDOW_MODULE;
    for ( const std::string& path : {folder + TOLVANE_WINDOW_MODULE, installed} )
        if ( (module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) )
            break;
    using Run = int (*)(int, char**, WindowStart*);
    const auto run = module ? reinterpret_cast<Run>(dlsym(module, "TolvaneRunWindow")) : nullptr;
    if ( !run )
    {
        std::fprintf(stderr, "tolvane: 画面を表示する部品 %s を読み込めません: %s\n", installed.c_str(), dlerror());
        return 1;
    }
    // The module stays loaded until the process ends: the toolkit's libraries with it.
    return run(argc, argv, &s_window);
}

} // namespace

int main(int argc, char** argv)
{
    if ( AnswerInfoOption(argc, argv) )
        return 0;
    const bool refused = RefuseUnreadableArguments(argc, argv);
    // Paths and requests on the command line are UTF-8 whatever locale we were
    // started in; a plain "C" locale would turn every non-ASCII argument into nothing.
    std::setlocale(LC_ALL, "");
    if ( std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 )
        std::setlocale(LC_CTYPE, "C.UTF-8");
    ReturnLargeBuffersToSystem();
    // A save past the file-size limit must fail with EFBIG and be reported, not end
    // the program with the unsaved list.
    std::signal(SIGXFSZ, SIG_IGN);
    if ( !refused )
        if ( const int ended = RunRequestsWithoutWindow(argc, argv) )
            return ended - 1;
    const int status = RunWindow(argc, argv);
    return refused ? 1 : status;
}
