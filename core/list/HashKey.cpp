#include "list/HashKey.h"

#include "hash/NGHash.h"

template <class Char>
bool HashKey::ParseChars(const Char* text, size_t size, HashKey& key)
{
    if ( size != NGHash::kLength )
        return false;
    unsigned __int128 rest = 0;
    unsigned last = 0;
    for ( size_t i = 0; i < NGHash::kLength; ++i )
    {
        const auto c = static_cast<uint32_t>(text[i]);
        unsigned digit;
        if ( c - '0' <= 9 )
            digit = c - '0';
        else if ( c - 'A' <= 'V' - 'A' )
            digit = c - 'A' + 10;
        else
            return false;
        if ( i < NGHash::kLength - 1 )
            rest = rest << 5 | digit;
        else
            last = digit;
    }
    key.high = static_cast<uint64_t>(rest >> 61);
    key.low = static_cast<uint64_t>(rest << 3) | (last >> 2);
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
