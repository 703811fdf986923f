/*
 * Tests for the thread parser: post ranges, collecting hash lines and image addresses from dat
 * text, progress messages, the image search checked against a regex, limits on reading dat files,
 * and thread addresses. Post encodes one line of a dat in CP932, ThreadDat joins seven of them,
 * and the kPost tables hold what each numbered post is expected to give. Parse runs ParseDat and
 * flattens its entries to "HASH=comment". Only splits an expected list into hash lines and
 * addresses, so one table checks both outputs. DatFileTest gives each file test a fresh folder
 * that is removed afterwards.
 */
#include "net/DatParser.h"
#include "net/ImageDownload.h"

#include "hash/CodePage.h"
#include "tests/hash/StuckFifo.h"

#include <boost/regex.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <random>
#include <unistd.h>

using Dat::kCollectHashLines;
using Dat::kCollectImageTails;
using Spans = std::vector<std::pair<int, int>>;

namespace Dat
{

// gtest looks up PrintTo by argument-dependent lookup, so it has to sit in Dat beside DatEntry;
// failures then show an entry as hash=comment instead of raw bytes.
void PrintTo(const DatEntry& entry, std::ostream* os)
{
    *os << entry.hash << "=" << entry.comment;
}

} // namespace Dat

namespace
{

// The collect flags are bits joined with OR; a flags value of 0 collects nothing, as the first
// ParseDat test expects.
constexpr int kBoth = kCollectHashLines | kCollectImageTails;
const std::wstring kTitle = L"【NG】画像ハッシュ報告スレ part12";
// Inserted into the image pattern as a regex alternation, so each extension is one alternative.
const std::wstring kExt = L"jpg|jpeg|gif|png|bmp";

// Texts are written wide and compared as CP932 bytes, because dats and harvested comments are byte
// strings in that code page.
std::string Sjis(const std::wstring& text)
{
    return CodePage::EncodeCp932(text);
}

// One post as the boards write it: name, mail, date and ID, body, title field.
std::string Post(const std::wstring& body, const std::wstring& title = L"")
{
    // The space written after the body stays in the comment of a hash on the body's last line, as
    // kPost3 expects "太字の報告 " with its trailing space.
    return Sjis(L"名無しさん＠お腹いっぱい。<>sage<>2024/05/01(水) 12:34:56.78 ID:AbCdEfGh0<> " + body + L" <>" +
                title) +
           "\n";
}

// Seven lines: the title post, hash lines in quotes and tags, image addresses written
// without their "h", an empty line, a line that does not parse, and a long hash run.
std::string ThreadDat()
{
    // Posts are numbered by line: 1 is the title post, 5 the empty line, 6 the broken one. The
    // "//" address has no colon and the webp one is outside kExt, so neither is collected. In post
    // 7 the 27-character run gives its last 26 characters, while the lowercase hash and the one
    // ending in 'W' give nothing.
    return Post(L"スレ立て乙です<br>ハッシュはここに貼ってね", kTitle) +
           Post(L"「0123456789ABCDEFGHIJKLMNOP=グロ注意」<br>ABCDEFGHIJKLMNOPQRSTUV0123=転載禁止  <br>"
                L"ttp://img.example.com/up/z.gif") +
           Post(L"<a href=\"../test/read.cgi/software/1234567890/2\" target=\"_blank\">&gt;&gt;2</a><br>"
                L"<b>VVVVVVVVVVVVVVVVVVVVVVVVVV=</b>太字の報告") +
           Post(L"画像です<br>ttp://img.example.com/up/a.jpg<br>ttps://i.example.org/B.PNG<br>"
                L"//no.scheme.example/c.gif<br>ttp://img.example.com/up/a.jpg<br>ttp://img.example.com/anim.webp") +
           "\n" + "this line has no separators\n" +
           Post(L"00123456789ABCDEFGHIJKLMNOP=長い並び<br>0123456789abcdefghijklmnop=小文字<br>"
                L"0123456789ABCDEFGHIJKLMNOW=範囲外");
}

// The opening quote before the hash is dropped, but the closing one stays in the comment, as do
// the spaces before "<br>".
const std::vector<std::string> kPost2 = {
    "0123456789ABCDEFGHIJKLMNOP=" + Sjis(L"グロ注意」"),
    "ABCDEFGHIJKLMNOPQRSTUV0123=" + Sjis(L"転載禁止  "),
    "ttp://img.example.com/up/z.gif",
};
// The link and its "&gt;&gt;2" give nothing; removing the bold tags joins "=" to the text that
// follows.
const std::vector<std::string> kPost3 = {"VVVVVVVVVVVVVVVVVVVVVVVVVV=" + Sjis(L"太字の報告 ")};
// A repeated address is kept each time, in written order, and "B.PNG" matches despite its letter
// case.
const std::vector<std::string> kPost4 = {"ttp://img.example.com/up/a.jpg", "ttps://i.example.org/B.PNG",
                                         "ttp://img.example.com/up/a.jpg"};
// Only the 27-character run yields an entry from post 7.
const std::vector<std::string> kPost7 = {"0123456789ABCDEFGHIJKLMNOP=" + Sjis(L"長い並び")};

// Concatenates the lists in the order given, so the expected items keep post order.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for ( const auto& p : parts )
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// With hashes true, keeps items without "://". This holds only while no expected comment contains
// "://".
std::vector<std::string> Only(const std::vector<std::string>& items, bool hashes)
{
    std::vector<std::string> kept;
    for ( const std::string& s : items )
        if ( (s.find("://") == std::string::npos) == hashes )
            kept.push_back(s);
    return kept;
}

// A harvest with its entries written back as "HASH=comment", as the tables above hold them.
struct Parsed
{
    // The number of the last post the harvest reached, 0 when none did.
    int m_last = 0;
    std::wstring m_title;
    std::vector<std::string> m_entries;
    std::vector<std::string> m_tails;
};

// The label passed is the prefix of the progress messages that the progress test checks.
Parsed Parse(const std::string& dat, const std::string& range, int flags, const std::wstring& ext = kExt,
             Dat::ParseProgress* dlg = nullptr)
{
    const Dat::DatHarvest harvest = Dat::ParseDat(dat, range, flags, ext, L"抽出中... ", dlg);
    Parsed p{harvest.lastPost, harvest.title, {}, harvest.imageTails};
    for ( const Dat::DatEntry& entry : harvest.entries )
    {
        // Every harvested hash is checked to be 26 characters long, in every test that uses Parse.
        EXPECT_EQ(26u, entry.hash.size()) << entry.hash;
        p.m_entries.push_back(entry.hash + "=" + entry.comment);
    }
    return p;
}

// Only the text after the last '/' is read. A trailing slash gives no spans, and without one the
// thread number itself becomes the span. An open end stops at 1000 and an open start begins at 0.
// Overlapping spans are merged and sorted, so "4-6,5-8,,1" gives 1-1 and 4-8. A reversed span such
// as "9-3" is dropped, as is "1001-", whose start lies past its end of 1000. Numbers too large for
// an int are clamped to INT_MAX.
TEST(PostRangeTest, RangeTextIsTheTrailingRun)
{
    const std::string thread = "http://egg.5ch.net/test/read.cgi/software/1234567890/";
    struct Case
    {
        std::string m_source;
        Spans m_spans;
    };
    const std::vector<Case> cases = {
        {"1-5,7,10-", {{1, 5}, {7, 7}, {10, 1000}}},
        {"3,7,9", {{3, 3}, {7, 7}, {9, 9}}},
        {"-5", {{0, 5}}},
        {"100-", {{100, 1000}}},
        {"9-3", {}},
        {"9-3,5", {{5, 5}}},
        {"1-2-3", {{1, 1}}},
        {"-", {{0, 1000}}},
        {"--", {}},
        {"-5-", {}},
        {"0", {}},
        {"1001-", {}},
        {"5000", {{5000, 5000}}},
        {"995-1005", {{995, 1005}}},
        {"4-6,5-8,,1", {{1, 1}, {4, 8}}},
        {"99999999999", {{INT_MAX, INT_MAX}}},
        {"", {}},
        {thread, {}},
        {thread + "l50", {{50, 50}}},
        {thread + "100-", {{100, 1000}}},
        {thread + "-5", {{0, 5}}},
        {thread.substr(0, thread.size() - 1), {{1234567890, 1234567890}}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_source);
        EXPECT_EQ(c.m_spans, Dat::ParsePostRange(c.m_source).Spans());
    }
}

TEST(PostRangeTest, ContainsOnlyTheSpans)
{
    // "10-" stops at 1000, so 1001 and INT_MAX fall outside it, as 0, 1, 5 and 9 fall between the
    // spans.
    const Dat::PostRange range = Dat::ParsePostRange("2-4,10-");
    std::vector<int> in;
    for ( int n : {0, 1, 2, 4, 5, 9, 10, 1000, 1001, INT_MAX} )
        if ( range.Contains(n) )
            in.push_back(n);
    EXPECT_EQ((std::vector<int>{2, 4, 10, 1000}), in);
}

TEST(ParseDatTest, CollectsFromEveryPostWithoutRange)
{
    const std::vector<std::string> all = Join({kPost2, kPost3, kPost4, kPost7});
    struct Case
    {
        int m_flags;
        std::vector<std::string> m_items;
    };
    const std::vector<Case> cases = {
        {kBoth, all}, {kCollectHashLines, Only(all, true)}, {kCollectImageTails, Only(all, false)}, {0, {}}};
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_flags);
        const Parsed p = Parse(ThreadDat(), "http://egg.5ch.net/test/read.cgi/software/1234567890/", c.m_flags);
        EXPECT_EQ(Only(c.m_items, true), p.m_entries);
        EXPECT_EQ(Only(c.m_items, false), p.m_tails);
        EXPECT_EQ(7, p.m_last);
        EXPECT_EQ(kTitle, p.m_title);
    }
}

