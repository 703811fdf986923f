#include "list/NormalForm.h"
#include "list/Utf16.h"

#include <gtest/gtest.h>

namespace
{

struct NormalCase
{
    const wchar_t* input;
    bool keepAsterisk;
    const wchar_t* expected;
};

class NormalFormTable : public ::testing::TestWithParam<NormalCase>
{
};

TEST_P(NormalFormTable, GivesNormalFormAndIsIdempotent)
{
    const NormalCase& c = GetParam();
    std::wstring comment = c.input;
    const bool changed = NormalizeCommentText(comment, c.keepAsterisk);
    EXPECT_EQ(comment, c.expected);
    EXPECT_EQ(changed, std::wstring(c.input) != c.expected);

    // Only the form that keeps the mark is a fixed point ("**a" loses one asterisk per pass otherwise).
    if ( c.keepAsterisk )
    {
        std::wstring again = comment;
        EXPECT_FALSE(NormalizeCommentText(again, true));
        EXPECT_EQ(again, comment);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalFormTable,
    ::testing::Values(NormalCase{L"b|a|b", true, L"a|b"}, NormalCase{L"x|*", true, L"*x"},
                      NormalCase{L"*y|*x", true, L"*x|y"}, NormalCase{L"|a||", true, L"a"},
                      NormalCase{L"*", true, L"*"}, NormalCase{L"*x|y", false, L"x|y"}, NormalCase{L"*", false, L""},
                      NormalCase{L"**a", true, L"**a"}, NormalCase{L"**a", false, L"*a"}, NormalCase{L"a|", true, L"a"},
                      NormalCase{L"", true, L""}, NormalCase{L"a|b", true, L"a|b"},
                      NormalCase{L"ポ|ア", true, L"ア|ポ"}, NormalCase{L"B|a|A", true, L"A|B|a"},
                      NormalCase{L"abc|ab", true, L"ab|abc"},
                      // UTF-16 order, not code point order: U+1F600 is D83D DE00,
                      // below U+FF5E, as the browsers on Windows sort.
                      NormalCase{L"\uFF5E|\U0001F600", true, L"\U0001F600|\uFF5E"},
                      NormalCase{L"\U0001F600|\uFF5E", true, L"\U0001F600|\uFF5E"},
                      NormalCase{L"*\uFF5E|x\U0001F600|x\uE000", true, L"*x\U0001F600|x\uE000|\uFF5E"}));

TEST(NormalForm, StripLineBreaksReportsRemoval)
{
    std::wstring text = L"a\r\nb\r";
    EXPECT_TRUE(StripLineBreaks(text));
    EXPECT_EQ(text, L"ab");
    EXPECT_FALSE(StripLineBreaks(text));
}

TEST(Utf16Order, CharactersAboveBmpSortAsSurrogatePairs)
{
    // U+1F600 is D83D DE00 in UTF-16: after U+D7FF, before U+E000 and U+FF5E.
    EXPECT_LT(CompareUtf16(L"\U0001F600", L"\uFF5E"), 0);
    EXPECT_LT(CompareUtf16(L"\uD7FF", L"\U0001F600"), 0);
    EXPECT_LT(CompareUtf16(L"\U0001F600", L"\U0001F601"), 0);
    EXPECT_LT(CompareUtf16(L"ab", L"abc"), 0);
    EXPECT_EQ(CompareUtf16(L"abc", L"abc"), 0);
    EXPECT_GT(CompareUtf16(L"b", L"abc"), 0);
}

} // namespace
