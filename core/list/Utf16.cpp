#include "list/Utf16.h"

#include <algorithm>

namespace
{

// Key of the first UTF-16 unit of a code point; code points above U+FFFF get
// their high surrogate, which is what decides between them and BMP characters.
inline unsigned FirstUnit(unsigned c)
{
    return c > 0xFFFF ? 0xD800 + ((c - 0x10000) >> 10) : c;
}

inline unsigned SecondUnit(unsigned c)
{
    return 0xDC00 + ((c - 0x10000) & 0x3FF);
}

} // namespace

int CompareUtf16(std::wstring_view a, std::wstring_view b)
{
    const size_t n = std::min(a.size(), b.size());
    const auto [pa, pb] = std::mismatch(a.begin(), a.begin() + n, b.begin());
    if ( pa == a.begin() + n )
    {
        if ( a.size() == b.size() )
            return 0;
        return a.size() < b.size() ? -1 : 1;
    }
    const unsigned ca = static_cast<unsigned>(*pa);
    const unsigned cb = static_cast<unsigned>(*pb);
    const unsigned ua = FirstUnit(ca), ub = FirstUnit(cb);
    if ( ua != ub )
        return ua < ub ? -1 : 1;
    // Same high surrogate: one of them may be a BMP character equal to it
    // (a lone surrogate), which has no second unit and so is the shorter text.
    if ( ca <= 0xFFFF )
        return -1;
    if ( cb <= 0xFFFF )
        return 1;
    return SecondUnit(ca) < SecondUnit(cb) ? -1 : 1;
}

uint64_t Utf16OrderKey(std::wstring_view text)
{
    // The first four characters, 16 bits each, while they are below the surrogates
    // (where a code unit is the character). Any other character sorts after all of
    // those, so it gives 0xD800 and ends the key: what follows it is left to CompareUtf16.
    uint64_t key = 0;
    size_t i = 0;
    for ( ; i < 4 && i < text.size(); ++i )
    {
        const auto c = static_cast<uint32_t>(text[i]);
        key = key << 16 | (c < 0xD800 ? c : 0xD800);
        if ( c >= 0xD800 )
        {
            ++i;
            break;
        }
    }
    return i == 0 ? 0 : key << 16 * (4 - i);
}
