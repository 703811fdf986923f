#include "NGMenuFrame.h"

#include "CommandLine.h"
#include "FileChoice.h"
#include "HelpViewer.h"
#include "MenuIds.h"
#include "NGListConfig.h"
#include "Prompts.h"
#include "RequestPump.h"
#include "hash/SafeFile.h"
#include "link/LinkName.h"
#include "NGListCtrl.h"
#include "SourcesDialog.h"

#include "TolvaneVersion.h"

#include <wx/accel.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>

namespace
{

const wchar_t* const kProgramName = L"Tolvane";

struct MenuItemText
{
    int id; // 0 for a separator
    const wchar_t* label;
    const wchar_t* help;
};

struct MenuText
{
    const wchar_t* title;
    std::initializer_list<MenuItemText> items;
};

// One item a line, as the menus show them.
// clang-format off
const MenuText kMenus[] = {
    {L"ファイル(&F)", {
        {ID_NEW, L"新規作成(&N)...\tCtrl+N", L"現在のリストを破棄して、新規にリストを作成します"},
        {ID_OPEN, L"リストを開く(&O)...\tCtrl+O", L"既存のNGファイルリストを読み込みます"},
        {ID_SAVE, L"上書き保存(&S)...\tCtrl+S", L"リストを上書保存します"},
        {ID_SAVE_AS, L"名前を付けて保存(&A)...\tShift+Ctrl+S", L"ファイル名を指定してリストを保存します"},
        {0, nullptr, nullptr},
        {ID_RECENT_MENU, L"最近使ったリスト(&R)", L"最近開いたり保存したりしたリストを開きます"},
        {ID_OPEN_AT_START, L"起動時にこのリストを開く(&T)", L"Tolvaneの起動時に現在のリストを開きます"},
        {0, nullptr, nullptr},
        {ID_EXIT, L"終了(&X)", L"Tolvaneを終了します"},
    }},
    {L"編集(&E)", {
        {ID_UNDO, L"元に戻す(&Z)\tCtrl+Z", L"直前の変更を取り消します"},
        {ID_REDO, L"やり直し(&Y)\tCtrl+Y", L"取り消した変更をやり直します"},
        {0, nullptr, nullptr},
        {ID_CUT, L"切り取り(&T)...\tCtrl+X", L"選択されたアイテムをクリップボードに貼り付けて削除します"},
        {ID_COPY, L"コピー(&C)...\tCtrl+C", L"選択されたアイテムをクリップボードに貼り付けます"},
        {ID_PASTE, L"貼り付け(&P)...\tCtrl+V", L"クリップボードからNGファイル情報を取り込みます"},
        {ID_DELETE, L"削除(&D)...\tDel", L"選択されたNGファイルを一覧から削除します"},
        {0, nullptr, nullptr},
        {ID_SELECT_ALL, L"すべて選択(&A)...\tCtrl+A", L"リスト内のアイテムを全て選択します"},
        {ID_DESELECT_ALL, L"選択解除(&U)...\tCtrl+U", L"アイテムの選択状態を解除します"},
        {ID_INVERT_SELECTION, L"選択状態を反転する(&I)...\tIns", L"アイテムの選択状態を反転します"},
        {0, nullptr, nullptr},
        {ID_EDIT_COMMENT, L"NGコメントの変更(&E)...\tEnter", L"選択されたアイテムのNGコメントを変更します"},
        {ID_REMOVE_ASTERISK, L"アスタリスク除去(&M)...\tShift+Tab", L"選択されたアイテムのコメント冒頭からアスタリスクを除去します"},
        {ID_ADD_ASTERISK, L"アスタリスク追加(&M)...\tTab", L"選択されたアイテムのコメント冒頭にアスタリスクを追加します"},
    }},
    {L"検索(&S)", {
        {ID_KEYWORD_SEARCH, L"キーワード検索(&F)...\tCtrl+F", L"キーワードにマッチするコメントを検索して先頭に移動します"},
        {ID_HASH_SEARCH, L"NGハッシュ値検索(&F)...\tCtrl+H", L"キーワードにマッチするNGハッシュ値を検索して先頭に移動します"},
        {ID_IMAGE_SEARCH, L"画像ファイル検索(&I)...\tShift+Ctrl+F", L"指定した画像のNGハッシュ値と一致するアイテムを検索して先頭に移動します"},
    }},
    {L"NG登録(&N)", {
        {ID_ADD_LIST_FROM_FILE, L"ファイルからリストを追加(&I)...\tAlt+I", L"追加のNGファイルリストを読み込み、現在のリストに追加します"},
        {ID_REGISTER_IMAGES, L"画像ファイルを直接登録(&A)...\tAlt+A", L"画像ファイルからNGハッシュ値を取得し、リストに追加します"},
        {0, nullptr, nullptr},
        {ID_ADD_FROM_THREAD, L"２ちゃんねるのスレからリストを追加(&T)...\tAlt+T", L"２ちゃんねるのスレに報告されたハッシュ値を取得します"},
        {ID_ADD_IMAGES_FROM_THREAD, L"２ちゃんねるのスレから画像を取得して追加(&G)...\tAlt+G", L"２ちゃんねるのスレに貼られた画像のNGハッシュ値を取得します"},
        {0, nullptr, nullptr},
        {ID_MANAGE_SOURCES, L"登録元の管理(&S)...", L"このリストが更新に使うスレや公開リストを追加・削除します"},
        {ID_UPDATE_SOURCES, L"登録元から更新(&U)\tF5", L"登録元のスレや公開リストから新しいNG情報を取り込みます"},
    }},
    {L"ヘルプ(&H)", {
        {ID_HELP, L"ヘルプ(&H)...\tF1", L"ヘルプを表示します"},
        {0, nullptr, nullptr},
        {ID_ABOUT, L"バージョン情報(&A)", L"バージョン情報を表示します"},
    }},
};
// clang-format on

// GDK's key value of Tab and its Shift modifier bit.
constexpr unsigned kKeyTab = 0xff09;
constexpr unsigned kShiftMask = 1;

// The Edit menu, which the list's context menu repeats.
const MenuText& EditMenuText()
{
    return kMenus[1];
}

// The file name after the last separator, as the save prompt shows it.
wxString OutsideChangeText(const wxString& path)
{
    return wxString::Format(L"%sが別のアプリケーションによって変更されました。\n", wxFileName(path).GetFullName()) +
           L"変更を現在のリストに統合しますか？\n";
}

// The unsaved-change and merge questions' buttons name what each does.
ButtonLabels SaveButtons()
{
    return {L"保存する", L"保存しない", L"キャンセル"};
}

ButtonLabels MergeButtons()
{
    return {L"取り込む", L"取り込まない", L"キャンセル"};
}

wxString OutsideChangeCaption()
{
    return wxString::Format(L"%s: ファイルの変更を検出しました", kProgramName);
}

wxString LastComponent(const wxString& path)
{
    return path.AfterLast(wxFileName::GetPathSeparator());
}

// GTK shows no key beside an item whose accelerator it refused (Tab, Shift+Tab); its
// label is asked to show the key all the same, as for every other item. The two calls
// are looked up at run time: nothing else here needs GTK's headers.
void ShowKeyBesideItem(wxMenuItem* item, unsigned key, unsigned modifiers)
{
    using GetChild = void* (*)(void*);
    using SetAccel = void (*)(void*, unsigned, unsigned);
    static const auto getChild = reinterpret_cast<GetChild>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    static const auto setAccel = reinterpret_cast<SetAccel>(dlsym(RTLD_DEFAULT, "gtk_accel_label_set_accel"));
    if ( !item || !item->GetMenuItem() || !getChild || !setAccel )
        return;
    if ( void* label = getChild(item->GetMenuItem()) )
        setAccel(label, key, modifiers);
}

// The counts take the room their text needs, the help texts in field 0 all the rest.
void FitCountsField(wxStatusBar* bar, const wxString& counts)
{
    if ( !bar )
        return;
    // Field borders and text margins on both sides, and the size grip in the last field.
    const int width = bar->GetTextExtent(counts).x + 2 * bar->GetBorderX() + 8 + bar->GetClientSize().y;
    if ( width == bar->GetStatusWidth(1) )
        return;
    const int widths[] = {-1, width};
    bar->SetStatusWidths(2, widths);
}

// 1 once a hidden run could not save its list.
int s_hiddenRunStatus = 0;

} // namespace

