// What the recovery journal adds to a step on a 100,000-entry list: an asterisk added to
// every comment, and 10,000 entries spread over the list deleted, each with and without
// the journal (and with a sync of each record, which the journal does not do), with the
// history on (the window) and off (hidden runs). The same steps on one document whose
// listener journals every other turn, back to back and after a pause. And through the list
// session, which journals them once it owns the list's link (a private link folder), against
// a session that cannot own it (a link folder open to others) and so journals nothing, each
// on a copy of the list of its own, the steps made back to back and after a pause.
// And a browser's "add" request carried out by the session, with and without the journal.
// No display needed: build/bench/bench_journal
#include "bench/BenchSupport.h"

#include "link/RequestSyntax.h"
#include "list/EditOps.h"
#include "list/ListDocument.h"
#include "session/ListSession.h"
#include "session/RecoveryJournal.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kEntries = 100000;
constexpr int kDeleted = 10000;
constexpr int kPauseMs = 20; // shorter than any pause of a user's between two commands

std::string g_folder;
std::string g_listPath;
std::string g_lists[3];       // the sessions' lists: without journal, with (g_listPath), control
std::string g_documentList;   // BM_DocumentStep's
std::string g_privateRuntime; // a link folder the session can own links in
std::string g_openRuntime;    // one it refuses: no link, so no journal

enum Step
{
    kAsterisk, // select all, add the asterisk: every comment changes
    kDelete    // every tenth row selected, deleted
};

enum Journal
{
    kNone,
    kJournal,
    kJournalSynced
};

// CPU time, not wall: the machine the figures come from is shared.
double ThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::unique_ptr<ListDocument> Loaded(bool history)
{
    auto doc = std::make_unique<ListDocument>();
    doc->SetPath(g_listPath);
    doc->LoadOwnFile();
    doc->GetModel().DeselectAll();
    doc->SetHistoryEnabled(history);
    doc->ClearHistory();
    return doc;
}

void BM_Step(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    const auto journaling = static_cast<Journal>(state.range(1));
    const bool history = state.range(2) != 0;
    RecoveryJournal journal;
    size_t told = 0;
    double appendMs = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        RecoveryJournal::Discard(g_listPath);
        std::unique_ptr<ListDocument> doc = Loaded(history);
        NGListModel& model = doc->GetModel();
        if ( journaling != kNone )
        {
            journal.Open(g_listPath);
            journal.SetSyncEachRecord(journaling == kJournalSynced);
            doc->SetEntryListener(
                [&](const ListDocument::EntryChanges& changes)
                {
                    told = changes.entries.size() + changes.removedKeys.size();
                    const double t0 = ThreadCpuMs();
                    journal.AppendStep(changes);
                    appendMs += ThreadCpuMs() - t0;
                });
        }
        if ( step == kAsterisk )
            model.SelectAll();
        else
            for ( size_t row = 0; row < model.GetRowCount(); row += kEntries / kDeleted )
                model.SetSelected(row, true);
        state.ResumeTiming();
        {
            ListDocument::Step timed(*doc, L"step");
            if ( step == kAsterisk )
                EditOps::AddAsteriskToSelected(model);
            else
                EditOps::DeleteSelectedEntries(model);
        }
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.counters["journaled"] = static_cast<double>(told);
    state.counters["append_ms"] = appendMs / static_cast<double>(state.iterations());
}

size_t StepRecords(const std::string& list)
{
    size_t steps = 0;
    for ( const JournalRecord& record : RecoveryJournal::Read(list).records )
        steps += record.kind == JournalRecord::Kind::Step;
    return steps;
}

