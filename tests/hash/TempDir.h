/*
 * Gives each fixture derived from it its own folder under the system temporary directory. The
 * folder is made in SetUp and deleted with its contents in TearDown. Helpers build paths inside it
 * and write, read and list the files there.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

/// A fresh folder per test, removed afterwards.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-hash-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so m_dir is taken from pattern afterwards; a
        // failure stops the test here.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The error_code overload keeps a failing removal from throwing out of TearDown.
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }

    static void WriteBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << path;
    }

    static std::optional<std::string> ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // An unopenable file gives nullopt, so it never compares equal to an expected string, even
        // an empty one.
        if ( !in )
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// Names in the folder, sorted; shows leftover temporary files.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for ( const auto& entry : std::filesystem::directory_iterator(m_dir) )
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path m_dir;
};
