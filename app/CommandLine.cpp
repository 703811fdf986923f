/*
 * Handles command-line arguments and dropped files for the main window. Browser requests go to the
 * session's TakeRequests, and anything that could not be handed over is reported. List files
 * (*.txt) are opened or merged, and image files matching the configured extensions are registered
 * with a progress box. A file-scope exit status collects failures from ShowTaken and
 * NoteRequestFailed for BrowserRequestExitStatus to return. A drop runs OpenListFiles, then
 * RegisterImageFiles, inside one undo step.
 */
#include "CommandLine.h"

#include "Prompts.h"
#include "RequestPump.h"
#include "link/RequestSyntax.h"
#include "NGListCtrl.h"

#include <wx/filename.h>
#include <wx/progdlg.h>

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace
{

// Matches the whole text, ignoring case, against a Perl-syntax pattern, so ".*\.txt" accepts
// "LIST.TXT" but not "a.txt.bak".
bool WholeMatchNoCase(const std::string& text, const std::string& pattern)
{
    // A pattern that fails to compile, or a match that throws, gives false, so a bad extension
    // setting matches nothing instead of ending the program.
    try
    {
        return boost::regex_match(text, boost::regex(pattern, boost::regex::perl | boost::regex::icase));
    }
    catch ( const std::exception& )
    {
        return false; // an extension list the engine rejects or gives up on
    }
}

void SayRequestNotTaken(NGListCtrl* list, const wxString& listFile)
{
    const wxString text = wxString::Format(
        L"%s\nを開いている %s が応答しないため、専ブラからの要求を渡せませんでした。", listFile, L"Tolvane");
    // The same text goes both to standard error and to a message box.
    std::fprintf(stderr, "tolvane: %s\n", text.utf8_string().c_str());
    list->Ask().Message(text, L"エラー", wxOK | wxICON_ERROR, nullptr);
}

// Starts at 0; once set to 1 nothing in this file resets it.
int s_exitStatus = 0;

} // namespace

int ForwardBrowserRequests(NGListCtrl* list, RequestPump& requests, bool& closeWhenDone, const wxArrayString& args)
{
    std::vector<std::string> texts;
    for ( const wxString& arg : args )
        texts.push_back(arg.utf8_string());
    const ListSession::Taken taken = requests.GetSession().TakeRequests(texts);
    ShowTaken(list, taken);
    // closeWhenDone changes only when the line held requests; with none it keeps the caller's
    // value.
    if ( taken.found > 0 )
        closeWhenDone = taken.hidden;
    return taken.found;
}

void ShowTaken(NGListCtrl* list, const ListSession::Taken& taken)
{
    for ( const std::string& listFile : taken.notTaken )
        SayRequestNotTaken(list, wxString::FromUTF8(listFile));
    // Only a failure writes the status, so a later successful call never clears an earlier 1.
    if ( taken.failed )
        s_exitStatus = 1;
}

int BrowserRequestExitStatus()
{
    return s_exitStatus;
}

int OpenListFiles(NGListCtrl* list, const RequestPump& requests, const wxArrayString& paths)
{
    std::vector<wxString> files;
    for ( const wxString& path : paths )
        if ( WholeMatchNoCase(path.utf8_string(), ".*\\.txt") )
            files.push_back(path);
    if ( files.empty() )
        return 0;

    // Opening one file into a list with no path and no changes adopts that file; any other case
    // merges, and all merged files share one step, so a single undo takes them all back.
    const bool wasSaved = !list->IsModified();
    // Opening the one file is no step; merging files into the list is one.
    std::optional<ListDocument::Step> step;
    if ( !(wasSaved && list->GetListPath().empty() && files.size() == 1) )
        step.emplace(list->GetDocument(), L"ファイルからリストを追加");
    list->DeselectAllItems();
    int best = -1, loaded = 0;
    wxArrayString refused, reasons;
    for ( const wxString& path : files )
    {
        if ( !wxFileName::FileExists(path) )
            continue;
        // Holds the same value as the test above, so adoption happens exactly when no step was
        // made.
        const bool single = wasSaved && list->GetListPath().empty() && files.size() == 1;
        if ( single && requests.IsOwnedElsewhere(path) )
        {
            const wxString text = wxString::Format(L"別の %s が\n%s\nを編集中です", L"Tolvane", AbsoluteListPath(path));
            list->Ask().Message(text, L"多重起動エラー", wxOK | wxICON_ERROR, nullptr);
            // Only reachable with a single file, so nothing refused is left unreported; loaded is
            // still 0.
            return loaded;
        }
        if ( single )
        {
            const NGListCtrl::Loaded adopted = list->AdoptListFile(path);
            if ( !adopted.opened )
            {
                refused.Add(path);
                reasons.Add(NGListCtrl::DescribeLoadFailure(adopted));
                continue;
            }
            ++loaded;
            list->DeselectAllItems();
            list->ShowRow(0);
            continue;
        }
        const NGListCtrl::Loaded load = list->LoadListFile(path);
        if ( !load.opened )
        {
            refused.Add(path);
            reasons.Add(NGListCtrl::DescribeLoadFailure(load));
            continue;
        }
        ++loaded;
        if ( load.row >= 0 ) // a file without entries merges nothing
        {
            // Keeps the smallest first row among merged files: rows 12 and 5 focus row 5.
            if ( best < 0 || load.row < best )
                best = load.row;
        }
    }
    // An adopted file shows row 0 instead and leaves best at -1.
    if ( best >= 0 )
        list->FocusRow(best);
    list->AutoSizeColumns();
    SayNotOpened(list, refused, reasons);
    return loaded;
}

