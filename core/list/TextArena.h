#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

/// Copies of many short texts in large blocks that never move: a view it gave stays valid
/// until Clear, and a million comments cost a few allocations instead of a million.
class TextArena
{
public:
    std::wstring_view Keep(std::wstring_view text)
    {
        constexpr size_t kBlockSize = size_t(1) << 18;
        if ( m_blocks.empty() || m_blockSize - m_blockUsed < text.size() )
        {
            m_blockSize = std::max(kBlockSize, text.size());
            m_blocks.emplace_back(new wchar_t[m_blockSize]);
            m_blockUsed = 0;
        }
        wchar_t* kept = m_blocks.back().get() + m_blockUsed;
        std::copy(text.begin(), text.end(), kept);
        m_blockUsed += text.size();
        return {kept, text.size()};
    }

    /// Gives the blocks back; every view it gave is gone.
    void Clear()
    {
        m_blocks.clear();
        m_blocks.shrink_to_fit();
        m_blockUsed = m_blockSize = 0;
    }

private:
    std::vector<std::unique_ptr<wchar_t[]>> m_blocks;
    size_t m_blockUsed = 0;
    size_t m_blockSize = 0;
};
