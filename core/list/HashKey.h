#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// An NG hash as a number: its 26 characters are 26 digits of five bits, 130 bits in all,
/// kept in two words and two bits. Comparing keys compares the texts they came from, since
/// the hash characters are in digit order.
struct HashKey
{
    uint64_t high = 0;
    uint64_t low = 0;
    uint8_t tail = 0; ///< the last two bits

    /// The key of text when it is exactly 26 hash characters (upper case only).
    static bool Parse(std::wstring_view text, HashKey& key);
    static bool Parse(std::string_view text, HashKey& key);

    /// Writes the 26 characters at out.
    template <class Char>
    void Write(Char* out) const
    {
        // The first 25 digits are the 125 bits above the last digit.
        unsigned __int128 rest = (static_cast<unsigned __int128>(high) << 61) | (low >> 3);
        out[25] = Digit(static_cast<unsigned>(((low & 7) << 2) | tail));
        for ( int i = 24; i >= 0; --i )
        {
            out[i] = Digit(static_cast<unsigned>(rest & 31));
            rest >>= 5;
        }
    }
    std::wstring Text() const
    {
        std::wstring text(26, L'0');
        Write(text.data());
        return text;
    }

    /// Spreads the key for hash tables (digests are already even; hand-made keys are not).
    uint64_t Mix() const
    {
        const uint64_t h = (high ^ (low * 0x9E3779B97F4A7C15ull) ^ tail) * 0xFF51AFD7ED558CCDull;
        return h ^ (h >> 31);
    }

    friend bool operator==(const HashKey& a, const HashKey& b)
    {
        return a.high == b.high && a.low == b.low && a.tail == b.tail;
    }
    friend bool operator<(const HashKey& a, const HashKey& b)
    {
        if ( a.high != b.high )
            return a.high < b.high;
        if ( a.low != b.low )
            return a.low < b.low;
        return a.tail < b.tail;
    }

private:
    static char Digit(unsigned value) { return "0123456789ABCDEFGHIJKLMNOPQRSTUV"[value]; }

    template <class Char>
    static bool ParseChars(const Char* text, size_t size, HashKey& key);
};

/// Hashes keys for unordered containers.
struct HashKeyMix
{
    size_t operator()(const HashKey& key) const { return key.Mix(); }
};