int HiddenRunExitStatus()
{
    return s_hiddenRunStatus;
}

wxBEGIN_EVENT_TABLE(NGMenuFrame, wxFrame)
    EVT_MENU(ID_NEW, NGMenuFrame::OnNew)
    EVT_MENU(ID_OPEN, NGMenuFrame::OnOpen)
    EVT_MENU(ID_SAVE, NGMenuFrame::OnSave)
    EVT_MENU(ID_SAVE_AS, NGMenuFrame::OnSaveAs)
    EVT_MENU(ID_EXIT, NGMenuFrame::OnExit)
    EVT_MENU(ID_UNDO, NGMenuFrame::OnUndo)
    EVT_MENU(ID_REDO, NGMenuFrame::OnRedo)
    EVT_MENU(ID_CUT, NGMenuFrame::OnCut)
    EVT_MENU(ID_COPY, NGMenuFrame::OnCopy)
    EVT_MENU(ID_PASTE, NGMenuFrame::OnPaste)
    EVT_MENU(ID_DELETE, NGMenuFrame::OnDelete)
    EVT_MENU(ID_SELECT_ALL, NGMenuFrame::OnSelectAll)
    EVT_MENU(ID_DESELECT_ALL, NGMenuFrame::OnDeselectAll)
    EVT_MENU(ID_INVERT_SELECTION, NGMenuFrame::OnInvertSelection)
    EVT_MENU(ID_KEYWORD_SEARCH, NGMenuFrame::OnKeywordSearch)
    EVT_MENU(ID_HASH_SEARCH, NGMenuFrame::OnHashSearch)
    EVT_MENU(ID_IMAGE_SEARCH, NGMenuFrame::OnImageSearch)
    EVT_MENU(ID_EDIT_COMMENT, NGMenuFrame::OnEditComment)
    EVT_MENU(ID_REMOVE_ASTERISK, NGMenuFrame::OnRemoveAsterisk)
    EVT_MENU(ID_ADD_ASTERISK, NGMenuFrame::OnAddAsterisk)
    EVT_MENU(ID_ADD_LIST_FROM_FILE, NGMenuFrame::OnAddListFromFile)
    EVT_MENU(ID_REGISTER_IMAGES, NGMenuFrame::OnRegisterImages)
    EVT_MENU(ID_ADD_FROM_THREAD, NGMenuFrame::OnAddFromThread)
    EVT_MENU(ID_ADD_IMAGES_FROM_THREAD, NGMenuFrame::OnAddImagesFromThread)
    EVT_MENU(ID_MANAGE_SOURCES, NGMenuFrame::OnManageSources)
    EVT_MENU(ID_UPDATE_SOURCES, NGMenuFrame::OnUpdateSources)
    EVT_MENU(ID_HELP, NGMenuFrame::OnHelp)
    EVT_MENU(ID_ABOUT, NGMenuFrame::OnAbout)
    EVT_MENU_RANGE(ID_RECENT_FIRST, ID_RECENT_LAST, NGMenuFrame::OnOpenRecent)
    EVT_MENU(ID_OPEN_AT_START, NGMenuFrame::OnOpenAtStart)
    EVT_CLOSE(NGMenuFrame::OnClose)
    EVT_UPDATE_UI(wxID_ANY, NGMenuFrame::OnUpdateUI)
    EVT_ACTIVATE(NGMenuFrame::OnActivate)
    EVT_IDLE(NGMenuFrame::OnIdle)
wxEND_EVENT_TABLE()

