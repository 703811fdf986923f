/*
 * Shows the sources of one list file in a report list, and adds or removes them through the
 * Sources store, writing each change at once and then redrawing the whole list from the store. The
 * free functions turn stored and fresh update results into the Japanese wording that the dialog
 * and update summaries use. m_shown holds the sources in the same order as the rows, so a row
 * index picks its source. Reload runs after every edit to keep the two in step. Failures are told
 * through the Prompts given at construction, with this dialog as their parent.
 */
#include "SourcesDialog.h"

#include "Prompts.h"
#include "hash/SafeFile.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cerrno>

namespace
{

const wchar_t* const kCaption = L"登録元の管理";

// The choice's items, in the order of Sources::Take.
const wchar_t* const kTakeLabels[] = {L"NG行", L"画像", L"両方"};

wxString U(const std::string& utf8)
{
    return wxString::FromUTF8(utf8);
}

// The store keeps UTC; the person reads local time.
wxString LocalTime(const std::string& utc)
{
    if ( utc.empty() )
        return L"未更新";
    wxDateTime when;
    wxString::const_iterator end;
    // A stored value not in this exact form is shown as it is stored instead of being dropped.
    if ( !when.ParseFormat(U(utc), L"%Y-%m-%d %H:%M:%S", &end) )
        return U(utc);
    // The parsed time is taken as UTC and moved to local time, and the seconds are left out of the
    // shown text.
    return when.FromTimezone(wxDateTime::UTC).Format(L"%Y-%m-%d %H:%M");
}

// The store's reasons are the companion's plain words; the window says them in Japanese.
wxString StoredReason(const std::string& reason)
{
    if ( reason == "no answer" )
        return L"応答がありません";
    if ( reason == "not a list" )
        return L"リストではありません";
    if ( reason == "not a thread" || reason == "bad address" )
        return L"スレのアドレスでも URL でもありません";
    // The five characters "http " are replaced, so a stored "http 503" reads "HTTP 503".
    if ( reason.rfind("http ", 0) == 0 )
        return L"HTTP " + U(reason.substr(5));
    // Reasons not matched above pass through untranslated.
    return U(reason);
}

// What the last update of a source brought, as the dialog's last column says it.
wxString LastOutcomeText(const Sources::Source& s)
{
    using Sources::LastOutcome;
    switch ( s.lastOutcome )
    {
        case LastOutcome::Never: return L"-";
        case LastOutcome::Read:
            // A read that added nothing says so in words instead of showing a count of zero.
            return s.lastAdded > 0 ? wxString::Format(L"%lld個を追加", s.lastAdded) : wxString(L"新しいものなし");
        case LastOutcome::Unchanged: return L"変更なし";
        case LastOutcome::Moved:
            return wxString::Format(L"次スレに移りました (%lld個を追加、前スレ %s)", s.lastAdded, U(s.movedFrom));
        case LastOutcome::Ended: return L"スレが終わり、次スレが見つかりませんでした";
        case LastOutcome::Failed: return L"更新できません: " + StoredReason(s.lastReason);
    }
    // Reached only when lastOutcome holds a value outside the listed cases, and gives an empty
    // cell.
    return wxString();
}

wxString TakeText(const Sources::Source& s)
{
    // Only a thread shows what it takes. The Take value indexes the three labels directly, so it
    // must be 0, 1 or 2.
    return s.kind == Sources::Kind::Thread ? wxString(kTakeLabels[static_cast<int>(s.take)]) : wxString(L"-");
}

} // namespace

SourceAdded AddListSource(const std::string& listPath, const wxString& url, Sources::Take take, bool threadOnly)
{
    Sources::Source source;
    // With threadOnly, a well-formed list URL is still answered with NotSource.
    if ( !Sources::MakeSource(url.Strip(wxString::both).utf8_string(), take, source) ||
         (threadOnly && source.kind != Sources::Kind::Thread) )
        return SourceAdded::NotSource;
    switch ( Sources::AddSource(listPath, source) )
    {
        case Sources::Edited::Done: return SourceAdded::Added;
        case Sources::Edited::Unchanged: return SourceAdded::Already;
        case Sources::Edited::StoreFailed: break;
    }
    // StoreFailed leaves the switch and ends here, together with any Edited value the switch does
    // not list.
    return SourceAdded::StoreFailed;
}

wxString DescribeFailure(const Sources::SourceResult& result)
{
    // The same words as the companion's and the harvests' errors.
    return wxString::FromUTF8(Sources::DescribeFailure(result).ja);
}

