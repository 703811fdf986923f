#include "app/NGMenuFrame.h"

#include "app/MenuIds.h"
#include "app/NGListConfig.h"
#include "list/NGListCtrl.h"

#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statusbr.h>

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

const MenuText kMenus[] = {
    {L"ファイル(&F)", {
        {ID_NEW, L"新規作成(&N)...\tCtrl+N", L"現在のリストを破棄して、新規にリストを作成します"},
        {ID_OPEN, L"リストを開く(&O)...\tCtrl+O", L"既存のNGファイルリストを読み込みます"},
        {ID_SAVE, L"上書き保存(&S)...\tCtrl+S", L"リストを上書保存します"},
        {ID_SAVE_AS, L"名前を付けて保存(&A)...\tShift+Ctrl+S", L"ファイル名を指定してリストを保存します"},
        {0, nullptr, nullptr},
        {ID_EXIT, L"終了(&X)", L"Tolvaneを終了します"},
    }},
    {L"編集(&E)", {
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
    }},
    {L"ヘルプ(&H)", {
        {ID_HELP, L"ヘルプ(&H)...\tF1", L"ヘルプを表示します"},
        {0, nullptr, nullptr},
        {ID_ABOUT, L"バージョン情報(&A)", L"バージョン情報を表示します"},
    }},
};

} // namespace

wxBEGIN_EVENT_TABLE(NGMenuFrame, wxFrame)
    EVT_MENU(ID_EXIT, NGMenuFrame::OnExit)
    EVT_CLOSE(NGMenuFrame::OnClose)
    EVT_UPDATE_UI(wxID_ANY, NGMenuFrame::OnUpdateUI)
wxEND_EVENT_TABLE()

NGMenuFrame::NGMenuFrame(const wxString& title, const wxArrayString& argv)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
    BuildMenus();
    CreateStatusBar(2, wxSTB_DEFAULT_STYLE | wxFULL_REPAINT_ON_RESIZE, 0, L"status_line");

    m_config = new NGListConfig();
    SetTitle(wxString::Format(L"%s - (新規リスト)", kProgramName));
    SetSize(m_config->m_windowX, m_config->m_windowY, m_config->m_windowWidth, m_config->m_windowHeight,
            wxSIZE_AUTO);

    m_list = new NGListCtrl(this);
    m_list->m_hashThreadUrl = m_config->m_hashThreadUrl;
    m_list->m_imageThreadUrl = m_config->m_imageThreadUrl;
    m_list->m_imageExt = m_config->m_imageExt;

    (void)argv;

    m_list->AutoSizeColumns();
    RefreshTitle();
    if ( !m_closeWhenDone )
        Show();
}

NGMenuFrame::~NGMenuFrame()
{
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    m_config->m_windowX = pos.x;
    m_config->m_windowY = pos.y;
    m_config->m_windowWidth = size.x;
    m_config->m_windowHeight = size.y;
    m_config->m_hashThreadUrl = m_list->m_hashThreadUrl;
    m_config->m_imageThreadUrl = m_list->m_imageThreadUrl;
    m_config->m_imageExt = m_list->m_imageExt;
    delete m_config;
    m_config = nullptr;
    // The list is a child window; the toolkit destroys it with the frame.
    m_list = nullptr;
}

void NGMenuFrame::BuildMenus()
{
    auto* bar = new wxMenuBar();
    for ( const MenuText& menuText : kMenus )
    {
        auto* menu = new wxMenu();
        for ( const MenuItemText& item : menuText.items )
        {
            if ( item.id == 0 )
                menu->AppendSeparator();
            else
                menu->Append(item.id, item.label, item.help);
        }
        bar->Append(menu, menuText.title);
    }
    SetMenuBar(bar);
}

void NGMenuFrame::RefreshTitle(const wxString& mark)
{
    wxString name = L"(新規リスト)";
    if ( !m_list->GetListPath().empty() )
        name = wxFileName(m_list->GetListPath()).GetFullName();

    if ( !mark.empty() )
        SetTitle(wxString::Format(L"%s - %s", kProgramName, mark));
    else if ( m_list->m_saved )
        SetTitle(wxString::Format(L"%s - %s", kProgramName, name));
    else
        SetTitle(wxString::Format(L"%s - %s(更新)", kProgramName, name));

    wxString status = wxString::Format(L"%d個のハッシュエントリ", m_list->GetEntryCount());
    const int selected = m_list->GetSelectedItemCount();
    if ( selected > 0 )
        status += wxString::Format(L" (%d個のアイテムを選択中)", selected);
    SetStatusText(status, 1);
}

void NGMenuFrame::OnUpdateUI(wxUpdateUIEvent& event)
{
    (void)event;
    if ( m_list && m_list->m_viewChanged )
    {
        RefreshTitle();
        m_list->m_viewChanged = false;
    }
}

void NGMenuFrame::OnClose(wxCloseEvent& event)
{
    (void)event;
    Destroy();
}

void NGMenuFrame::OnExit(wxCommandEvent& event)
{
    (void)event;
    Close(true);
}
