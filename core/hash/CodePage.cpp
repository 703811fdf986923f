#include "hash/CodePage.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <vector>

namespace
{

constexpr wchar_t kReplacement = 0xFFFD;

// Single-byte decode table markers (values >= 0 are code points).
constexpr int32_t kInvalid = -1;
constexpr int32_t kLead = -2;

// Encode table marker: no CP932 pair ends in 0xFF, so this can never be a real value.
constexpr uint16_t kUnmappable = 0xFFFF;

// Single bytes glibc rejects but Windows maps both ways, so a list keeps them on a save.
struct SingleByte
{
    unsigned char byte;
    wchar_t code;
};
constexpr SingleByte kWindowsSingles[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};

// One conversion of a short input through iconv; false when iconv rejects any of it.
// Output is limited to a few units, enough for one character either way.
bool Convert(iconv_t cd, const void* in, size_t inLength, void* out, size_t outCapacity, size_t& outLength, int& error)
{
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = static_cast<char*>(const_cast<void*>(in));
    char* outPtr = static_cast<char*>(out);
    size_t inLeft = inLength;
    size_t outLeft = outCapacity;
    error = 0;
    if ( ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) )
        error = errno;
    outLength = outCapacity - outLeft;
    return error == 0 && inLeft == 0;
}

// glibc knows CP932 exactly (NEC and IBM rows, user area, one-way mappings such as
// U+301C), but fails whole strings on one bad character; so it is asked once about
// every byte and pair and the answers are kept.
struct DecodeTables
{
    int32_t single[256];
    std::vector<uint16_t> pair; // [lead << 8 | trail]; 0 = not a character

    DecodeTables() : pair(65536, 0)
    {
        for ( int32_t& s : single )
            s = kInvalid;
        iconv_t cd = ::iconv_open("WCHAR_T", "CP932");
        if ( cd == reinterpret_cast<iconv_t>(-1) )
        {
            // Without glibc's converter ASCII still reads correctly.
            for ( int b = 0; b < 0x80; ++b )
                single[b] = b;
            return;
        }
        for ( int b = 0; b < 256; ++b )
        {
            const unsigned char byte = static_cast<unsigned char>(b);
            wchar_t out[4];
            size_t outLength = 0;
            int error = 0;
            if ( Convert(cd, &byte, 1, out, sizeof out, outLength, error) && outLength == sizeof(wchar_t) )
                single[b] = static_cast<int32_t>(out[0]);
            else if ( error == EINVAL )
                single[b] = kLead;
        }
        for ( int lead = 0; lead < 256; ++lead )
        {
            if ( single[lead] != kLead )
                continue;
            for ( int trail = 0; trail < 256; ++trail )
            {
                const unsigned char bytes[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                wchar_t out[4];
                size_t outLength = 0;
                int error = 0;
                if ( Convert(cd, bytes, 2, out, sizeof out, outLength, error) && outLength == sizeof(wchar_t) &&
                     out[0] > 0 && out[0] <= 0xFFFF )
                    pair[lead << 8 | trail] = static_cast<uint16_t>(out[0]);
            }
        }
        ::iconv_close(cd);
        for ( const SingleByte& s : kWindowsSingles )
            single[s.byte] = s.code;
    }
};

struct EncodeTables
{
    // Per BMP code point: a byte (< 0x100), a pair (lead << 8 | trail) or kUnmappable.
    std::vector<uint16_t> code;

