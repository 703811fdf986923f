#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Soak
{

/// The session's one source of chance, seeded so a session can be replayed.
class Dice
{
public:
    void Seed(uint64_t seed) { m_random.seed(seed); }

    bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(m_random) < percent; }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <typename T>
    const T& Pick(const std::vector<T>& items)
    {
        return items[Between(0, static_cast<int>(items.size()) - 1)];
    }

    /// 26 digits of the NG hash alphabet.
    std::string Hash()
    {
        static const char* const digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
        std::string hash;
        for ( int i = 0; i < 26; ++i )
            hash += digits[Between(0, 31)];
        return hash;
    }

    /// Printable ASCII without ':' and '/', so no typed text can become an address.
    std::string Ascii(int length)
    {
        std::string text;
        while ( static_cast<int>(text.size()) < length )
        {
            const char c = static_cast<char>(Between(0x20, 0x7e));
            if ( c != ':' && c != '/' )
                text += c;
        }
        return text;
    }

    /// A comment (UTF-8) of words, marks and ASCII, sometimes with a leading asterisk.
    std::string Comment()
    {
        std::string comment = Chance(20) ? "*" : "";
        const int pieces = Between(0, 4);
        for ( int i = 0; i < pieces; ++i )
            comment += Chance(50) ? Word() : Ascii(Between(1, 8));
        return comment;
    }

    /// A piece of a comment; some need more than CP932 or more than one UTF-16 unit.
    const std::string& Word()
    {
        static const std::vector<std::string> words = {
            "グロ", "虫", "既出", "注意", "ｸﾞﾛ画像", "①", "～", "〜", "ＮＧ", "表示注意", "　", "ｱｲｳ",         "猫",
            "髙",   "𠮷", "😀",    "abc",  "x|y",     "*", "**", "|",  "spam", "Ω",        "™",  "\xe2\x80\x8b"};
        return Pick(words);
    }

private:
    std::mt19937_64 m_random;
};

} // namespace Soak
