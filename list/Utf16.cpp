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