NGMenuFrame::NGMenuFrame(const wxString& title, const wxArrayString& argv, Prompts* prompts, Start start)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE), m_prompts(prompts)
{
    if ( !m_prompts )
    {
        m_ownPrompts = std::make_unique<DialogPrompts>();
        m_prompts = m_ownPrompts.get();
    }
    Bind(wxEVT_CLIPBOARD_CHANGED, &NGMenuFrame::OnClipboardChecked, this);

    BuildMenus();
    // GTK refuses Tab and Shift+Tab as menu accelerators and the list takes Enter;
    // the frame's own table is consulted before the focused list.
    // Paste's menu item learns about new clipboard text late (an asynchronous query, at
    // most once a second, on idle), and GTK ignores the accelerator of a disabled item:
    // Ctrl+V right after Ctrl+C or Ctrl+X would do nothing. The table doesn't ask.
    wxAcceleratorEntry keys[] = {
        wxAcceleratorEntry(wxACCEL_NORMAL, WXK_TAB, ID_ADD_ASTERISK),
        wxAcceleratorEntry(wxACCEL_SHIFT, WXK_TAB, ID_REMOVE_ASTERISK),
        wxAcceleratorEntry(wxACCEL_NORMAL, WXK_RETURN, ID_EDIT_COMMENT),
        wxAcceleratorEntry(wxACCEL_NORMAL, WXK_NUMPAD_ENTER, ID_EDIT_COMMENT),
        wxAcceleratorEntry(wxACCEL_CTRL, 'V', ID_PASTE),
        // The editors' other key for redo; the menu item shows Ctrl+Y.
        wxAcceleratorEntry(wxACCEL_CTRL | wxACCEL_SHIFT, 'Z', ID_REDO),
    };
    SetAcceleratorTable(wxAcceleratorTable(WXSIZEOF(keys), keys));
    CreateStatusBar(2, wxSTB_DEFAULT_STYLE | wxFULL_REPAINT_ON_RESIZE, 0, L"status_line");
    // Before the window shows, the bar measures its text with no height and a font not yet
    // final: the counts are fitted again once it has its real size.
    GetStatusBar()->Bind(wxEVT_SIZE,
                         [this](wxSizeEvent& event)
                         {
                             event.Skip();
                             CallAfter([this] { FitCountsField(GetStatusBar(), GetStatusBar()->GetStatusText(1)); });
                         });

    m_config = new NGListConfig();
    SetTitle(wxString::Format(L"%s - (新規リスト)", kProgramName));
    SetSize(m_config->m_windowX, m_config->m_windowY, m_config->m_windowWidth, m_config->m_windowHeight, wxSIZE_AUTO);

    m_normalRect = GetRect();
    m_maximized = m_config->m_windowMaximized;
    m_awaitingMaximize = m_maximized;
    if ( !m_config->m_recentLists.empty() )
        m_lastFolder = wxFileName(m_config->m_recentLists.front()).GetPath();
    RebuildRecentMenu();

    m_harvest.hashThreadUrl = m_config->m_hashThreadUrl;
    m_harvest.imageThreadUrl = m_config->m_imageThreadUrl;
    m_harvest.imageExt = m_config->m_imageExt;
    const bool started = start.session != nullptr;
    m_session = started ? std::move(start.session) : std::make_unique<ListSession>();
    m_list = new NGListCtrl(this, m_session->GetDocument(), m_harvest);
    m_list->SetSession(m_session.get());
    // After the list's own listener: the title and counts read what the list shows.
    m_session->GetDocument().AddChangeListener([this] { RefreshTitle(); });
    m_list->SetPrompts(m_prompts);
    m_requests = std::make_unique<RequestPump>(*m_list, *m_prompts, *m_session);
    m_list->SetUserColumnWidth(0, m_config->m_hashColumnWidth);
    m_list->SetUserColumnWidth(1, m_config->m_commentColumnWidth);
    m_list->Bind(wxEVT_CONTEXT_MENU, &NGMenuFrame::OnListContextMenu, this);
    m_list->SetFreeListener(
        [this]
        {
            if ( !m_closeWhenFree )
                return;
            m_closeWhenFree = false;
            CallAfter([this] { Close(); });
        });

    m_closeWhenDone = false;
    wxArrayString args;
    for ( size_t i = 1; i < argv.size(); ++i )
        args.Add(argv[i]);
    int requests = 0;
    if ( started )
    {
        ShowTaken(m_list, start.taken);
        m_closeWhenDone = start.taken.found > 0 && start.taken.hidden;
        requests = start.taken.found;
    }
    else if ( !args.empty() )
    {
        requests = ForwardBrowserRequests(m_list, *m_requests, m_closeWhenDone, args);
    }
    // Nobody could undo in a run that shows no window.
    m_list->GetDocument().SetHistoryEnabled(!m_closeWhenDone);
    if ( requests == 0 )
    {
        if ( !m_config->m_defaultListFile.empty() )
        {
            wxArrayString defaultList;
            defaultList.Add(m_config->m_defaultListFile);
            OpenListFiles(m_list, *m_requests, defaultList);
        }
        // Started on a list another instance has open: that window comes forward instead,
        // and this run ends unseen, as a hidden one does.
        if ( !args.empty() )
            m_closeWhenDone = RaiseOwnerInstead(m_list, *m_requests, args);
        if ( !args.empty() && !m_closeWhenDone )
        {
            OpenListFiles(m_list, *m_requests, args);
            RegisterImageFiles(m_list, args);
        }
    }

    m_list->AutoSizeColumns();
    SetDropTarget(new NGDnDFile(m_list, *m_requests));
    RefreshTitle();
    if ( !m_closeWhenDone )
    {
        if ( m_maximized )
            Maximize();
        Show();
    }
    Bind(wxEVT_SIZE, &NGMenuFrame::OnGeometryChanged, this);
    Bind(wxEVT_MOVE, &NGMenuFrame::OnGeometryChanged, this);
    if ( start.hiddenEnd )
    {
        // The run went as far as it could without a window; what it must show comes once the
        // window is built, as it would have from idle time.
        m_list->SyncView();
        CallAfter(
            [this, end = std::move(*start.hiddenEnd)]
            {
                NGListCtrl::Busy busy(*m_list);
                m_requests->Report(end.carried.problems);
                if ( end.saveFailed )
                    ShowHiddenEnd(end);
            });
    }
}

