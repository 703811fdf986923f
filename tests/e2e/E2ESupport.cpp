/*
 * Shared file helpers for the end-to-end tests: private scratch folders, raw byte reads and
 * writes, and the list format of "hash=comment" lines in CP932 with CR LF. ReadList turns a list
 * file into a hash-to-UTF-8 map, while WriteList and ListBytes produce list bytes. HashOf builds
 * distinct valid hashes, and DatPost builds thread lines.
 */
#include "tests/e2e/E2ESupport.h"

#include "hash/CodePage.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace E2E
{

ScratchDir::ScratchDir(const char* prefix)
{
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if ( !mkdtemp(pattern.data()) )
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool Exists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status makes a dangling symlink count as existing.
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

void MakeDirs(const std::string& path)
{
    std::filesystem::create_directories(path);
}

std::string Cp932(const std::string& utf8)
{
    return CodePage::EncodeCp932(CodePage::DecodeUtf8(utf8));
}

std::map<std::string, std::string> ReadList(const std::string& path)
{
    // The 26 characters are base-32 digits 0-9 and A-V. Lines that do not match, blank ones
    // included, are skipped, and a repeated hash keeps its last comment.
    static const std::regex entry("([0-9A-V]{26})=(.*)");
    std::map<std::string, std::string> entries;
    std::istringstream in(ReadBytes(path));
    std::string line;
    while ( std::getline(in, line) )
    {
        if ( !line.empty() && line.back() == '\r' )
            line.pop_back();
        std::smatch match;
        if ( std::regex_match(line, match, entry) )
            entries[match[1]] = CodePage::EncodeUtf8(CodePage::DecodeCp932(match[2].str()));
    }
    return entries;
}

void WriteList(const std::string& path, const std::map<std::string, std::string>& entries)
{
    std::string bytes;
    for ( const auto& [hash, comment] : entries )
        bytes += hash + "=" + Cp932(comment) + "\r\n";
    WriteBytes(path, bytes);
}

std::string ListBytes(const std::vector<std::pair<std::wstring, std::wstring>>& entries)
{
    std::string bytes;
    for ( const auto& [hash, comment] : entries )
        bytes += CodePage::EncodeCp932(hash + L"=" + comment) + "\r\n";
    return bytes;
}

std::string HashOf(int n, char first)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string hash(26, '0');
    hash[0] = first;
    // Digits are filled from the right. For example, n = 33 puts '1' at index 25 and '1' at index
    // 24, leaving the rest '0' after first.
    for ( int i = 25; n > 0; --i, n /= 32 )
        hash[i] = digits[n % 32];
    return hash;
}

std::string DatPost(const std::string& body, const std::string& title)
{
    // The fields are separated by "<>": name, mail, date with ID, body, then title.
    return "名無しさん<>sage<>2026/12/15(火) 12:00:00 ID:e2e<>" + body + "<>" + title + "\n";
}

} // namespace E2E
