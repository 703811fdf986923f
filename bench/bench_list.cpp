// The NG list at 100,000 entries, as the program holds it (virtual list view included).
// Runs under a display: xvfb-run -a build/bench/bench_list
#include "bench/BenchSupport.h"

#include "list/Heap.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

// Supplies a plain wxApp without wxWidgets' own main, so main below starts and ends the library
// itself with wxEntryStart and wxEntryCleanup.
wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

constexpr int kEntries = 100000;
std::string g_listPath;
// The frame and list are built once in main and shared by every benchmark, so each benchmark first
// resets the list to the state it needs.
wxFrame* g_frame = nullptr;
NGListCtrl* g_list = nullptr;

// Empties the list so the next load starts from no rows.
void Fresh()
{
    g_list->ClearList();
}

// Clears before loading, so an own file, a merge or a sort left by an earlier benchmark does not
// carry over; afterwards the list holds just the sample file's entries.
void LoadedOnce()
{
    g_list->ClearList();
    g_list->LoadListFile(wxString::FromUTF8(g_listPath));
}

// Registered first and run once, so with no filter the first reading is taken while the list has
// never been loaded; the difference between the two counters is what one loaded list costs.
void BM_ResidentWithListLoaded(benchmark::State& state)
{
    state.counters["rss_empty_MiB"] = ResidentMiB();
    for ( auto _ : state )
        LoadedOnce();
    state.counters["rss_MiB"] = ResidentMiB();
}

void BM_LoadIntoEmptyList(benchmark::State& state)
{
    for ( auto _ : state )
    {
        // Clearing is kept out of the timing, so only a load into an empty list is measured.
        state.PauseTiming();
        Fresh();
        state.ResumeTiming();
        g_list->LoadListFile(wxString::FromUTF8(g_listPath));
    }
    state.counters["rows"] = g_list->GetItemCount();
}

void BM_LoadAgainIntoSameList(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        LoadedOnce();
        g_list->DeselectAllItems();
        state.ResumeTiming();
        // Unlike the benchmark above, this load replaces a list that already holds the same
        // 100,000 entries.
        g_list->LoadListFile(wxString::FromUTF8(g_listPath));
    }
    state.counters["rows"] = g_list->GetItemCount();
}

void BM_Save(benchmark::State& state)
{
    LoadedOnce();
    // Writes beside the sample file so the sample stays unchanged for later benchmarks; main
    // removes this copy.
    const wxString out = wxString::FromUTF8(g_listPath + ".saved");
    for ( auto _ : state )
        benchmark::DoNotOptimize(g_list->SaveListFile(out));
}

// The list's own file: the load also keeps what the file held, the save checks the file
// first and keeps what it wrote; the base is what later merges compare against.
void BM_OpenOwnFile(benchmark::State& state)
{
    state.counters["rss_before_MiB"] = ResidentMiB();
    for ( auto _ : state )
        g_list->OpenListFile(wxString::FromUTF8(g_listPath));
    state.counters["rss_MiB"] = ResidentMiB();
    // For example, a base of 5,000,000 bytes over 100,000 entries reads 50.
    state.counters["base_bytes_per_entry"] =
        static_cast<double>(g_list->GetDocument().GetBaseBytes()) / g_list->GetEntryCount();
}

void BM_SaveOwnFile(benchmark::State& state)
{
    const std::string own = g_listPath + ".own";
    const std::string bytes = ReadBytes(g_listPath);
    // Works on a copy, so saving never rewrites the sample file.
    WriteBytes(own, bytes);
    g_list->OpenListFile(wxString::FromUTF8(own));
    for ( auto _ : state )
    {
        state.PauseTiming();
        // Each timed save starts from a modified list.
        g_list->MarkModified();
        state.ResumeTiming();
        if ( g_list->SaveOwnFile() != ListDocument::Saved::Done )
            state.SkipWithError("not saved");
    }
}

