#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace E2E
{

/// A fresh private folder under /tmp (mode 0700), removed with everything in it.
class ScratchDir
{
public:
    explicit ScratchDir(const char* prefix = "tolvane-e2e");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

/// Text written in UTF-8 here, stored as CP932 as list and dat files are.
std::string Cp932(const std::string& utf8);

/// The entries of a list file, hash to comment (comment in UTF-8).
std::map<std::string, std::string> ReadList(const std::string& path);
/// A list file of entries (CP932, CR LF).
void WriteList(const std::string& path, const std::map<std::string, std::string>& entries);
/// The bytes the program saves for entries in this order: CP932, CR LF.
std::string ListBytes(const std::vector<std::pair<std::wstring, std::wstring>>& entries);

/// A valid NG hash made from n (its last digits, base 32) and a first character that keeps
/// the hashes of one test apart from another's.
std::string HashOf(int n, char first);

/// One dat line: a post whose body is the given text (UTF-8 here, CP932 on disk).
std::string DatPost(const std::string& body, const std::string& title = "");

} // namespace E2E
