#include "bench/BenchSupport.h"

#include "hash/ListFile.h"
#include "hash/NGHash.h"

#include <fstream>
#include <string>
#include <vector>

void WriteSampleList(const std::string& path, int count)
{
    static const wchar_t* const words[] = {L"グロ", L"スカトロ", L"ポルノ", L"虫", L"髙橋", L"①番", L"～注意～", L"広告", L"AA", L"転載"};
    std::vector<std::wstring> hashes, comments;
    hashes.reserve(count);
    comments.reserve(count);
    for ( int i = 0; i < count; ++i )
    {
        const std::string key = std::to_string(i * 7919);
        hashes.push_back(MyUtil::GetDataNGHash(key.data(), key.size()));
        std::wstring comment = words[i % 10];
        comment += L"|";
        comment += words[(i / 10) % 10];
        comment += L"_" + std::to_wstring(i % 977) + L"枚目";
        comments.push_back(std::move(comment));
    }
    std::vector<ListFile::Line> lines;
    for ( int i = 0; i < count; ++i )
        lines.push_back({&hashes[i], &comments[i]});
    ListFile::Write(path, lines, lines.size());
}

double ResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while ( std::getline(status, line) )
        if ( line.rfind("VmRSS:", 0) == 0 )
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
