// Parses the input as the post range of a thread address and checks the spans it gives.
#include "net/DatParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Dat::PostRange range = Dat::ParsePostRange(text);
    const auto& spans = range.Spans();
    for ( size_t i = 0; i < spans.size(); ++i )
    {
        if ( spans[i].first > spans[i].second || spans[i].first < 0 )
            abort();
        // Merged: a gap of at least one post between neighbours.
        if ( i > 0 && spans[i - 1].second >= spans[i].first )
            abort();
        if ( !range.Contains(spans[i].first) || !range.Contains(spans[i].second) )
            abort();
        if ( spans[i].first > 0 && range.Contains(spans[i].first - 1) &&
             (i == 0 || spans[i - 1].second != spans[i].first - 1) )
            abort();
    }
    if ( range.Empty() != spans.empty() )
        abort();
    // Parsing only looks at the trailing run of digits, commas and hyphens.
    if ( Dat::ParsePostRange("x" + text).Spans() != spans )
        abort();
    return 0;
}
