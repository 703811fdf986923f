// Harvesting NG entries and images from threads and from dat files on disk: the operations
// work on the model; these show their dialogs and messages and bring the view in step.
#include "NGListCtrl.h"

#include "Prompts.h"
#include "HarvestProgress.h"

#include <wx/progdlg.h>

namespace
{

const wchar_t* const kThreadError = L"スレが取得できません・・・ (´･ω･｀)\n";
const wchar_t* const kDatError = L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n";
const wchar_t* const kExtractLabel = L"NGファイル情報を抽出しています... ";
const wchar_t* const kImageUrlLabel = L"画像のURLを抽出しています... ";
const wchar_t* const kDatLabel = L"２ちゃんねるスレからNGファイル情報を取得しています...";
const wchar_t* const kImageLabel = L"NG画像を取得しています...";

// Each stage's box lives as long as the stage: it closes when the operation lets it go.
class FetchBox : public Http::FetchProgress
{
public:
    // The box is built first and the dialog wraps it. Members are initialized in declaration
    // order, so m_box must stay declared above m_dialog.
    FetchBox(wxWindow* parent, const bool& stop)
        : m_box(parent, L"２ちゃんねるスレからリストを取得", wxString::Format(L"%s (0KB)", kDatLabel), 100,
                wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE),
          m_dialog(m_box), m_stop(stop)
    {
    }
    // Both calls answer false, meaning stop, when the dialog was aborted or the shared stop flag
    // is set. m_stop is a reference, so the flag's owner must outlive this box.
    bool Pulse(const std::wstring& msg) override { return m_dialog.Pulse(msg) && !m_stop; }
    bool Update(int value, const std::wstring& msg) override { return m_dialog.Update(value, msg) && !m_stop; }

private:
    ProgressBox m_box;
    FetchDialog m_dialog;
    const bool& m_stop;
};

// Unlike the fetch and download boxes, this one has no Cancel button and its Update returns
// nothing, so parsing cannot be stopped from here.
class ParseBox : public Dat::ParseProgress
{
public:
    ParseBox(wxWindow* parent, bool images, const wchar_t* label)
        : m_box(parent, images ? L"画像URLの抽出" : L"NGファイル情報の抽出", wxString::Format(L"%s\n", label), 100,
                wxPD_APP_MODAL | wxPD_AUTO_HIDE),
          m_dialog(m_box)
    {
    }
    void Update(int value, const std::wstring& msg) override { m_dialog.Update(value, msg); }

private:
    ProgressBox m_box;
    ParseDialog m_dialog;
};

class DownloadBox : public Images::DownloadProgress
{
public:
    // Standing alone in a hidden run: a browser's image request may take long, and its
    // Cancel is the only way to stop it. Modal: nothing may replace or close the list the
    // pass is filling.
    DownloadBox(wxWindow* parent, int count, const bool& stop)
        : m_box(parent, L"NG画像の取得", wxString::Format(L"%s (%d/%d)", kImageLabel, 1, count), count,
                wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH, true),
          m_dialog(m_box, kImageLabel), m_stop(stop)
    {
    }
    // Next and Cancelled also honour the shared stop flag, so closing the window ends a download
    // as Cancel would.
    bool Next(int k, int n) override { return m_dialog.Next(k, n) && !m_stop; }
    bool Cancelled() override { return m_dialog.Cancelled() || m_stop; }

private:
    ProgressBox m_box;
    DownloadDialog m_dialog;
    const bool& m_stop;
};

class HarvestBoxes : public HarvestOps::Display
{
public:
    // Every box that fetches has Cancel: a person decides how long a whole fetch may take.
    // stop: set when the window closes during the pass, which then ends as on Cancel.
    HarvestBoxes(wxWindow* parent, const Http::FetchLimits& fetchLimits, bool& stop) : m_parent(parent), m_stop(stop)
    {
        // limits comes from the Display base; it is copied from the caller's limits with totalMs
        // zeroed.
        limits = fetchLimits;
        limits.totalMs = 0;
        // The stop flag is cleared on construction, so each pass that builds these boxes starts
        // uncancelled, even after an earlier pass was stopped.
        m_stop = false;
    }

