// Deleting many entries at once, as a "del" request or `tolvane-cli apply del` does:
// 10,000 hashes out of 100,000 entries and 500,000 out of 1,000,000, spread over the
// list; in a window's undo step and without history (hidden runs, the companion). The
// one-by-one erase the delete used before is measured beside it on the smaller list.
// No display needed: build/bench/bench_delete

#include "hash/NGHash.h"
#include "list/HarvestOps.h"
#include "list/Heap.h"
#include "list/ListDocument.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// A document of count entries, each with its row, and every (count / deletions)-th hash.
struct Fixture
{
    std::unique_ptr<ListDocument> document = std::make_unique<ListDocument>();
    std::vector<std::wstring> doomed;

    Fixture(int count, int deletions)
    {
        std::vector<std::wstring> hashes(count), comments(count);
        std::vector<NGListModel::EntryText> batch(count);
        for ( int i = 0; i < count; ++i )
        {
            const std::string key = std::to_string(i * 7919);
            hashes[i] = NGHash::GetDataNGHash(key.data(), key.size());
            comments[i] = L"コメント_" + std::to_wstring(i % 977);
            batch[i] = {hashes[i], comments[i]};
        }
        NGListModel& model = document->GetModel();
        std::vector<NGListModel::MergeResult> merged;
        model.MergeEntries(batch, merged);
        std::vector<NGListModel::EntryId> entries;
        for ( const auto& result : merged )
            entries.push_back(result.entry);
        model.AppendRowsOf(entries);
        model.DeselectAll();
        document->ClearHistory();
        document->MarkSaved();
        const int stride = count / deletions;
        for ( int i = 0; i < count && static_cast<int>(doomed.size()) < deletions; i += stride )
            doomed.push_back(hashes[i]);
    }
};

enum Mode
{
    kWithHistory,
    kWithoutHistory
};

void BM_DeleteEntries(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int deletions = static_cast<int>(state.range(1));
    const bool history = state.range(2) == kWithHistory;
    size_t removed = 0;
    for ( auto _ : state )
    {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>(count, deletions);
        fixture->document->SetHistoryEnabled(history);
        state.ResumeTiming();
        {
            ListDocument::Step step(*fixture->document, L"削除");
            removed = HarvestOps::DeleteEntries(fixture->document->GetModel(), fixture->doomed).removed;
        }
        state.PauseTiming();
        fixture.reset(); // freeing a million entries is not the delete's time
        state.ResumeTiming();
    }
    state.counters["removed"] = static_cast<double>(removed);
}

// The loop the delete used to be: each hash erased alone, each erase scanning the rows
// and rebuilding the row index.
void BM_DeleteOneByOne(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int deletions = static_cast<int>(state.range(1));
    for ( auto _ : state )
    {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>(count, deletions);
        state.ResumeTiming();
        ListDocument::Step step(*fixture->document, L"削除");
        NGListModel& model = fixture->document->GetModel();
        for ( const std::wstring& hash : fixture->doomed )
        {
            model.EraseEntry(hash);
            const long row = model.FindRow(hash);
            if ( row >= 0 )
                model.DeleteRows({static_cast<size_t>(row)});
        }
    }
}

} // namespace

BENCHMARK(BM_DeleteEntries)
    ->Args({100000, 10000, kWithHistory})
    ->Args({100000, 10000, kWithoutHistory})
    ->Args({1000000, 500000, kWithHistory})
    ->Args({1000000, 500000, kWithoutHistory})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_DeleteOneByOne)->Args({100000, 1000})->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    ReturnLargeBuffersToSystem(); // as the program does
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