// One document, its steps journaled every other turn (the listener the session gives it on,
// and off): both sides live on one heap with one history. Two sessions in one process (the
// benchmarks below) share a heap too, but what one allocates for its journal moves where the
// other's texts land: with all-distinct comments the side without read 4 ms slower or faster
// depending on whether the other one journaled, and in a process of its own each side's
// heap history alone moved a step by a third.
void BM_DocumentStep(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    const bool history = state.range(1) != 0;
    const int pauseMs = static_cast<int>(state.range(2));
    const bool control = state.range(3) != 0;
    RecoveryJournal::Discard(g_documentList);
    ListDocument doc;
    doc.SetPath(g_documentList);
    RecoveryJournal journal;
    journal.Open(g_documentList);
    const auto append = [&journal](const ListDocument::EntryChanges& changes)
    {
        journal.AppendStep(changes);
    };
    std::vector<double> times[2];
    bool journaled = true;
    for ( auto _ : state )
    {
        for ( int turn : {0, 1} )
        {
            const bool journaling = turn == 1 && !control;
            NGListModel& model = doc.GetModel();
            model.Clear();
            doc.LoadOwnFile();
            doc.SetHistoryEnabled(history);
            doc.ClearHistory();
            model.DeselectAll();
            doc.SetEntryListener(journaling ? std::function<void(const ListDocument::EntryChanges&)>(append) : nullptr);
            const size_t steps = StepRecords(g_documentList);
            if ( step == kAsterisk )
                model.SelectAll();
            else
                for ( size_t row = 0; row < model.GetRowCount(); row += kEntries / kDeleted )
                    model.SetSelected(row, true);
            if ( pauseMs > 0 )
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const double start = ThreadCpuMs();
            {
                ListDocument::Step timed(doc, L"step");
                if ( step == kAsterisk )
                    EditOps::AddAsteriskToSelected(model);
                else
                    EditOps::DeleteSelectedEntries(model);
            }
            times[turn].push_back(ThreadCpuMs() - start);
            journaled = journaled && (StepRecords(g_documentList) > steps) == journaling;
            // Saved, as the session does it: the journal emptied for the next steps.
            doc.MarkSaved();
            journal.KeepPending();
        }
    }
    if ( !journaled )
        state.SkipWithError("a step went unjournaled, or one was journaled where it should not");
    ReportTurns(state, times[0], times[1]);
}

// The sessions: 0 journals nothing, 1 journals, 2 journals nothing either (the control).
enum Slot
{
    kWithout,
    kWith,
    kControl
};

// A session that adopted its list's file, so that it owns its link and journals (a private
// link folder) or, refused the link (a link folder open to others), journals nothing. Each
// lives on from step to step as the window's does, and gets the file again for each; each
// has a copy of the list of its own, as two windows on two lists would.
ListSession& Reopened(Slot slot, bool history)
{
    static std::unique_ptr<ListSession> sessions[3];
    std::unique_ptr<ListSession>& session = sessions[slot];
    if ( !session )
    {
        setenv("XDG_RUNTIME_DIR", (slot == kWith ? g_privateRuntime : g_openRuntime).c_str(), 1);
        RecoveryJournal::Discard(g_lists[slot]);
        session = std::make_unique<ListSession>();
        // Refused the link, the session journals nothing, but it would still have its
        // document name each step's entries for the journal: the side without is without
        // that too.
        if ( slot != kWith )
            session->GetDocument().SetEntryListener(nullptr);
        session->GetDocument().AdoptFile(g_lists[slot]);
    }
    ListDocument& doc = session->GetDocument();
    doc.GetModel().Clear();
    doc.LoadOwnFile();
    doc.SetHistoryEnabled(history);
    doc.ClearHistory();
    doc.GetModel().DeselectAll();
    return *session;
}

// Runs work once without journal and once with it in each iteration, so that both meet the
// same load of the shared machine; prepare (told which session) and work get the session.
// After prepare, a pause of pauseMs (0: none) stands for the user between choosing and
// doing: steps made back to back find the machine's caches as the step before left them,
// which no user's step does. With control, the second session journals nothing either: what
// it "adds" is what this way of measuring reads into two equal steps. The counters are
// ReportTurns'.
template <class Prepare, class Work>
void Alternate(benchmark::State& state, bool history, int pauseMs, bool control, const Prepare& prepare,
               const Work& work)
{
    std::vector<double> times[2];
    bool journaled = true;
    for ( auto _ : state )
    {
        for ( int turn : {0, 1} )
        {
            const Slot slot = turn == 0 ? kWithout : control ? kControl : kWith;
            const bool journaling = slot == kWith;
            ListSession& session = Reopened(slot, history);
            // Read ahead, so that the check does not stand between prepare and the step.
            const size_t steps = StepRecords(g_lists[slot]);
            prepare(session, slot);
            if ( pauseMs > 0 )
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const double start = ThreadCpuMs();
            const bool done = work(session);
            times[turn].push_back(ThreadCpuMs() - start);
            journaled = journaled && done && session.HasLink() == journaling &&
                        (StepRecords(g_lists[slot]) > steps) == journaling;
            // Saved, as the window's benchmark does after its step: the journal is cut back
            // now, not right before the next step, which would meet what that left in the caches.
            session.GetDocument().MarkSaved();
        }
    }
    if ( !journaled )
        state.SkipWithError("the step failed, or the session journaled where it should not");
    ReportTurns(state, times[0], times[1]);
}

