// Parses the input as dat text. The first byte picks the collection flags and the image
// extension list; the first line after it is the address whose post range selects posts.
#include "net/DatParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Lists as the settings leave them (word characters and "|" only): the default, a single
// extension, empty alternatives, and none at all.
const wchar_t* const kImageExts[] = {L"jpg|jpeg|gif|png|bmp", L"jpg", L"|gif||PNG|", L""};

struct CheckedProgress : Dat::ParseProgress
{
    int m_last = 0;
    void Update(int value, const std::wstring&) override
    {
        if ( value <= m_last || value > 100 )
            abort();
        m_last = value;
    }
};

bool IsHashChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'V');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if ( size == 0 )
        return 0;
    const uint8_t control = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t lf = rest.find('\n');
    const std::string rangeSource(rest.substr(0, lf));
    const std::string dat(lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1));

    const int flags = control & 3;
    CheckedProgress progress;
    const Dat::DatHarvest harvest = Dat::ParseDat(dat, rangeSource, flags, kImageExts[(control >> 2) & 3], L"label",
                                                  (control & 0x10) ? &progress : nullptr);

    // Post n is line n: the last selected post cannot lie past the last line.
    size_t lineCount = 1;
    for ( char c : dat )
        lineCount += c == '\n' || c == '\r';
    if ( harvest.lastPost < 0 || static_cast<size_t>(harvest.lastPost) > lineCount )
        abort();
    if ( !(flags & Dat::kCollectImageTails) && !harvest.imageTails.empty() )
        abort();
    if ( !(flags & Dat::kCollectHashLines) && !harvest.entries.empty() )
        abort();
    for ( const std::string& tail : harvest.imageTails )
    {
        // At most a five-letter scheme word, then "://".
        const size_t sep = tail.find("://");
        if ( sep == std::string::npos || sep > 5 || tail.find_first_of(":/") != sep )
            abort();
    }
    for ( const Dat::DatEntry& entry : harvest.entries )
    {
        if ( entry.hash.size() != 26 || entry.comment.find_first_of("\r\n") != std::string::npos )
            abort();
        for ( char c : entry.hash )
            if ( !IsHashChar(c) )
                abort();
    }
    return 0;
}
