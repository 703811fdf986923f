// Lists read and written the way Open and Save move them (file reader, merge into the model,
// save lines, safe writer), fed with files no browser should write but some do.
#include "list/ListFileOps.h"
#include "list/NGListModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace std::string_literals;

class ListRoundTripTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tolvane-roundtrip-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    static void WriteBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Open: read the file and merge it into the model.
    static bool Load(NGListModel& model, const std::string& path) { return ListFileOps::Load(model, path).opened; }

    // Save: rows first, then entries without a row.
    static bool Save(const NGListModel& model, const std::string& path) { return ListFileOps::Save(model, path); }

    static std::set<std::wstring> Hashes(const NGListModel& model)
    {
        std::set<std::wstring> hashes;
        for ( const auto& [hash, comment] : model.GetEntries() )
            hashes.insert(hash);
        return hashes;
    }

    std::string m_dir;
};

// 26 characters of base32hex, different for every n.
std::string HashOf(unsigned n)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string hash(26, '0');
    for ( int i = 25; i >= 0; --i, n /= 32 )
        hash[static_cast<size_t>(i)] = digits[n % 32];
    return hash;
}

std::wstring Wide(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

TEST_F(ListRoundTripTest, HostileBytesLoseNoEntry)
{
    const std::string tenMegabytes(10 * 1024 * 1024, 'x');
    struct Line
    {
        const char* what;
        std::string bytes;
        bool entry; // an entry line the reader must take
    };
    const std::vector<Line> lines = {
        {"NUL inside the comment", HashOf(1) + "=a\0b\0"s, true},
        {"only NULs", std::string(40, '\0'), false},
        {"NUL inside the hash", "0123456789AB\0DEFGHIJKLMNOP=x"s, false},
        {"invalid CP932 bytes", HashOf(2) + "=\x80\xFF\xA0\xFD", true},
        {"lead byte without its trail", HashOf(3) + "=abc\x81", true},
        {"lead byte before a line end", HashOf(4) + "=\x81\r", true},
        {"CP932 text", HashOf(5) + "=\x83\x4F\x83\x8D|\x81\x60", true},
        {"ten megabyte comment", HashOf(6) + "=" + tenMegabytes, true},
        {"ten megabyte junk line", tenMegabytes, false},
        {"invalid bytes before the hash", "\xFF" + HashOf(7) + "=x", false},
        {"entry after the long lines", HashOf(8) + "=last", true},
    };
    std::string file;
    std::set<std::wstring> expected;
    for ( const Line& line : lines )
    {
        file += line.bytes + "\n";
        if ( line.entry )
            expected.insert(Wide(line.bytes.substr(0, 26)));
    }
    WriteBytes(Path("NGFiles.txt"), file);

    NGListModel first;
    ASSERT_TRUE(Load(first, Path("NGFiles.txt")));
    EXPECT_EQ(Hashes(first), expected);
    const std::wstring* longComment = first.FindComment(Wide(HashOf(6)));
    ASSERT_NE(longComment, nullptr);
    EXPECT_EQ(longComment->size(), tenMegabytes.size());

    // After one save the list is what it is: a second round trip changes no byte.
    ASSERT_TRUE(Save(first, Path("saved.txt")));
    NGListModel second;
    ASSERT_TRUE(Load(second, Path("saved.txt")));
    EXPECT_EQ(Hashes(second), expected);
    ASSERT_TRUE(Save(second, Path("again.txt")));
    EXPECT_TRUE(ReadBytes(Path("again.txt")) == ReadBytes(Path("saved.txt")));
    // Comments come back as loaded, but for the bytes CP932 has no character for: read as
    // U+FFFD, they are written as "?".
    for ( const std::wstring& hash : expected )
    {
        std::wstring comment = *first.FindComment(hash);
        for ( wchar_t& c : comment )
            if ( c == L'\uFFFD' )
                c = L'?';
        EXPECT_TRUE(*second.FindComment(hash) == comment) << std::string(hash.begin(), hash.end());
    }
    EXPECT_EQ(*second.FindComment(Wide(HashOf(1))), L"a\0b\0"s);
}

TEST_F(ListRoundTripTest, MillionLinesKeepTheirOrder)
{
    constexpr unsigned kLines = 1000000;
    std::string file, saved;
    file.reserve(kLines * 32);
    saved.reserve(kLines * 33);
    for ( unsigned n = 0; n < kLines; ++n )
    {
        const std::string line = HashOf(n) + "=" + std::to_string(n % 1000);
        file += line + "\n";
        saved += line + "\r\n";
    }
    WriteBytes(Path("NGFiles.txt"), file);
    file.clear();
    file.shrink_to_fit();

    NGListModel model;
    ASSERT_TRUE(Load(model, Path("NGFiles.txt")));
    EXPECT_EQ(model.GetEntryCount(), kLines);
    EXPECT_EQ(model.GetRowCount(), kLines);
    ASSERT_TRUE(Save(model, Path("NGFiles.txt")));
    EXPECT_TRUE(ReadBytes(Path("NGFiles.txt")) == saved) << "the saved list differs from the loaded one";
}

} // namespace
