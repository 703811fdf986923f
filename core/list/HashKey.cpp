/*
 * Turns a 26-character NG hash text, narrow or wide, into its HashKey by mapping each character to
 * its index in NGHash::kAlphabet and packing those five-bit digits into high, low and tail. Both
 * Parse overloads share one template.
 */
#include "list/HashKey.h"

#include "hash/NGHash.h"

#include <array>

namespace
{

// Digit value of each character, or 0x80 for a character that is no hash character.
constexpr std::array<uint8_t, 256> kDigits = []
{
    // Built at compile time: every byte starts invalid, then each alphabet character gets its
    // index.
    std::array<uint8_t, 256> digits{};
    digits.fill(0x80);
    for ( size_t i = 0; i < NGHash::kAlphabet.size(); ++i )
        digits[static_cast<uint8_t>(NGHash::kAlphabet[i])] = static_cast<uint8_t>(i);
    return digits;
}();

} // namespace

template <class Char>
bool HashKey::ParseChars(const Char* text, size_t size, HashKey& key)
{
    if ( size != NGHash::kLength )
        return false;
    uint8_t digit[NGHash::kLength];
    uint8_t bad = 0;
    for ( size_t i = 0; i < NGHash::kLength; ++i )
    {
        const auto c = static_cast<uint32_t>(text[i]);
        // Code units above 255 cannot index the table and count as invalid.
        digit[i] = c < 256 ? kDigits[c] : 0x80;
        bad |= digit[i];
    }
    // Invalid digits are or-ed into one flag, so a single test after the loop rejects the text.
    if ( bad & 0x80 )
        return false;
    // Twelve digits a word: the first 25 digits are a·2^65 + b·2^5 + c.
    uint64_t a = 0, b = 0;
    for ( size_t i = 0; i < 12; ++i )
        a = a << 5 | digit[i];
    for ( size_t i = 12; i < 24; ++i )
        b = b << 5 | digit[i];
    const uint64_t c = digit[24];
    const unsigned last = digit[25];
    // high takes a's 60 bits and b's top 4; low takes b's other 56, c's 5 and last's top 3; tail
    // the last 2, giving 64 + 64 + 2 bits.
    key.high = a << 4 | b >> 56;
    key.low = b << 8 | c << 3 | last >> 2;
    key.tail = static_cast<uint8_t>(last & 3);
    return true;
}

bool HashKey::Parse(std::wstring_view text, HashKey& key)
{
    return ParseChars(text.data(), text.size(), key);
}

bool HashKey::Parse(std::string_view text, HashKey& key)
{
    return ParseChars(text.data(), text.size(), key);
}
