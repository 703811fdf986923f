/*
 * Checks the main window built over a settings file of each test's own: its title, menu layout,
 * labels, status bar and list columns on a fresh start; the window size and settings read at start
 * and written back on close; column-click sorting; row stripes; Tab accelerators as GTK shows
 * them; and the status bar's field widths. FrameTest overrides SetUp so that only the folder is
 * made. Each test can therefore write its settings with WriteIni before OpenFrame starts the
 * window. The inherited TearDown still closes the window and removes the folder.
 */
#include "tests/gui/FrameFixture.h"

#include "MenuIds.h"
#include "NGListConfig.h"
#include "NGMenuFrame.h"
#include "NGListCtrl.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <unistd.h>

namespace
{

// A frame built on a settings file of the test's own, which each test writes first.
class FrameTest : public FrameFixture
{
public:
    // Unlike the shared fixture, no window is started here, so that the window reads settings the
    // test writes after SetUp.
    void SetUp() override { MakeFolder(); }

    // StartFrame already pumps events; the extra pump gives the window's start-up events more time
    // before the test inspects it.
    NGMenuFrame* OpenFrame()
    {
        StartFrame();
        PumpEvents(50);
        return m_frame;
    }

    // StopFrame marks the list saved before closing, so no save question blocks the close, and it
    // pumps events so the settings file is written before ReadIni or wxFileConfig reads it.
    void CloseFrame() { StopFrame(); }

    void WriteIni(const std::string& text) { std::ofstream(SettingsPath(), std::ios::binary) << text; }

    std::string ReadIni() { return Slurp(SettingsPath()); }
};

// One menu item's expected id, label with accelerator text after a tab, and help text as the
// status bar shows it.
struct ExpectedItem
{
    int id; // 0: separator
    const wchar_t* label;
    const wchar_t* help;
};

TEST_F(FrameTest, FreshStartShowsNewListTitleMenusAndStatusBar)
{
    NGMenuFrame* frame = OpenFrame();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), wxString(L"Tolvane - (新規リスト)"));

    wxMenuBar* bar = frame->GetMenuBar();
    // The bar must hold exactly five menus before titles and layouts are indexed by position.
    ASSERT_EQ(bar->GetMenuCount(), 5u);
    const wchar_t* titles[] = {L"ファイル(&F)", L"編集(&E)", L"検索(&S)", L"NG登録(&N)", L"ヘルプ(&H)"};
    for ( size_t i = 0; i < 5; ++i )
        EXPECT_EQ(bar->GetMenuLabel(i), wxString(titles[i]));

    // Separators exactly where they belong, and a sample of items with their texts.
    const std::vector<std::vector<int>> layout = {
        {ID_NEW, ID_OPEN, ID_SAVE, ID_SAVE_AS, 0, ID_RECENT_MENU, ID_OPEN_AT_START, 0, ID_EXIT},
        {ID_UNDO, ID_REDO, 0, ID_CUT, ID_COPY, ID_PASTE, ID_DELETE, 0, ID_SELECT_ALL, ID_DESELECT_ALL,
         ID_INVERT_SELECTION, 0, ID_EDIT_COMMENT, ID_REMOVE_ASTERISK, ID_ADD_ASTERISK},
        {ID_KEYWORD_SEARCH, ID_HASH_SEARCH, ID_IMAGE_SEARCH},
        {ID_ADD_LIST_FROM_FILE, ID_REGISTER_IMAGES, 0, ID_ADD_FROM_THREAD, ID_ADD_IMAGES_FROM_THREAD, 0,
         ID_MANAGE_SOURCES, ID_UPDATE_SOURCES},
        {ID_HELP, 0, ID_ABOUT},
    };
    // The size assertion per menu keeps index i within layout[m]. A 0 in the layout demands a
    // separator at that position, and any other value demands that item id.
    for ( size_t m = 0; m < layout.size(); ++m )
    {
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), layout[m].size()) << "menu " << m;
        size_t i = 0;
        for ( const wxMenuItem* item : items )
        {
            if ( layout[m][i] == 0 )
                EXPECT_TRUE(item->IsSeparator()) << "menu " << m << " item " << i;
            else
                EXPECT_EQ(item->GetId(), layout[m][i]) << "menu " << m << " item " << i;
            ++i;
        }
    }

    const ExpectedItem samples[] = {
        {ID_SAVE_AS, L"名前を付けて保存(&A)...\tShift+Ctrl+S", L"ファイル名を指定してリストを保存します"},
        {ID_DELETE, L"削除(&D)...\tDel", L"選択されたNGファイルを一覧から削除します"},
        {ID_INVERT_SELECTION, L"選択状態を反転する(&I)...\tIns", L"アイテムの選択状態を反転します"},
        {ID_IMAGE_SEARCH, L"画像ファイル検索(&I)...\tShift+Ctrl+F",
         L"指定した画像のNGハッシュ値と一致するアイテムを検索して先頭に移動します"},
        {ID_ADD_IMAGES_FROM_THREAD, L"２ちゃんねるのスレから画像を取得して追加(&G)...\tAlt+G",
         L"２ちゃんねるのスレに貼られた画像のNGハッシュ値を取得します"},
        {ID_UPDATE_SOURCES, L"登録元から更新(&U)\tF5", L"登録元のスレや公開リストから新しいNG情報を取り込みます"},
        {ID_ABOUT, L"バージョン情報(&A)", L"バージョン情報を表示します"},
        {ID_EXIT, L"終了(&X)", L"Tolvaneを終了します"},
    };
    for ( const ExpectedItem& expected : samples )
    {
        wxMenuItem* item = bar->FindItem(expected.id);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetItemLabel(), wxString(expected.label));
        EXPECT_EQ(item->GetHelp(), wxString(expected.help));
    }

    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    // Field 1 holds the counts; a fresh window with no entries shows a count of zero and no
    // selection part.
    EXPECT_EQ(status->GetFieldsCount(), 2);
    EXPECT_EQ(status->GetStatusText(1), wxString(L"0個のハッシュエントリ"));

    NGListCtrl* list = frame->GetList();
    EXPECT_EQ(list->GetColumnCount(), 2);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(0, column);
    EXPECT_EQ(column.GetText(), wxString(L"NGハッシュ値"));
    list->GetColumn(1, column);
    EXPECT_EQ(column.GetText(), wxString(L"コメント"));
    EXPECT_GT(list->GetColumnWidth(0), 0);
}