// Another program rewrote the file with 1,000 comments changed and 1,000 entries added;
// the user deleted 1,000 rows.
void BM_MergeOutsideChange(benchmark::State& state)
{
    const std::string own = g_listPath + ".own";
    const std::string bytes = ReadBytes(g_listPath);
    // Every hundredth line's comment gets an "x" in front.
    std::string outside;
    outside.reserve(bytes.size() + 64000);
    size_t line = 0;
    for ( const char c : bytes )
    {
        outside += c;
        // The counter counts '=' characters, not newlines; with one per line, the 1st, 101st,
        // 201st and later comments get an "x", 1,000 in 100,000 entries.
        if ( c == '=' && line++ % 100 == 0 )
            outside += 'x';
    }
    for ( int i = 0; i < 1000; ++i )
    {
        char line[64];
        // Zero-padded to 19 digits, so i = 7 gives "OUTSIDE0000000000000000007=added" and CRLF, 34
        // bytes a line.
        std::snprintf(line, sizeof line, "OUTSIDE%019d=added\r\n", i);
        outside += line;
    }
    for ( auto _ : state )
    {
        state.PauseTiming();
        WriteBytes(own, bytes);
        g_list->OpenListFile(wxString::FromUTF8(own));
        std::vector<size_t> rows;
        // Rows 0, 50, ..., 49,950: 1,000 rows erased through the model, then SyncView brings the
        // view in step.
        for ( size_t r = 0; r < 1000; ++r )
            rows.push_back(r * 50);
        g_list->GetModel().EraseRows(rows);
        g_list->SyncView();
        // The outside version is written whole to a side file and renamed over the list's file,
        // replacing it as another program's save would; all of this stays out of the timing.
        WriteBytes(own + ".new", outside);
        std::rename((own + ".new").c_str(), own.c_str());
        state.ResumeTiming();
        g_list->MergeOwnFile();
    }
    state.counters["rows"] = g_list->GetItemCount();
}

void BM_SortByColumn(benchmark::State& state)
{
    LoadedOnce();
    // Flips each iteration, so consecutive sorts ask for opposite orders.
    int direction = 1;
    for ( auto _ : state )
    {
        g_list->SortByColumn(static_cast<int>(state.range(0)), direction);
        direction = -direction;
    }
}

void BM_SelectAll(benchmark::State& state)
{
    LoadedOnce();
    for ( auto _ : state )
    {
        state.PauseTiming();
        g_list->DeselectAllItems();
        state.ResumeTiming();
        g_list->SelectAllItems();
    }
}

void BM_ShiftClickRangeThenInvert(benchmark::State& state)
{
    LoadedOnce();
    for ( auto _ : state )
    {
        state.PauseTiming();
        g_list->DeselectAllItems();
        g_list->FocusRow(0); // the anchor: a plain click on the first row
        state.ResumeTiming();
        // From the anchor at row 0 this selects rows 0 to 49,999; inverting then leaves rows
        // 50,000 to 99,999 selected.
        g_list->ExtendSelectionTo(kEntries / 2 - 1); // Shift+click half-way down
        g_list->InvertSelection();
    }
}

} // namespace

BENCHMARK(BM_ResidentWithListLoaded)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadIntoEmptyList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LoadAgainIntoSameList)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenOwnFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveOwnFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MergeOutsideChange)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SortByColumn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ShiftClickRangeThenInvert)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    ReturnLargeBuffersToSystem(); // as the program does
    if ( !wxEntryStart(argc, argv) )
        return 1;
    char dir[] = "/tmp/tolvane-bench-XXXXXX";
    g_listPath = std::string(mkdtemp(dir)) + "/NGFiles.txt";
    WriteSampleList(g_listPath, kEntries);
    malloc_trim(0); // what the generator used is not the program's

    g_frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
    // Static so the document and settings the control holds outlive it.
    static ListDocument s_document;
    static HarvestSettings s_harvest;
    g_list = new NGListCtrl(g_frame, s_document, s_harvest);
    g_frame->Show();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_frame->Destroy();
    std::remove((g_listPath + ".saved").c_str());
    std::remove(g_listPath.c_str());
    // mkdtemp filled in the X's in place, so dir names the created folder.
    rmdir(dir);
    wxEntryCleanup();
    return 0;
}