    EncodeTables() : code(65536, kUnmappable)
    {
        iconv_t cd = ::iconv_open("CP932", "WCHAR_T");
        if ( cd == reinterpret_cast<iconv_t>(-1) )
        {
            for ( uint16_t c = 0; c < 0x80; ++c )
                code[c] = c;
            return;
        }
        for ( uint32_t c = 0; c < 65536; ++c )
        {
            if ( c >= 0xD800 && c <= 0xDFFF )
                continue;
            const wchar_t in = static_cast<wchar_t>(c);
            unsigned char out[8];
            size_t outLength = 0;
            int error = 0;
            if ( !Convert(cd, &in, sizeof in, out, sizeof out, outLength, error) )
                continue;
            if ( outLength == 1 )
                code[c] = out[0];
            else if ( outLength == 2 && out[1] != 0xFF )
                code[c] = static_cast<uint16_t>(out[0] << 8 | out[1]);
        }
        ::iconv_close(cd);
        for ( const SingleByte& s : kWindowsSingles )
            code[s.code] = s.byte;
    }
};

const DecodeTables& Decoding()
{
    static const DecodeTables tables;
    return tables;
}

const EncodeTables& Encoding()
{
    static const EncodeTables tables;
    return tables;
}

void AppendUtf8(std::string& out, uint32_t c)
{
    if ( c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) )
        c = kReplacement;
    if ( c < 0x80 )
    {
        out += static_cast<char>(c);
    }
    else if ( c < 0x800 )
    {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if ( c < 0x10000 )
    {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

namespace CodePage
{

namespace
{

// Writes the characters of bytes at out (room for bytes.size() of them); their count.
size_t DecodeCp932Into(std::string_view bytes, wchar_t* out)
{
    const DecodeTables& tables = Decoding();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t length = bytes.size();
    wchar_t* const start = out;
    for ( size_t i = 0; i < length; )
    {
        const unsigned char byte = in[i];
        const int32_t single = tables.single[byte];
        if ( single >= 0 )
        {
            *out++ = static_cast<wchar_t>(single);
            ++i;
        }
        else if ( single == kLead && i + 1 < length && tables.pair[byte << 8 | in[i + 1]] != 0 )
        {
            *out++ = static_cast<wchar_t>(tables.pair[byte << 8 | in[i + 1]]);
            i += 2;
        }
        else
        {
            // Only the bad byte is replaced; a following byte may start a good character.
            *out++ = kReplacement;
            ++i;
        }
    }
    return static_cast<size_t>(out - start);
}

} // namespace

std::wstring DecodeCp932(std::string_view bytes)
{
    const DecodeTables& tables = Decoding();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t length = bytes.size();

    // Length of the next character at i: 2 for a good pair, else 1 (a bad byte alone).
    auto step = [&](size_t i) -> size_t
    {
        const unsigned char byte = in[i];
        return tables.single[byte] == kLead && i + 1 < length && tables.pair[byte << 8 | in[i + 1]] != 0 ? 2 : 1;
    };

    // Counting first sizes the text exactly: a large list keeps no slack per comment.
    size_t count = 0;
    for ( size_t i = 0; i < length; i += step(i) )
        ++count;

    std::wstring text(count, L'\0');
    DecodeCp932Into(bytes, text.data());
    return text;
}

void DecodeCp932(std::string_view bytes, std::wstring& text)
{
    text.resize(bytes.size());
    text.resize(DecodeCp932Into(bytes, text.data()));
}

void AppendCp932(std::string& out, std::wstring_view text)
{
    const EncodeTables& tables = Encoding();
    // Room for the longest result, written through a pointer and cut back after: a saved
    // list passes here character by character, and growing per byte would dominate it.
    const size_t start = out.size();
    out.resize(start + 2 * text.size());
    char* next = out.data() + start;
    for ( const wchar_t ch : text )
    {
        const auto c = static_cast<uint32_t>(ch);
        const uint16_t code = c < 65536 ? tables.code[c] : kUnmappable;
        if ( code == kUnmappable )
        {
            *next++ = '?';
        }
        else if ( code < 0x100 )
        {
            *next++ = static_cast<char>(code);
        }
        else
        {
            *next++ = static_cast<char>(code >> 8);
            *next++ = static_cast<char>(code & 0xFF);
        }
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

std::string EncodeCp932(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    AppendCp932(bytes, text);
    return bytes;
}

std::wstring DecodeUtf8(std::string_view bytes)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t length = bytes.size();
    std::wstring text;
    text.reserve(length);
    size_t i = 0;
    while ( i < length )
    {
        const unsigned char lead = in[i];
        if ( lead < 0x80 )
        {
            text += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // Well-formed sequences per Unicode table 3-7: the second byte's range depends
        // on the lead (this rules out overlongs, surrogates and values past U+10FFFF).
        size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        uint32_t c = 0;
        if ( lead >= 0xC2 && lead <= 0xDF )
        {
            need = 1;
            c = lead & 0x1F;
        }
        else if ( lead >= 0xE0 && lead <= 0xEF )
        {
            need = 2;
            c = lead & 0x0F;
            if ( lead == 0xE0 )
                low = 0xA0;
            else if ( lead == 0xED )
                high = 0x9F;
        }
        else if ( lead >= 0xF0 && lead <= 0xF4 )
        {
            need = 3;
            c = lead & 0x07;
            if ( lead == 0xF0 )
                low = 0x90;
            else if ( lead == 0xF4 )
                high = 0x8F;
        }
        else
        {
            text += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool good = true;
        for ( size_t k = 0; k < need; ++k, ++j )
        {
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            if ( j >= length || in[j] < lo || in[j] > hi )
            {
                good = false;
                break;
            }
            c = c << 6 | (in[j] & 0x3F);
        }
        // A broken sequence yields one U+FFFD for its valid prefix; the byte that
        // broke it is looked at again.
        text += good ? static_cast<wchar_t>(c) : kReplacement;
        i = j;
    }
    return text;
}

std::string EncodeUtf8(std::wstring_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for ( const wchar_t ch : text )
        AppendUtf8(bytes, static_cast<uint32_t>(ch));
    return bytes;
}

} // namespace CodePage
