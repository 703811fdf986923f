// Harvesting NG entries and images from threads and from dat files on disk.
#include "NGListCtrl.h"

#include "Prompts.h"
#include "hash/CodePage.h"
#include "HarvestProgress.h"
#include "net/DatParser.h"
#include "net/HttpFetch.h"
#include "net/ImageDownload.h"

#include <wx/progdlg.h>

#include <map>

namespace
{

const wchar_t* const kThreadError = L"スレが取得できません・・・ (´･ω･｀)\n";
const wchar_t* const kDatError = L"空ｋ・・・datが読めません・・・ (´･ω･｀)\n";
const wchar_t* const kExtractLabel = L"NGファイル情報を抽出しています... ";
const wchar_t* const kImageUrlLabel = L"画像のURLを抽出しています... ";
const wchar_t* const kDatLabel = L"２ちゃんねるスレからNGファイル情報を取得しています...";
const wchar_t* const kImageLabel = L"NG画像を取得しています...";

} // namespace

int NGListCtrl::ShowMessage(const wxString& text, const wxString& caption, long style)
{
    return Ask().Message(text, caption, style, this);
}

Http::FetchResult NGListCtrl::GetThreadDat(const std::string& address)
{
    Http::FetchRequest request;
    if ( !Dat::ThreadDatLocation(address, request.hostAndPort, request.path, request.https) )
        return Http::FetchResult::Failure();
    ProgressBox dialog(this, L"２ちゃんねるスレからリストを取得", wxString::Format(L"%s (0KB)", kDatLabel), 100,
                       wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    FetchDialog progress(dialog);
    request.limitKiB = 1024;
    request.timeoutSec = 5;
    request.label = kDatLabel;
    request.progress = &progress;
    Http::FetchResult result = Http::Fetch(request);
    const size_t nul = result.body.find('\0');
    if ( result.Ok() && nul != std::string::npos )
        result.body.resize(nul);
    return result;
}

std::vector<std::wstring> NGListCtrl::MergeHashLines(const std::vector<Dat::DatEntry>& entries)
{
    std::vector<std::wstring> touched;
    touched.reserve(entries.size());
    for ( const Dat::DatEntry& entry : entries )
    {
        std::wstring hash = CodePage::DecodeCp932(entry.hash);
        m_model.MergeEntry(hash, CodePage::DecodeCp932(entry.comment));
        touched.push_back(std::move(hash));
    }
    return touched;
}

bool NGListCtrl::AddFromThread(const wxString& address)
{
    const std::string narrow = address.utf8_string();
    const Http::FetchResult fetched = FetchThread(narrow);
    if ( !fetched.Ok() )
        return fetched.Cancelled(); // a cancel is no failure
    const Dat::DatHarvest harvest = ParsePosts(fetched.body, narrow, Dat::kCollectHashLines);
    Step step(*this, L"スレからリストを追加");
    std::vector<std::wstring> touched;
    if ( !harvest.entries.empty() )
    {
        touched = MergeHashLines(harvest.entries);
        bool matched = false;
        const std::wstring next = Dat::NextThreadAddress(narrow, harvest.lastPost, matched);
        if ( matched )
            m_hashThreadUrl = wxString(next);
    }
    NormalizeAllComments(true);
    if ( !touched.empty() )
    {
        DeselectAllItems();
        const int row = RefreshEntryRows(touched, true);
        EnsureVisible(row);
    }
    else
    {
        SyncView();
    }
    AutoSizeColumns();
    return true;
}

std::optional<Dat::DatHarvest> NGListCtrl::ReadDatFile(const wxString& datPath, const std::string& range, int flags)
{
    const std::optional<std::string> text = Dat::ReadDatFile(datPath.utf8_string());
    if ( !text )
    {
        ShowMessage(kDatError, L"エラー", wxOK | wxICON_INFORMATION);
        return std::nullopt;
    }
    return ParsePosts(*text, range, flags);
}

Http::FetchResult NGListCtrl::FetchThread(const std::string& address)
{
    Http::FetchResult fetched = GetThreadDat(address);
    if ( !fetched.Ok() && !fetched.Cancelled() )
        ShowMessage(kThreadError, L"エラー", wxOK | wxICON_INFORMATION);
    return fetched;
}

Dat::DatHarvest NGListCtrl::ParsePosts(const std::string& text, const std::string& range, int flags)
{
    const bool images = flags == Dat::kCollectImageTails;
    const wchar_t* const label = images ? kImageUrlLabel : kExtractLabel;
    ProgressBox dialog(this, images ? L"画像URLの抽出" : L"NGファイル情報の抽出", wxString::Format(L"%s\n", label), 100,
                       wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    ParseDialog progress(dialog);
    return Dat::ParseDat(text, range, flags, images ? m_imageExt.ToStdWstring() : std::wstring(), label, &progress);
}

bool NGListCtrl::ApplyDatFile(const wxString& datPath, const std::string& range, RequestAction action)
{
    const std::optional<Dat::DatHarvest> harvest = ReadDatFile(datPath, range, Dat::kCollectHashLines);
    if ( !harvest )
        return false;
    if ( action == RequestAction::None || harvest->entries.empty() )
        return false;

    PullSelection();
    if ( action == RequestAction::Add )
    {
        const std::vector<std::wstring> touched = MergeHashLines(harvest->entries);
        NormalizeAllComments(true);
        if ( !touched.empty() )
        {
            const int row = RefreshEntryRows(touched, true);
            FocusRow(row);
        }
    }
    else
    {
        std::vector<size_t> rows;
        for ( const Dat::DatEntry& entry : harvest->entries )
        {
            const std::wstring hash = CodePage::DecodeCp932(entry.hash);
            m_model.EraseEntry(hash);
            // A row whose text is the hash in other letter case goes too (its entry stays).
            const long row = m_model.FindRow(hash);
            if ( row >= 0 )
                m_model.DeleteRows({static_cast<size_t>(row)});
        }
        SyncView();
    }
    AutoSizeColumns();
    m_viewChanged = true;
    return true;
}

void NGListCtrl::DownloadImages(const std::vector<std::string>& found, const ImageSink& sink)
{
    const int n = static_cast<int>(found.size());
    // Standing alone in a hidden run: a browser's image request may take long, and its
    // Cancel is the only way to stop it.
    ProgressBox dialog(this, L"NG画像の取得", wxString::Format(L"%s (%d/%d)", kImageLabel, 1, n), n,
                       wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_SMOOTH, true);
    DownloadDialog progress(dialog, kImageLabel);
    Images::DownloadImages(found, &progress, sink);
}

bool NGListCtrl::AddImagesFromThread(const wxString& address)
{
    const std::string narrow = address.utf8_string();
    const Http::FetchResult fetched = FetchThread(narrow);
    if ( !fetched.Ok() )
        return fetched.Cancelled(); // a cancel is no failure
    const Dat::DatHarvest harvest = ParsePosts(fetched.body, narrow, Dat::kCollectImageTails);
    Step step(*this, L"スレから画像を追加");
    std::vector<std::wstring> touched;
    if ( !harvest.imageTails.empty() )
    {
        DownloadImages(harvest.imageTails, [this, &touched](const std::wstring& hash, const std::wstring& comment)
        {
            if ( m_model.AddEntryIfAbsent(hash, comment) )
                touched.push_back(hash);
        });
        // Advanced even after a cancel: the images not fetched are not offered again.
        bool matched = false;
        const std::wstring next = Dat::NextThreadAddress(narrow, harvest.lastPost, matched);
        if ( matched )
            m_imageThreadUrl = wxString(next);
    }
    NormalizeAllComments(true);
    if ( !touched.empty() )
    {
        DeselectAllItems();
        RefreshEntryRows(touched, false);
    }
    else
    {
        SyncView();
    }
    AutoSizeColumns();
    return true;
}

bool NGListCtrl::ApplyDatFileImages(const wxString& datPath, const std::string& range, RequestAction action)
{
    const std::optional<Dat::DatHarvest> harvest = ReadDatFile(datPath, range, Dat::kCollectImageTails);
    if ( !harvest )
        return false;
    if ( harvest->imageTails.empty() )
        return true;

    std::map<std::wstring, std::wstring> comments;
    std::vector<std::wstring> downloaded;
    DownloadImages(harvest->imageTails, [&](const std::wstring& hash, const std::wstring& comment)
    {
        comments.try_emplace(hash, comment);
        downloaded.push_back(hash);
    });

    PullSelection();
    if ( action == RequestAction::Add )
    {
        for ( const std::wstring& hash : downloaded )
            m_model.AddEntryIfAbsent(hash, comments[hash]);
        NormalizeAllComments(true);
        if ( !downloaded.empty() )
        {
            const int row = RefreshEntryRows(downloaded, true);
            FocusRow(row);
        }
        AutoSizeColumns();
    }
    else if ( action == RequestAction::Delete )
    {
        for ( const auto& [hash, comment] : comments )
        {
            m_model.EraseEntry(hash);
            const long row = m_model.FindRow(hash);
            if ( row >= 0 )
                m_model.DeleteRows({static_cast<size_t>(row)});
        }
        SyncView();
        AutoSizeColumns();
    }
    m_viewChanged = true;
    return true;
}

bool NGListCtrl::PasteImages(const std::string& cp932Text)
{
    const std::vector<std::string> tails = Dat::FindImageAddresses(cp932Text, m_imageExt.ToStdWstring());
    bool added = false;
    std::vector<std::wstring> touched;
    if ( !tails.empty() )
    {
        DeselectAllItems();
        DownloadImages(tails, [&](const std::wstring& hash, const std::wstring& comment)
        {
            if ( m_model.AddEntryIfAbsent(hash, comment) )
            {
                touched.push_back(hash);
                added = true;
            }
        });
    }
    if ( !touched.empty() )
    {
        NormalizeAllComments(true);
        const int row = RefreshEntryRows(touched, true);
        EnsureVisible(row);
    }
    else if ( !tails.empty() )
    {
        SyncView();
    }
    return added;
}