wxString DescribeResult(const Sources::SourceResult& result)
{
    // Failure is checked first, so a failed source never gets skipped or added wording.
    if ( !result.Read() )
        return L"更新できません: " + ::DescribeFailure(result);
    if ( result.skipped )
        return L"以前に終わったスレなので飛ばしました";
    wxString text;
    // An added count wins over "unchanged", which wins over "nothing new". For example, added 3
    // and found 10 gives "3個を追加しました (見つかったもの 10個)".
    if ( result.added > 0 )
        text = wxString::Format(L"%zu個を追加しました (見つかったもの %zu個)", result.added, result.found);
    else if ( result.unchanged )
        text = L"前回の更新から変わっていません";
    else
        text = L"新しいものはありません";
    // A thread gone from its server is said so even when its next thread was found, as the
    // companion says it.
    if ( result.dropped )
        text += L"。スレはサーバーから消えています";
    // A named next thread takes precedence: the "ended" sentence appears only when no next thread
    // was found.
    if ( !result.movedTo.empty() )
        text += wxString::Format(L"。スレが終わったので、次スレ %s を見ます", U(result.movedTo));
    else if ( result.ended )
        text += L"。スレが終わり、次スレが見つからなかったので、以後は更新しません";
    if ( result.imagesFailed > 0 )
        text += wxString::Format(L" (取得できなかった画像 %zu件)", result.imagesFailed);
    return text;
}

wxString UpdateHeadline(const Sources::UpdateReport& report)
{
    // Every result counts as a source here, failed or not.
    wxString line =
        wxString::Format(L"%zu件の登録元から %zu個のエントリを追加しました", report.results.size(), report.added);
    // Cancelled sources are not counted as failures; report.cancelled adds the prefix instead. For
    // example, one network failure and one cancelled source among five gives "(1件は更新できませんでした)".
    const size_t failed = std::count_if(report.results.begin(), report.results.end(),
                                        [](const Sources::SourceResult& r)
                                        { return !r.Read() && r.failure != Sources::Failure::Cancelled; });
    if ( failed > 0 )
        line += wxString::Format(L" (%zu件は更新できませんでした)", failed);
    if ( report.cancelled )
        line = L"中止しました。" + line;
    return line;
}

wxString UpdateSummary(const Sources::UpdateReport& report)
{
    // A blank line follows the headline, then two lines per source: its URL, and its description
    // indented beneath it.
    wxString text = UpdateHeadline(report) + L"\n";
    for ( const Sources::SourceResult& result : report.results )
        text += L"\n" + U(result.url) + L"\n    " + DescribeResult(result);
    return text;
}