    Shown<Http::FetchProgress> ShowFetch() override
    {
        return {std::make_unique<FetchBox>(m_parent, m_stop), kDatLabel};
    }

    Shown<Dat::ParseProgress> ShowParse(int flags) override
    {
        // Only flags exactly equal to kCollectImageTails select the image title and label. Any
        // other value, including that bit combined with others, gets the extraction ones.
        const bool images = flags == Dat::kCollectImageTails;
        const wchar_t* const label = images ? kImageUrlLabel : kExtractLabel;
        return {std::make_unique<ParseBox>(m_parent, images, label), label};
    }

    std::unique_ptr<Images::DownloadProgress> ShowDownload(int count) override
    {
        return std::make_unique<DownloadBox>(m_parent, count, m_stop);
    }

private:
    wxWindow* m_parent;
    bool& m_stop;
};

} // namespace

int NGListCtrl::ShowMessage(const wxString& text, const wxString& caption, long style)
{
    return Ask().Message(text, caption, style, this);
}

HarvestOps::ThreadDat NGListCtrl::FetchThread(const std::string& address, HarvestOps::Display& display)
{
    // A message is shown for every outcome other than Ok or Cancelled. The result is returned in
    // all cases, so the caller still decides by its outcome.
    HarvestOps::ThreadDat dat = HarvestOps::FetchThreadDat(address, &display);
    if ( dat.outcome != HarvestOps::ThreadDat::Outcome::Ok && dat.outcome != HarvestOps::ThreadDat::Outcome::Cancelled )
        ShowMessage(wxString(kThreadError) + wxString::FromUTF8(Http::DescribeFailure(dat.failure, dat.status).ja),
                    L"エラー", wxOK | wxICON_INFORMATION);
    return dat;
}

bool NGListCtrl::AddFromThread(const wxString& address)
{
    const std::string narrow = address.utf8_string();
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    const HarvestOps::ThreadDat dat = FetchThread(narrow, boxes);
    // A cancelled fetch returns true and a failed one returns false; either way nothing is parsed
    // and no step is opened.
    if ( dat.outcome != HarvestOps::ThreadDat::Outcome::Ok )
        return dat.outcome == HarvestOps::ThreadDat::Outcome::Cancelled; // a cancel is no failure
    const Dat::DatHarvest harvest = HarvestOps::ReadPosts(dat.text, narrow, Dat::kCollectHashLines, {}, &boxes);

    // The step opens only after the thread has been fetched and parsed, so network and parse time
    // fall outside it.
    ListDocument::Step step(m_doc, L"スレからリストを追加");
    const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadEntries(m_model, narrow, harvest);
    // A non-empty next address replaces the stored one for the next harvest; an empty one keeps
    // the old address.
    if ( !result.next.empty() )
        m_harvest.hashThreadUrl = wxString(result.next);
    if ( result.lowestRow >= 0 )
    {
        // The last row is shown first and lowestRow second, so the view ends on the lowest added
        // row.
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
        ShowRow(result.lowestRow);
    }
    AutoSizeColumns();
    return true;
}

bool NGListCtrl::AddImagesFromThread(const wxString& address)
{
    const std::string narrow = address.utf8_string();
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    const HarvestOps::ThreadDat dat = FetchThread(narrow, boxes);
    if ( dat.outcome != HarvestOps::ThreadDat::Outcome::Ok )
        return dat.outcome == HarvestOps::ThreadDat::Outcome::Cancelled; // a cancel is no failure
    const Dat::DatHarvest harvest =
        HarvestOps::ReadPosts(dat.text, narrow, Dat::kCollectImageTails, m_harvest.imageExt.ToStdWstring(), &boxes);

    ListDocument::Step step(m_doc, L"スレから画像を追加");
    // The boxes are passed on here too, so image downloads get their own box with Cancel.
    const HarvestOps::ThreadHarvest result = HarvestOps::AddThreadImages(m_model, narrow, harvest, &boxes);
    if ( !result.next.empty() )
        m_harvest.imageThreadUrl = wxString(result.next);
    AutoSizeColumns();
    return true;
}

