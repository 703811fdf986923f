/*
 * Wraps wxProgressDialog for the harvests. ProgressBox may hold no dialog at all, and then reports
 * every step as not cancelled. FetchDialog passes fetch progress straight through. DownloadDialog
 * keeps the last step so Cancelled can ask the dialog again between downloads, at most every 50
 * ms. ParseDialog shows its first update, then at most one each 100 ms.
 */
#include "HarvestProgress.h"

#include <wx/progdlg.h>

#include <algorithm>

namespace
{

constexpr auto kParseUpdateInterval = std::chrono::milliseconds(100);
constexpr auto kDownloadPumpInterval = std::chrono::milliseconds(50);

} // namespace

ProgressBox::ProgressBox(wxWindow* parent, const wxString& title, const wxString& message, int maximum, int style,
                         bool standAlone)
{
    // A hidden parent must stay out of it: a dialog of its would be placed and raised with it.
    if ( parent->IsShownOnScreen() )
        m_dialog = std::make_unique<wxProgressDialog>(title, message, maximum, parent, style);
    else if ( standAlone )
        m_dialog = std::make_unique<wxProgressDialog>(title, message, maximum, nullptr, style);
}

ProgressBox::~ProgressBox() = default;

bool ProgressBox::Pulse(const wxString& msg)
{
    return !m_dialog || m_dialog->Pulse(msg);
}

bool ProgressBox::Update(int value, const wxString& msg)
{
    // The value is held below the range's maximum, where wxProgressDialog takes the task as
    // finished: with a range of 10, the value 10 is shown as 9.
    return !m_dialog || m_dialog->Update(std::clamp(value, 0, m_dialog->GetRange() - 1), msg);
}

bool FetchDialog::Pulse(const std::wstring& msg)
{
    return m_box.Pulse(wxString(msg));
}

bool FetchDialog::Update(int value, const std::wstring& msg)
{
    return m_box.Update(value, wxString(msg));
}

bool DownloadDialog::Next(int k, int n)
{
    m_value = k;
    m_message = wxString::Format(L"%s (%d/%d)", m_label, k, n);
    m_pumped = std::chrono::steady_clock::now();
    return m_box.Update(k, m_message);
}

bool DownloadDialog::Cancelled()
{
    const auto now = std::chrono::steady_clock::now();
    if ( now - m_pumped < kDownloadPumpInterval )
        return false;
    m_pumped = now;
    return !m_box.Update(m_value, m_message);
}

void ParseDialog::Update(int value, const std::wstring& msg)
{
    const auto now = std::chrono::steady_clock::now();
    if ( m_shown && now - m_last < kParseUpdateInterval )
        return;
    m_shown = true;
    m_last = now;
    m_box.Update(value, wxString(msg));
}
