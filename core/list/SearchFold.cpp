#include "list/SearchFold.h"

#include <unicode/unorm2.h>

#include <climits>

namespace
{

constexpr char16_t kVoicedMark = 0x3099;

void ToUtf16(std::wstring_view text, std::u16string& out)
{
    out.clear();
    out.reserve(text.size());
    for ( const wchar_t wc : text )
    {
        const auto c = static_cast<unsigned long>(wc);
        if ( c <= 0xFFFF )
            out.push_back(static_cast<char16_t>(c));
        else if ( c <= 0x10FFFF )
        {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else
            out.push_back(0xFFFD);
    }
}

// Characters that one CP932 code stands for, as NFKC leaves them: a list file gives
// ～ (U+FF5E, which NFKC makes ~), ∥ and － (NFKC: -) where an input method types
// 〜 (U+301C), ‖ and −, so the typed ones are taken as the file has them.
char16_t AsListCodePageHasIt(char16_t c)
{
    switch ( c )
    {
        case 0x301C: return u'~';
        case 0x2016: return 0x2225;
        case 0x2212: return u'-';
        default: return c;
    }
}

// Hiragana ぁ..ゖ and the marks ゝ ゞ sit 0x60 below their katakana. ワ ヰ ヱ ヲ with the
// voiced mark have letters of their own (ヷ ヸ ヹ ヺ, which NFKC keeps whole) that their
// hiragana lack, so the pair is joined again: ワ must not match inside ヷ, as ク does not
// inside グ.
void FoldKanaAndCodePageTwins(std::u16string& text)
{
    size_t to = 0;
    for ( size_t from = 0; from < text.size(); ++from )
    {
        char16_t c = AsListCodePageHasIt(text[from]);
        if ( (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E )
            c += 0x60;
        if ( c >= 0x30EF && c <= 0x30F2 && from + 1 < text.size() && text[from + 1] == kVoicedMark )
        {
            c += 8;
            ++from;
        }
        text[to++] = c;
    }
    text.resize(to);
}

void LowerAscii(std::u16string& text)
{
    for ( char16_t& c : text )
        if ( c >= u'A' && c <= u'Z' )
            c += u'a' - u'A';
}

} // namespace

SearchFold::SearchFold()
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* normalizer = unorm2_getNFKCCasefoldInstance(&status);
    m_normalizer = U_SUCCESS(status) ? normalizer : nullptr;
}

void SearchFold::Fold(std::wstring_view text, std::u16string& out)
{
    ToUtf16(text, m_source);
    // NFKC grows few texts by more than a little (U+FDFA is the worst: 1 to 18); a second
    // call with the size ICU asks for covers the rest.
    if ( m_normalizer && m_source.size() < INT_MAX / 4 )
    {
        const auto length = static_cast<int32_t>(m_source.size());
        out.resize(m_source.size() * 2 + 16);
        UErrorCode status = U_ZERO_ERROR;
        int32_t folded = unorm2_normalize(m_normalizer, m_source.data(), length, out.data(),
                                          static_cast<int32_t>(out.size()), &status);
        if ( status == U_BUFFER_OVERFLOW_ERROR )
        {
            out.resize(static_cast<size_t>(folded));
            status = U_ZERO_ERROR;
            folded = unorm2_normalize(m_normalizer, m_source.data(), length, out.data(),
                                      static_cast<int32_t>(out.size()), &status);
        }
        if ( U_SUCCESS(status) )
        {
            out.resize(static_cast<size_t>(folded));
            FoldKanaAndCodePageTwins(out);
            return;
        }
    }
    out = m_source;
    LowerAscii(out);
}

std::u16string FoldForSearch(std::wstring_view text)
{
    SearchFold fold;
    std::u16string out;
    fold.Fold(text, out);
    return out;
}
