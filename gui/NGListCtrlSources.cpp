// Updating the list from its sources: the pass works on the document; this shows its
// progress, lets the person stop it and brings the view in step.
#include "NGListCtrl.h"

#include "HarvestProgress.h"

#include <wx/progdlg.h>

#include <chrono>

namespace
{

constexpr auto kPumpInterval = std::chrono::milliseconds(50);

// The pass's box: one step a source, and Cancel looked at while a source is fetched.
class UpdateBox
{
public:
    UpdateBox(wxWindow* parent, size_t count, const bool& stop)
        : m_box(parent, L"登録元から更新", Message(0, count, {}), static_cast<int>(count) + 1,
                wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH),
          m_stop(stop)
    {
    }

    void Next(size_t index, size_t count, const std::string& url)
    {
        m_value = static_cast<int>(index);
        m_message = Message(index, count, url);
        m_pumped = std::chrono::steady_clock::now();
        m_cancelled = !m_box.Update(m_value, m_message) || m_cancelled;
    }

    bool Cancelled()
    {
        const auto now = std::chrono::steady_clock::now();
        if ( !m_cancelled && now - m_pumped >= kPumpInterval )
        {
            m_pumped = now;
            m_cancelled = !m_box.Update(m_value, m_message);
        }
        return m_cancelled || m_stop;
    }

private:
    static wxString Message(size_t index, size_t count, const std::string& url)
    {
        return wxString::Format(L"登録元を読んでいます... (%zu/%zu)\n%s", index + 1, count, wxString::FromUTF8(url));
    }

    ProgressBox m_box;
    const bool& m_stop;
    wxString m_message;
    int m_value = 0;
    bool m_cancelled = false;
    std::chrono::steady_clock::time_point m_pumped;
};

} // namespace

Sources::UpdateReport NGListCtrl::UpdateFromSources(const std::vector<Sources::Source>& sources)
{
    m_passCancelled = false;
    PullSelection();
    UpdateBox box(this, sources.size(), m_passCancelled);
    Sources::UpdateOptions options;
    options.limits = m_harvest.fetchLimits;
    options.limits.totalMs = 0; // the box's Cancel bounds how long a source may take
    options.imageExt = m_harvest.imageExt.ToStdWstring();
    options.cancelled = [&box]
    {
        return box.Cancelled();
    };
    options.progress = [&box](size_t index, size_t count, const std::string& url)
    {
        box.Next(index, count, url);
    };
    const Sources::UpdateReport report = Sources::UpdateSources(m_doc, sources, options);
    if ( report.changed )
    {
        const long first = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if ( first >= 0 )
        {
            ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
            ShowRow(first);
        }
        AutoSizeColumns();
    }
    return report;
}