TEST(ParseDatTest, RangeSelectsPostsByLineNumber)
{
    struct Case
    {
        std::string m_range;
        int m_last;
        std::vector<std::string> m_items;
    };
    const std::vector<Case> cases = {
        {"3", 3, kPost3},
        {"2,4", 4, Join({kPost2, kPost4})},
        {"7", 7, kPost7}, // the empty line and the broken one still count
        {"-5", 4, Join({kPost2, kPost3, kPost4})},
        {"5-6", 0, {}},
        {"8-", 0, {}},
        {"9-3", 7, Join({kPost2, kPost3, kPost4, kPost7})}, // nothing named: every post
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_range);
        const Parsed p = Parse(ThreadDat(), c.m_range, kBoth);
        EXPECT_EQ(c.m_last, p.m_last);
        EXPECT_EQ(Only(c.m_items, true), p.m_entries);
        EXPECT_EQ(Only(c.m_items, false), p.m_tails);
        EXPECT_EQ(kTitle, p.m_title) << "title comes from post 1 even outside the range";
    }
}

TEST(ParseDatTest, LineEndsAndOddLines)
{
    struct Case
    {
        const char* m_name;
        std::string m_dat;
        int m_last;
        std::vector<std::string> m_items;
    };
    const std::string hashA = "AAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::string hashB = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
    // A post needs four "<>" separators, and its body runs from the third to the last one, so a
    // "<>" inside the body stays. A non-empty "<...>" is removed even across a "<br>", and entity
    // references are left as written.
    const std::vector<Case> cases = {
        {"LF", "n<>m<>d<>" + hashA + "=a<>\nn<>m<>d<>" + hashB + "=b<>\n", 2, {hashA + "=a", hashB + "=b"}},
        {"CR LF", "n<>m<>d<>" + hashA + "=a<>\r\nn<>m<>d<>" + hashB + "=b<>\r\n", 2, {hashA + "=a", hashB + "=b"}},
        {"no final line end", "n<>m<>d<>" + hashA + "=a<>", 1, {hashA + "=a"}},
        // A CR without LF throws away what stands before it on that line.
        {"lone CR", "n<>m<>d<>" + hashA + "=a<>\rn<>m<>d<>" + hashB + "=b<>\n", 1, {hashB + "=b"}},
        {"CR CR LF", "n<>m<>d<>" + hashA + "=a<>\r\r\n", 0, {}},
        {"three separators only", "n<>m<>d<>" + hashA + "=a\n", 0, {}},
        {"body between 3rd and last separator", "n<>m<>d<>" + hashA + "=a<>x<>t\n", 1, {hashA + "=a<>x"}},
        {"empty body", "<><><><>\n", 1, {}},
        {"tag spanning a line break", "n<>m<>d<>< x<br>" + hashA + "=a <br> >" + hashB + "=b<>\n", 1, {hashB + "=b"}},
        {"empty angle pair is no tag", "n<>m<>d<>" + hashA + "=<>x<>\n", 1, {hashA + "=<>x"}},
        {"no character references decoded", "n<>m<>d<>" + hashA + "=&gt;&amp;<>\n", 1, {hashA + "=&gt;&amp;"}},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_name);
        const Parsed p = Parse(c.m_dat, "", kCollectHashLines);
        EXPECT_EQ(c.m_last, p.m_last);
        EXPECT_EQ(c.m_items, p.m_entries);
    }
}