bool NGListCtrl::ApplyDatFile(const wxString& datPath, const std::string& range, RequestAction action)
{
    ListDocument::Step step(m_doc, L"専ブラからの要求");
    m_model.DeselectAll();
    // The request's second field is false here and true in ApplyDatFileImages, and only that
    // method passes the image extensions.
    return ApplyDat({action, false, datPath.utf8_string(), range, {}});
}

bool NGListCtrl::ApplyDatFileImages(const wxString& datPath, const std::string& range, RequestAction action)
{
    ListDocument::Step step(m_doc, L"専ブラからの要求");
    m_model.DeselectAll();
    return ApplyDat({action, true, datPath.utf8_string(), range, m_harvest.imageExt.ToStdWstring()});
}

bool NGListCtrl::ApplyDat(const HarvestOps::DatRequest& request)
{
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    const HarvestOps::RequestResult result = HarvestOps::ApplyDatRequest(m_model, request, &boxes);
    // Returns false in three cases: the dat could not be read, the only case that shows a message;
    // the action is None; or nothing was found.
    if ( !result.datRead )
    {
        ShowMessage(kDatError, L"エラー", wxOK | wxICON_INFORMATION);
        return false;
    }
    if ( request.action == RequestAction::None || result.found == 0 )
        return false;
    if ( result.lowestRow >= 0 )
    {
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
        FocusRow(result.lowestRow);
    }
    AutoSizeColumns();
    return true;
}

ListSession::Context NGListCtrl::RequestContext(HarvestOps::Display& boxes)
{
    // The selection is pulled first, so the session sees the current rows. boxes is held by
    // pointer and the lambda captures this, so the context must not outlive either.
    PullSelection();
    return {&boxes, m_harvest.imageExt.ToStdWstring(),
            [this](const std::string& path)
            {
                return LoadProgressFor(path);
            }};
}

ListSession::CarriedOut NGListCtrl::CarryOutRequests(ListSession& session, bool releasing)
{
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    ListSession::Context context = RequestContext(boxes);
    // releasing is set on the built context after RequestContext has filled in the rest.
    context.releasing = releasing;
    const ListSession::CarriedOut carried = session.CarryOutRequests(context);
    ShowCarriedOut(carried);
    return carried;
}

ListSession::HiddenEnd NGListCtrl::FinishHiddenRun(ListSession& session)
{
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    ListSession::Context context = RequestContext(boxes);
    context.recoverSilently = true;
    const ListSession::HiddenEnd end = session.FinishHiddenRun(context);
    ShowCarriedOut(end.carried);
    return end;
}

void NGListCtrl::ShowCarriedOut(const ListSession::CarriedOut& carried)
{
    // Nothing is scrolled or resized when no request was carried out.
    if ( carried.done == 0 )
        return;
    if ( carried.lowestRow >= 0 )
    {
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
        FocusRow(carried.lowestRow);
    }
    AutoSizeColumns();
}

bool NGListCtrl::PasteImages(const std::string& cp932Text)
{
    HarvestBoxes boxes(this, m_harvest.fetchLimits, m_passCancelled);
    const HarvestOps::Harvested result =
        HarvestOps::PasteImages(m_model, cp932Text, m_harvest.imageExt.ToStdWstring(), &boxes);
    if ( result.found == 0 )
        return false;
    // No step is opened here; the document is told of the change through Changed as soon as
    // anything was found.
    m_doc.Changed();
    if ( result.lowestRow >= 0 )
    {
        ShowRow(static_cast<long>(m_model.GetRowCount()) - 1);
        ShowRow(result.lowestRow);
    }
    // Returns true only when an image was added. With found 2 and added 0 it returns false, even
    // though the document was marked changed and the view scrolled.
    return result.added > 0;
}
