#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// Ordinal comparison on UTF-16 code units, as lists written on Windows are ordered.
/// wchar_t holds whole code points here, so characters above U+FFFF are compared
/// by their surrogate pairs: they sort after U+D7FF and before U+E000.
int CompareUtf16(std::wstring_view a, std::wstring_view b);

/// A number whose order agrees with CompareUtf16 wherever two numbers differ; equal
/// numbers decide nothing. Sorting by it first keeps most comparisons off the text.
uint64_t Utf16OrderKey(std::wstring_view text);

struct Utf16Less
{
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return CompareUtf16(a, b) < 0; }
};
