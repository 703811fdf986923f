#include "list/SearchFold.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct FoldCase
{
    const wchar_t* keyword;
    const wchar_t* comment;
    bool found; // the keyword search finds comment by keyword
};

void PrintTo(const FoldCase& c, std::ostream* os)
{
    *os << testing::PrintToString(std::wstring(c.keyword)) << " in " << testing::PrintToString(std::wstring(c.comment));
}

class SearchFoldTable : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P(SearchFoldTable, KeywordFindsWhatAReaderCallsTheSameWord)
{
    const FoldCase& c = GetParam();
    const std::u16string key = FoldForSearch(c.keyword);
    const std::u16string text = FoldForSearch(c.comment);
    EXPECT_EQ(text.find(key) != std::u16string::npos, c.found)
        << testing::PrintToString(key) << " in " << testing::PrintToString(text);
}

INSTANTIATE_TEST_SUITE_P(
    Alike, SearchFoldTable,
    ::testing::Values(
        // katakana, half-width katakana and hiragana, every way round
        FoldCase{L"グロ", L"ｸﾞﾛ画像", true}, FoldCase{L"ｸﾞﾛ", L"グロ", true}, FoldCase{L"ぐろ", L"ｸﾞﾛ", true},
        FoldCase{L"ｸﾞﾛ", L"ぐろ", true}, FoldCase{L"グロ", L"ぐろ", true}, FoldCase{L"ぐろ", L"閲覧注意グロ", true},
        FoldCase{L"グロ", L"ク\u3099ロ", true}, // voiced mark as a combining character
        FoldCase{L"ヴ", L"ｳﾞ", true}, FoldCase{L"ゔ", L"ヴ", true}, FoldCase{L"ヷ", L"わ\u3099", true},
        FoldCase{L"ゞ", L"ヾ", true}, FoldCase{L"ｰ", L"ー", true},
        // width and case in every script
        FoldCase{L"Ａ", L"a", true}, FoldCase{L"a", L"Ａ", true}, FoldCase{L"ａｂｃ", L"xABCx", true},
        FoldCase{L"STRASSE", L"straße", true}, FoldCase{L"σοφιας", L"ΣΟΦΙΑΣ", true}, // final sigma too
        FoldCase{L"привет", L"ПРИВЕТ", true},
        // compatibility characters as NFKC has them
        FoldCase{L"1", L"①番", true}, FoldCase{L"①", L"1番", true}, FoldCase{L"12", L"⑫", true},
        FoldCase{L"①②", L"12", true}, FoldCase{L"(株)", L"㈱", true}, FoldCase{L"アパート", L"㌀", true},
        FoldCase{L"kg", L"㎏", true},
        // one CP932 code: what the list file holds against what an input method types
        FoldCase{L"〜注意〜", L"～注意～", true}, FoldCase{L"\u2016", L"\u2225", true},
        FoldCase{L"\u2212", L"\uFF0D", true}, FoldCase{L"髙橋", L"髙橋", true},
        FoldCase{L"\U0001F600", L"x\U0001F600y", true}));

INSTANTIATE_TEST_SUITE_P(Apart, SearchFoldTable,
                         ::testing::Values(FoldCase{L"グロ", L"クロ", false}, FoldCase{L"クロ", L"ｸﾞﾛ", false},
                                           FoldCase{L"く", L"ぐろ", false}, // a base letter is not its voiced one
                                           FoldCase{L"ワ", L"ヷ", false},
                                           FoldCase{L"わ", L"わ\u3099", false}, // nor with the mark written apart
                                           FoldCase{L"ロ", L"口", false},       // katakana ro, kanji mouth
                                           FoldCase{L"口", L"ロ", false},
                                           FoldCase{L"カ", L"力", false},     // katakana ka, kanji power
                                           FoldCase{L"ア", L"ァ", false},     // small kana are letters of their own
                                           FoldCase{L"髙橋", L"高橋", false}, // variant kanji stay apart
                                           FoldCase{L"1", L"2", false}, FoldCase{L"a", L"b", false}));

TEST(SearchFold, OneFolderGivesEachTextItsOwnFoldedForm)
{
    // The folder and its output are reused across a pass; nothing of one text may leak
    // into the next, short after long or grown by NFKC.
    SearchFold fold;
    std::u16string out;
    const wchar_t* const texts[] = {L"ＡＢＣＤＥＦＧＨＩＪＫＬＭＮＯＰ", L"ｸﾞﾛ", L"", L"\uFDFA\uFDFA", L"x", L"㌀㌀㌀"};
    for ( const wchar_t* text : texts )
    {
        fold.Fold(text, out);
        EXPECT_EQ(out, FoldForSearch(text)) << testing::PrintToString(std::wstring(text));
    }
    fold.Fold(L"ｸﾞﾛ", out);
    EXPECT_EQ(out, u"グロ");
    fold.Fold(L"\uFDFA\uFDFA", out); // each eighteen characters after NFKC
    EXPECT_EQ(out.size(), 36u);
    fold.Fold(L"", out);
    EXPECT_TRUE(out.empty());
}

TEST(SearchFold, UnpairedSurrogatesAndOutOfRangeValuesDoNotStopTheFolding)
{
    // A wide string may hold what no UTF-16 text can; the rest of the text still folds.
    const std::wstring odd = std::wstring(L"Ａ") + wchar_t(0xD800) + L"ｸﾞﾛ" + wchar_t(0x110000) + L"Z";
    const std::u16string folded = FoldForSearch(odd);
    EXPECT_NE(folded.find(u"a"), std::u16string::npos);
    EXPECT_NE(folded.find(u"グロ"), std::u16string::npos);
    EXPECT_NE(folded.find(u"z"), std::u16string::npos);
}

} // namespace