NGMenuFrame::~NGMenuFrame()
{
    // A maximised window comes back maximised, and un-maximises to where it was.
    const wxRect rect = m_normalRect;
    const wxPoint pos = rect.GetPosition();
    const wxSize size = rect.GetSize();
    m_config->m_windowMaximized = m_maximized;
    m_config->m_hashColumnWidth = m_list->GetUserColumnWidth(0);
    m_config->m_commentColumnWidth = m_list->GetUserColumnWidth(1);
    m_config->m_windowX = pos.x;
    m_config->m_windowY = pos.y;
    m_config->m_windowWidth = size.x;
    m_config->m_windowHeight = size.y;
    m_config->m_hashThreadUrl = m_harvest.hashThreadUrl;
    m_config->m_imageThreadUrl = m_harvest.imageThreadUrl;
    m_config->m_imageExt = m_harvest.imageExt;
    delete m_config;
    m_config = nullptr;
    // The list shows the session's document: it goes first, then the link's thread stops
    // while the queue it feeds is still there.
    m_requests.reset();
    // The list observes the session's document, which goes with the frame's members, before
    // the toolkit would destroy its children.
    delete m_list;
    m_list = nullptr;
    m_session.reset();
}

void NGMenuFrame::BuildMenus()
{
    // The toolkit says on standard error that GTK refuses Tab and Shift+Tab; the frame's
    // own table takes those keys, and this program writes no log.
    wxLogNull quiet;
    auto* bar = new wxMenuBar();
    for ( const MenuText& menuText : kMenus )
    {
        auto* menu = new wxMenu();
        for ( const MenuItemText& item : menuText.items )
        {
            if ( item.id == 0 )
                menu->AppendSeparator();
            else if ( item.id == ID_RECENT_MENU )
                menu->Append(item.id, item.label, m_recentMenu = new wxMenu(), item.help);
            else if ( item.id == ID_OPEN_AT_START )
                menu->AppendCheckItem(item.id, item.label, item.help);
            else
                menu->Append(item.id, item.label, item.help);
        }
        bar->Append(menu, menuText.title);
    }
    SetMenuBar(bar);
    ShowKeyBesideItem(bar->FindItem(ID_ADD_ASTERISK), kKeyTab, 0);
    ShowKeyBesideItem(bar->FindItem(ID_REMOVE_ASTERISK), kKeyTab, kShiftMask);
}

int NGMenuFrame::Error(const wxString& text, wxWindow* parent)
{
    return m_prompts->Message(text, L"エラー", wxOK | wxICON_ERROR, parent);
}

void NGMenuFrame::RefreshTitle(const wxString& mark)
{
    wxString name = L"(新規リスト)";
    if ( !m_list->GetListPath().empty() )
        name = wxFileName(m_list->GetListPath()).GetFullName();

    if ( !mark.empty() )
        SetTitle(wxString::Format(L"%s - %s", kProgramName, mark));
    else if ( !m_list->IsModified() )
        SetTitle(wxString::Format(L"%s - %s", kProgramName, name));
    else
        SetTitle(wxString::Format(L"%s - %s(更新)", kProgramName, name));

    wxString status = wxString::Format(L"%d個のハッシュエントリ", m_list->GetEntryCount());
    const int selected = static_cast<int>(m_session->GetDocument().GetModel().GetSelectedCount());
    if ( selected > 0 )
        status += wxString::Format(L" (%d個のアイテムを選択中)", selected);
    FitCountsField(GetStatusBar(), status);
    SetStatusText(status, 1);
    // Every way a list gets its file (Open, Save as, the command line, a drop) ends here.
    RememberListFile();
}

void NGMenuFrame::RememberListFile()
{
    const wxString& path = m_list->GetListPath();
    // A hidden run only carries out a browser's request: the user opened nothing.
    if ( m_closeWhenDone || path.empty() || path == m_rememberedPath )
        return;
    m_rememberedPath = path;
    m_lastFolder = wxFileName(path).GetPath();
    FileChoice::RememberRecent(m_config->m_recentLists, path);
    RebuildRecentMenu();
}

void NGMenuFrame::RebuildRecentMenu()
{
    if ( !m_recentMenu )
        return;
    while ( m_recentMenu->GetMenuItemCount() > 0 )
        m_recentMenu->Destroy(m_recentMenu->FindItemByPosition(0));
    const std::vector<wxString>& recent = m_config->m_recentLists;
    for ( size_t i = 0; i < recent.size() && ID_RECENT_FIRST + static_cast<int>(i) <= ID_RECENT_LAST; ++i )
    {
        wxString shown = recent[i];
        shown.Replace(L"&", L"&&");
        m_recentMenu->Append(ID_RECENT_FIRST + static_cast<int>(i), wxString::Format(L"&%d %s", int(i + 1), shown),
                             recent[i]);
    }
}

wxString NGMenuFrame::DialogFolder() const
{
    if ( !m_list->GetListPath().empty() )
        return wxFileName(m_list->GetListPath()).GetPath();
    return m_lastFolder;
}

void NGMenuFrame::NoteChosenFolder(const wxArrayString& chosen)
{
    if ( !chosen.empty() )
        m_lastFolder = wxFileName(AbsoluteListPath(chosen[0])).GetPath();
}

wxString NGMenuFrame::ListFileName(const wxString& chosen)
{
    switch ( FileChoice::ClassifySaveName(chosen) )
    {
        case FileChoice::SaveName::Ready: return chosen;
        case FileChoice::SaveName::OtherExt:
        {
            const int answer =
                m_prompts->Message(wxString::Format(L"%s\nの拡張子は .txt ではありません。\n"
                                                    L".txt でないリストは、コマンドラインやドロップでは開けません。\n"
                                                    L"この名前で保存しますか？",
                                                    chosen),
                                   kProgramName, wxYES_NO | wxICON_QUESTION, this);
            return answer == wxYES ? chosen : wxString();
        }
        case FileChoice::SaveName::AddTxt: break;
    }
    // The dialog asked about overwriting the name without ".txt", not this one.
    const wxString path = chosen + L".txt";
    if ( wxFileName::Exists(path) && m_prompts->Message(wxString::Format(L"%s\nは既にあります。上書きしますか？", path),
                                                        kProgramName, wxYES_NO | wxICON_QUESTION, this) != wxYES )
        return wxString();
    return path;
}