TEST(ParseDatTest, TitleIsTheLastNonEmptyTitleField)
{
    // Parsed with range "1" and flags 0, yet the title comes from post 3: the last non-empty title
    // field in the whole dat, wherever the range lies.
    const std::string dat = Post(L"1", L"最初") + Post(L"2") + Post(L"3", L"次スレ") + Post(L"4");
    EXPECT_EQ(L"次スレ", Parse(dat, "1", 0).m_title);
    EXPECT_EQ(L"", Parse(Post(L"1") + Post(L"2"), "", kBoth).m_title);
}

// Keeps every progress call in order, so the test can check the step sizes and the message text.
struct ProgressRecorder : Dat::ParseProgress
{
    std::vector<std::pair<int, std::wstring>> m_calls;
    void Update(int value, const std::wstring& msg) override { m_calls.emplace_back(value, msg); }
};

TEST(ParseDatTest, ProgressInStepsOfMoreThanTenWithTheLatestTitleInFront)
{
    // Browsers' dats repeat the title in many posts, and a thread may be renamed midway;
    // the label names the title seen last, once.
    std::string dat = Post(L"1", L"旧タイトル");
    for ( int i = 0; i < 2000; ++i )
        dat += Post(L"本文 " + std::to_wstring(i), i < 1000 ? L"旧タイトル" : kTitle);
    // Percentages on either side of the post that brings the new title; one a line apart
    // from it could show either.
    const long long total = static_cast<long long>(dat.size()) + 2;
    const long long renamed = static_cast<long long>(dat.find(Sjis(kTitle)));
    const long long lineLength = static_cast<long long>(Post(L"本文 1000", kTitle).size());
    ProgressRecorder dlg;
    Parse(dat, "", kBoth, kExt, &dlg);
    // Steps of more than 10 points, capped at 100, allow between 8 and 10 calls.
    ASSERT_GE(dlg.m_calls.size(), 8u);
    ASSERT_LE(dlg.m_calls.size(), 10u);
    int last = 0;
    for ( const auto& [value, msg] : dlg.m_calls )
    {
        EXPECT_GT(value - last, 10);
        EXPECT_LE(value, 100);
        last = value;
        const long long at = value * total / 100;
        // Progress reported from one line before the renaming post to two lines after it may carry
        // either title, so those calls are not checked.
        if ( at >= renamed - lineLength && at <= renamed + 2 * lineLength )
            continue;
        const std::wstring title = at < renamed ? L"旧タイトル" : kTitle;
        EXPECT_EQ(L"[" + title + L"]\n抽出中...  " + std::to_wstring(value) + L"%\n", msg);
    }
}

