/*
 * Progress dialogs for harvests. ProgressBox opens a wxProgressDialog only when its parent is on
 * screen; without a dialog, every call reports that the work should go on. FetchDialog and
 * ParseDialog forward wide strings to their box, and ParseDialog also throttles its updates.
 */
#include "list/HarvestProgress.h"

#include <wx/progdlg.h>

#include <algorithm>

namespace
{

constexpr auto kParseUpdateInterval = std::chrono::milliseconds(100);

} // namespace

ProgressBox::ProgressBox(wxWindow* parent, const wxString& title, const wxString& message, int maximum, int style)
{
    if ( parent->IsShownOnScreen() )
        m_dialog = std::make_unique<wxProgressDialog>(title, message, maximum, parent, style);
}

ProgressBox::~ProgressBox() = default;

bool ProgressBox::Pulse(const wxString& msg)
{
    return !m_dialog || m_dialog->Pulse(msg);
}

bool ProgressBox::Update(int value, const wxString& msg)
{
    // The value is kept one below the range, so the dialog never reaches its maximum, which it
    // treats as the end of the task.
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

void ParseDialog::Update(int value, const std::wstring& msg)
{
    const auto now = std::chrono::steady_clock::now();
    // The first update always shows; later ones within 100 ms of the last shown update are
    // dropped. For example, calls at 0, 40 and 120 ms show the first and the third.
    if ( m_shown && now - m_last < kParseUpdateInterval )
        return;
    m_shown = true;
    m_last = now;
    m_box.Update(value, wxString(msg));
}
