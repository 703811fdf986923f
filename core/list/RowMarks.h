#pragma once

#include "list/BigArray.h"

#include <cstddef>
#include <cstdint>
#include <utility>

/// The mark of each row, taking room only once some row has one. Searches write only -1 and
/// 0, kept in a byte a row; a sort's ranks need the whole int, and widen the array.
class RowMarks
{
public:
    bool empty() const { return m_narrow.empty() && m_wide.empty(); }
    /// Only while not empty.
    int32_t operator[](size_t row) const { return m_wide.empty() ? m_narrow[row] : m_wide[row]; }

    /// Sets row's mark, making room for rows marks when there is none yet.
    void Set(size_t row, int32_t mark, size_t rows)
    {
        if ( !m_wide.empty() )
        {
            m_wide[row] = mark;
            return;
        }
        if ( mark >= INT8_MIN && mark <= INT8_MAX )
        {
            if ( m_narrow.empty() )
            {
                if ( mark == 0 )
                    return;
                m_narrow.resize(rows, 0);
            }
            m_narrow[row] = static_cast<int8_t>(mark);
            return;
        }
        m_wide.reserve(rows);
        if ( m_narrow.empty() )
            m_wide.resize(rows, 0);
        else
            m_wide.assign(m_narrow.begin(), m_narrow.end());
        m_narrow = {};
        m_wide[row] = mark;
    }
    /// Whole ints for rows rows, all 0, for writing ranks.
    int32_t* Wide(size_t rows)
    {
        clear();
        m_wide.resize(rows, 0);
        return m_wide.data();
    }

    /// An empty array of the same width, with room for rows.
    RowMarks Like(size_t rows) const
    {
        RowMarks like;
        like.m_appendWide = !m_wide.empty();
        if ( like.m_appendWide )
            like.m_wide.reserve(rows);
        else if ( !m_narrow.empty() )
            like.m_narrow.reserve(rows);
        return like;
    }
    /// Appends mark to an array made by Like (of that width).
    void Append(int32_t mark)
    {
        if ( m_appendWide )
            m_wide.push_back(mark);
        else
            m_narrow.push_back(static_cast<int8_t>(mark));
    }
    void Move(size_t to, size_t from)
    {
        if ( !m_wide.empty() )
            m_wide[to] = m_wide[from];
        else if ( !m_narrow.empty() )
            m_narrow[to] = m_narrow[from];
    }
    /// Resizes a non-empty array, new rows 0.
    void resize(size_t rows)
    {
        if ( !m_wide.empty() )
            m_wide.resize(rows, 0);
        else if ( !m_narrow.empty() )
            m_narrow.resize(rows, 0);
    }
    void shrink_to_fit()
    {
        m_wide.shrink_to_fit();
        m_narrow.shrink_to_fit();
    }
    void clear()
    {
        m_wide = {};
        m_narrow = {};
    }
    void swap(RowMarks& other)
    {
        m_wide.swap(other.m_wide);
        m_narrow.swap(other.m_narrow);
        std::swap(m_appendWide, other.m_appendWide);
    }
    size_t GetBytes() const { return m_wide.capacity() * sizeof(int32_t) + m_narrow.capacity(); }

private:
    BigVector<int8_t> m_narrow;
    BigVector<int32_t> m_wide;
    bool m_appendWide = false; // made by Like from a wide array
};