TEST_F(FrameTest, WindowPlacedFromSettingsAndEverySettingWrittenBack)
{
    // The root group sets the size and an extension list written with spaces and ';'. The [Other]
    // group holds a WindowWidth of its own that must not override the root's 700.
    WriteIni("WindowPosX=40\nWindowPosY=30\nWindowWidth=700\nWindowHeight=500\n"
             "ImageExt=JPG ; Png\n[Other]\nWindowWidth=9\n");
    NGMenuFrame* frame = OpenFrame();
    EXPECT_EQ(frame->GetSize(), wxSize(700, 500));
    // The expected value shows the ';' separator and its surrounding spaces turned into '|'.
    EXPECT_EQ(frame->GetList()->GetHarvestSettings().imageExt, wxString(L"JPG|Png"));
    CloseFrame();

    // The file written on close is read back as UTF-8, so the Japanese-free keys and any text
    // values compare exactly.
    wxFileInputStream stream(wxString::FromUTF8(SettingsPath()));
    wxFileConfig written(stream, wxConvUTF8);
    // Every key is expected in the written file, including those the test never wrote, so defaults
    // are written out too.
    for ( const wchar_t* key : {L"WindowPosX", L"WindowPosY", L"WindowWidth", L"WindowHeight", L"DefaultNGFilesTXT",
                                L"NGHashThreadURL", L"NGImageThreadURL", L"ImageExt"} )
        EXPECT_TRUE(written.HasEntry(key)) << wxString(key).utf8_string();
    EXPECT_EQ(written.Read(L"WindowWidth", 0L), 700);
    EXPECT_EQ(written.Read(L"ImageExt", wxString()), wxString(L"JPG|Png"));
    EXPECT_EQ(written.Read(L"Other/WindowWidth", 0L), 9); // other groups are kept, not used
}

// With no settings file written, the window takes its default size and a default thread address.
TEST_F(FrameTest, DefaultSettingsGiveSixHundredByFourHundred)
{
    NGMenuFrame* frame = OpenFrame();
    EXPECT_EQ(frame->GetSize(), wxSize(600, 400));
    EXPECT_TRUE(frame->GetList()->GetHarvestSettings().hashThreadUrl.Contains(L"/test/read.cgi/bbs/1255350529/"));
}

