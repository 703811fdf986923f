// Undo and redo on a 100,000-entry list: deleting half of it, pasting 10,000 lines and
// sorting, each undone and redone as the Edit menu does, view included; and what the
// history of those three steps costs in memory.
// Runs under a display: xvfb-run -a build/bench/bench_undo
#include "bench/BenchSupport.h"

#include "hash/NGHash.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <unistd.h>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

constexpr int kEntries = 100000;
constexpr int kPasteLines = 10000;
constexpr int kDeleted = 50000; // the Shift+click range the delete takes

std::string g_listPath;
wxString g_pasteText;
NGListCtrl* g_list = nullptr;

void Loaded()
{
    g_list->ClearList();
    g_list->LoadListFile(wxString::FromUTF8(g_listPath));
    g_list->DeselectAllItems();
    g_list->GetDocument().ClearHistory();
}

enum Step
{
    kDelete, // a Shift+click range of 50,000 rows, then Del
    kPaste,  // 10,000 new entries
    kSort    // by comment, descending
};

void Do(int step)
{
    switch ( step )
    {
        case kDelete:
            g_list->DeselectAllItems();
            g_list->SetItemState(kEntries / 4, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                                 wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
            g_list->ExtendSelectionTo(kEntries / 4 + kEntries / 2 - 1);
            g_list->DeleteSelectedEntries();
            break;
        case kPaste: g_list->PasteText(g_pasteText); break;
        case kSort: g_list->SortByColumn(1, -1); break;
    }
}

void BM_Undo(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        Do(static_cast<int>(state.range(0)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_list->Undo());
    }
    state.counters["rows"] = g_list->GetItemCount();
}

void BM_Redo(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Loaded();
        Do(static_cast<int>(state.range(0)));
        g_list->Undo();
        state.ResumeTiming();
        benchmark::DoNotOptimize(g_list->Redo());
    }
    state.counters["rows"] = g_list->GetItemCount();
}

long long HeapInUse()
{
    malloc_trim(0);
    // The list's large arrays are mapped apart from the heap.
    return static_cast<long long>(mallinfo2().uordblks + g_bigArrayBytes.load());
}

// The three steps in a row, once without history and once with it: the difference is
// what the history costs. The entries it holds are the deleted and the pasted ones, at what
// an entry of the loaded list costs the store.
void BM_HistoryMemory(benchmark::State& state)
{
    long long grown[2] = {0, 0};
    double estimate = 0, perEntry = 0;
    for ( auto _ : state )
    {
        for ( bool keep : {false, true} )
        {
            Loaded();
            g_list->GetDocument().SetHistoryEnabled(keep);
            const NGListModel& model = g_list->GetModel();
            perEntry = static_cast<double>(model.GetBytes()) / static_cast<double>(model.GetEntryCount());
            const long long start = HeapInUse();
            Do(kDelete);
            Do(kPaste);
            Do(kSort);
            grown[keep] = HeapInUse() - start;
        }
        estimate = static_cast<double>(g_list->GetDocument().GetHistoryBytes());
        g_list->GetDocument().SetHistoryEnabled(true);
    }
    const double history = static_cast<double>(grown[1] - grown[0]);
    const double held = perEntry * (kDeleted + kPasteLines);
    state.counters["history_MiB"] = history / (1 << 20);
    state.counters["estimate_MiB"] = estimate / (1 << 20);
    state.counters["entries_held_MiB"] = held / (1 << 20);
    state.counters["store_B_per_entry"] = perEntry;
    state.counters["ratio"] = held > 0 ? history / held : 0;
}

} // namespace

BENCHMARK(BM_Undo)->Arg(kDelete)->Arg(kPaste)->Arg(kSort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Redo)->Arg(kDelete)->Arg(kPaste)->Arg(kSort)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    if ( !wxEntryStart(argc, argv) )
        return 1;
    char dir[] = "/tmp/tolvane-bench-undo-XXXXXX";
    const std::string folder = mkdtemp(dir);
    g_listPath = folder + "/NGFiles.txt";
    WriteSampleList(g_listPath, kEntries);
    std::wstring text;
    for ( int i = 0; i < kPasteLines; ++i )
    {
        const std::string key = "pasted " + std::to_string(i);
        text += NGHash::GetDataNGHash(key.data(), key.size()) + L"=貼り付け_" + std::to_wstring(i) + L"\r\n";
    }
    g_pasteText = text;

    auto* frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
    static ListDocument s_document;
    static HarvestSettings s_harvest;
    g_list = new NGListCtrl(frame, s_document, s_harvest);
    frame->Show();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    frame->Destroy();
    std::system(("rm -rf " + folder).c_str());
    wxEntryCleanup();
    return 0;
}
