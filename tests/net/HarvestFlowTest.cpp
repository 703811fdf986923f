/*
 * Runs the whole harvest path against a local test server. A thread's address becomes a dat
 * request, and the fetched bytes are parsed twice: once for hash lines, once for image tails. The
 * continue-from address is built from the last post number. The dat holds 345 CP932 lines: post 1
 * carries the title, post 10 a report line, and post 20 two image links, only one of which the
 * server serves. Parsing the same bytes again from the continue-from address checks that only
 * posts past it count.
 */
#include "net/DatParser.h"
#include "net/HttpFetch.h"
#include "net/ImageDownload.h"
#include "tests/net/TestHttpServer.h"

#include "hash/CodePage.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{

// What the harvest commands do with these functions: address to dat, fetch, parse,
// continue-from address, and the image downloads.
TEST(HarvestFlowTest, ThreadAddressToEntriesImagesAndNextAddress)
{
    ::setenv("NO_PROXY", "*", 1);
    TestNet::TestHttpServer server;
    ASSERT_TRUE(server.Ok());
    const std::string host = server.HostAndPort();
    // The length is given because the bytes hold zeros; a std::string built from the literal alone
    // would stop at the first zero byte.
    const std::string image("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    server.Serve("/img/a.png", TestNet::Reply(TestNet::Ok(image)));

    std::string dat;
    for (int post = 1; post <= 345; ++post)
    {
        std::wstring body = L"書き込み " + std::to_wstring(post);
        if (post == 10)
            body = L"報告<br>「ABCDEFGHIJKLMNOPQRSTUV0123=グロ」";
        if (post == 20)
            body = L"ttp://" + CodePage::DecodeUtf8(host) + L"/img/a.png<br>ttp://" + CodePage::DecodeUtf8(host) +
                   L"/img/gone.jpg";
        dat += CodePage::EncodeCp932(L"名無し<>sage<>2024/05/01 ID:x<> " + body + L" <>" +
                                     (post == 1 ? L"NG報告スレ" : L"")) +
               "\n";
    }
    server.Serve("/software/dat/1234567890.dat", TestNet::Reply(TestNet::Ok(dat)));

    const std::string address = "http://" + host + "/test/read.cgi/software/1234567890/";
    Http::FetchRequest request;
    // Set to true first, so the check below shows that ThreadDatLocation cleared it for an http
    // address.
    request.https = true;
    ASSERT_TRUE(Dat::ThreadDatLocation(address, request.hostAndPort, request.path, request.https));
    EXPECT_FALSE(request.https);
    request.limitKiB = 1024;
    request.timeoutSec = 5;
    request.label = L"取得中";
    const Http::FetchResult answer = Http::Fetch(request);
    ASSERT_TRUE(answer.Ok());
    const std::string& fetched = answer.body;
    ASSERT_EQ(dat, fetched);

    const Dat::DatHarvest hashes = Dat::ParseDat(fetched, address, Dat::kCollectHashLines, L"", L"抽出中 ", nullptr);
    EXPECT_EQ(345, hashes.lastPost);
    EXPECT_EQ(L"NG報告スレ", hashes.title);
    // The trailing space comes from the " <>" that follows every body, so the text after the key
    // keeps it.
    const std::vector<Dat::DatEntry> expected = {{"ABCDEFGHIJKLMNOPQRSTUV0123", CodePage::EncodeCp932(L"グロ」 ")}};
    EXPECT_EQ(expected, hashes.entries);
    EXPECT_TRUE(hashes.imageTails.empty());

    bool matched = false;
    const std::wstring next = Dat::NextThreadAddress(address, hashes.lastPost, matched);
    ASSERT_TRUE(matched);
    // With lastPost 345 the address gains "346-", the first post not yet seen.
    EXPECT_EQ(CodePage::DecodeUtf8(address) + L"346-", next);

    const Dat::DatHarvest images =
        Dat::ParseDat(fetched, address, Dat::kCollectImageTails, L"jpg|jpeg|gif|png|bmp", L"", nullptr);
    EXPECT_TRUE(images.entries.empty());
    const std::vector<std::string>& tails = images.imageTails;
    ASSERT_EQ(2u, tails.size());
    const Http::FetchResult found = Http::GetUrl(Images::ImageUrl(tails[0]));
    EXPECT_TRUE(found.Ok());
    EXPECT_EQ(image, found.body);
    const Http::FetchResult gone = Http::GetUrl(Images::ImageUrl(tails[1]));
    // The second tail's path was never served, so its download fails with an empty body.
    EXPECT_EQ(Http::FetchResult::Outcome::Failed, gone.outcome);
    EXPECT_TRUE(gone.body.empty());

    // The next harvest from the remembered address finds no new post.
    const Dat::DatHarvest again =
        Dat::ParseDat(fetched, CodePage::EncodeUtf8(next), Dat::kCollectHashLines, L"", L"", nullptr);
    // Zero here, not 345, because no post lies at or past 346.
    EXPECT_EQ(0, again.lastPost);
    EXPECT_TRUE(again.entries.empty());
}

} // namespace