void SayNotOpened(NGListCtrl* list, const wxArrayString& paths, const wxArrayString& reasons)
{
    if ( paths.empty() )
        return;
    // The files' names and the fixed line as always, then why, file by file.
    wxString text, why;
    for ( size_t i = 0; i < paths.size(); ++i )
    {
        text += AbsoluteListPath(paths[i]) + L"\n";
        // reasons may be shorter than paths; a file past its end is named but gets no reason line.
        if ( i < reasons.size() )
            why += L"\n" + AbsoluteListPath(paths[i]) + L": " + reasons[i];
    }
    list->Ask().Message(text + L"ファイルが開けません" + (why.empty() ? wxString() : L"\n" + why), L"エラー",
                        wxOK | wxICON_ERROR, nullptr);
}

void NoteRequestFailed()
{
    s_exitStatus = 1;
}

bool RaiseOwnerInstead(NGListCtrl* list, const RequestPump& requests, const wxArrayString& args)
{
    // Only an empty, unchanged list without a file would adopt a single file; any other list
    // merges it, which another owner does not block.
    if ( !list->GetListPath().empty() || list->IsModified() )
        return false; // the list files are merged into this one
    wxString listFile;
    int lists = 0;
    // The setting sits inside an alternation: "jpg|png" gives ".*\.(jpg|png)". Any image argument
    // means this start has its own work.
    const std::string images = ".*\\.(" + list->GetHarvestSettings().imageExt.utf8_string() + ")";
    for ( const wxString& arg : args )
    {
        if ( WholeMatchNoCase(arg.utf8_string(), images) )
            return false; // this window has work of its own
        if ( WholeMatchNoCase(arg.utf8_string(), ".*\\.txt") && wxFileName::FileExists(arg) )
        {
            listFile = arg;
            ++lists;
        }
    }
    // Exactly one existing list file, owned by another instance; two list files would be merged
    // here instead.
    if ( lists != 1 || !requests.IsOwnedElsewhere(listFile) )
        return false;
    // A hidden run has the list for the moment it takes to save it: then it is ours to open.
    // Any longer, the user is told as before.
    using namespace std::chrono_literals;
    // Waits at most 10 s, whatever HandOverPatience returns.
    const auto patience = std::min<std::chrono::milliseconds>(ListSession::HandOverPatience(), 10s);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for ( ;; )
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Passes the time left, clamped at 0, so the last try after the deadline still gets made.
        // NoWindow is retried every 50 ms; any other result ends the wait at once.
        const Raising raising = RequestPump::RaiseOwnerOf(listFile, GetStartupId(), std::max(left, 0ms));
        if ( raising == Raising::Raised )
            return true;
        if ( raising != Raising::NoWindow || left <= 0ms )
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

int RegisterImageFiles(NGListCtrl* list, const wxArrayString& paths)
{
    const std::string pattern = ".*\\.(" + list->GetHarvestSettings().imageExt.utf8_string() + ")";
    std::vector<wxString> images;
    for ( const wxString& path : paths )
        if ( WholeMatchNoCase(path.utf8_string(), pattern) )
            images.push_back(path);
    if ( images.empty() )
        return 0;

    std::vector<wxString> existing;
    for ( const wxString& image : images )
        if ( wxFileName::FileExists(image) )
            existing.push_back(image);
    // Paths that no longer exist are dropped without a message and are not counted in the progress
    // total.
    const int total = static_cast<int>(existing.size());
    const wchar_t* const text = L"画像ファイルからハッシュ値を取得しています ... ";
    std::unique_ptr<wxProgressDialog> dialog;
    // A window not on screen gets no progress box.
    if ( list->IsShownOnScreen() && total > 0 )
        dialog = std::make_unique<wxProgressDialog>(L"ロード中", wxString::Format(L"%s\n", text), total, list,
                                                    wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    // The count moves after every file; the list is normalised once at the end.
    int registered = 0;
    const std::vector<long> rows =
        list->AddImageFiles(existing,
                            [&](size_t done)
                            {
                                // Capped at total - 1 because wxPD_AUTO_HIDE hides the box when it
                                // reaches its maximum; the box stays up until it is destroyed on
                                // return.
                                if ( dialog )
                                    dialog->Update(std::min(int(done), total - 1),
                                                   wxString::Format(L"%s (%d/%d)\n", text, int(done), total));
                            });
    // A negative row is a file that was not registered; only the others are counted.
    for ( long row : rows )
        if ( row >= 0 )
            ++registered;
    list->AutoSizeColumns();
    return registered;
}

bool NGDnDFile::OnDropFiles(wxCoord WXUNUSED(x), wxCoord WXUNUSED(y), const wxArrayString& files)
{
    NGListCtrl::Busy busy(*m_list);
    // One drop, one step, whatever it brought.
    ListDocument::Step step(m_list->GetDocument(), L"ドロップ");
    OpenListFiles(m_list, m_requests, files);
    RegisterImageFiles(m_list, files);
    // Reports the drop as accepted even when nothing in it could be opened.
    return true;
}
