// What the recovery journal adds to a step as the window makes it on a 100,000-entry list:
// the command as the Edit menu runs it, the view brought in step included. The window's
// session owns the list's link and journals (a private link folder) or, refused the link (a
// link folder open to others), journals nothing; the two take turns, step by step, each on
// a copy of the list of its own.
// Runs under a display: xvfb-run -a build/bench/bench_journal_view
#include "bench/BenchSupport.h"

#include "NGListCtrl.h"
#include "session/ListSession.h"
#include "session/RecoveryJournal.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

constexpr int kEntries = 100000;
constexpr int kRange = 10000;
constexpr int kPauseMs = 20; // shorter than any pause of a user's between two commands

std::string g_lists[3]; // the windows' lists, copies of one
std::string g_privateRuntime;
std::string g_openRuntime;

enum Step
{
    kAsterisk,     // Ctrl+A, then the asterisk: every comment changes
    kDeleteRange,  // a Shift+click range of 10,000 rows, then Del
    kDeleteSearch, // the rows a keyword search selected, then Del
};

struct Window
{
    HarvestSettings harvest;
    std::unique_ptr<ListSession> session;
    wxFrame* frame = nullptr;
    NGListCtrl* list = nullptr;
};
Window g_windows[3]; // without journal, with, and a control that journals nothing either

double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Open(int slot)
{
    Window& window = g_windows[slot];
    setenv("XDG_RUNTIME_DIR", (slot == 1 ? g_privateRuntime : g_openRuntime).c_str(), 1);
    window.list->OpenListFile(wxString::FromUTF8(g_lists[slot]));
    window.list->DeselectAllItems();
}

void Prepare(Window& window, Step step)
{
    NGListCtrl& list = *window.list;
    switch ( step )
    {
        case kAsterisk: list.SelectAllItems(); break;
        case kDeleteRange:
            list.SetItemState(kEntries / 3, wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED,
                              wxLIST_STATE_FOCUSED | wxLIST_STATE_SELECTED);
            list.ExtendSelectionTo(kEntries / 3 + kRange - 1);
            break;
        case kDeleteSearch: list.SearchComments(L"スカトロ"); break;
    }
}

void Run(Window& window, Step step)
{
    if ( step == kAsterisk )
        window.list->AddAsteriskToSelected();
    else
        window.list->DeleteSelectedEntries();
}

// Each iteration makes the step once without journal and once with it, in turns, so that
// both meet the same load of the shared machine; with a pause between choosing the rows and
// the command, as a user makes one, or without (pause_ms 0). With control, the second window
// journals nothing either: what it "adds" is what this way of measuring reads into two equal
// steps.
void BM_WindowStep(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    const int pauseMs = static_cast<int>(state.range(1));
    const bool control = state.range(2) != 0;
    std::vector<double> times[2];
    bool journaled = true;
    for ( auto _ : state )
    {
        for ( int turn : {0, 1} )
        {
            const int slot = turn == 0 ? 0 : control ? 2 : 1;
            const bool journaling = slot == 1;
            Window& window = g_windows[slot];
            Open(slot);
            Prepare(window, step);
            if ( pauseMs > 0 )
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const double start = ThreadCpuMs();
            Run(window, step);
            times[turn].push_back(ThreadCpuMs() - start);
            journaled = journaled && window.session->HasLink() == journaling &&
                        RecoveryJournal::Exists(g_lists[slot]) == journaling;
            // The next open must find no journal to restore.
            window.list->MarkSaved();
        }
    }
    if ( !journaled )
        state.SkipWithError("the window journaled where it should not, or did not where it should");
    ReportTurns(state, times[0], times[1]);
}

} // namespace

BENCHMARK(BM_WindowStep)
    ->ArgNames({"step", "pause_ms", "control"})
    ->ArgsProduct({{kAsterisk, kDeleteRange, kDeleteSearch}, {0, kPauseMs}, {0}})
    ->Args({kDeleteRange, 0, 1})
    ->Args({kDeleteRange, kPauseMs, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);

int main(int argc, char** argv)
{
    if ( !wxEntryStart(argc, argv) )
        return 1;
    char dir[] = "/tmp/tolvane-bench-journal-view-XXXXXX";
    const std::string folder = mkdtemp(dir);
    const JournalBenchGround ground = PrepareJournalBench(folder, kEntries);
    g_lists[1] = ground.list;
    for ( int slot : {0, 2} )
    {
        const std::string copy = folder + (slot == 0 ? "/plain/" : "/control/");
        std::filesystem::create_directories(copy);
        g_lists[slot] = copy + std::filesystem::path(ground.list).filename().string();
        std::filesystem::copy_file(ground.list, g_lists[slot]);
    }
    g_privateRuntime = ground.privateRuntime;
    g_openRuntime = ground.openRuntime;

    for ( int slot : {0, 1, 2} )
    {
        Window& window = g_windows[slot];
        window.session = std::make_unique<ListSession>();
        // The windows that journal nothing do not have their document name each step's
        // entries for the journal either.
        if ( slot != 1 )
            window.session->GetDocument().SetEntryListener(nullptr);
        window.frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
        window.list = new NGListCtrl(window.frame, window.session->GetDocument(), window.harvest);
        window.list->SetSession(window.session.get());
        window.frame->Show();
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Each view goes before the session whose document it shows.
    for ( Window& window : g_windows )
    {
        delete window.frame;
        window.session.reset();
    }
    std::filesystem::remove_all(folder);
    wxEntryCleanup();
    return 0;
}
