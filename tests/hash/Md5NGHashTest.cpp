/*
 * Checks the md5 class and the NGHash helpers against fixed values and against each other. An md5
 * digest is built either by one constructor call or by update and finish, and both ways must
 * agree. HexToNGHash turns 32 hex digits into a 26-character text. GetDataNGHash and GetFileNGHash
 * must give that same text for the same bytes, whether they are in memory or on disk. IsChar and
 * IsHash decide which characters and strings have this shape, and the file tests run in a fresh
 * folder from TempDirTest.
 */
#include "hash/Md5.h"
#include "hash/NGHash.h"

#include "TempDir.h"

#include <cstdint>
#include <sys/stat.h>
#include <string>
#include <string_view>

namespace
{

// One input with the lower-case hex digest that hex() is expected to return for it.
struct DigestCase
{
    std::string input;
    std::string hex;
};

TEST(Md5Test, MatchesReferenceDigests)
{
    const DigestCase cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890"
         "1234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for ( const DigestCase& c : cases )
    {
        // The size and pointer constructor digests the whole input at once; ok() must hold
        // afterwards, including for the empty input with size 0.
        const md5 oneStep(c.input.size(), c.input.data());
        EXPECT_TRUE(oneStep.ok());
        EXPECT_EQ(oneStep.hex(), c.hex) << '"' << c.input << '"';

        // Byte-at-a-time updates must give the same digest as one call.
        md5 pieces;
        // Each update gets a pointer to a one-byte copy, so the digest cannot depend on the input
        // being contiguous; the empty case reaches finish with no update at all.
        for ( char ch : c.input )
            pieces.update(1, &ch);
        pieces.finish();
        EXPECT_EQ(pieces.hex(), c.hex) << '"' << c.input << '"';
    }
}

TEST(Md5Test, FinishIsFinal)
{
    md5 digest;
    digest.update(3, "abc");
    digest.finish();
    // Data given after finish, and a second finish, must leave the digest as it was: the expected
    // value is that of abc alone.
    digest.update(3, "xyz");
    digest.finish();
    EXPECT_EQ(digest.hex(), "900150983cd24fb0d6963f7d28e17f72");
}

// A hex input and the expected result of HexToNGHash; an empty result marks an input that must be
// rejected.
struct NGHashCase
{
    std::string hex;
    std::string hash;
};

TEST(HexToNGHashTest, ConvertsOrRejects)
{
    // 128 bits in groups of five need 26 characters, the last holding three bits. For example, a
    // first byte 0x01 sets bit 0, so the first character is 1. A first byte 0x80 sets bit 7, bit 2
    // of the second group, giving 4. A last byte 0x80 is bit 127, bit 2 of the 26th group, again
    // 4. Upper- and lower-case hex must convert alike.
    const NGHashCase cases[] = {
        {"900150983cd24fb0d6963f7d28e17f72", "GC005CI7IUJ0BBRIV9VGIGVFI3"},
        {"900150983CD24FB0D6963F7D28E17F72", "GC005CI7IUJ0BBRIV9VGIGVFI3"},
        {"d41d8cd98f00b204e9800998ecf8427e", "KE7OOCVH0GC9GK3G906PESB8U3"},
        // Pin the bit order: five bits at a time from the low end of each byte pair.
        {"00000000000000000000000000000000", "00000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffff", "VVVVVVVVVVVVVVVVVVVVVVVVV7"},
        {"01000000000000000000000000000000", "10000000000000000000000000"},
        {"80000000000000000000000000000000", "04000000000000000000000000"},
        {"00000000000000000000000000000080", "00000000000000000000000004"},
        // Wrong length or a non-hex digit.
        {"900150983cd24fb0d6963f7d28e17f7", ""},
        {"900150983cd24fb0d6963f7d28e17f720", ""},
        {"", ""},
        {"900150983cd24fb0d6963f7d28e17fg2", ""},
        {"900150983cd24fb0d6963f7d28e17f 2", ""},
        {"0x0150983cd24fb0d6963f7d28e17f72", ""},
    };
    for ( const NGHashCase& c : cases )
        EXPECT_EQ(NGHash::HexToNGHash(c.hex), c.hash) << c.hex;
}

TEST(GetDataNGHashTest, KnownValuesAndZeroBytes)
{
    EXPECT_EQ(NGHash::GetDataNGHash("abc", 3), L"GC005CI7IUJ0BBRIV9VGIGVFI3");
    EXPECT_EQ(NGHash::GetDataNGHash("", 0), L"KE7OOCVH0GC9GK3G906PESB8U3");
    // A null pointer with length 0 must hash like the empty string rather than fail.
    EXPECT_EQ(NGHash::GetDataNGHash(nullptr, 0), L"KE7OOCVH0GC9GK3G906PESB8U3");

    // Zero bytes are data, not terminators.
    const std::wstring withZero = NGHash::GetDataNGHash("ab\0c", 4);
    // Each pair differs only in whether or where a zero byte sits, so stopping at a terminator
    // would make them equal.
    EXPECT_NE(withZero, NGHash::GetDataNGHash("ab", 2));
    EXPECT_NE(withZero, NGHash::GetDataNGHash("ab\0", 3));
    EXPECT_NE(NGHash::GetDataNGHash("\0", 1), NGHash::GetDataNGHash("", 0));
}

TEST(GetDataNGHashTest, EveryHashHasTheListShape)
{
    std::string data;
    // A fixed seed keeps the 300 inputs the same on every run; their lengths run from 0 to 299.
    uint32_t state = 12345;
    for ( int n = 0; n < 300; ++n )
    {
        const std::wstring hash = NGHash::GetDataNGHash(data.data(), data.size());
        ASSERT_EQ(hash.size(), 26u);
        for ( wchar_t c : hash )
            ASSERT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'V')) << n;
        // Only three bits are left for the last character.
        ASSERT_TRUE(hash.back() >= L'0' && hash.back() <= L'7') << n;
        // Each round appends bits 16 to 23 of the next state, so every input extends the previous
        // one by one byte.
        state = state * 1103515245u + 12345u;
        data += static_cast<char>(state >> 16);
    }
}