TEST(ParseDatTest, ExtensionListIsInsertedIntoThePattern)
{
    // "4.jpg.html" is expected to give "4.jpg", ending at the extension. The apostrophe and
    // parentheses in "it's(1).png" belong to the address. Extensions match in any letter case.
    const std::string text = "a ttp://x.example/1.JPG b ttp://x.example/2.jpeg c ttp://x.example/3.webp "
                             "d ttp://x.example/4.jpg.html e ttp://x.example/it's(1).png f";
    struct Case
    {
        std::wstring m_ext;
        std::vector<std::string> m_tails;
    };
    const std::vector<Case> cases = {
        {kExt,
         {"ttp://x.example/1.JPG", "ttp://x.example/2.jpeg", "ttp://x.example/4.jpg", "ttp://x.example/it's(1).png"}},
        {L"webp", {"ttp://x.example/3.webp"}},
        {L"jp(e)?g", {"ttp://x.example/1.JPG", "ttp://x.example/2.jpeg", "ttp://x.example/4.jpg"}},
        {L"jpg|(", {}}, // not a valid pattern: no image at all
        {L"jpg[", {}},
        {L"png)|(", {"ttp://x.example/it's(1).png"}}, // valid, if odd; its empty matches are no address
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(CodePage::EncodeUtf8(c.m_ext));
        EXPECT_EQ(c.m_tails, Dat::FindImageAddresses(text, c.m_ext));
        const std::string dat = "n<>m<>d<>" + text + "<>\n";
        // The same text wrapped as a one-post dat must give the same tails through ParseDat as
        // through the direct search.
        EXPECT_EQ(c.m_tails, Parse(dat, "", kCollectImageTails, c.m_ext).m_tails);
    }
}

