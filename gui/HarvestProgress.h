#pragma once

// The progress dialogs of harvesting, and the adapters through which the fetch and the dat
// parser report to them.
#include "net/DatParser.h"
#include "net/HttpFetch.h"
#include "net/ImageDownload.h"

#include <wx/string.h>

#include <chrono>
#include <memory>

class wxProgressDialog;
class wxWindow;

/// A toolkit progress dialog. While the parent is hidden (a hidden run) there is none, unless
/// standAlone asks for a window of its own, with no parent. Values stay below the maximum: the
/// toolkit asserts above it, and without auto-hide it blocks on reaching it.
class ProgressBox
{
public:
    ProgressBox(wxWindow* parent, const wxString& title, const wxString& message, int maximum, int style,
                bool standAlone = false);
    ~ProgressBox();

    /// Both let the dialog handle its events; false once the user cancelled.
    bool Pulse(const wxString& msg);
    bool Update(int value, const wxString& msg);

private:
    std::unique_ptr<wxProgressDialog> m_dialog;
};

/// A fetch's progress shown in a box.
class FetchDialog : public Http::FetchProgress
{
public:
    explicit FetchDialog(ProgressBox& box) : m_box(box) {}
    bool Pulse(const std::wstring& msg) override;
    bool Update(int value, const std::wstring& msg) override;

private:
    ProgressBox& m_box;
};

/// An image download pass shown in a box: "label (k/n)", and Cancel looked at every 50 ms
/// while an image downloads, so it is seen even while a server drips its bytes.
class DownloadDialog : public Images::DownloadProgress
{
public:
    DownloadDialog(ProgressBox& box, const wxString& label) : m_box(box), m_label(label) {}
    bool Next(int k, int n) override;
    bool Cancelled() override;

private:
    ProgressBox& m_box;
    wxString m_label;
    wxString m_message;
    int m_value = 0;
    std::chrono::steady_clock::time_point m_pumped;
};

/// A parse's progress shown in a box, at most about ten times a second: each update lays the
/// dialog out again.
class ParseDialog : public Dat::ParseProgress
{
public:
    explicit ParseDialog(ProgressBox& box) : m_box(box) {}
    void Update(int value, const std::wstring& msg) override;

private:
    ProgressBox& m_box;
    std::chrono::steady_clock::time_point m_last;
    bool m_shown = false;
};