bool NGMenuFrame::IsListOpenElsewhere(const wxString& path)
{
    return m_requests->IsOwnedElsewhere(path);
}

bool NGMenuFrame::QuerySaveChanges()
{
    bool goOn = true;
    if ( m_list->IsModified() )
    {
        const wxString path = m_list->GetListPath();
        const wxString name = path.empty() ? wxString(L"(新規リスト)") : LastComponent(path);
        const int answer =
            m_prompts->Question(wxString::Format(L"%s\nは変更されています。保存しますか？\n\n", name), kProgramName,
                                wxYES_NO | wxCANCEL | wxICON_QUESTION, SaveButtons(), this);
        if ( answer == wxYES )
        {
            SaveList();
            goOn = !m_list->IsModified();
        }
        else
        {
            goOn = answer == wxNO;
        }
    }
    return goOn;
}

bool NGMenuFrame::SaveList()
{
    if ( m_list->GetListPath().empty() )
    {
        SaveListAs();
        return true;
    }
    const ListDocument::Saved saved = SaveOwnFile();
    if ( saved == ListDocument::Saved::Failed )
    {
        // Say why, as an editor does, and offer another name rather than lose the changes.
        const wxString text = wxString::Format(L"ファイルを保存できません\n\n%s\n%s\n\n別の名前で保存しますか？",
                                               m_list->GetListPath(), m_list->GetSaveFailure());
        if ( m_prompts->Message(text, L"エラー", wxYES_NO | wxICON_ERROR, this) == wxYES )
            SaveListAs();
    }
    return saved != ListDocument::Saved::Changed;
}

ListDocument::Saved NGMenuFrame::SaveOwnFile()
{
    // The file is looked at again right before it is replaced, and once more after: what
    // another program wrote until then is asked about, never dropped without a word.
    bool written = false;
    for ( ;; )
    {
        if ( m_list->IsFileChangedOnDisk() )
        {
            m_askingAboutFile = true;
            const int answer = m_prompts->Question(OutsideChangeText(m_list->GetListPath()), OutsideChangeCaption(),
                                                   wxYES_NO | wxCANCEL | wxICON_QUESTION, MergeButtons(), this);
            m_askingAboutFile = false;
            if ( answer == wxCANCEL ) // the change stays noticed
                return written ? ListDocument::Saved::Done : ListDocument::Saved::Changed;
            if ( answer == wxYES )
                MergeFileFromDisk();
            else
                m_list->DeclineFileChange();
        }
        if ( written && !m_list->IsModified() )
            return ListDocument::Saved::Done;
        switch ( m_list->SaveOwnFile() )
        {
            case ListDocument::Saved::Failed: return ListDocument::Saved::Failed;
            case ListDocument::Saved::Changed: break;
            case ListDocument::Saved::Done:
                written = true;
                if ( !m_list->IsFileChangedOnDisk() )
                    return ListDocument::Saved::Done;
                break;
        }
    }
}

void NGMenuFrame::SaveListAs()
{
    const wxString current = m_list->GetListPath();
    const wxString name = current.empty() ? wxString(L"NGFiles.txt") : wxFileName(current).GetFullName();
    const wxArrayString chosen =
        m_prompts->ChooseFiles(this, L"名前を付けて保存", FileChoice::ListWildcard(),
                               wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR, DialogFolder(), name);
    if ( chosen.empty() )
        return;
    NoteChosenFolder(chosen);
    const wxString path = ListFileName(AbsoluteListPath(chosen[0]));
    if ( path.empty() )
        return;
    if ( m_list->IsOwnFile(path) )
    {
        // Its own file again: as Save, asking about what another program wrote there.
        if ( SaveOwnFile() == ListDocument::Saved::Failed )
            Error(wxString::Format(L"ファイルを保存できません\n\n%s\n%s", path, m_list->GetSaveFailure()));
        return;
    }
    if ( IsListOpenElsewhere(path) )
    {
        Error(wxString::Format(L"%s\nを編集中の%sがいます", path, kProgramName));
        return;
    }
    if ( !m_list->SaveListFileAs(path) )
        Error(wxString::Format(L"ファイルを保存できません\n\n%s\n%s", path, m_list->GetSaveFailure()));
}

void NGMenuFrame::AskMergeExternalChange()
{
    const wxString path = m_list->GetListPath();
    if ( path.empty() )
        return;
    const int answer = m_prompts->Question(OutsideChangeText(path), OutsideChangeCaption(), wxYES_NO | wxICON_QUESTION,
                                           MergeButtons(), this);
    if ( answer == wxYES )
        MergeFileFromDisk();
    else
        m_list->DeclineFileChange();
    m_list->DeselectAllItems();
    m_list->AutoSizeColumns();
}

void NGMenuFrame::MergeFileFromDisk()
{
    m_list->MergeOwnFile();
}

void NGMenuFrame::CheckFileOnDisk()
{
    // Activation comes again while the question is open: ask once.
    if ( m_askingAboutFile || !m_list->IsFileChangedOnDisk() )
        return;
    m_askingAboutFile = true;
    AskMergeExternalChange();
    m_askingAboutFile = false;
}

bool NGMenuFrame::ProcessEvent(wxEvent& event)
{
    if ( event.GetEventType() != wxEVT_MENU || !m_list )
        return wxFrame::ProcessEvent(event);
    // A key that reaches the menus under a command's dialog or pass (New during a download)
    // would pull the list from under it.
    if ( m_list->IsBusy() )
        return true;
    NGListCtrl::Busy busy(*m_list);
    return wxFrame::ProcessEvent(event);
}

bool NGMenuFrame::ReleaseList(bool askedAlready)
{
    m_requests->StopAccepting();
    const bool carriedOut = m_requests->GetCount() > 0 && m_requests->ProcessAll(true);
    if ( (askedAlready && !carriedOut) || QuerySaveChanges() )
        return true;
    m_requests->ResumeAccepting();
    return false;
}

void NGMenuFrame::OnNew(wxCommandEvent& WXUNUSED(event))
{
    if ( !ReleaseList(false) )
        return;
    m_list->NewList();
}

