#pragma once

#include <string>
#include <string_view>

struct UNormalizer2;

/// Folds text so that the keyword search treats alike what a reader would call the same
/// word: NFKC with full case folding (ICU's NFKC_Casefold), then hiragana written as
/// katakana, and 〜 ‖ − as a CP932 list file has them (~ ∥ -). So グロ, ｸﾞﾛ and ぐろ fold
/// alike, as do Ａ and a, ① and 1, ß and ss; グロ and クロ, or ロ and 口, stay apart.
/// No toolkit; never throws.
class SearchFold
{
public:
    SearchFold();

    /// Folds text into out, reusing out's storage (folding many texts with one SearchFold
    /// and one out allocates almost nothing). Should ICU fail, out gets text with only
    /// A-Z lowered, the search's old rule.
    void Fold(std::wstring_view text, std::u16string& out);

private:
    const UNormalizer2* m_normalizer; // owned by ICU; null when ICU has none
    std::u16string m_source;          // text as UTF-16, ICU's own form
};

/// Fold on its own, for a single text.
std::u16string FoldForSearch(std::wstring_view text);