// Lists, posts and pastes all take a hash by these tests: the edges of both ranges, lower
// case and wide characters that narrow to a hash character decide what counts as an entry.
TEST(NGHashShapeTest, CharactersAndWholeHashes)
{
    struct CharCase
    {
        char c;
        bool accepted;
    };
    const CharCase chars[] = {{'0', true},  {'9', true},   {'A', true},    {'V', true},  {'/', false},
                              {':', false}, {'@', false},  {'W', false},   {'a', false}, {'v', false},
                              {'=', false}, {'\0', false}, {'\xC1', false}};
    for ( const CharCase& c : chars )
    {
        EXPECT_EQ(NGHash::IsChar(c.c), c.accepted) << static_cast<int>(c.c);
        // Going through unsigned char first turns '\xC1' into U+00C1 instead of a sign-extended
        // negative value; both forms must get the same answer.
        const wchar_t wide = static_cast<wchar_t>(static_cast<unsigned char>(c.c));
        EXPECT_EQ(NGHash::IsChar(wide), c.accepted) << static_cast<int>(c.c);
    }
    // A wide character is judged by its whole value, not by its low byte narrowed to char.
    EXPECT_FALSE(NGHash::IsChar(L'\uFF21')); // full-width A
    EXPECT_FALSE(NGHash::IsChar(L'\u0141')); // low byte is 'A'

    struct TextCase
    {
        std::string_view text;
        bool accepted;
    };
    // string_view carries an exact length, so the case with a zero byte as its 25th character is
    // 26 long and must be rejected for that character alone.
    const TextCase texts[] = {
        {"GC005CI7IUJ0BBRIV9VGIGVFI3", true},
        {"GC005CI7IUJ0BBRIV9VGIGVFI", false},   // 25
        {"GC005CI7IUJ0BBRIV9VGIGVFI30", false}, // 27
        {"gc005ci7iuj0bbriv9vgigvfi3", false},
        {"GC005CI7IUJ0BBRIV9VGIGVFW3", false},
        {std::string_view("GC005CI7IUJ0BBRIV9VGIGVF\0"
                          "3",
                          26),
         false},
        {"", false},
    };
    for ( const TextCase& c : texts )
        EXPECT_EQ(NGHash::IsHash(c.text), c.accepted) << c.text;
}

// Builds size bytes seeded by size + 1, so each size gets its own content; every seventh byte from
// index 0 is zero and the rest take the top 8 bits of the state.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    uint32_t state = static_cast<uint32_t>(size) + 1;
    for ( size_t i = 0; i < size; ++i )
    {
        state = state * 1664525u + 1013904223u;
        // Plenty of zero bytes on purpose.
        data[i] = (i % 7 == 0) ? '\0' : static_cast<char>(state >> 24);
    }
    return data;
}

class GetFileNGHashTest : public TempDirTest
{
};

TEST_F(GetFileNGHashTest, FileEqualsSameBytesInMemory)
{
    // Sizes fall just below, at and just above multiples of 1024 and 256 KiB, besides 0 and one
    // size that is a multiple of neither.
    const size_t sizes[] = {0, 1, 1023, 1024, 1025, 2048, 70000, 256 * 1024, 256 * 1024 + 1, 3 * 1024 * 1024 + 17};
    for ( size_t size : sizes )
    {
        const std::string data = Pattern(size);
        const std::string path = PathOf("image" + std::to_string(size));
        WriteBytes(path, data);
        std::wstring hash;
        // The file result must equal the in-memory result for the same bytes, which ties
        // GetFileNGHash to the known GetDataNGHash values.
        ASSERT_TRUE(NGHash::GetFileNGHash(path, hash)) << size;
        EXPECT_EQ(hash, NGHash::GetDataNGHash(data.data(), data.size())) << size;
        EXPECT_EQ(hash.size(), 26u);
    }
}

TEST_F(GetFileNGHashTest, KnownFileValue)
{
    WriteBytes(PathOf("abc.jpg"), "abc");
    std::wstring hash;
    ASSERT_TRUE(NGHash::GetFileNGHash(PathOf("abc.jpg"), hash));
    EXPECT_EQ(hash, L"GC005CI7IUJ0BBRIV9VGIGVFI3");
}

TEST_F(GetFileNGHashTest, FailsWithoutTouchingHash)
{
    std::filesystem::create_directory(PathOf("folder"));
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // A missing file, a folder, a FIFO and an empty path must each make the call return false.
    for ( const std::string& path : {PathOf("missing.png"), PathOf("folder"), fifo, std::string()} )
    {
        // The sentinel shows that a failing call leaves the output argument as it was.
        std::wstring hash = L"unchanged";
        EXPECT_FALSE(NGHash::GetFileNGHash(path, hash)) << path;
        EXPECT_EQ(hash, L"unchanged") << path;
    }
}

} // namespace
