// The NG list at a million entries, driven as a user drives the window (virtual list view,
// rows shown after every command), with the resident memory it costs; `tolvane-cli merge` of
// two such lists against `sort -u` on the same files; and a hidden browser request on the list.
// Runs under a display, with the programs built beside it:
//   cmake --build build --target tolvane tolvane-cli bench_million
//   xvfb-run -a build/bench/bench_million
#include "bench/BenchSupport.h"

#include "hash/ListFile.h"
#include "hash/NGHash.h"
#include "list/Heap.h"
#include "list/ListFileOps.h"
#include "NGListCtrl.h"

#include <wx/app.h>
#include <wx/frame.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

namespace fs = std::filesystem;

constexpr int kEntries = 1000000;
// A list as users keep it repeats a few hundred comments; TOLVANE_BENCH_COMMENT_KINDS=977
// gives the 100,000-entry benchmarks' spread (97,700 distinct texts) instead.
int CommentKinds()
{
    const char* kinds = std::getenv("TOLVANE_BENCH_COMMENT_KINDS");
    return kinds && std::atoi(kinds) > 0 ? std::atoi(kinds) : 5;
}
constexpr int kPasteLines = 100000;
constexpr int kPosts = 1000;

std::string g_dir;
std::string g_listPath;  // the million entries, comments in normal form; never written to
std::string g_ownPath;   // a copy the benchmarks that save open as the list's own file
std::string g_otherPath; // half of g_listPath's hashes with other comments, and as many new ones
std::string g_program, g_cli;
wxFrame* g_frame = nullptr;
NGListCtrl* g_list = nullptr;

// The window has drawn what the last command left.
void Shown()
{
    g_list->Update();
    wxYield();
}

void Emptied()
{
    g_list->NewList();
    Shown();
}

void Opened(const std::string& path)
{
    g_list->OpenListFile(wxString::FromUTF8(path));
    Shown();
}

void OpenedOwnCopy()
{
    fs::copy_file(g_listPath, g_ownPath, fs::copy_options::overwrite_existing);
    Opened(g_ownPath);
}

double MB(double mib)
{
    return mib * 1048576 / 1e6;
}

// Clipboard text of kPasteLines lines; arg 0: new hashes, arg 1: hashes the list has.
wxString PasteText(bool known)
{
    std::wstring text;
    for ( int i = 0; i < kPasteLines; ++i )
    {
        // WriteSampleList's entry i has the hash of the text of i * 7919.
        const std::string key =
            known ? std::to_string(static_cast<long long>(i) * 10 * 7919) : "pasted " + std::to_string(i);
        text += NGHash::GetDataNGHash(key.data(), key.size()) + L"=貼り付け_" + std::to_wstring(i % 50) + L"\r\n";
    }
    return wxString(text);
}

// The program's memory above the empty window: the list opened, then after the edits the
// other benchmarks time, one after the other, with their undo history kept. Runs first, in
// a process that has held no list yet.
void BM_ResidentMemory(benchmark::State& state)
{
    double empty = 0, opened = 0, edited = 0;
    for ( auto _ : state )
    {
        Emptied();
        empty = ResidentMiB();
        OpenedOwnCopy();
        opened = ResidentMiB();
        g_list->SelectAllItems();
        g_list->AddAsteriskToSelected();
        g_list->SelectAllItems();
        g_list->DeleteSelectedEntries();
        g_list->Undo();
        g_list->Redo();
        g_list->Undo();
        g_list->SortByColumn(0, 1);
        g_list->SortByColumn(1, 1);
        g_list->DeselectAllItems();
        g_list->SearchComments(L"スカトロ");
        g_list->SelectAllItems();
        g_list->PasteText(PasteText(false));
        if ( g_list->SaveOwnFile() != ListDocument::Saved::Done )
            state.SkipWithError("not saved");
        Shown();
        edited = ResidentMiB();
    }
    state.counters["empty_MB"] = MB(empty);
    state.counters["list_MB"] = MB(opened - empty);
    state.counters["list_B_per_entry"] = MB(opened - empty) * 1e6 / kEntries;
    state.counters["edited_MB"] = MB(edited - empty);
    state.counters["edited_B_per_entry"] = MB(edited - empty) * 1e6 / kEntries;
}

