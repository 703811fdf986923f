// Editing, search, paste and image registration on a 100,000-entry list, with the
// selections users make: all rows, a Shift+click range, the rows a search or paste selected.
// Runs under a display: xvfb-run -a build/bench/bench_edit
#include "bench/BenchSupport.h"

#include "hash/NGHash.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

constexpr int kEntries = 100000;
constexpr int kPasteLines = 10000;
constexpr int kImages = 1000;

std::string g_dir;
std::string g_listPath;
std::vector<wxString> g_images;
wxFrame* g_frame = nullptr;
NGListCtrl* g_list = nullptr;

void Loaded()
{
    g_list->ClearList();
    g_list->LoadListFile(wxString::FromUTF8(g_listPath));
    g_list->DeselectAllItems();
    // As Open does: the history of the run before is let go here, not inside the timing.
    g_list->GetDocument().ClearHistory();
}

// A plain click on row: the list reports it, and it becomes the Shift anchor.
void ClickRow(long row)
{
    g_list->DeselectAllItems();
    g_list->SetItemState(row, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                         wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
}

// Shift+click range of half the list; arg 0 is its first row.
void BM_DeleteShiftRange(benchmark::State& state)
{
    const long first = state.range(0);
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        ClickRow(first);
        g_list->ExtendSelectionTo(first + kEntries / 2 - 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_list->DeleteSelectedEntries());
    }
    state.counters["rows_left"] = g_list->GetItemCount();
}

void BM_DeleteAll(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        g_list->SelectAllItems();
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_list->DeleteSelectedEntries());
    }
}

// The rows a keyword search selected (about a fifth of the list), then Del.
void BM_DeleteSearchResult(benchmark::State& state)
{
    size_t deleted = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        g_list->SearchComments(L"スカトロ");
        state.ResumeTiming();
        deleted = g_list->DeleteSelectedEntries();
    }
    state.counters["deleted"] = static_cast<double>(deleted);
}

const wchar_t* const kKeywords[] = {
    L"スカトロ", // about a fifth of the comments
    L"枚目",     // every comment
    L"not here", // none
    L"ｽｶﾄﾛ",     // the first, in half-width katakana
    L"すかとろ", // and in hiragana
    L"1番",      // the comments with ①番
};

// As the command does it: deselect what Ctrl+A selected, search, gather. Every comment
// is folded (NFKC, case, kana) once per search.
void BM_KeywordSearch(benchmark::State& state)
{
    const wxString keyword = kKeywords[state.range(0)];
    Loaded();
    size_t found = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        g_list->SelectAllItems();
        state.ResumeTiming();
        g_list->DeselectAllItems();
        g_list->SearchComments(keyword);
        found = g_list->GetModel().GetSelectedCount();
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_HashSearch(benchmark::State& state)
{
    Loaded();
    for ( auto _ : state )
    {
        state.PauseTiming();
        // A hash near the bottom, typed in lower case; the rows selected by Ctrl+A.
        const wxString typed = wxString(g_list->GetModel().GetRowHash(kEntries - 10)).Lower();
        g_list->SelectAllItems();
        state.ResumeTiming();
        g_list->DeselectAllItems();
        benchmark::DoNotOptimize(g_list->SearchHash(typed));
    }
}

// A part of a hash: no whole hash is found, so every row's hash is looked through.
void BM_HashSearchPart(benchmark::State& state)
{
    Loaded();
    size_t found = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        const wxString typed = wxString(g_list->GetModel().GetRowHash(kEntries - 10)).Mid(10, 5).Lower();
        g_list->SelectAllItems();
        state.ResumeTiming();
        g_list->DeselectAllItems();
        benchmark::DoNotOptimize(g_list->SearchHash(typed));
        found = g_list->GetModel().GetSelectedCount();
    }
    state.counters["found"] = static_cast<double>(found);
}

// arg 0: 10,000 new entries; arg 1: 10,000 entries already listed (comments merged).
void BM_Paste(benchmark::State& state)
{
    std::wstring text;
    for ( int i = 0; i < kPasteLines; ++i )
    {
        const std::string key = state.range(0) == 0 ? "pasted " + std::to_string(i) : std::to_string(i * 10 * 7919);
        text += NGHash::GetDataNGHash(key.data(), key.size()) + L"=貼り付け_" + std::to_wstring(i) + L"\r\n";
    }
    const wxString clipboard(text);
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        g_list->SelectAllItems();
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_list->PasteText(clipboard));
    }
    state.counters["entries"] = g_list->GetEntryCount();
    state.counters["selected"] = static_cast<double>(g_list->GetModel().GetSelectedCount());
}

// The registration command's work after its file dialog.
void BM_RegisterImages(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        ClickRow(0);
        state.ResumeTiming();
        g_list->DeselectAllItems();
        const std::vector<long> rows = g_list->AddImageFiles(g_images);
        long best = -1;
        for ( long row : rows )
            if ( row >= 0 && (best < 0 || row < best) )
                best = row;
        if ( best >= 0 )
            g_list->FocusRow(best);
        g_list->AutoSizeColumns();
    }
    state.counters["entries"] = g_list->GetEntryCount();
}

void WriteImages()
{
    for ( int i = 0; i < kImages; ++i )
    {
        const std::string path = g_dir + "/img" + std::to_string(i) + ".gif";
        std::string bytes = "GIF89a" + std::to_string(i);
        bytes.resize(4096 + (i % 7) * 1024, static_cast<char>(i));
        std::ofstream(path, std::ios::binary) << bytes;
        g_images.push_back(wxString::FromUTF8(path));
    }
}

} // namespace

BENCHMARK(BM_DeleteShiftRange)->Arg(0)->Arg(kEntries / 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeleteAll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeleteSearchResult)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeywordSearch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashSearch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HashSearchPart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Paste)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RegisterImages)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    if ( !wxEntryStart(argc, argv) )
        return 1;
    char dir[] = "/tmp/tolvane-bench-edit-XXXXXX";
    g_dir = mkdtemp(dir);
    g_listPath = g_dir + "/NGFiles.txt";
    WriteSampleList(g_listPath, kEntries);
    WriteImages();

    g_frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
    static ListDocument s_document;
    static HarvestSettings s_harvest;
    g_list = new NGListCtrl(g_frame, s_document, s_harvest);
    g_frame->Show();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_frame->Destroy();
    std::system(("rm -rf " + g_dir).c_str());
    wxEntryCleanup();
    return 0;
}