// An address keeps the scheme word written before "://": it decides TLS, while the comment
// stays "p" + tail as lists have always had it.
TEST(ParseDatTest, ImageAddressesKeepTheirSchemeWord)
{
    // The scheme word is the longest of http, ttp or tp, with an optional "s", right before "://".
    // Its letter case is kept, so "ftp" gives "tp" and "file" gives none. ImageUrl turns the word
    // into http or https according to that "s", in any case, and defaults to http.
    struct Case
    {
        std::string m_written;
        std::string m_found;
        std::string m_url;
    };
    const std::vector<Case> cases = {
        {"http://h.example/a.jpg", "http://h.example/a.jpg", "http://h.example/a.jpg"},
        {"ttp://h.example/a.jpg", "ttp://h.example/a.jpg", "http://h.example/a.jpg"},
        {"tp://h.example/a.jpg", "tp://h.example/a.jpg", "http://h.example/a.jpg"},
        {"https://h.example/a.jpg", "https://h.example/a.jpg", "https://h.example/a.jpg"},
        {"ttps://h.example/a.jpg", "ttps://h.example/a.jpg", "https://h.example/a.jpg"},
        {"tps://h.example/a.jpg", "tps://h.example/a.jpg", "https://h.example/a.jpg"},
        {"HTTPS://h.example/a.jpg", "HTTPS://h.example/a.jpg", "https://h.example/a.jpg"},
        {"TtPs://h.example/a.jpg", "TtPs://h.example/a.jpg", "https://h.example/a.jpg"},
        {"見てhttps://h.example/a.jpg", "https://h.example/a.jpg", "https://h.example/a.jpg"},
        {"xhttps://h.example/a.jpg", "https://h.example/a.jpg", "https://h.example/a.jpg"},
        {"ftp://h.example/a.jpg", "tp://h.example/a.jpg", "http://h.example/a.jpg"},
        {"ftps://h.example/a.jpg", "tps://h.example/a.jpg", "https://h.example/a.jpg"},
        {"file://h.example/a.jpg", "://h.example/a.jpg", "http://h.example/a.jpg"},
        {"hs://h.example/a.jpg", "://h.example/a.jpg", "http://h.example/a.jpg"},
        {"://h.example/a.jpg", "://h.example/a.jpg", "http://h.example/a.jpg"},
        // The second address's word is not taken from the end of the first.
        {"ttp://h.example/a.jpg tps://h.example/b.jpg", "ttp://h.example/a.jpg", "http://h.example/a.jpg"},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_written);
        const std::string text = Sjis(CodePage::DecodeUtf8(c.m_written));
        // kExt is a plain list searched by hand, while "jp(e)?g" goes through the pattern; both
        // must find the same first address.
        for ( const std::wstring& ext : {kExt, std::wstring(L"jp(e)?g")} ) // by hand and by the pattern
        {
            const std::vector<std::string> found = Dat::FindImageAddresses(text, ext);
            ASSERT_FALSE(found.empty());
            EXPECT_EQ(c.m_found, found[0]);
            EXPECT_EQ(c.m_url, Images::ImageUrl(found[0]));
            EXPECT_EQ(L"p://h.example/a.jpg", Images::ImageComment(found[0]));
        }
    }
    // Each address is found on its own, and both come back in written order.
    EXPECT_EQ(std::vector<std::string>({"ttp://h.example/a.jpg", "tps://h.example/b.jpg"}),
              Dat::FindImageAddresses("ttp://h.example/a.jpg tps://h.example/b.jpg", kExt));
    // Bytes above 127 in a tail become the characters of the same code.
    EXPECT_EQ(std::wstring(L"p://h/\x82\xa0.png"), Images::ImageComment("ttps://h/\x82\xa0.png"));
}

// The image search is done by hand for plain extension lists; it must find exactly what the
// pattern finds.
TEST(ParseDatTest, ImageSearchAgreesWithThePattern)
{
    // Separators, scheme letters in both cases, extension letters and one byte above 127, so
    // random texts often come near an address.
    const std::string alphabet = ":/:/..ajpgJPGe<> '\x82#thsTH";
    // A fixed seed makes every run try the same texts.
    std::mt19937 random(20240501);
    // The last list ends in an empty alternative.
    for ( const std::wstring ext : {L"jpg|jpeg|png", L"jpe?g|p.g", L"JPG|jpgjpg|"} )
    {
        boost::regex reference;
        // The classic locale keeps \w and case folding independent of the machine's locale.
        reference.imbue(std::locale::classic());
        // The scheme words are http, ttp, tp and the same with "s", in any letter case.
        reference.assign("(?:(?:h?t)?tps?)?(://[\\w\\/\\-\\+\\.\\!\\~\\*\\'\\(\\)\\:\\;\\?\\@\\&\\=\\$\\,\\%\\#]+\\.(" +
                             CodePage::EncodeUtf8(ext) + "))",
                         boost::regex::perl | boost::regex::icase);
        for ( int round = 0; round < 5000; ++round )
        {
            std::string text;
            const int length = static_cast<int>(random() % 60);
            for ( int i = 0; i < length; ++i )
                text += alphabet[random() % alphabet.size()];
            std::vector<std::string> expected;
            // The iterator yields non-overlapping matches from left to right, the order
            // FindImageAddresses must keep.
            for ( boost::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it )
                expected.push_back(it->str(0));
            ASSERT_EQ(expected, Dat::FindImageAddresses(text, ext)) << text;
        }
    }
}