// From the empty window to the million rows shown.
void BM_OpenOverEmpty(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Emptied();
        state.ResumeTiming();
        Opened(g_listPath);
    }
    state.counters["rows"] = g_list->GetItemCount();
}

// Ctrl+A, then Tab.
void BM_SelectAllAsterisk(benchmark::State& state)
{
    for ( auto _ : state )
    {
        state.PauseTiming();
        Opened(g_listPath);
        state.ResumeTiming();
        g_list->SelectAllItems();
        g_list->AddAsteriskToSelected();
        Shown();
    }
}

// What is timed of the delete-all sequence (open, Ctrl+A, Del, undo, redo): arg 0 the
// delete, 1 its undo, 2 the redo.
void BM_DeleteAll(benchmark::State& state)
{
    const int timed = static_cast<int>(state.range(0));
    for ( auto _ : state )
    {
        state.PauseTiming();
        Opened(g_listPath);
        g_list->SelectAllItems();
        for ( int step = 0; step < 3; ++step )
        {
            if ( step == timed )
                state.ResumeTiming();
            if ( step == 0 )
                g_list->DeleteSelectedEntries();
            else if ( step == 1 )
                g_list->Undo();
            else
                g_list->Redo();
            Shown();
            if ( step == timed )
                break;
        }
    }
    state.counters["rows"] = g_list->GetItemCount();
}

// Undo, then redo, of the asterisks of the whole list: arg 0 times the undo, 1 the redo.
void BM_AsteriskUndoRedo(benchmark::State& state)
{
    const bool redo = state.range(0) == 1;
    for ( auto _ : state )
    {
        state.PauseTiming();
        Opened(g_listPath);
        g_list->SelectAllItems();
        g_list->AddAsteriskToSelected();
        Shown();
        if ( redo )
        {
            g_list->Undo();
            Shown();
        }
        state.ResumeTiming();
        redo ? g_list->Redo() : g_list->Undo();
        Shown();
    }
}

// A click on a column header; arg is the column. Each iteration turns the order round.
void BM_SortByColumn(benchmark::State& state)
{
    Opened(g_listPath);
    int direction = 1;
    for ( auto _ : state )
    {
        g_list->SortByColumn(static_cast<int>(state.range(0)), direction);
        Shown();
        direction = -direction;
    }
}

const wchar_t* const kKeywords[] = {
    L"スカトロ", // about a fifth of the comments
    L"ｽｶﾄﾛ",     // the same, in half-width katakana
};

// As the command does it after Ctrl+A: deselect, search, rows found gathered at the top.
void BM_KeywordSearch(benchmark::State& state)
{
    const wxString keyword = kKeywords[state.range(0)];
    Opened(g_listPath);
    size_t found = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        g_list->SelectAllItems();
        state.ResumeTiming();
        g_list->DeselectAllItems();
        g_list->SearchComments(keyword);
        Shown();
        found = g_list->GetModel().GetSelectedCount();
    }
    state.counters["found"] = static_cast<double>(found);
}

// arg 0: 100,000 new entries; arg 1: 100,000 entries the list has (their comments merged).
void BM_Paste(benchmark::State& state)
{
    const wxString clipboard = PasteText(state.range(0) == 1);
    for ( auto _ : state )
    {
        state.PauseTiming();
        Opened(g_listPath);
        g_list->SelectAllItems();
        state.ResumeTiming();
        g_list->PasteText(clipboard);
        Shown();
    }
    state.counters["entries"] = g_list->GetEntryCount();
}

// Ctrl+S on the list's own file.
void BM_Save(benchmark::State& state)
{
    OpenedOwnCopy();
    for ( auto _ : state )
    {
        state.PauseTiming();
        g_list->MarkModified();
        state.ResumeTiming();
        if ( g_list->SaveOwnFile() != ListDocument::Saved::Done )
            state.SkipWithError("not saved");
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(g_ownPath)) / 1e6;
}