TEST_F(FrameTest, ColumnClicksSortRowsAndMarkTheListChanged)
{
    NGMenuFrame* frame = OpenFrame();
    NGListCtrl* list = frame->GetList();
    // Hashes are inserted as b, a, c with comments y, z, x, so sorting by hash and sorting by
    // comment give different orders.
    const std::wstring a(26, L'A'), b(26, L'B'), c(26, L'C');
    list->MergeEntry(b, L"y");
    list->MergeEntry(a, L"z");
    list->MergeEntry(c, L"x");
    list->AppendEntryRows({b, a, c}, false);
    list->DeselectAllItems();
    // Row 0 (hash b) is selected so the sort can be checked to carry the selection with its row.
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED); // b, as a click would
    list->MarkSaved();

    // Builds the event the header sends on a click, with the column index set directly in m_col.
    auto click = [list](int column)
    {
        wxListEvent event(wxEVT_LIST_COL_CLICK, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        list->GetEventHandler()->ProcessEvent(event);
    };
    auto texts = [list]()
    {
        std::vector<std::wstring> shown;
        for ( long i = 0; i < list->GetItemCount(); ++i )
            shown.push_back(list->GetItemText(i, 0).ToStdWstring());
        return shown;
    };

    // First click on column 0 sorts hashes ascending; b moves from row 0 to row 1 and the
    // selection follows it.
    click(0);
    EXPECT_EQ(texts(), (std::vector<std::wstring>{a, b, c}));
    EXPECT_TRUE(list->IsModified());
    // The selection moved with row b.
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    // A second click on the same column reverses to descending order.
    click(0);
    EXPECT_EQ(texts(), (std::vector<std::wstring>{c, b, a}));
    // Column 1 sorts by comment: x (c), y (b), z (a) ascending gives c, b, a.
    click(1);
    EXPECT_EQ(texts(), (std::vector<std::wstring>{c, b, a})); // comments x, y, z ascending
    EXPECT_EQ(list->GetItemText(0, 1), wxString(L"x"));
    // The second click on column 1 reverses to z, y, x, which puts the rows back in hash order a,
    // b, c.
    click(1);
    EXPECT_EQ(texts(), (std::vector<std::wstring>{a, b, c}));

    // Pumps so the title and status bar catch up with the sort and selection events before they
    // are read.
    PumpEvents(50);
    EXPECT_EQ(frame->GetTitle(), wxString(L"Tolvane - (新規リスト)(更新)"));
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1), wxString(L"3個のハッシュエントリ (1個のアイテムを選択中)"));
}

TEST_F(FrameTest, StripesFollowRowIndex)
{
    NGMenuFrame* frame = OpenFrame();
    NGListCtrl* list = frame->GetList();
    const std::wstring a(26, L'A'), b(26, L'B'), c(26, L'C');
    for ( const auto& h : {a, b, c} )
        list->MergeEntry(h, L"");
    list->AppendEntryRows({a, b, c}, false);
    // Deleting row 0 in the model and then calling SyncView shifts b to row 0, so the colours
    // checked below must follow the new index rather than the row's old position.
    list->GetModel().DeleteRows({0});
    list->SyncView();
    EXPECT_EQ(list->GetItemCount(), 2);
    // Row 0 in the theme's list colours, row 1 the stripe, whatever rows they were before.
    const wxColour back = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    EXPECT_EQ(list->GetItemText(0, 0), wxString(b));
    EXPECT_EQ(list->GetItemBackgroundColour(0), back);
    EXPECT_EQ(list->GetItemTextColour(0), text);
    EXPECT_EQ(list->GetItemTextColour(1), text);
    // The stripe is the background moved a little toward the text, never away from it.
    const wxColour stripe = list->GetItemBackgroundColour(1);
    // For each channel, the stripe must sit between background and text: the first check bounds
    // the distance, the second checks direction. With background 255 and text 0, got must lie in
    // 0..255.
    int moved = 0;
    for ( auto channel : {&wxColour::Red, &wxColour::Green, &wxColour::Blue} )
    {
        const int from = (back.*channel)(), to = (text.*channel)(), got = (stripe.*channel)();
        EXPECT_LE(std::abs(got - from), std::abs(to - from)) << stripe.GetAsString().utf8_string();
        EXPECT_GE((got - from) * (to - from), 0) << stripe.GetAsString().utf8_string();
        moved += std::abs(got - from);
    }
    // Summed over three channels, the move from the background must be at least 9 and at most 90,
    // so the stripe is visible but faint.
    EXPECT_GE(moved, 9) << stripe.GetAsString().utf8_string();
    EXPECT_LE(moved, 90) << stripe.GetAsString().utf8_string();
}