SourcesDialog::SourcesDialog(wxWindow* parent, const std::string& listPath, Prompts& prompts)
    : wxDialog(parent, wxID_ANY, kCaption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_listPath(listPath), m_prompts(prompts)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(
        new wxStaticText(this, wxID_ANY, L"「登録元から更新」で、次のスレや公開リストから新しいNG情報を取り込みます。"),
        0, wxALL, 8);

    // The fixed DIP size sets the list's starting size; SetSizerAndFit then sizes the dialog
    // around it, and the list grows with the dialog.
    m_sources =
        new wxListCtrl(this, ID_SOURCE_LIST, wxDefaultPosition, FromDIP(wxSize(760, 220)), wxLC_REPORT | wxLC_HRULES);
    const wchar_t* const columns[] = {L"種類", L"取り込むもの", L"アドレス", L"最終更新", L"結果"};
    const int widths[] = {60, 90, 300, 120, 190};
    // The five columns must match the five widths and the column indexes 1–4 that Reload fills.
    for ( int i = 0; i < 5; ++i )
        m_sources->AppendColumn(columns[i], wxLIST_FORMAT_LEFT, FromDIP(widths[i]));
    top->Add(m_sources, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* add = new wxBoxSizer(wxHORIZONTAL);
    add->Add(new wxStaticText(this, wxID_ANY, L"アドレス:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    m_address = new wxTextCtrl(this, ID_ADDRESS);
    m_address->SetHint(L"スレのアドレス、または公開リストの URL");
    add->Add(m_address, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    wxArrayString takes;
    for ( const wchar_t* label : kTakeLabels )
        takes.Add(label);
    m_take = new wxChoice(this, ID_TAKE, wxDefaultPosition, wxDefaultSize, takes);
    // Selection 0 is the first of kTakeLabels.
    m_take->SetSelection(0);
    m_take->SetToolTip(L"スレから取り込むもの (公開リストでは使いません)");
    add->Add(m_take, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    add->Add(new wxButton(this, ID_ADD, L"追加"), 0, wxALIGN_CENTER_VERTICAL);
    top->Add(add, 0, wxEXPAND | wxALL, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, ID_REMOVE, L"削除"), 0);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CLOSE, L"閉じる"), 0);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    // Escape acts as a press of the 閉じる button.
    SetEscapeId(wxID_CLOSE);
    SetSizerAndFit(top);

    Bind(wxEVT_BUTTON, &SourcesDialog::OnAdd, this, ID_ADD);
    Bind(wxEVT_BUTTON, &SourcesDialog::OnRemove, this, ID_REMOVE);
    // The Remove button stays disabled until a row is selected.
    Bind(wxEVT_UPDATE_UI, &SourcesDialog::OnUpdateRemove, this, ID_REMOVE);
    // A failed read is told during construction, and the dialog still opens with an empty list.
    Reload();
    CentreOnParent();
}

bool SourcesDialog::Reload()
{
    // Rows and m_shown are cleared before reading, so a failed read leaves no rows.
    m_sources->DeleteAllItems();
    m_shown.clear();
    if ( !Sources::ReadSources(m_listPath, m_shown) )
    {
        m_prompts.Message(wxString::Format(L"登録元が読めません\n\n%s", U(Sources::StorePath(m_listPath))), L"エラー",
                          wxOK | wxICON_ERROR, this);
        return false;
    }
    for ( const Sources::Source& s : m_shown )
    {
        // Each row is appended at the end, so its index equals the source's position in m_shown.
        const long row =
            m_sources->InsertItem(m_sources->GetItemCount(), s.kind == Sources::Kind::Thread ? L"スレ" : L"リスト");
        m_sources->SetItem(row, 1, TakeText(s));
        m_sources->SetItem(row, 2, U(s.url));
        m_sources->SetItem(row, 3, LocalTime(s.lastUpdate));
        // A source marked ended whose last outcome was something else gets a fixed "no longer
        // updated" text. One whose last outcome is Ended shows that outcome's own wording.
        m_sources->SetItem(row, 4,
                           s.ended && s.lastOutcome != Sources::LastOutcome::Ended
                               ? wxString(L"スレが終わったので更新しません")
                               : LastOutcomeText(s));
    }
    return true;
}

bool SourcesDialog::Add(const wxString& address, Sources::Take take)
{
    // threadOnly keeps its default of false here, so both thread addresses and list URLs are
    // accepted.
    const SourceAdded added = AddListSource(m_listPath, address, take);
    switch ( added )
    {
        case SourceAdded::Added: break;
        case SourceAdded::Already:
            m_prompts.Message(wxString::Format(L"既に登録元です\n\n%s", address), kCaption, wxOK | wxICON_INFORMATION,
                              this);
            break;
        case SourceAdded::NotSource:
            m_prompts.Message(wxString::Format(L"スレのアドレス (…/test/read.cgi/板/キー/) でも http や https の URL "
                                               L"でもありません\n\n%s",
                                               address),
                              kCaption, wxOK | wxICON_INFORMATION, this);
            break;
        case SourceAdded::StoreFailed:
            m_prompts.Message(wxString::Format(L"登録元を書き込めません\n\n%s\n%s", U(Sources::StorePath(m_listPath)),
                                               wxString::FromUTF8(SafeFile::DescribeError(errno).ja)),
                              L"エラー", wxOK | wxICON_ERROR, this);
            break;
    }
    // The list reloads on every outcome, failures included, so it always shows what the store
    // holds.
    Reload();
    // Only a newly added source counts as success; OnAdd uses this to decide whether to clear the
    // field.
    return added == SourceAdded::Added;
}

bool SourcesDialog::Remove(long row)
{
    // Out-of-range rows, including -1, are refused without touching the store.
    if ( row < 0 || static_cast<size_t>(row) >= m_shown.size() )
        return false;
    const std::string url = m_shown[row].url;
    const Sources::Edited edited = Sources::RemoveSource(m_listPath, url);
    // Unchanged means the URL was already gone from the store. That is stored but not found, so it
    // gives no message and returns false.
    const bool stored = edited != Sources::Edited::StoreFailed;
    const bool found = edited == Sources::Edited::Done;
    if ( !stored )
        m_prompts.Message(wxString::Format(L"登録元を書き込めません\n\n%s\n%s", U(Sources::StorePath(m_listPath)),
                                           wxString::FromUTF8(SafeFile::DescribeError(errno).ja)),
                          L"エラー", wxOK | wxICON_ERROR, this);
    Reload();
    return stored && found;
}

void SourcesDialog::OnAdd(wxCommandEvent& WXUNUSED(event))
{
    const wxString address = m_address->GetValue().Strip(wxString::both);
    if ( address.empty() )
        return;
    // With nothing selected, GetSelection gives -1, which is clamped to 0, the first label. The
    // address stays in the field when adding fails, so it can be corrected.
    if ( Add(address, static_cast<Sources::Take>(std::max(0, m_take->GetSelection()))) )
        m_address->Clear();
}

void SourcesDialog::OnRemove(wxCommandEvent& WXUNUSED(event))
{
    // By address: rows shift as each goes.
    std::vector<std::string> urls;
    // The URLs are collected before any removal, because each Remove reloads and renumbers the
    // rows.
    for ( long row = m_sources->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
          row = m_sources->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) )
        urls.push_back(m_shown[row].url);
    for ( const std::string& url : urls )
    {
        // Each URL is looked up again in the freshly reloaded m_shown. One no longer present is
        // skipped.
        const auto it =
            std::find_if(m_shown.begin(), m_shown.end(), [&](const Sources::Source& s) { return s.url == url; });
        if ( it != m_shown.end() )
            Remove(static_cast<long>(it - m_shown.begin()));
    }
}

void SourcesDialog::OnUpdateRemove(wxUpdateUIEvent& event)
{
    event.Enable(m_sources->GetSelectedItemCount() > 0);
}
