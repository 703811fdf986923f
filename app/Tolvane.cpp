#include "CommandLine.h"
#include "NGMenuFrame.h"
#include "list/Heap.h"

#include "TolvaneIcon.xpm"

#include "TolvaneVersion.h"

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/icon.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <langinfo.h>

/// The application object: builds the main window and makes it the top window.
class Tolvane : public wxApp
{
public:
    bool OnInit() override
    {
        auto* frame = new NGMenuFrame(L"Tolvane", argv.GetArguments());
        frame->SetIcon(wxIcon(TolvaneIcon_xpm));
        SetTopWindow(frame);
        return true;
    }

    int OnRun() override
    {
        const int status = wxApp::OnRun();
        return status != 0 ? status : std::max(BrowserRequestExitStatus(), HiddenRunExitStatus());
    }

    int OnExit() override
    {
        // Entries copied from the list live in this process only: hand them to the
        // desktop's clipboard manager, if one runs, so they can be pasted after we end.
        // Only while the clipboard holds our text, so no run takes over another
        // program's. Without a manager Flush returns at once.
        wxClipboard* clipboard = wxTheClipboard;
        if ( clipboard && clipboard->GTKGetDataObject(clipboard->GTKGetClipboardAtom()) )
            clipboard->Flush();
        return wxApp::OnExit();
    }
};

wxIMPLEMENT_APP_NO_MAIN(Tolvane);

namespace
{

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

} // namespace

int main(int argc, char** argv)
{
    if ( AnswerInfoOption(argc, argv) )
        return 0;
    // Paths and requests on the command line are UTF-8 whatever locale we were
    // started in; a plain "C" locale would turn every non-ASCII argument into nothing.
    std::setlocale(LC_ALL, "");
    if ( std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0 )
        std::setlocale(LC_CTYPE, "C.UTF-8");
    ReturnLargeBuffersToSystem();
    // A save past the file-size limit must fail with EFBIG and be reported, not end
    // the program with the unsaved list.
    std::signal(SIGXFSZ, SIG_IGN);
    return wxEntry(argc, argv);
}
