/*
 * Turns the raw bytes of a settings file into wide text, and tidies the image extension setting.
 * DecodeSettingsFile picks the encoding from a leading byte-order mark. It hands UTF-16 and UTF-32
 * to the local decoders, which both build code units through Unit, and gives the rest to the
 * strict UTF-8 decoder. The decoders only ever lower the caller's clean flag, so it is set true
 * first and any bad unit leaves it false.
 */
#include "settings/SettingsText.h"

#include "hash/CodePage.h"

#include <boost/regex.hpp>

#include <cstdint>

namespace
{

constexpr wchar_t kReplacement = L'\uFFFD';

bool IsSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Joins width bytes from at into one number, most significant first; little-endian units are read
// from their last byte back, so bytes 34 12 with width 2 give 0x1234. The caller keeps at + width
// within bytes.
uint32_t Unit(std::string_view bytes, size_t at, size_t width, bool bigEndian)
{
    uint32_t value = 0;
    for ( size_t i = 0; i < width; ++i )
    {
        const auto byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : width - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

std::wstring DecodeUtf16(std::string_view bytes, bool bigEndian, bool& clean)
{
    std::wstring text;
    text.reserve(bytes.size() / 2);
    size_t i = 0;
    for ( ; i + 2 <= bytes.size(); i += 2 )
    {
        const uint32_t unit = Unit(bytes, i, 2, bigEndian);
        // A high surrogate followed by a low one makes one character: D83D then DE00 give 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600, and the extra i += 2 skips the low unit.
        if ( unit >= 0xD800 && unit <= 0xDBFF && i + 4 <= bytes.size() )
        {
            const uint32_t next = Unit(bytes, i + 2, 2, bigEndian);
            if ( next >= 0xDC00 && next <= 0xDFFF )
            {
                text += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A surrogate still here is unpaired: a lone low one, or a high one not followed by a low
        // one.
        if ( IsSurrogate(unit) )
        {
            text += kReplacement;
            clean = false;
        }
        else
        {
            text += static_cast<wchar_t>(unit);
        }
    }
    if ( i < bytes.size() )
    {
        text += kReplacement; // half a unit at the end
        clean = false;
    }
    return text;
}

std::wstring DecodeUtf32(std::string_view bytes, bool bigEndian, bool& clean)
{
    std::wstring text;
    text.reserve(bytes.size() / 4);
    size_t i = 0;
    for ( ; i + 4 <= bytes.size(); i += 4 )
    {
        const uint32_t c = Unit(bytes, i, 4, bigEndian);
        // Values above the last Unicode code point, or in the surrogate range, are no characters.
        if ( c > 0x10FFFF || IsSurrogate(c) )
        {
            text += kReplacement;
            clean = false;
        }
        else
        {
            text += static_cast<wchar_t>(c);
        }
    }
    if ( i < bytes.size() )
    {
        text += kReplacement;
        clean = false;
    }
    return text;
}

} // namespace

namespace Settings
{

const wchar_t* const kDefaultThreadUrl = L"http://hayabusa9.5ch.net/test/read.cgi/bbs/1255350529/";
// Written in the same "|" form that NormalizeImageExt produces.
const wchar_t* const kDefaultImageExt = L"jpg|jpeg|gif|png|bmp";

std::wstring NormalizeImageExt(const std::wstring& value)
{
    std::string text = CodePage::EncodeUtf8(value);
    try
    {
        // Separators become "|" before the filter runs, since the filter would otherwise delete
        // them along with everything else.
        static const boost::regex separators("[\\,\\;]", boost::regex::perl);
        static const boost::regex others("[^\\w\\|]", boost::regex::perl);
        text = boost::regex_replace(text, separators, "|");
        text = boost::regex_replace(text, others, "");
    }
    catch ( const std::exception& )
    {
        // Fixed patterns on short text; should the engine give up, keep what we have.
    }
    return CodePage::DecodeUtf8(text);
}

std::wstring DecodeSettingsFile(std::string_view bytes, bool& clean)
{
    clean = true;
    std::wstring text;
    // UTF-32 LE before UTF-16 LE: its mark begins with the other's.
    if ( bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)) )
        text = DecodeUtf32(bytes.substr(4), false, clean);
    else if ( bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)) )
        text = DecodeUtf32(bytes.substr(4), true, clean);
    else if ( bytes.starts_with("\xFF\xFE") )
        text = DecodeUtf16(bytes.substr(2), false, clean);
    else if ( bytes.starts_with("\xFE\xFF") )
        text = DecodeUtf16(bytes.substr(2), true, clean);
    else
    {
        if ( bytes.starts_with("\xEF\xBB\xBF") )
            bytes.remove_prefix(3);
        text = CodePage::DecodeUtf8(bytes);
        // The decoder is strict, so only well-formed input comes back unchanged.
        if ( CodePage::EncodeUtf8(text) != bytes )
            clean = false;
    }
    // A NUL decodes without error in every encoding, so it is checked for separately; the text is
    // still returned, only marked unclean.
    if ( text.find(L'\0') != std::wstring::npos )
        clean = false;
    return text;
}

} // namespace Settings