void NGMenuFrame::OnOpen(wxCommandEvent& WXUNUSED(event))
{
    if ( !QuerySaveChanges() )
        return;
    const wxArrayString chosen = m_prompts->ChooseFiles(this, L"リストを開く", FileChoice::ListWildcard(),
                                                        wxFD_OPEN | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    // Requests that came while the dialog was up belong to the list it replaces.
    if ( !chosen.empty() && ReleaseList(true) )
    {
        NoteChosenFolder(chosen);
        OpenListFile(AbsoluteListPath(chosen[0]));
        // The list kept its file when the open was refused.
        m_requests->ResumeAccepting();
    }
}

void NGMenuFrame::OpenListFile(const wxString& path)
{
    if ( IsListOpenElsewhere(path) )
    {
        Error(wxString::Format(L"別の %s が\n%s\nを編集中です", kProgramName, path));
        // The list the user asked for is there.
        RequestPump::RaiseOwnerOf(path, std::string(), std::chrono::seconds(2));
        return;
    }
    if ( !m_list->OpenListFile(path) )
    {
        Error(wxString::Format(L"ファイルが開けません\n\n%s\n%s", path, m_list->GetOpenFailure()));
        return;
    }
    m_list->DeselectAllItems();
    if ( m_list->GetEntryCount() > 0 )
        m_list->EnsureVisible(0);
    m_list->AutoSizeColumns();
}

void NGMenuFrame::OnOpenRecent(wxCommandEvent& event)
{
    std::vector<wxString>& recent = m_config->m_recentLists;
    const size_t index = static_cast<size_t>(event.GetId() - ID_RECENT_FIRST);
    if ( index >= recent.size() )
        return;
    const wxString path = recent[index];
    if ( !wxFileName::FileExists(path) )
    {
        recent.erase(recent.begin() + static_cast<long>(index));
        RebuildRecentMenu();
        SetStatusText(wxString::Format(L"%s が見つからないため、最近使ったリストから外しました", path), 0);
        return;
    }
    if ( !ReleaseList(false) )
        return;
    OpenListFile(path);
    m_requests->ResumeAccepting();
}

void NGMenuFrame::OnOpenAtStart(wxCommandEvent& WXUNUSED(event))
{
    const wxString& path = m_list->GetListPath();
    if ( path.empty() )
        return;
    if ( m_config->m_defaultListFile == path )
        m_config->m_defaultListFile.clear();
    else
        m_config->m_defaultListFile = path;
}

void NGMenuFrame::OnListContextMenu(wxContextMenuEvent& event)
{
    wxLogNull quiet; // GTK refuses Tab and Shift+Tab here too (see BuildMenus)
    wxMenu menu;
    for ( const MenuItemText& item : EditMenuText().items )
    {
        if ( item.id == 0 )
            menu.AppendSeparator();
        else
            menu.Append(item.id, item.label, item.help);
    }
    ShowKeyBesideItem(menu.FindItem(ID_ADD_ASTERISK), kKeyTab, 0);
    ShowKeyBesideItem(menu.FindItem(ID_REMOVE_ASTERISK), kKeyTab, kShiftMask);
    // The frame shows it, so the Edit menu's handlers and update-UI serve it as they do the menu.
    const wxPoint at = event.GetPosition();
    PopupMenu(&menu, at == wxDefaultPosition ? wxDefaultPosition : ScreenToClient(at));
}

void NGMenuFrame::OnGeometryChanged(wxEvent& event)
{
    event.Skip();
    if ( !IsShownOnScreen() || IsIconized() )
        return;
    const bool maximized = IsMaximized();
    if ( m_awaitingMaximize )
    {
        // The sizes a window passes through before the window manager maximises it are no
        // place of the user's. Without a window manager this never ends: what the
        // settings said is kept.
        m_awaitingMaximize = !maximized;
        return;
    }
    if ( maximized )
    {
        m_maximized = true;
        return;
    }
    if ( m_maximized )
    {
        // A window shown maximised has no normal size its window manager knows (openbox
        // shrinks it to its least): it goes back to the one it had.
        m_maximized = false;
        SetSize(m_normalRect);
        return;
    }
    m_normalRect = GetRect();
}

void NGMenuFrame::OnSave(wxCommandEvent& WXUNUSED(event))
{
    if ( !m_list->IsModified() )
        return;
    SaveList();
}

void NGMenuFrame::OnSaveAs(wxCommandEvent& WXUNUSED(event))
{
    SaveListAs();
}

void NGMenuFrame::OnExit(wxCommandEvent& WXUNUSED(event))
{
    Close(true);
}

void NGMenuFrame::OnAddListFromFile(wxCommandEvent& WXUNUSED(event))
{
    const wxArrayString chosen = m_prompts->ChooseFiles(
        this, L"ファイルからリストを追加", FileChoice::ListWildcard(),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE | wxFD_CHANGE_DIR, DialogFolder(), wxString());
    if ( !chosen.empty() )
    {
        NoteChosenFolder(chosen);
        ListDocument::Step step(m_session->GetDocument(), L"ファイルからリストを追加");
        m_list->DeselectAllItems();
        int best = -1;
        wxArrayString refused, reasons;
        for ( const wxString& path : chosen )
        {
            const NGListCtrl::Loaded loaded = m_list->LoadListFile(path);
            if ( loaded.notAList )
            {
                refused.Add(path);
                reasons.Add(NGListCtrl::DescribeLoadFailure(loaded));
            }
            if ( loaded.row >= 0 && (best < 0 || loaded.row < best) )
                best = loaded.row;
        }
        if ( best >= 0 )
            m_list->FocusRow(best);
        SayNotOpened(m_list, refused, reasons);
    }
    m_list->AutoSizeColumns();
}

void NGMenuFrame::OnAddFromThread(wxCommandEvent& WXUNUSED(event))
{
    bool addSource = false;
    const wxString address = m_prompts->ThreadAddress(L"２ちゃんねるのスレからリストを取得", m_harvest.hashThreadUrl,
                                                      !m_list->GetListPath().empty(), addSource, this);
    if ( address.empty() )
        return;
    m_list->AddFromThread(address);
    if ( addSource )
        AddThreadSource(address, m_harvest.hashThreadUrl, Sources::Take::Hashes);
}

void NGMenuFrame::OnAddImagesFromThread(wxCommandEvent& WXUNUSED(event))
{
    bool addSource = false;
    const wxString address = m_prompts->ThreadAddress(L"２ちゃんねるのスレから画像を取得", m_harvest.imageThreadUrl,
                                                      !m_list->GetListPath().empty(), addSource, this);
    if ( address.empty() )
        return;
    m_list->AddImagesFromThread(address);
    if ( addSource )
        AddThreadSource(address, m_harvest.imageThreadUrl, Sources::Take::Images);
}

void NGMenuFrame::AddThreadSource(const wxString& typed, const wxString& remembered, Sources::Take take)
{
    // Where the harvest stopped, when that is in this thread: the source continues after the
    // posts just taken.
    Sources::Source a, b;
    const bool sameThread = Sources::MakeSource(typed.utf8_string(), take, a) &&
                            Sources::MakeSource(remembered.utf8_string(), take, b) && a.url == b.url;
    const wxString address = sameThread ? remembered : typed;
    switch ( AddListSource(m_list->GetDocument().GetPath(), address, take, true) )
    {
        case SourceAdded::Added: SetStatusText(L"登録元に追加しました: " + address, 0); break;
        case SourceAdded::Already: SetStatusText(L"既に登録元です: " + address, 0); break;
        case SourceAdded::NotSource:
            m_prompts->Message(wxString::Format(L"スレのアドレスではないので、登録元に追加できません\n\n%s", address),
                               L"登録元に追加", wxOK | wxICON_INFORMATION, this);
            break;
        case SourceAdded::StoreFailed:
            Error(wxString::Format(L"登録元を書き込めません\n\n%s",
                                   wxString::FromUTF8(Sources::StorePath(m_list->GetDocument().GetPath()))),
                  this);
            break;
    }
}

bool NGMenuFrame::HasSourcesFile(const wxString& caption)
{
    if ( !m_list->GetListPath().empty() )
        return true;
    // The sources are kept per list file.
    m_prompts->Message(L"登録元はリストのファイルごとに記録されます。\n"
                       L"先にリストをファイルに保存するか、ファイルを開いてください。",
                       caption, wxOK | wxICON_INFORMATION, this);
    return false;
}

void NGMenuFrame::OnManageSources(wxCommandEvent& WXUNUSED(event))
{
    if ( !HasSourcesFile(L"登録元の管理") )
        return;
    SourcesDialog dialog(this, m_list->GetDocument().GetPath(), *m_prompts);
    if ( m_sourcesDialogShown )
        m_sourcesDialogShown(dialog);
    else
        dialog.ShowModal();
}

void NGMenuFrame::OnUpdateSources(wxCommandEvent& WXUNUSED(event))
{
    const wxString caption = L"登録元から更新";
    if ( !HasSourcesFile(caption) )
        return;
    const std::string path = m_list->GetDocument().GetPath();
    std::vector<Sources::Source> sources;
    if ( !Sources::ReadSources(path, sources) )
    {
        Error(wxString::Format(L"登録元が読めません\n\n%s", wxString::FromUTF8(Sources::StorePath(path))), this);
        return;
    }
    if ( sources.empty() )
    {
        m_prompts->Message(L"このリストには登録元がありません。\n「登録元の管理」で追加してください。", caption,
                           wxOK | wxICON_INFORMATION, this);
        return;
    }
    const Sources::UpdateReport report = m_list->UpdateFromSources(sources);
    const bool stored = Sources::StoreResults(path, report);
    SetStatusText(UpdateHeadline(report), 0);
    m_prompts->Message(UpdateSummary(report), caption, wxOK | (report.AllRead() ? wxICON_INFORMATION : wxICON_WARNING),
                       this);
    if ( !stored )
        Error(wxString::Format(L"登録元の更新結果を書き込めません\n\n%s", wxString::FromUTF8(Sources::StorePath(path))),
              this);
}

void NGMenuFrame::OnHelp(wxCommandEvent& WXUNUSED(event))
{
    const wxString help = m_config->m_helpPath;
    if ( !wxFileName::FileExists(help) )
    {
        m_prompts->Message(wxString::Format(L"ヘルプファイルをオープンできません\n\n%s\n%s", help,
                                            wxString::FromUTF8(SafeFile::DescribeReadError(ENOENT).ja)),
                           L"エラー", wxOK | wxICON_INFORMATION, this);
        return;
    }
    // The opener may report back after the window is gone.
    wxWeakRef<NGMenuFrame> self(this);
    OpenInViewer(help,
                 [self, help]
                 {
                     if ( self )
                         self->m_prompts->Message(
                             wxString::Format(L"ヘルプを表示するアプリケーションが見つかりません。\n"
                                              L"次のファイルを Web ブラウザーで開いてください。\n\n%s",
                                              help),
                             L"エラー", wxOK | wxICON_ERROR, self.get());
                 });
}

void NGMenuFrame::OnAbout(wxCommandEvent& WXUNUSED(event))
{
    const wxString version = wxString::FromUTF8(TOLVANE_VERSION);
    m_prompts->About(wxString::Format(L"%s %s\n\n", kProgramName, version), L"バージョン情報", this);
}

void NGMenuFrame::OnClose(wxCloseEvent& event)
{
    if ( m_list->IsBusy() )
    {
        // A command still works on the list: its pass stops as on Cancel, and the window
        // closes, asking as always, once the command has ended.
        m_list->CancelPass();
        m_closeWhenFree = true;
        if ( event.CanVeto() )
            event.Veto();
        return;
    }
    // Requests taken from now on would die with us: senders wait for the list to be free,
    // and what was taken already is carried out before the question whether to save.
    m_requests->StopAccepting();
    if ( m_requests->GetCount() > 0 && !m_requests->IsBusy() )
        m_requests->ProcessAll();
    if ( QuerySaveChanges() )
    {
        Destroy();
        return;
    }
    m_requests->ResumeAccepting();
}

void NGMenuFrame::OnUpdateUI(wxUpdateUIEvent& event)
{
    if ( !m_list )
        return;
    const bool selection = m_session->GetDocument().GetModel().GetSelectedCount() > 0;
    const bool rows = m_list->GetItemCount() > 0;
    switch ( event.GetId() )
    {
        case ID_SAVE: event.Enable(m_list->IsModified()); break;
        case ID_UNDO:
        case ID_REDO: ShowStepName(event); break;
        case ID_CUT:
        case ID_COPY:
        case ID_DELETE:
        case ID_DESELECT_ALL:
        case ID_EDIT_COMMENT:
        case ID_REMOVE_ASTERISK:
        case ID_ADD_ASTERISK: event.Enable(selection); break;
        case ID_PASTE:
        {
            const long now = static_cast<long>(wxGetLocalTime());
            if ( !m_clipboardQueryPending && now != m_clipboardQueriedAt && wxTheClipboard )
            {
                m_clipboardQueryPending = true;
                m_clipboardQueriedAt = now;
                if ( !wxTheClipboard->IsSupportedAsync(this) )
                    m_clipboardQueryPending = false;
            }
            event.Enable(m_clipboardHasText);
            break;
        }
        case ID_RECENT_MENU: event.Enable(!m_config->m_recentLists.empty()); break;
        case ID_OPEN_AT_START:
            event.Enable(!m_list->GetListPath().empty());
            event.Check(!m_list->GetListPath().empty() && m_config->m_defaultListFile == m_list->GetListPath());
            break;
        case ID_SELECT_ALL:
        case ID_INVERT_SELECTION:
        case ID_KEYWORD_SEARCH:
        case ID_HASH_SEARCH:
        case ID_IMAGE_SEARCH: event.Enable(rows); break;
        default: break;
    }
}

void NGMenuFrame::ShowStepName(wxUpdateUIEvent& event)
{
    const ListDocument& document = m_list->GetDocument();
    const bool undo = event.GetId() == ID_UNDO;
    const std::wstring name = undo ? document.GetUndoName() : document.GetRedoName();
    event.Enable(undo ? document.CanUndo() : document.CanRedo());
    // The item says which step it takes back or does again; with none, the plain words.
    const MenuItemText& plain = EditMenuText().items.begin()[undo ? 0 : 1];
    wxString label = plain.label;
    wxString help = plain.help;
    if ( !name.empty() )
    {
        label = undo ? wxString::Format(L"元に戻す: %s(&Z)\tCtrl+Z", name)
                     : wxString::Format(L"やり直し: %s(&Y)\tCtrl+Y", name);
        help = undo ? wxString::Format(L"「%s」を取り消します", name)
                    : wxString::Format(L"取り消した「%s」をやり直します", name);
    }
    event.SetText(label);
    if ( auto* menu = wxDynamicCast(event.GetEventObject(), wxMenu) )
        if ( wxMenuItem* item = menu->FindItem(event.GetId()) )
            item->SetHelp(help);
}

void NGMenuFrame::OnClipboardChecked(wxClipboardEvent& event)
{
    m_clipboardQueryPending = false;
    m_clipboardHasText = event.SupportsFormat(wxDF_UNICODETEXT) || event.SupportsFormat(wxDF_TEXT);
}

void NGMenuFrame::OnIdle(wxIdleEvent& event)
{
    // Idle time comes inside dialogs too: a request waits until no command works on the list.
    if ( !m_list || !m_requests || m_requests->IsBusy() || m_list->IsBusy() )
        return;
    if ( m_session->HasRecovery() && !m_closeWhenDone )
    {
        AskRecovery();
        return;
    }
    if ( m_requests->GetCount() > 0 )
    {
        RefreshTitle(L" [専ブラ連携中]");
        m_requests->ProcessAll();
        RefreshTitle(); // the mark goes, whether the requests changed the list or not
        // A hidden window gets no events that would bring the next idle round, and the
        // hidden run saves and closes only there.
        if ( m_closeWhenDone )
            event.RequestMore();
        return;
    }
    if ( !m_closeWhenDone )
        return;
    const ListSession::HiddenEnd end = m_list->FinishHiddenRun(*m_session);
    m_requests->Report(end.carried.problems);
    if ( end.saveFailed )
    {
        ShowHiddenEnd(end);
        return;
    }
    if ( end.carried.stoppedAtImages )
    {
        event.RequestMore();
        return;
    }
    m_closeWhenDone = false;
    Close(false);
    // The frame is only deleted, and the program only ends, at the next idle round.
    event.RequestMore();
}

void NGMenuFrame::AskRecovery()
{
    NGListCtrl::Busy busy(*m_list);
    const wxString path = m_list->GetListPath();
    const wxString name = path.empty() ? wxString(L"(新規リスト)") : LastComponent(path);
    // Changes a run before this one made and never saved (it was killed, or the machine
    // went down), kept in the list's journal.
    const int answer = m_prompts->Message(wxString::Format(L"%s\nには、前回保存されなかった変更が残っています。\n\n"
                                                           L"前回保存されなかった変更を復元しますか？",
                                                           name),
                                          kProgramName, wxYES_NO | wxICON_QUESTION, this);
    if ( answer == wxYES )
        m_session->Recover();
    else
        m_session->DeclineRecovery();
}

void NGMenuFrame::ShowHiddenEnd(const ListSession::HiddenEnd& end)
{
    // The file stays as it is and the run ends with 1; the changes, which the senders were
    // told are taken, are shown to be saved elsewhere, never dropped.
    const wxString path = wxString::FromUTF8(end.savePath);
    const wxString reason = wxString::FromUTF8(SafeFile::DescribeError(end.saveError).ja);
    std::fprintf(stderr, "tolvane: %s\nファイルを保存できません (%s)\n", end.savePath.c_str(),
                 reason.utf8_string().c_str());
    s_hiddenRunStatus = 1;
    m_closeWhenDone = false;
    // A window ends when asked to; its journal keeps what it holds.
    std::signal(SIGTERM, SIG_DFL);
    m_list->GetDocument().SetHistoryEnabled(true);
    Show();
    RefreshTitle();
    Error(wxString::Format(L"ファイルを保存できません\n\n%s\n%s", path, reason));
}

void NGMenuFrame::OnActivate(wxActivateEvent& event)
{
    event.Skip();
    if ( !m_list )
        return;
    NGListCtrl::Busy busy(*m_list);
    CheckFileOnDisk();
}