long Lines(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    return static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// `tolvane-cli merge` of the two lists against `sort -u` keeping the first line of each hash
// over the same files, one after the other in each iteration (which goes first alternates).
// The time is the merge's; the counters compare the two.
void BM_CliMergeAgainstSort(benchmark::State& state)
{
    if ( g_cli.empty() )
    {
        state.SkipWithError("no tolvane-cli");
        return;
    }
    const std::string merged = g_dir + "/merged.txt", sorted = g_dir + "/sorted.txt";
    ChildRun cliTotal, sortTotal;
    bool cliFirst = true;
    for ( auto _ : state )
    {
        ChildRun cli, sort;
        for ( int turn = 0; turn < 2; ++turn )
        {
            if ( (turn == 0) == cliFirst )
                cli = RunMeasured(g_cli, {"merge", "-o", merged, g_listPath, g_otherPath});
            else
                sort = RunMeasured("sort", {"-u", "-t=", "-k1,1", "-o", sorted, g_listPath, g_otherPath}, {"LC_ALL=C"});
        }
        cliFirst = !cliFirst;
        if ( cli.status != 0 || sort.status != 0 )
        {
            state.SkipWithError(
                ("merge ended with " + std::to_string(cli.status) + ", sort with " + std::to_string(sort.status))
                    .c_str());
            return;
        }
        state.SetIterationTime(cli.wallSeconds);
        cliTotal.wallSeconds += cli.wallSeconds;
        cliTotal.cpuSeconds += cli.cpuSeconds;
        cliTotal.peakMB = std::max(cliTotal.peakMB, cli.peakMB);
        sortTotal.wallSeconds += sort.wallSeconds;
        sortTotal.cpuSeconds += sort.cpuSeconds;
        sortTotal.peakMB = std::max(sortTotal.peakMB, sort.peakMB);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cliTotal.cpuSeconds / n;
    state.counters["peak_MB"] = cliTotal.peakMB;
    state.counters["sort_s"] = sortTotal.wallSeconds / n;
    state.counters["sort_cpu_s"] = sortTotal.cpuSeconds / n;
    state.counters["sort_peak_MB"] = sortTotal.peakMB;
    state.counters["wall_ratio"] = cliTotal.wallSeconds / sortTotal.wallSeconds;
    state.counters["peak_ratio"] = cliTotal.peakMB / sortTotal.peakMB;
    state.counters["entries"] = static_cast<double>(Lines(merged));
    state.counters["sort_lines"] = static_cast<double>(Lines(sorted));
}

// A browser's "add" request carried out by a fresh hidden instance of the program on the
// million-entry list, from its start to its end; no display, and no owner of the list.
void BM_HiddenAddRun(benchmark::State& state)
{
    if ( g_program.empty() )
    {
        state.SkipWithError("no tolvane");
        return;
    }
    const std::string root = g_dir + "/request";
    const std::string folder = root + "/list/";
    fs::create_directories(folder + "log");
    for ( const char* private_folder : {"/run", "/state", "/home"} )
    {
        fs::create_directories(root + private_folder);
        chmod((root + private_folder).c_str(), 0700);
    }
    WriteBytes(root + "/tolvane.ini", "DefaultNGFilesTXT=\n");
    WriteBytes(folder + "log/1.dat", RequestDat(kPosts));
    const std::vector<std::string> env{"TOLVANE_CONFIG=" + root + "/tolvane.ini",
                                       "XDG_RUNTIME_DIR=" + root + "/run",
                                       "XDG_STATE_HOME=" + root + "/state",
                                       "HOME=" + root + "/home",
                                       "DISPLAY",
                                       "WAYLAND_DISPLAY"};
    const std::string list = folder + "NGFiles.txt";
    const std::string request = "--add:hash:" + folder + ":" + folder + "log/1.dat/";
    const long before = Lines(g_listPath);
    ChildRun total;
    long added = 0;
    for ( auto _ : state )
    {
        fs::copy_file(g_listPath, list, fs::copy_options::overwrite_existing);
        const ChildRun ran = RunMeasured(g_program, {request}, env, 60);
        added = Lines(list) - before;
        if ( ran.status != 0 || added <= 0 )
        {
            state.SkipWithError(
                ("the program ended with " + std::to_string(ran.status) + ", " + std::to_string(added) + " lines added")
                    .c_str());
            return;
        }
        state.SetIterationTime(ran.wallSeconds);
        total.cpuSeconds += ran.cpuSeconds;
        total.peakMB = std::max(total.peakMB, ran.peakMB);
    }
    state.counters["cpu_s"] = total.cpuSeconds / static_cast<double>(state.iterations());
    state.counters["peak_MB"] = total.peakMB;
    state.counters["lines_added"] = static_cast<double>(added);
}

// The second list of the merge: the sample's entries from the middle on, as many again past
// its end, each comment with a part of its own.
bool WriteOtherList(const std::string& path)
{
    const std::string wide = g_dir + "/wide.txt";
    WriteSampleList(wide, kEntries * 3 / 2, CommentKinds());
    std::vector<std::wstring> hashes, comments;
    size_t line = 0;
    ListFile::Read(wide,
                   [&](std::wstring&& hash, std::wstring&& comment)
                   {
                       if ( line++ < kEntries / 2 )
                           return;
                       hashes.push_back(std::move(hash));
                       comments.push_back(L"B側|" + comment);
                   });
    fs::remove(wide);
    std::vector<ListFile::Line> lines;
    for ( size_t i = 0; i < hashes.size(); ++i )
        lines.push_back({&hashes[i], &comments[i]});
    return ListFile::Write(path, lines, lines.size());
}

// The list file at path brought to normal form as the program saves it; false when that
// failed or the saved file still is not.
bool SaveInNormalForm(const std::string& path, bool& wasNormal)
{
    NGListModel model;
    const ListFileOps::Loaded loaded = ListFileOps::Load(model, path);
    wasNormal = !loaded.rewritten;
    if ( !loaded.opened || !ListFileOps::Save(model, path) )
        return false;
    NGListModel again;
    return !ListFileOps::Load(again, path).rewritten;
}

// The list files, made in a child process: what making them allocates must not stay in the
// memory of the process that measures the window's.
bool WriteLists()
{
    const pid_t pid = fork();
    if ( pid == 0 )
    {
        bool sampleNormal = false, otherNormal = false;
        WriteSampleList(g_listPath, kEntries, CommentKinds());
        const bool ok = SaveInNormalForm(g_listPath, sampleNormal) && WriteOtherList(g_otherPath) &&
                        SaveInNormalForm(g_otherPath, otherNormal);
        std::fprintf(stderr, "list: %.1f MB, comments %s in normal form as generated\n",
                     static_cast<double>(fs::file_size(g_listPath)) / 1e6, sampleNormal ? "were" : "were not");
        std::fflush(stderr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Program(const char* variable, const char* name)
{
    const char* given = std::getenv(variable);
    const std::string path =
        given ? given : (fs::canonical("/proc/self/exe").parent_path().parent_path() / name).string();
    if ( access(path.c_str(), X_OK) == 0 )
        return path;
    std::fprintf(stderr, "no %s at %s (or %s): its benchmark is skipped\n", name, path.c_str(), variable);
    return {};
}

} // namespace

BENCHMARK(BM_ResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenOverEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SelectAllAsterisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AsteriskUndoRedo)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SortByColumn)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_KeywordSearch)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Paste)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CliMergeAgainstSort)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HiddenAddRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    int launched = 0;
    if ( RunAsLauncher(argc, argv, launched) )
        return launched;
    ReturnLargeBuffersToSystem(); // as the program does

    // --bench-write-lists DIR: only the two lists, kept in DIR (for profiling the programs on them).
    const bool listsOnly = argc == 3 && std::string(argv[1]) == "--bench-write-lists";
    char dir[] = "/tmp/tolvane-bench-million-XXXXXX";
    g_dir = listsOnly ? argv[2] : mkdtemp(dir);
    g_listPath = g_dir + "/NGFiles.txt";
    g_otherPath = g_dir + "/other.txt";
    if ( listsOnly )
        return WriteLists() ? 0 : 1;
    fs::create_directories(g_dir + "/own");
    g_ownPath = g_dir + "/own/NGFiles.txt";
    g_program = Program("TOLVANE_EXE", "tolvane");
    g_cli = Program("TOLVANE_CLI", "tolvane-cli");
    if ( !WriteLists() )
    {
        std::fprintf(stderr, "could not write the lists\n");
        fs::remove_all(g_dir);
        return 1;
    }

    if ( !wxEntryStart(argc, argv) )
        return 1;
    g_frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
    static ListDocument s_document;
    static HarvestSettings s_harvest;
    g_list = new NGListCtrl(g_frame, s_document, s_harvest);
    g_frame->Show();
    Shown();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_frame->Destroy();
    fs::remove_all(g_dir);
    wxEntryCleanup();
    return 0;
}