TEST(ParseDatTest, HostileLinesEndQuickly)
{
    // Long runs of near-miss addresses, unclosed tags and a hash run of a million digits. No time
    // limit is set here, so only the run's length shows slowness.
    std::string colons, dots, angles, hashRun;
    for ( int i = 0; i < 300000; ++i )
        colons += "://";
    for ( int i = 0; i < 150000; ++i )
        dots += "://a.jp";
    angles.assign(1000000, '<');
    hashRun.assign(1000000, '7');
    const std::string dat = "n<>m<>d<>" + colons + "<>\n" + "n<>m<>d<>" + dots + "<>\n" + "n<>m<>d<>" + angles +
                            "x<>\n" + "n<>m<>d<>" + hashRun + "=long<>\n" + std::string(2000000, '<') + "\n" +
                            std::string(1000000, 'x') + std::string(500000, '\r') + "n<>m<>d<>b<>t\n";
    const Parsed p = Parse(dat, "", kBoth);
    // From the long run of '7', only its last 26 characters form the hash.
    EXPECT_EQ(std::vector<std::string>{std::string(26, '7') + "=long"}, p.m_entries);
    EXPECT_TRUE(p.m_tails.empty());
    EXPECT_EQ(6, p.m_last);
    EXPECT_EQ(L"t", p.m_title);
}

TEST(ParseDatTest, TenMegabytesOfPostsAllCollected)
{
    std::string dat = Post(L"スレ立て", kTitle);
    const std::string hash = "0123456789ABCDEFGHIJKLMNOP";
    // Three kinds of post repeat until the dat reaches 10 MiB: a reply with one hash line, a post
    // with two image addresses, and a plain post.
    for ( int i = 0; dat.size() < 10u * 1024 * 1024; ++i )
    {
        const std::wstring n = std::to_wstring(i);
        if ( i % 3 == 0 )
            dat += Post(L"<a href=\"../test/read.cgi/software/1234567890/" + n + L"\" target=\"_blank\">&gt;&gt;" + n +
                        L"</a><br>報告します<br>" + CodePage::DecodeUtf8(hash) + L"=グロ画像 " + n + L"<br>よろしく");
        else if ( i % 3 == 1 )
            dat += Post(L"画像はこちら<br>ttp://img.example.com/up/" + n + L".jpg<br>ttps://i.example.org/" + n +
                        L".png 見てね");
        else
            dat += Post(L"普通の書き込みです。NGハッシュの話題とは関係ありません。<br>改行もあります<br><br>以上");
    }
    const Parsed p = Parse(dat, "", kBoth);
    EXPECT_GT(p.m_entries.size() + p.m_tails.size(), 50000u);
}

TEST(FindEntriesTest, HashLinesAnywhereInText)
{
    // A hash may follow any text on its line. CR LF ends the comment. The 27-character run gives
    // its last 26 characters with an empty comment. Lowercase is rejected, and later "=" signs
    // stay in the comment.
    const std::string text = "・ABCDEFGHIJKLMNOPQRSTUV0123=" + Sjis(L"転載") + "\r\n" +
                             "quoted: 00123456789ABCDEFGHIJKLMNOP=\n" + "0123456789abcdefghijklmnop=lower\n" +
                             "ABCDEFGHIJKLMNOPQRSTUV0123=again=and=again";
    const std::vector<Dat::DatEntry> expected = {
        {"ABCDEFGHIJKLMNOPQRSTUV0123", Sjis(L"転載")},
        {"0123456789ABCDEFGHIJKLMNOP", ""},
        {"ABCDEFGHIJKLMNOPQRSTUV0123", "again=and=again"},
    };
    EXPECT_EQ(expected, Dat::FindEntries(text));
}

// Each test writes into its own mkdtemp folder, removed after the test. Write uses binary mode, so
// the bytes reach the file with no line-end translation.
class DatFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp fills in the Xs in place, so the name must sit in a writable array.
        char dir[] = "/tmp/tolvane-dat-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(dir));
        m_dir = dir;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string m_dir;
};

TEST_F(DatFileTest, LinesEndInCrLf)
{
    struct Case
    {
        std::string m_file;
        std::string m_text;
    };
    // An LF not already after a CR becomes CR LF. A missing final line end is added, except in an
    // empty file. A lone CR and NUL bytes stay, and the string's size is given so the NUL is kept.
    const std::vector<Case> cases = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\r\r\nb", "a\r\r\nb\r\n"},
        {"x\ry\n", "x\ry\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
        {std::string("z\0z\n", 4), std::string("z\0z\r\n", 5)},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_file);
        EXPECT_EQ(c.m_text, Dat::ReadDatFile(Write("t.dat", c.m_file)));
    }
}

