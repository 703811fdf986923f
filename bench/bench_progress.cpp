// Parsing a thread under the extraction dialog, as harvesting does: browsers' dats repeat the
// thread title in many posts, and that must not make the dialog's updates dearer.
// Runs under a display: xvfb-run -a build/bench/bench_progress
#include "hash/CodePage.h"
#include "HarvestProgress.h"
#include "net/DatParser.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/progdlg.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

wxIMPLEMENT_APP_NO_MAIN(wxApp);

namespace
{

constexpr int kPosts = 20000;
const wchar_t* const kLabel = L"NGファイル情報を抽出しています... ";
wxFrame* g_frame = nullptr;

// kPosts posts in CP932, a hash line in every tenth; with titles, every post carries one.
std::string Thread(bool titles)
{
    std::string dat;
    for ( int i = 1; i <= kPosts; ++i )
    {
        const std::wstring n = std::to_wstring(i);
        const std::wstring body = i % 10 == 0 ? L"報告します<br>0123456789ABCDEFGHIJKLMNOP=グロ画像 " + n
                                              : L"普通の書き込みです。<br>改行もあります " + n;
        dat += CodePage::EncodeCp932(L"名無しさん<>sage<>2026/12/15 ID:x" + n + L"<>" + body + L"<>" +
                                     (titles ? L"【NG】画像ハッシュ報告スレ part12" : L"") + L"\n");
    }
    return dat;
}

// Every update the parser makes reaches the dialog: what the label costs without the
// program's limit of about ten updates a second.
class EveryUpdate : public Dat::ParseProgress
{
public:
    explicit EveryUpdate(ProgressBox& box) : m_box(box) {}
    void Update(int value, const std::wstring& msg) override { m_box.Update(value, wxString(msg)); }

private:
    ProgressBox& m_box;
};

// Arg 0: 1 when every post carries the title, 0 when none does. Arg 1: 1 for the program's
// own adapter, 0 for every update shown.
void BM_ParseUnderTheDialog(benchmark::State& state)
{
    const std::string dat = Thread(state.range(0) != 0);
    size_t collected = 0;
    for ( auto _ : state )
    {
        ProgressBox box(g_frame, L"NGファイル情報の抽出", wxString::Format(L"%s\n", kLabel), 100,
                        wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        ParseDialog throttled(box);
        EveryUpdate every(box);
        Dat::ParseProgress& progress = state.range(1) != 0 ? static_cast<Dat::ParseProgress&>(throttled) : every;
        collected = Dat::ParseDat(dat, "", Dat::kCollectHashLines, std::wstring(), kLabel, &progress).entries.size();
    }
    state.counters["posts"] = kPosts;
    state.counters["collected"] = static_cast<double>(collected);
}

} // namespace

BENCHMARK(BM_ParseUnderTheDialog)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"titles", "throttled"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

int main(int argc, char** argv)
{
    if ( !wxEntryStart(argc, argv) )
        return 1;
    g_frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(800, 600));
    g_frame->Show();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    g_frame->Destroy();
    wxEntryCleanup();
    return 0;
}