// Menu items whose keys GTK refuses as accelerators: the frame's table takes the keys,
// and the menu still shows them beside the item as it shows every other item's (the
// toolkit drops them from the label it keeps).
TEST_F(FrameTest, TabItemsKeepTheirKeysInLabelAndMenu)
{
    NGMenuFrame* frame = OpenFrame();
    using GetAccel = void (*)(void*, unsigned*, unsigned*);
    using GetChild = void* (*)(void*);
    // The GTK functions are looked up at run time, so the test reads the key GTK's accelerator
    // label shows without linking to GTK directly.
    const auto getAccel = reinterpret_cast<GetAccel>(dlsym(RTLD_DEFAULT, "gtk_accel_label_get_accel"));
    const auto getChild = reinterpret_cast<GetChild>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    ASSERT_TRUE(getAccel && getChild);
    const struct
    {
        int id;
        const wchar_t* label;
        unsigned modifiers; // GDK's Shift bit
    } items[] = {
        {ID_REMOVE_ASTERISK, L"アスタリスク除去(&M)...", 1},
        {ID_ADD_ASTERISK, L"アスタリスク追加(&M)...", 0},
    };
    for ( const auto& expected : items )
    {
        wxMenuItem* item = frame->GetMenuBar()->FindItem(expected.id);
        ASSERT_NE(item, nullptr);
        // Only the label part before the tab is compared; the key text after it is checked through
        // GTK below.
        EXPECT_EQ(item->GetItemLabel().BeforeFirst(L'\t'), wxString(expected.label));
        unsigned key = 0, modifiers = 0;
        // The menu item's child is its accelerator label widget; its key and modifiers are what
        // the menu shows beside the item.
        getAccel(getChild(item->GetMenuItem()), &key, &modifiers);
        EXPECT_EQ(key, 0xff09u) << "no key shown beside " << expected.id; // GDK's Tab
        EXPECT_EQ(modifiers, expected.modifiers);
    }
}

// The help texts in field 0 get all the room that the counts in field 1 don't need, so
// none is cut at the default width; the counts field follows its text.
TEST_F(FrameTest, StatusBarGivesTheHelpTextAllTheRoomTheCountsLeave)
{
    NGMenuFrame* frame = OpenFrame();
    ASSERT_EQ(frame->GetSize(), wxSize(600, 400));
    wxStatusBar* status = frame->GetStatusBar();
    NGListCtrl* list = frame->GetList();
    // Drawn text starts a little inside its field; the last field also holds the size grip.
    auto room = [status](int field)
    {
        wxRect rect;
        status->GetFieldRect(field, rect);
        int width = rect.width - 2 * 2;
        if ( field == 1 )
            width -= status->GetClientSize().y;
        return width;
    };
    auto fits = [status, &room](int field, const wxString& text)
    {
        return status->GetTextExtent(text).x <= room(field);
    };

    // Three of the longest help texts must fit field 0 at the default 600-pixel width.
    for ( const wchar_t* help : {L"現在のリストを破棄して、新規にリストを作成します",
                                 L"選択されたアイテムのコメント冒頭からアスタリスクを除去します",
                                 L"２ちゃんねるのスレに貼られた画像のNGハッシュ値を取得します"} )
        EXPECT_TRUE(fits(0, help)) << wxString(help).utf8_string() << " in " << room(0) << " px";
    EXPECT_TRUE(fits(1, status->GetStatusText(1)));

    std::vector<std::wstring> hashes;
    // Twelve distinct 26-character hashes: 25 copies of a letter from A to L, then '0'.
    for ( int i = 0; i < 12; ++i )
        hashes.push_back(std::wstring(25, static_cast<wchar_t>(L'A' + i)) + L"0");
    for ( const auto& hash : hashes )
        list->MergeEntry(hash, L"");
    list->AppendEntryRows(hashes, false);
    list->DeselectAllItems();
    // RefreshTitle is called directly because the rows were added and selected without commands;
    // it updates the counts text and the field widths.
    frame->RefreshTitle();
    // The width of field 0 with no selection is the baseline the later checks compare against.
    const int unselectedRoom = room(0);
    for ( long row : {1, 4, 7} )
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    frame->RefreshTitle();
    ASSERT_EQ(status->GetStatusText(1), wxString(L"12個のハッシュエントリ (3個のアイテムを選択中)"));
    EXPECT_TRUE(fits(1, status->GetStatusText(1))) << room(1) << " px";
    // The longer counts text with a selection part widens field 1 and takes that room from field
    // 0.
    EXPECT_LT(room(0), unselectedRoom);

    list->DeselectAllItems();
    frame->RefreshTitle();
    // Clearing the selection shortens the counts text again, and field 0 returns to exactly its
    // earlier width.
    EXPECT_EQ(room(0), unselectedRoom);
}

} // namespace