// The step as the window (history on) or a hidden run (off) makes it, on a session's document.
void BM_SessionStep(benchmark::State& state)
{
    const auto step = static_cast<Step>(state.range(0));
    Alternate(
        state, state.range(1) != 0, static_cast<int>(state.range(2)), state.range(3) != 0,
        [step](ListSession& session, Slot)
        {
            NGListModel& model = session.GetDocument().GetModel();
            if ( step == kAsterisk )
                model.SelectAll();
            else
                for ( size_t row = 0; row < model.GetRowCount(); row += kEntries / kDeleted )
                    model.SetSelected(row, true);
        },
        [step](ListSession& session)
        {
            ListDocument::Step timed(session.GetDocument(), L"step");
            NGListModel& model = session.GetDocument().GetModel();
            if ( step == kAsterisk )
                return EditOps::AddAsteriskToSelected(model);
            return EditOps::DeleteSelectedEntries(model) == kDeleted;
        });
}

// A browser's "add" request carried out by the session as a hidden run (history off) or the
// window (on) does: the dat file read, its 1,000 posts harvested, the entries merged.
void BM_SessionRequest(benchmark::State& state)
{
    BrowserRequest requests[3];
    for ( Slot slot : {kWithout, kWith, kControl} )
    {
        const std::string folder = std::filesystem::path(g_lists[slot]).parent_path().string();
        ParseBrowserRequest("--add:hash:" + folder + "/:" + g_folder + "/log/1.dat/", requests[slot]);
    }
    Alternate(
        state, state.range(0) != 0, static_cast<int>(state.range(1)), false,
        [&requests](ListSession& session, Slot slot) { session.Push(requests[slot]); },
        [](ListSession& session)
        {
            const ListSession::CarriedOut carried = session.CarryOutRequests(ListSession::Context());
            return carried.done == 1 && carried.problems.empty();
        });
}

} // namespace

BENCHMARK(BM_Step)
    ->ArgNames({"delete", "journal", "history"})
    ->ArgsProduct({{kAsterisk, kDelete}, {kNone, kJournal, kJournalSynced}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);
BENCHMARK(BM_DocumentStep)
    ->ArgNames({"delete", "history", "pause_ms", "control"})
    ->ArgsProduct({{kAsterisk, kDelete}, {1, 0}, {0, kPauseMs}, {0}})
    ->Args({kAsterisk, 0, 0, 1})
    ->Args({kDelete, 0, 0, 1})
    ->Args({kDelete, 0, kPauseMs, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);
BENCHMARK(BM_SessionStep)
    ->ArgNames({"delete", "history", "pause_ms", "control"})
    ->ArgsProduct({{kAsterisk, kDelete}, {1, 0}, {0, kPauseMs}, {0}})
    ->Args({kAsterisk, 1, 0, 1})
    ->Args({kDelete, 1, 0, 1})
    ->Args({kDelete, 1, kPauseMs, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);
BENCHMARK(BM_SessionRequest)
    ->ArgNames({"history", "pause_ms"})
    ->ArgsProduct({{1, 0}, {0, kPauseMs}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(41);

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tolvane-bench-journal-XXXXXX";
    const std::string folder = mkdtemp(dir);
    g_folder = folder;
    std::filesystem::create_directories(folder + "/log");
    WriteBytes(folder + "/log/1.dat", RequestDat(1000));
    // The benchmarks' usual spread of comments (97,700 distinct texts); a list as users keep it
    // repeats a few hundred: TOLVANE_BENCH_COMMENT_KINDS=5 gives 500.
    const JournalBenchGround ground = PrepareJournalBench(folder, kEntries);
    g_listPath = ground.list;
    g_lists[kWith] = ground.list;
    for ( Slot slot : {kWithout, kControl} )
    {
        const std::string copy = folder + (slot == kWithout ? "/plain/" : "/control/");
        std::filesystem::create_directories(copy);
        g_lists[slot] = copy + std::filesystem::path(ground.list).filename().string();
        std::filesystem::copy_file(ground.list, g_lists[slot]);
    }
    g_documentList = folder + "/document/" + std::filesystem::path(ground.list).filename().string();
    std::filesystem::create_directories(folder + "/document");
    std::filesystem::copy_file(ground.list, g_documentList);
    g_privateRuntime = ground.privateRuntime;
    g_openRuntime = ground.openRuntime;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::system(("rm -rf " + folder).c_str());
    return 0;
}
