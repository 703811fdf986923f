// Parsing a thread's dat text, as harvesting does after the fetch.
#include "hash/CodePage.h"
#include "net/DatParser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// About 10 MB of posts in CP932: a third report hash lines, a third post image addresses.
std::string TenMegabyteDat()
{
    std::string dat;
    for ( int i = 0; dat.size() < 10u * 1024 * 1024; ++i )
    {
        const std::wstring n = std::to_wstring(i);
        std::wstring body;
        if ( i % 3 == 0 )
            body = L"<a href=\"../test/read.cgi/x/1/" + n + L"\">&gt;&gt;" + n + L"</a><br>報告します<br>"
                   L"0123456789ABCDEFGHIJKLMNOP=グロ画像 " + n + L"<br>よろしく";
        else if ( i % 3 == 1 )
            body = L"画像はこちら<br>ttp://img.example.com/up/" + n + L".jpg<br>ttps://i.example.org/" + n + L".png";
        else
            body = L"普通の書き込みです。NGハッシュの話題とは関係ありません。<br>改行もあります<br><br>以上";
        dat += CodePage::EncodeCp932(L"名無しさん<>sage<>2026/12/15 ID:x" + n + L"<>" + body + L"<>" +
                                     (i == 0 ? L"テストスレ" : L"") + L"\n");
    }
    return dat;
}

void BM_ParseTenMegabytesBothFlags(benchmark::State& state)
{
    const std::string dat = TenMegabyteDat();
    size_t collected = 0;
    for ( auto _ : state )
    {
        std::wstring title;
        std::vector<std::string> items;
        MyUtil::ParseDat(dat, "", MyUtil::kCollectHashLines | MyUtil::kCollectImageTails, L"jpg|jpeg|gif|png|bmp",
                         L"", nullptr, title, items);
        collected = items.size();
    }
    state.counters["MB"] = static_cast<double>(dat.size()) / (1024 * 1024);
    state.counters["collected"] = static_cast<double>(collected);
}

} // namespace

BENCHMARK(BM_ParseTenMegabytesBothFlags)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