TEST_F(DatFileTest, CrLfFileParsesLikeTheBoardsDat)
{
    // Turns every LF into CR LF, so the file holds the same posts in the line ends the reader
    // produces.
    std::string crlf;
    for ( char c : ThreadDat() )
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::optional<std::string> text = Dat::ReadDatFile(Write("1234567890.dat", crlf));
    ASSERT_TRUE(text);
    const Parsed fromFile = Parse(*text, "2-7", kBoth);
    const Parsed fromBoard = Parse(ThreadDat(), "2-7", kBoth);
    EXPECT_EQ(fromBoard.m_entries, fromFile.m_entries);
    EXPECT_EQ(fromBoard.m_tails, fromFile.m_tails);
    EXPECT_EQ(7, fromFile.m_last);
    EXPECT_EQ(kTitle, fromFile.m_title);
}

TEST_F(DatFileTest, UnreadableFilesFail)
{
    EXPECT_FALSE(Dat::ReadDatFile(m_dir + "/missing.dat"));
    EXPECT_FALSE(Dat::ReadDatFile(m_dir)); // a folder opens but cannot be read
    EXPECT_FALSE(Dat::ReadDatFile(""));
}

TEST_F(DatFileTest, OnlyRegularFilesUpToTheLimitAreRead)
{
    const std::string dat = "n<>m<>d<>" + std::string(26, 'A') + "=a<>\n";
    const std::string atLimit = Write("limit.dat", "");
    // truncate grows the empty file to exactly the limit, filled with zero bytes.
    ASSERT_EQ(0, ::truncate(atLimit.c_str(), Dat::kDatFileLimitBytes));
    const std::string overLimit = Write("over.dat", "");
    ASSERT_EQ(0, ::truncate(overLimit.c_str(), Dat::kDatFileLimitBytes + 1));
    const StuckFifo fifo(m_dir + "/fifo.dat", dat);
    ASSERT_TRUE(fifo.Made());
    // The link points to the file over the limit, so the check follows it to its target.
    ASSERT_EQ(0, ::symlink(overLimit.c_str(), (m_dir + "/link.dat").c_str()));

    struct Case
    {
        std::string m_path;
        bool m_read;
    };
    const std::vector<Case> cases = {
        {atLimit, true},
        {overLimit, false},
        {m_dir + "/link.dat", false}, // judged by what it points to
        {m_dir + "/fifo.dat", false},
        {"/dev/zero", false},
        {"/dev/null", false},
        {m_dir, false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_path);
        const std::optional<std::string> text = Dat::ReadDatFile(c.m_path);
        ASSERT_EQ(c.m_read, text.has_value());
        if ( text )
        {
            // The zero-filled file has no line end, so reading adds CR LF, two bytes past the
            // limit.
            EXPECT_EQ(static_cast<size_t>(Dat::kDatFileLimitBytes) + 2, text->size());
        }
    }
    // Refusing the FIFO must not block waiting for a writer.
    EXPECT_FALSE(fifo.WriterWasNeeded()) << "opening the FIFO waited for a writer";
}

TEST_F(DatFileTest, HostileFileKeepsEveryPost)
{
    using namespace std::string_literals;
    const std::string hashA(26, 'A'), hashB(26, 'B'), hashC(26, 'C'), hashD(26, 'D');
    constexpr int kPosts = 1000000;
    std::string dat = Post(L"スレ立て", kTitle);
    // The s suffix makes a std::string holding the NUL; a plain literal would stop at it.
    dat += "n<>m<>d<>a\0b<br>" + hashA + "=nul\0inside<>\n"s;
    dat += "n<>m<>d<>\x80\xFF<br>" + hashB + "=\x81\x20\xFD\xA0<>\n";
    dat += "n<>m<>d<>" + std::string(2 * 1024 * 1024, 'y') + "<br>" + hashC + "=long<>\n";
    dat += std::string(1000, '\0') + "\n";
    for ( int post = 6; post < kPosts; ++post )
        dat += "n<>m<>d<>b<>\n";
    dat += "n<>m<>d<>" + hashD + "=end<>";
    const std::optional<std::string> read = Dat::ReadDatFile(Write("1234567890.dat", dat));
    ASSERT_TRUE(read);
    const std::string& text = *read;
    // Frees the source copy; parsing then uses only the text read from the file.
    dat.clear();

    const Parsed p = Parse(text, "", kCollectHashLines);
    EXPECT_EQ(kPosts, p.m_last);
    EXPECT_EQ(kTitle, p.m_title);
    const std::vector<std::string> expected = {hashA + "=nul\0inside"s, hashB + "=\x81\x20\xFD\xA0", hashC + "=long",
                                               hashD + "=end"};
    EXPECT_EQ(expected, p.m_entries);
    // A range of the last post alone finds only hashD, so line counting survived the NUL,
    // high-byte and 2 MiB lines.
    EXPECT_EQ(std::vector<std::string>{hashD + "=end"}, Parse(text, "1000000", kCollectHashLines).m_entries);
}

