#pragma once

#include "list/BigArray.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

/// A set of ids found by the key each stands for, which the caller keeps: flat slots of four
/// bytes, linear probing, and removal that shifts the run back instead of leaving markers.
/// Callers hand in the key's hash, and for moves the hash of a stored id.
class IdTable
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    size_t GetCount() const { return m_count; }
    /// What the slots take on the heap.
    size_t GetBytes() const { return m_slots.capacity() * sizeof(uint32_t); }

    void Clear()
    {
        m_slots = {};
        m_count = 0;
        m_shift = 64;
    }

    /// The stored id for which equal(id) holds, or kNone.
    template <class Equal>
    uint32_t Find(uint64_t hash, Equal&& equal) const
    {
        if ( m_slots.empty() )
            return kNone;
        const size_t mask = m_slots.size() - 1;
        for ( size_t i = Home(hash);; i = (i + 1) & mask )
        {
            const uint32_t id = m_slots[i];
            if ( id == kNone )
                return kNone;
            if ( equal(id) )
                return id;
        }
    }

    /// Room for count ids without growing.
    template <class HashOf>
    void Reserve(size_t count, HashOf&& hashOf)
    {
        // At most seven tenths of the slots in use keeps the runs short.
        const size_t wanted = std::bit_ceil(std::max<size_t>(count * 10 / 7 + 1, 16));
        if ( wanted > m_slots.size() )
            Rehash(wanted, hashOf);
    }

    /// Adds id, whose key is not stored yet.
    template <class HashOf>
    void Insert(uint32_t id, uint64_t hash, HashOf&& hashOf)
    {
        Reserve(m_count + 1, hashOf);
        Place(id, hash);
        ++m_count;
    }

    /// Takes id out; nothing when it is not stored.
    template <class HashOf>
    void Erase(uint32_t id, uint64_t hash, HashOf&& hashOf)
    {
        if ( m_slots.empty() )
            return;
        const size_t mask = m_slots.size() - 1;
        size_t i = Home(hash);
        while ( m_slots[i] != id )
        {
            if ( m_slots[i] == kNone )
                return;
            i = (i + 1) & mask;
        }
        // Later ids of the run move back into the hole unless their home lies after it.
        for ( size_t j = (i + 1) & mask;; j = (j + 1) & mask )
        {
            const uint32_t moved = m_slots[j];
            if ( moved == kNone )
                break;
            const size_t home = Home(hashOf(moved));
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if ( stays )
                continue;
            m_slots[i] = moved;
            i = j;
        }
        m_slots[i] = kNone;
        --m_count;
    }

    /// Asks early for the slot of a key about to be looked up.
    void Prefetch(uint64_t hash) const
    {
        if ( !m_slots.empty() )
            __builtin_prefetch(&m_slots[Home(hash)]);
    }

private:
    size_t Home(uint64_t hash) const { return static_cast<size_t>(hash >> m_shift); }

    void Place(uint32_t id, uint64_t hash)
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = Home(hash);
        while ( m_slots[i] != kNone )
            i = (i + 1) & mask;
        m_slots[i] = id;
    }

    template <class HashOf>
    void Rehash(size_t slotCount, HashOf&& hashOf)
    {
        BigVector<uint32_t> old(slotCount, kNone);
        old.swap(m_slots);
        m_shift = 64 - std::countr_zero(slotCount);
        for ( uint32_t id : old )
            if ( id != kNone )
                Place(id, hashOf(id));
    }

    BigVector<uint32_t> m_slots;
    size_t m_count = 0;
    int m_shift = 64;
};

/// IdTable that keeps 32 bits of each key's hash beside its id: a lookup compares those
/// before it looks at a key, so most probes never leave the table. For keys that are far
/// to reach (texts), at twice the room a slot.
class TaggedIdTable
{
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    size_t GetCount() const { return m_count; }
    size_t GetBytes() const { return m_slots.capacity() * sizeof(Slot); }

    void Clear()
    {
        m_slots = {};
        m_count = 0;
    }

    template <class Equal>
    uint32_t Find(uint64_t hash, Equal&& equal) const
    {
        if ( m_slots.empty() )
            return kNone;
        const uint32_t tag = Tag(hash);
        const size_t mask = m_slots.size() - 1;
        for ( size_t i = Home(tag);; i = (i + 1) & mask )
        {
            const Slot& slot = m_slots[i];
            if ( slot.id == kNone )
                return kNone;
            if ( slot.tag == tag && equal(slot.id) )
                return slot.id;
        }
    }

    void Insert(uint32_t id, uint64_t hash)
    {
        if ( (m_count + 1) * 10 > m_slots.size() * 7 )
            Rehash(std::bit_ceil(std::max<size_t>((m_count + 1) * 2, 16)));
        Place({id, Tag(hash)});
        ++m_count;
    }

    void Erase(uint32_t id, uint64_t hash)
    {
        if ( m_slots.empty() )
            return;
        const size_t mask = m_slots.size() - 1;
        size_t i = Home(Tag(hash));
        while ( m_slots[i].id != id )
        {
            if ( m_slots[i].id == kNone )
                return;
            i = (i + 1) & mask;
        }
        for ( size_t j = (i + 1) & mask;; j = (j + 1) & mask )
        {
            const Slot moved = m_slots[j];
            if ( moved.id == kNone )
                break;
            const size_t home = Home(moved.tag);
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if ( stays )
                continue;
            m_slots[i] = moved;
            i = j;
        }
        m_slots[i] = Slot();
        --m_count;
    }

private:
    struct Slot
    {
        uint32_t id = kNone;
        uint32_t tag = 0;
    };

    static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
    // The tag's top bits pick the home, so moving a slot needs nothing but the slot.
    size_t Home(uint32_t tag) const { return static_cast<size_t>((uint64_t(tag) * m_slots.size()) >> 32); }

    void Place(Slot slot)
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = Home(slot.tag);
        while ( m_slots[i].id != kNone )
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }

    void Rehash(size_t slotCount)
    {
        std::vector<Slot> old(slotCount);
        old.swap(m_slots);
        for ( const Slot& slot : old )
            if ( slot.id != kNone )
                Place(slot);
    }

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
