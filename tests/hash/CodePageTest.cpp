/*
 * Checks the CP932 and UTF-8 converters in CodePage from both directions: tables of bytes and the
 * text they must decode to, round trips back to the same bytes, and what each converter puts in
 * place of input it cannot map. Results are compared as strings rendered by Hex and Codes, so a
 * mismatch prints every byte or code unit, NULs included. One test also runs the converters from
 * several threads at once, so that their tables are first built under a race.
 */
#include "hash/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::string_literals;

struct Cp932Case
{
    const char* name;
    std::string bytes;
    std::wstring text;
};

// Writes two upper-case hex digits and a space per byte, taken from the high and low nibble, so
// 0x83 0x7C renders as "83 7C ". Bytes are read as unsigned char so that values from 0x80 up index
// the digit table correctly.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for ( unsigned char b : bytes )
    {
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

// Writes one decimal code unit and a space per wide character, so L"a\0" renders as "97 0 " and
// embedded NULs stay visible.
std::string Codes(const std::wstring& text)
{
    std::string codes;
    for ( wchar_t c : text )
        codes += std::to_string(static_cast<unsigned long>(c)) + ' ';
    return codes;
}

// Text that survives decode then encode unchanged, byte for byte.
const Cp932Case kRoundTrips[] = {
    {"empty", "", L""},
    {"ascii", "NG image 123 ~\\", L"NG image 123 ~\\"},
    {"wave dash", "\x81\x60", L"\uFF5E"},
    {"circled one", "\x87\x40", L"\u2460"},
    {"ibm extension", "\xFB\xFC", L"\u9AD9"},
    {"trail byte is a bar", "\x83\x7C|\x83\x7C", L"\u30DD|\u30DD"},
    {"trail byte is a backslash", "\x83\x5C", L"\u30BD"},
    {"half-width kana", "\xB1\xDD\xDF", L"\uFF71\uFF9D\uFF9F"},
    {"hiragana and kanji", "\x82\xA0\x8A\xBF\x8E\x9A", L"\u3042\u6F22\u5B57"},
    {"user area", "\xF0\x40", L"\uE000"},
    {"nul bytes kept", "a\0b\0"s, L"a\0b\0"s},
    {"control bytes", "\r\n\t\x7F", L"\r\n\t\x7F"},
    // Single bytes outside JIS that Windows maps to U+0080 and to the private use area.
    {"0x80", "a\x80z", L"a\u0080z"},
    {"0xA0", "\xA0", L"\uF8F0"},
    {"0xFD to 0xFF", "\xFD\xFE\xFF", L"\uF8F1\uF8F2\uF8F3"},
    {"0xFD after a pair", "\x81\x60\xFD", L"\uFF5E\uF8F1"},
};

TEST(CodePageTest, DecodeAndEncodeRoundTrip)
{
    for ( const Cp932Case& c : kRoundTrips )
    {
        EXPECT_EQ(Codes(CodePage::DecodeCp932(c.bytes)), Codes(c.text)) << c.name;
        EXPECT_EQ(Hex(CodePage::EncodeCp932(c.text)), Hex(c.bytes)) << c.name;
        // Decoding then encoding the bytes must give them back unchanged, and this holds even for
        // single bytes that decode into the private use area.
        EXPECT_EQ(Hex(CodePage::EncodeCp932(CodePage::DecodeCp932(c.bytes))), Hex(c.bytes)) << c.name;
    }
}

// After a bad byte, decoding resumes at the very next byte. In "bad pair then good pair", 0x85
// becomes U+FFFD and 0x83 0x7C is then read as a pair of its own.
TEST(CodePageTest, DecodeReplacesOnlyTheBadByte)
{
    const Cp932Case cases[] = {
        {"lone lead at end", "a\x81", L"a\uFFFD"},
        {"lead then control",
         "\x81\x0A"
         "x",
         L"\uFFFD\nx"},
        {"lead then space", "\x88 ", L"\uFFFD "},
        {"lead then 0x7F", "\x81\x7F", L"\uFFFD\x7F"},
        {"lead then 0xFD", "\x81\xFD", L"\uFFFD\uF8F1"},
        {"lead of an empty row", "\x85\x40", L"\uFFFD@"},
        {"bad pair then good pair", "\x85\x83\x7C", L"\uFFFD\u30DD"},
        {"lead then half-width kana", "\x81\xB1\x81", L"\uFFFD\uFF71\uFFFD"},
        {"between good characters", "\x81\x60\x85\x87\x40", L"\uFF5E\uFFFD\u2460"},
        {"lead before nul", "\x81\0z"s, L"\uFFFD\0z"s},
    };
    for ( const Cp932Case& c : cases )
        EXPECT_EQ(Codes(CodePage::DecodeCp932(c.bytes)), Codes(c.text)) << c.name;
}

TEST(CodePageTest, EncodeReplacesOnlyWhatCp932Lacks)
{
    // Encoding is many to one: U+301C and U+FF5E both give 0x81 0x60. Each character CP932 lacks,
    // including an emoji or an out-of-range value, becomes a single '?'.
    const Cp932Case cases[] = {
        {"jis wave dash", "\x81\x60", L"\u301C"},
        {"e acute", "caf?", L"caf\u00E9"},
        {"emoji keeps neighbours", "a?b", L"a\U0001F600b"},
        {"lone surrogates", "??x", L"\xD800\xDFFFx"},
        {"beyond unicode", "?", std::wstring(1, static_cast<wchar_t>(0x110000))},
        {"hangul", "\x83\x7C?\x81\x60", L"\u30DD\uAC00\uFF5E"},
    };
    for ( const Cp932Case& c : cases )
        EXPECT_EQ(Hex(CodePage::EncodeCp932(c.text)), Hex(c.bytes)) << c.name;

    // AppendCp932 adds to the end of the existing bytes and leaves the prefix untouched.
    std::string appended = "X=";
    CodePage::AppendCp932(appended, L"\u2460\u00E9");
    EXPECT_EQ(Hex(appended), Hex("X=\x87\x40?"));
}

TEST(CodePageTest, TablesAreSafeToBuildFromManyThreads)
{
    std::vector<std::thread> threads;
    // Results go into int slots rather than vector<bool>, whose packed bits would turn writes from
    // different threads to neighbouring entries into a data race.
    std::vector<int> good(8, 0);
    for ( size_t t = 0; t < good.size(); ++t )
        threads.emplace_back(
            [&good, t] {
                good[t] =
                    CodePage::DecodeCp932("\x87\x40") == L"\u2460" && CodePage::EncodeCp932(L"\u9AD9") == "\xFB\xFC";
            });
    for ( std::thread& thread : threads )
        thread.join();
    for ( int g : good )
        EXPECT_TRUE(g);
}

struct Utf8Case
{
    const char* name;
    std::string bytes;
    std::wstring text;
};

TEST(CodePageTest, Utf8RoundTrip)
{
    const Utf8Case cases[] = {
        {"ascii", "path/to/NGFiles.txt", L"path/to/NGFiles.txt"},
        {"two bytes", "caf\xC3\xA9", L"caf\u00E9"},
        {"three bytes", "\xE3\x83\x9D", L"\u30DD"},
        {"four bytes", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"highest", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"nul kept", "a\0b"s, L"a\0b"s},
    };
    for ( const Utf8Case& c : cases )
    {
        EXPECT_EQ(Codes(CodePage::DecodeUtf8(c.bytes)), Codes(c.text)) << c.name;
        EXPECT_EQ(Hex(CodePage::EncodeUtf8(c.text)), Hex(c.bytes)) << c.name;
    }
}

// The table fixes how many replacements a bad sequence costs. A truncated but otherwise valid
// prefix gives one U+FFFD, while bytes that no valid sequence can contain, as in the overlong and
// surrogate forms, give one each.
TEST(CodePageTest, Utf8InvalidInputBecomesReplacement)
{
    const Utf8Case cases[] = {
        {"stray continuation", "a\x80z", L"a\uFFFDz"},
        {"cp932 bytes", "\x83\x7C", L"\uFFFD|"},
        {"truncated at end", "a\xE3\x83", L"a\uFFFD"},
        {"truncated before ascii", "\xE3\x83z", L"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"0xFF", "\xFF", L"\uFFFD"},
        {"good after bad", "\xC3\xC3\xA9", L"\uFFFD\u00E9"},
    };
    for ( const Utf8Case& c : cases )
        EXPECT_EQ(Codes(CodePage::DecodeUtf8(c.bytes)), Codes(c.text)) << c.name;

    const std::wstring badWide = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
    // Each invalid wide value becomes EF BF BD, the UTF-8 form of U+FFFD, and the valid 'a' before
    // them is kept.
    EXPECT_EQ(Hex(CodePage::EncodeUtf8(badWide)), Hex("a\xEF\xBF\xBD\xEF\xBF\xBD"));
}

} // namespace