TEST(ThreadAddressTest, DatLocation)
{
    struct Case
    {
        std::string m_address;
        bool m_ok;
        std::string m_host;
        std::string m_path;
        bool m_https;
    };
    // The path is /<board>/dat/<number>.dat, taken from the read.cgi part. The number must end
    // with a slash. HTTPS follows the "s" of the scheme word in any case, and no scheme means
    // http. A port stays in the host.
    const std::vector<Case> cases = {
        {"http://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         false},
        {"https://egg.5ch.net/test/read.cgi/software/1234567890/1-100", true, "egg.5ch.net",
         "/software/dat/1234567890.dat", true},
        {"ttp://egg.5ch.net/test/read.cgi/software/1234567890/l50", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         false},
        // The scheme word counts in any letter case, and as a browser's link text writes it.
        {"HTTPS://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         true},
        {"Https://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         true},
        {"ttps://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         true},
        {"スレ: https://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net",
         "/software/dat/1234567890.dat", true},
        {"HTTP://egg.5ch.net/test/read.cgi/software/1234567890/", true, "egg.5ch.net", "/software/dat/1234567890.dat",
         false},
        {"egg.5ch.net:8080/test/read.cgi/software/1234567890/", true, "egg.5ch.net:8080",
         "/software/dat/1234567890.dat", false},
        {"http://egg.5ch.net/test/read.cgi/software/1234567890", false, "", "", false},
        {"http://egg.5ch.net/software/1234567890/", false, "", "", false},
        {"", false, "", "", false},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_address);
        std::string host, path;
        bool https = false;
        ASSERT_EQ(c.m_ok, Dat::ThreadDatLocation(c.m_address, host, path, https));
        if ( !c.m_ok )
            continue;
        EXPECT_EQ(c.m_host, host);
        EXPECT_EQ(c.m_path, path);
        EXPECT_EQ(c.m_https, https);
    }
}

TEST(ThreadAddressTest, NextAddressContinuesAfterTheLastPost)
{
    struct Case
    {
        std::string m_address;
        int m_last;
        std::wstring m_next; // empty: no thread address
    };
    const std::string thread = "egg.5ch.net/test/read.cgi/software/1234567890";
    const std::wstring wide = L"egg.5ch.net/test/read.cgi/software/1234567890";
    // The next address starts after the last post, e.g. 345 gives "/346-". A last post of 0 gives
    // the bare thread address. The scheme word is normalised to http or https. An address with no
    // slash after the number matches nothing and gives an empty text.
    const std::vector<Case> cases = {
        {"http://" + thread + "/", 345, L"http://" + wide + L"/346-"},
        {"https://" + thread + "/1-100", 100, L"https://" + wide + L"/101-"},
        {"ttp://" + thread + "/", 0, L"http://" + wide + L"/"},
        {"HTTPS://" + thread + "/", 7, L"https://" + wide + L"/8-"},
        {"ttps://" + thread + "/", 0, L"https://" + wide + L"/"},
        {thread + "/50-", 120, L"http://" + wide + L"/121-"},
        {"http://" + thread + "/", 1000, L"http://" + wide + L"/1001-"},
        {"http://" + thread, 5, L""},
    };
    for ( const Case& c : cases )
    {
        SCOPED_TRACE(c.m_address);
        bool matched = true;
        EXPECT_EQ(c.m_next, Dat::NextThreadAddress(c.m_address, c.m_last, matched));
        EXPECT_EQ(!c.m_next.empty(), matched);
    }
    // After post 1000 the next range is empty, and an empty range reads the whole thread again.
    bool matched = false;
    // "1001-" starts past the open end of 1000, so the range is empty, and ParseDat then reads
    // every post.
    EXPECT_TRUE(
        Dat::ParsePostRange(CodePage::EncodeUtf8(Dat::NextThreadAddress("http://" + thread + "/", 1000, matched)))
            .Empty());
}

} // namespace
