#include "session/RecoveryJournal.h"

#include "hash/FileHandle.h"
#include "hash/NGHash.h"
#include "hash/Md5.h"
#include "link/LinkName.h"
#include "list/HashKey.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// The file: "TVJ2", the list path (length, bytes), the epoch (u64), a checksum of all that;
// then records, each its payload's length, the payload's checksum mixed with the epoch, and
// the payload. A save that empties the journal starts a new epoch in the header and leaves
// the bytes after it to be written over: records of an epoch before never check out again,
// whatever of the file reached the disk. Files of the layout before ("TVJ1", no epoch, the
// checksums unmixed) are still read and appended to. Numbers are in the machine's order: the
// journal never leaves the machine that wrote it.
//
// Step payload:    1, request (u64), count (u32), then per entry: removed (u8), hash, and
//                  unless removed the comment (texts as PutText writes them).
// Packed step:     3, request (u64), the step's distinct comments (count (u32), texts), then
//                  count (u32) and per entry: what (u8: kRemoved, kOddKey), the hash as its
//                  number (high, low (u64), tail (u8)) or for an odd key its text, and unless
//                  removed the index of its comment (u32). A step of the whole list writes
//                  each comment once, not once an entry. Read, no longer written.
// Step in one pass: 4, request (u64), count (u32) and per entry: what (u8: the hash's tail
//                  in its low two bits, kStepRemoved, kStepOddKey), the hash as its number
//                  (high, low (u64)) or for an odd key its text, and unless removed the index
//                  of its comment (7 bits a byte, low first, the top bit set on all but the
//                  last); then the step's distinct comments (count (u32), texts) in the order
//                  the entries first use them. Entries and comments are written as the step's
//                  entries are read once.
// Request payload: 2, sequence (u64), command, kind, folder, target, rest (UTF-8, each
//                  its length (u32) and bytes).

namespace
{

constexpr char kMagic[4] = {'T', 'V', 'J', '2'};
constexpr char kMagicBefore[4] = {'T', 'V', 'J', '1'}; // no epoch
constexpr size_t kRecordHead = 4 + 8;
constexpr uint8_t kPackedStep = 3;
constexpr uint8_t kRemoved = 1;
constexpr uint8_t kOddKey = 2;
constexpr size_t kKeyBytes = 8 + 8 + 1;
constexpr uint8_t kOnePassStep = 4;
constexpr uint8_t kTailBits = 3;
constexpr uint8_t kStepRemoved = 4;
constexpr uint8_t kStepOddKey = 8;
constexpr size_t kIndexBytes = 5; // the most a comment's index takes

// Not a cryptographic digest: it tells a record cut short or overwritten from a whole one,
// several gigabytes a second. Taken in pieces of whole blocks, so a record can be written
// while it is made. Step records mix four words at a time into four lanes (a flag in their
// head says so): one chain of multiplies was half the cost of journaling a large step.
class Checksum
{
public:
    explicit Checksum(bool lanes = false) : m_lanes(lanes) {}

    /// Takes size bytes, a multiple of GetBlock() unless they are the last.
    void Add(const char* bytes, size_t size)
    {
        size_t i = 0;
        if ( m_lanes )
        {
            // In locals: stores through bytes might alias the members, which would then be
            // reloaded on every word.
            uint64_t a = m_lane[0], b = m_lane[1], c = m_lane[2], d = m_lane[3];
            for ( ; i + 32 <= size; i += 32 )
            {
                uint64_t words[4];
                std::memcpy(words, bytes + i, 32);
                Mix(a, words[0]);
                Mix(b, words[1]);
                Mix(c, words[2]);
                Mix(d, words[3]);
            }
            m_lane[0] = a;
            m_lane[1] = b;
            m_lane[2] = c;
            m_lane[3] = d;
        }
        for ( ; i + 8 <= size; i += 8 )
        {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            Mix(m_h, word);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, bytes + i, size - i);
        if ( size > i )
            Mix(m_h, tail ^ (uint64_t(size - i) << 56));
        m_size += size;
    }
    uint64_t Get() const
    {
        uint64_t h = m_h;
        if ( m_lanes )
            for ( uint64_t lane : m_lane )
                Mix(h, lane);
        h = (h ^ m_size) * kMultiplier;
        return h ^ (h >> 29);
    }
    size_t GetBlock() const { return m_lanes ? 32 : 8; }

    static uint64_t Of(const char* bytes, size_t size, bool lanes = false)
    {
        Checksum sum(lanes);
        sum.Add(bytes, size);
        return sum.Get();
    }

private:
    static constexpr uint64_t kMultiplier = 0xff51afd7ed558ccdULL;
    static void Mix(uint64_t& h, uint64_t word)
    {
        h = (h ^ word) * kMultiplier;
        h ^= h >> 32;
    }
    bool m_lanes;
    uint64_t m_h = 0x9e3779b97f4a7c15ULL;
    uint64_t m_lane[4] = {0x243f6a8885a308d3ULL, 0x13198a2e03707344ULL, 0xa4093822299f31d0ULL, 0x082efa98ec4e6c89ULL};
    uint64_t m_size = 0;
};

// A record's head: the payload's length, its top bit set when the checksum runs in lanes.
constexpr uint32_t kLanesFlag = 0x80000000u;

// Texts of entries: a length whose top bit says one byte a character (every character below
// U+0100: hashes, plain comments), else UTF-16 code units. A lone surrogate stays itself,
// so any text the list can hold comes back the same.
constexpr uint32_t kNarrow = 0x80000000u;

// Worst-case bytes of a text.
size_t TextBound(const std::wstring& text)
{
    return 4 + 4 * text.size();
}

// Writes text at out, which has TextBound(text) bytes of room; the bytes written.
size_t PutText(char* out, const std::wstring& text)
{
    const size_t n = text.size();
    const wchar_t* const chars = text.data();
    // Blocks of a fixed length become a few vector instructions at -O2, where loops of an
    // unknown length stay one character a turn: half the time of a comment's copy.
    constexpr size_t kBlock = 8;
    uint32_t high = 0;
    size_t i = 0;
    for ( ; i + kBlock <= n; i += kBlock )
    {
        uint32_t block = 0;
        for ( size_t k = 0; k < kBlock; ++k )
            block |= static_cast<uint32_t>(chars[i + k]);
        high |= block;
    }
    for ( ; i < n; ++i )
        high |= static_cast<uint32_t>(chars[i]);
    char* at = out + 4;
    uint32_t length;
    if ( high < 0x100 )
    {
        for ( i = 0; i + kBlock <= n; i += kBlock )
        {
            char bytes[kBlock];
            for ( size_t k = 0; k < kBlock; ++k )
                bytes[k] = static_cast<char>(chars[i + k]);
            std::memcpy(at + i, bytes, kBlock);
        }
        for ( ; i < n; ++i )
            at[i] = static_cast<char>(chars[i]);
        at += n;
        length = static_cast<uint32_t>(n) | kNarrow;
    }
    else
    {
        // Stored byte by byte: the text may start at any address.
        const auto put = [&at](uint32_t unit)
        {
            const char16_t u16 = static_cast<char16_t>(unit);
            std::memcpy(at, &u16, 2);
            at += 2;
        };
        const char* start = at;
        if ( high < 0x10000 )
        {
            for ( i = 0; i + kBlock <= n; i += kBlock )
            {
                char16_t units[kBlock];
                for ( size_t k = 0; k < kBlock; ++k )
                    units[k] = static_cast<char16_t>(chars[i + k]);
                std::memcpy(at + 2 * i, units, sizeof units);
            }
            for ( ; i < n; ++i )
            {
                const char16_t u16 = static_cast<char16_t>(chars[i]);
                std::memcpy(at + 2 * i, &u16, 2);
            }
            at += 2 * n;
        }
        else
        {
            for ( wchar_t wc : text )
            {
                uint32_t c = static_cast<uint32_t>(wc);
                if ( c > 0x10FFFF )
                    c = 0xFFFD;
                if ( c >= 0x10000 )
                {
                    put(0xD800 + ((c - 0x10000) >> 10));
                    put(0xDC00 + ((c - 0x10000) & 0x3FF));
                }
                else
                {
                    put(c);
                }
            }
        }
        length = static_cast<uint32_t>((at - start) / 2);
    }
    std::memcpy(out, &length, 4);
    return static_cast<size_t>(at - out);
}

// Writes into a buffer sized beforehand for the worst case: no check, no zero-filling.
class Writer
{
public:
    explicit Writer(size_t capacity) : m_buffer(new char[capacity]), m_at(m_buffer.get()) {}

    void Byte(uint8_t value) { *m_at++ = static_cast<char>(value); }
    void U32(uint32_t value) { Raw(&value, 4); }
    void U64(uint64_t value) { Raw(&value, 8); }
    void Raw(const void* bytes, size_t size)
    {
        std::memcpy(m_at, bytes, size);
        m_at += size;
    }
    void Text(std::string_view text)
    {
        U32(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }

    const char* Data() const { return m_buffer.get(); }
    char* Data() { return m_buffer.get(); }
    size_t Size() const { return static_cast<size_t>(m_at - m_buffer.get()); }

private:
    std::unique_ptr<char[]> m_buffer;
    char* m_at;
};

// Writes a record's payload to fd as it is made, through buffer, in pieces of whole words
// (the checksum's); the record's head goes last, at its start: until then the record is
// no whole one to a reader.
class PayloadStream
{
public:
    PayloadStream(int fd, uint64_t at, JournalBuffer& buffer) : m_fd(fd), m_at(at), m_buffer(buffer) {}

    /// Room for n more bytes; the next n bytes are written at Next().
    char* Room(size_t n)
    {
        if ( m_used + n > m_buffer.size )
        {
            // Grown up to a megabyte, as records need it, and written in pieces beyond.
            constexpr size_t kLargest = size_t(1) << 20;
            if ( m_buffer.size >= kLargest )
                Flush();
            if ( m_used + n > m_buffer.size )
                Grow(std::max(m_used + n, std::min(kLargest, std::max(size_t(64) << 10, 2 * m_buffer.size))));
        }
        return m_buffer.data.get() + m_used;
    }
    void Advance(size_t n) { m_used += n; }
    void Put(const void* bytes, size_t n)
    {
        std::memcpy(Room(n), bytes, n);
        Advance(n);
    }
    /// Writes the rest; false when some write failed.
    bool Finish()
    {
        Write(m_used);
        return !m_failed;
    }
    uint64_t GetSize() const { return m_written; }
    uint64_t GetChecksum() const { return m_sum.Get(); }

private:
    void Grow(size_t size)
    {
        // Not zeroed: a step of a few entries touches a page or two of it.
        std::unique_ptr<char[]> grown(new char[size]);
        if ( m_used > 0 )
            std::memcpy(grown.get(), m_buffer.data.get(), m_used);
        m_buffer.data = std::move(grown);
        m_buffer.size = size;
    }
    void Flush() { Write(m_used - m_used % m_sum.GetBlock()); }
    void Write(size_t n)
    {
        for ( size_t done = 0; done < n && !m_failed; )
        {
            const ssize_t w =
                pwrite(m_fd, m_buffer.data.get() + done, n - done, static_cast<off_t>(m_at + m_written + done));
            if ( w < 0 && errno == EINTR )
                continue;
            if ( w <= 0 )
                m_failed = true;
            else
                done += static_cast<size_t>(w);
        }
        m_sum.Add(m_buffer.data.get(), n);
        m_written += n;
        std::memmove(m_buffer.data.get(), m_buffer.data.get() + n, m_used - n);
        m_used -= n;
    }

    int m_fd;
    uint64_t m_at;
    JournalBuffer& m_buffer;
    size_t m_used = 0;
    uint64_t m_written = 0;
    Checksum m_sum{true};
    bool m_failed = false;
};

class Reader
{
public:
    Reader(const char* bytes, size_t size) : m_at(bytes), m_end(bytes + size) {}

    bool Byte(uint8_t& value) { return Raw(&value, 1); }
    bool U32(uint32_t& value) { return Raw(&value, 4); }
    bool U64(uint64_t& value) { return Raw(&value, 8); }
    bool Raw(void* out, size_t size)
    {
        if ( static_cast<size_t>(m_end - m_at) < size )
            return false;
        std::memcpy(out, m_at, size);
        m_at += size;
        return true;
    }
    bool Bytes(std::string_view& out)
    {
        uint32_t size;
        if ( !U32(size) || static_cast<size_t>(m_end - m_at) < size )
            return false;
        out = std::string_view(m_at, size);
        m_at += size;
        return true;
    }
    bool Text(std::string& out)
    {
        std::string_view bytes;
        if ( !Bytes(bytes) )
            return false;
        out.assign(bytes);
        return true;
    }
    bool Text(std::wstring& out)
    {
        uint32_t length;
        if ( !U32(length) )
            return false;
        const bool narrow = (length & kNarrow) != 0;
        const size_t count = length & ~kNarrow;
        const size_t bytes = narrow ? count : 2 * count;
        if ( static_cast<size_t>(m_end - m_at) < bytes )
            return false;
        out.resize(count);
        if ( narrow )
        {
            for ( size_t i = 0; i < count; ++i )
                out[i] = static_cast<unsigned char>(m_at[i]);
        }
        else
        {
            size_t n = 0;
            for ( size_t i = 0; i < count; ++i )
            {
                char16_t unit, next;
                std::memcpy(&unit, m_at + 2 * i, 2);
                if ( unit >= 0xD800 && unit < 0xDC00 && i + 1 < count &&
                     (std::memcpy(&next, m_at + 2 * i + 2, 2), next >= 0xDC00 && next < 0xE000) )
                {
                    out[n++] = static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                }
                else
                {
                    out[n++] = static_cast<wchar_t>(unit);
                }
            }
            out.resize(n);
        }
        m_at += bytes;
        return true;
    }
    bool AtEnd() const { return m_at == m_end; }

private:
    const char* m_at;
    const char* m_end;
};

// Epoch 0 is the layout before, which has none.
std::string Header(const std::string& listPath, uint64_t epoch)
{
    Writer out(4 + 4 + listPath.size() + 8 + 8);
    out.Raw(epoch == 0 ? kMagicBefore : kMagic, 4);
    out.Text(std::string_view(listPath));
    if ( epoch != 0 )
        out.U64(epoch);
    out.U64(Checksum::Of(out.Data(), out.Size()));
    return std::string(out.Data(), out.Size());
}

// What a record's checksum is mixed with in an epoch: an odd multiple, so that no two
// epochs mix alike.
uint64_t EpochKey(uint64_t epoch)
{
    return epoch * 0x9e3779b97f4a7c15ULL;
}

// The payload's length and checksum go into the room left before it.
void Seal(Writer& record, uint64_t epoch)
{
    const uint32_t size = static_cast<uint32_t>(record.Size() - kRecordHead);
    const uint64_t sum = Checksum::Of(record.Data() + kRecordHead, size) ^ EpochKey(epoch);
    std::memcpy(record.Data(), &size, 4);
    std::memcpy(record.Data() + 4, &sum, 8);
}

std::string RequestRecord(uint64_t sequence, const BrowserRequest& request, uint64_t epoch)
{
    Writer out(kRecordHead + 1 + 8 + 5 * 4 + request.command.size() + request.kind.size() + request.folder.size() +
               request.target.size() + request.rest.size());
    out.U32(0);
    out.U64(0);
    out.Byte(static_cast<uint8_t>(JournalRecord::Kind::Request));
    out.U64(sequence);
    for ( const std::string* text : {&request.command, &request.kind, &request.folder, &request.target, &request.rest} )
        out.Text(std::string_view(*text));
    Seal(out, epoch);
    return std::string(out.Data(), out.Size());
}

// A step's table of distinct comments: their count, then each text.
bool ReadComments(Reader& in, size_t size, std::vector<std::wstring>& comments)
{
    uint32_t count;
    if ( !in.U32(count) || count > size )
        return false;
    comments.resize(count);
    for ( std::wstring& comment : comments )
        if ( !in.Text(comment) )
            return false;
    return true;
}

bool ParsePacked(Reader& in, size_t size, JournalRecord& record)
{
    record.kind = JournalRecord::Kind::Step;
    std::vector<std::wstring> comments;
    if ( !ReadComments(in, size, comments) )
        return false;
    uint32_t count;
    if ( !in.U32(count) || count > size )
        return false;
    record.entries.resize(count);
    for ( JournalEntry& entry : record.entries )
    {
        uint8_t what;
        if ( !in.Byte(what) || (what & ~(kRemoved | kOddKey)) != 0 )
            return false;
        if ( what & kOddKey )
        {
            if ( !in.Text(entry.hash) )
                return false;
        }
        else
        {
            HashKey key;
            if ( !in.U64(key.high) || !in.U64(key.low) || !in.Byte(key.tail) || key.tail > 3 )
                return false;
            entry.hash = key.Text();
        }
        entry.removed = (what & kRemoved) != 0;
        if ( entry.removed )
            continue;
        uint32_t comment = 0;
        if ( !in.U32(comment) || comment >= comments.size() )
            return false;
        entry.comment = comments[comment];
    }
    return in.AtEnd();
}

bool ParseOnePass(Reader& in, size_t size, JournalRecord& record)
{
    record.kind = JournalRecord::Kind::Step;
    uint32_t count;
    if ( !in.U32(count) || count > size )
        return false;
    record.entries.resize(count);
    std::vector<uint32_t> indices(count, UINT32_MAX);
    for ( size_t i = 0; i < count; ++i )
    {
        JournalEntry& entry = record.entries[i];
        uint8_t what;
        if ( !in.Byte(what) || (what & ~(kTailBits | kStepRemoved | kStepOddKey)) != 0 )
            return false;
        if ( what & kStepOddKey )
        {
            if ( (what & kTailBits) != 0 || !in.Text(entry.hash) )
                return false;
        }
        else
        {
            HashKey key;
            if ( !in.U64(key.high) || !in.U64(key.low) )
                return false;
            key.tail = what & kTailBits;
            entry.hash = key.Text();
        }
        entry.removed = (what & kStepRemoved) != 0;
        if ( entry.removed )
            continue;
        uint64_t index = 0;
        for ( int shift = 0;; shift += 7 )
        {
            uint8_t byte;
            if ( shift > 28 || !in.Byte(byte) )
                return false;
            index |= uint64_t(byte & 0x7F) << shift;
            if ( (byte & 0x80) == 0 )
                break;
        }
        if ( index >= UINT32_MAX )
            return false;
        indices[i] = static_cast<uint32_t>(index);
    }
    std::vector<std::wstring> comments;
    if ( !ReadComments(in, size, comments) )
        return false;
    for ( size_t i = 0; i < count; ++i )
    {
        if ( record.entries[i].removed )
            continue;
        if ( indices[i] >= comments.size() )
            return false;
        record.entries[i].comment = comments[indices[i]];
    }
    return in.AtEnd();
}

bool ParsePayload(const char* bytes, size_t size, JournalRecord& record)
{
    Reader in(bytes, size);
    uint8_t kind;
    if ( !in.Byte(kind) || !in.U64(record.sequence) )
        return false;
    if ( kind == static_cast<uint8_t>(JournalRecord::Kind::Request) )
    {
        record.kind = JournalRecord::Kind::Request;
        BrowserRequest& r = record.request;
        return in.Text(r.command) && in.Text(r.kind) && in.Text(r.folder) && in.Text(r.target) && in.Text(r.rest) &&
               in.AtEnd();
    }
    if ( kind == kOnePassStep )
        return ParseOnePass(in, size, record);
    if ( kind == kPackedStep )
        return ParsePacked(in, size, record);
    if ( kind != static_cast<uint8_t>(JournalRecord::Kind::Step) )
        return false;
    record.kind = JournalRecord::Kind::Step;
    uint32_t count;
    if ( !in.U32(count) || count > size )
        return false;
    record.entries.resize(count);
    for ( JournalEntry& entry : record.entries )
    {
        uint8_t removed;
        if ( !in.Byte(removed) || removed > 1 || !in.Text(entry.hash) )
            return false;
        entry.removed = removed == 1;
        if ( !entry.removed && !in.Text(entry.comment) )
            return false;
    }
    return in.AtEnd();
}

// The header of listPath's journal that bytes start with: its size (0 when they start
// with none) and epoch.
size_t ParseHeader(const std::string& bytes, const std::string& listPath, uint64_t& epoch)
{
    epoch = 0;
    if ( bytes.size() >= 4 && bytes.compare(0, 4, kMagic, 4) == 0 )
    {
        const size_t size = Header(listPath, 1).size();
        if ( bytes.size() < size )
            return 0;
        std::memcpy(&epoch, bytes.data() + size - 16, 8);
        if ( epoch == 0 || bytes.compare(0, size, Header(listPath, epoch)) != 0 )
            return 0;
        return size;
    }
    const std::string before = Header(listPath, 0);
    return bytes.compare(0, before.size(), before) == 0 ? before.size() : 0;
}

// Zeros the record head at `at`. Only a glance at the file reads it (Exists): the journal
// is empty all the same when this fails, its epoch having moved on.
void ClearHead(int fd, size_t at)
{
    const char zeros[kRecordHead] = {};
    [[maybe_unused]] const ssize_t written = pwrite(fd, zeros, kRecordHead, static_cast<off_t>(at));
}

// The records of bytes when they are listPath's journal; end gets the offset after the
// last whole record (0 when the file is no journal of listPath), epoch the file's.
JournalContents Parse(const std::string& bytes, const std::string& listPath, size_t& end, uint64_t& epoch)
{
    JournalContents contents;
    end = 0;
    const size_t header = ParseHeader(bytes, listPath, epoch);
    if ( header == 0 )
    {
        contents.ignoredBytes = bytes.size();
        return contents;
    }
    size_t at = header;
    while ( bytes.size() - at >= kRecordHead )
    {
        uint32_t size;
        uint64_t sum;
        std::memcpy(&size, bytes.data() + at, 4);
        std::memcpy(&sum, bytes.data() + at + 4, 8);
        const bool lanes = (size & kLanesFlag) != 0;
        size &= ~kLanesFlag;
        if ( bytes.size() - at - kRecordHead < size )
            break;
        const char* payload = bytes.data() + at + kRecordHead;
        JournalRecord record;
        if ( (Checksum::Of(payload, size, lanes) ^ EpochKey(epoch)) != sum || !ParsePayload(payload, size, record) )
            break;
        contents.records.push_back(std::move(record));
        at += kRecordHead + size;
    }
    end = at;
    contents.ignoredBytes = bytes.size() - at;
    return contents;
}

std::string UsableEnvPath(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

} // namespace

// --- the files ----------------------------------------------------------------------------

std::string RecoveryJournal::Folder()
{
    std::string state = UsableEnvPath("XDG_STATE_HOME");
    if ( state.empty() )
    {
        const std::string home = UserHomeFolder();
        if ( home.empty() )
            return std::string();
        state = home + "/.local/state";
    }
    return state + "/tolvane";
}

std::string RecoveryJournal::FileOf(const std::string& listPath)
{
    const std::string folder = Folder();
    if ( folder.empty() )
        return std::string();
    md5 digest(listPath.size(), listPath.data());
    if ( !digest.ok() )
        return std::string();
    return folder + "/" + digest.hex() + ".journal";
}

bool RecoveryJournal::Exists(const std::string& listPath)
{
    const std::string file = FileOf(listPath);
    struct stat st;
    if ( file.empty() || lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) )
        return false;
    // A journal holding no record yet is its header, then nothing or a cleared head (the
    // room a save left for the steps to come).
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if ( fd < 0 )
        return true; // there, though not for us to read: the reader tells
    char magic[4] = {};
    const bool current = pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, kMagic, 4) == 0;
    const size_t header = Header(listPath, current ? 1 : 0).size();
    char head[kRecordHead];
    const bool cleared = static_cast<size_t>(st.st_size) >= header + kRecordHead &&
                         pread(fd, head, kRecordHead, static_cast<off_t>(header)) == kRecordHead &&
                         std::all_of(head, head + kRecordHead, [](char c) { return c == 0; });
    close(fd);
    return static_cast<size_t>(st.st_size) > header && !cleared;
}

JournalContents RecoveryJournal::Read(const std::string& listPath)
{
    const std::string file = FileOf(listPath);
    std::string bytes;
    if ( file.empty() || !ReadRegularFile(file, bytes) )
        return {};
    size_t end;
    uint64_t epoch;
    return Parse(bytes, listPath, end, epoch);
}

bool RecoveryJournal::Discard(const std::string& listPath)
{
    const std::string file = FileOf(listPath);
    return !file.empty() && (unlink(file.c_str()) == 0 || errno == ENOENT);
}

// --- appending ------------------------------------------------------------------------------

RecoveryJournal::~RecoveryJournal()
{
    CloseFile();
}

bool RecoveryJournal::Open(const std::string& listPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseFile();
    m_listPath.clear();
    m_pending.clear();
    m_lastSequence = 0;
    m_end = 0;
    const std::string file = FileOf(listPath);
    if ( file.empty() || !MakePrivateFolder(Folder()) )
        return false;
    m_listPath = listPath;
    m_file = file;

    // With no journal of this list the file is made now, empty, so that no step pays for it.
    std::string bytes;
    if ( !ReadRegularFile(file, bytes) )
    {
        EnsureFile();
        return true;
    }
    size_t end;
    uint64_t epoch;
    const JournalContents contents = Parse(bytes, listPath, end, epoch);
    if ( end == 0 )
    {
        EnsureFile();
        return true;
    }
    for ( const JournalRecord& record : contents.records )
    {
        if ( record.kind == JournalRecord::Kind::Request )
        {
            m_pending[record.sequence] = record.request;
            m_lastSequence = std::max(m_lastSequence, record.sequence);
        }
        else if ( record.sequence != 0 )
        {
            m_pending.erase(record.sequence);
        }
    }
    // Records appended after a cut would never be read: the cut goes first.
    m_fd = open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if ( m_fd < 0 || (contents.ignoredBytes > 0 && ftruncate(m_fd, static_cast<off_t>(end)) != 0) )
    {
        CloseFile();
        m_end = 0;
        return true;
    }
    m_end = end;
    m_epoch = epoch;
    m_headerSize = Header(listPath, epoch).size();
    return true;
}

void RecoveryJournal::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A journal that never got a record is no journal.
    if ( m_fd >= 0 && m_end == m_headerSize )
        unlink(m_file.c_str());
    CloseFile();
    m_listPath.clear();
    m_file.clear();
    m_pending.clear();
}

bool RecoveryJournal::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_listPath.empty();
}

void RecoveryJournal::CloseFile()
{
    if ( m_fd >= 0 )
        close(m_fd);
    m_fd = -1;
}

bool RecoveryJournal::EnsureFile()
{
    if ( m_fd >= 0 )
        return true;
    if ( m_file.empty() )
        return false;
    m_fd = open(m_file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if ( m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
         fchmod(m_fd, 0600) != 0 || ftruncate(m_fd, 0) != 0 )
    {
        CloseFile();
        return false;
    }
    m_epoch = 1;
    const std::string header = Header(m_listPath, m_epoch);
    if ( pwrite(m_fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) )
    {
        CloseFile();
        return false;
    }
    m_end = header.size();
    m_headerSize = m_end;
    Reserve();
    return true;
}

void RecoveryJournal::Reserve()
{
    // Room on the disk for the steps to come, taken while nothing waits for it: a step's
    // write then finds its blocks instead of reserving each page's. Only on a disk with room
    // to spare, so that it never takes what a save of the list needs; where the file system
    // cannot, steps reserve as they write.
    constexpr off_t kReserve = off_t(4) << 20;
    struct statvfs disk;
    if ( fstatvfs(m_fd, &disk) == 0 && uint64_t(disk.f_bavail) * disk.f_frsize > (uint64_t(1) << 30) )
        fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, kReserve);
}

bool RecoveryJournal::Write(const char* record, size_t size)
{
    if ( !EnsureFile() )
        return false;
    size_t done = 0;
    while ( done < size )
    {
        const ssize_t n = pwrite(m_fd, record + done, size - done, static_cast<off_t>(m_end + done));
        if ( n < 0 && errno == EINTR )
            continue;
        if ( n <= 0 )
        {
            // A part of a record would hide every record after it.
            CutAtEnd();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_end += size;
    if ( m_sync )
        fdatasync(m_fd);
    return true;
}

void RecoveryJournal::CutAtEnd()
{
    if ( m_fd >= 0 && ftruncate(m_fd, static_cast<off_t>(m_end)) != 0 )
        CloseFile();
}

namespace
{

// Writes an entry's key as a step record names it: flags and tail in a byte, then the number.
char* PutKey(char* at, const HashKey& key, bool removed)
{
    *at = static_cast<char>(key.tail | (removed ? kStepRemoved : 0));
    std::memcpy(at + 1, &key.high, 8);
    std::memcpy(at + 9, &key.low, 8);
    return at + kKeyBytes;
}

// Writes the number of comment id in the step's table of comments, numbering it (and
// remembering it in used) when the step first uses it.
char* PutCommentIndex(char* at, NGListModel::CommentId id, uint32_t* commentIndex,
                      std::vector<NGListModel::CommentId>& used)
{
    uint32_t index = commentIndex[id];
    if ( index == UINT32_MAX )
    {
        index = commentIndex[id] = static_cast<uint32_t>(used.size());
        used.push_back(id);
    }
    for ( ; index >= 0x80; index >>= 7 )
        *at++ = static_cast<char>((index & 0x7F) | 0x80);
    *at++ = static_cast<char>(index);
    return at;
}

} // namespace

template <class PutBody>
bool RecoveryJournal::AppendStepRecord(uint8_t kind, uint64_t request, const PutBody& putBody)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ( m_listPath.empty() || !EnsureFile() )
        return false;
    // A step of the whole list is megabytes: written through a small buffer as it is
    // made, it never needs room for all of it.
    PayloadStream out(m_fd, m_end + kRecordHead, m_buffer);
    out.Put(&kind, 1);
    out.Put(&request, 8);
    putBody(out);
    const bool written = out.Finish() && out.GetSize() < kLanesFlag;
    char head[kRecordHead];
    const uint32_t size = static_cast<uint32_t>(out.GetSize()) | kLanesFlag;
    const uint64_t sum = out.GetChecksum() ^ EpochKey(m_epoch);
    std::memcpy(head, &size, 4);
    std::memcpy(head + 4, &sum, 8);
    if ( !written || !Write(head, kRecordHead) )
    {
        CutAtEnd();
        return false;
    }
    m_end += out.GetSize();
    if ( request != 0 )
        m_pending.erase(request);
    return true;
}

bool RecoveryJournal::AppendStep(const ListDocument::EntryChanges& changes, uint64_t request)
{
    const size_t count = changes.entries.size();
    const size_t removedKeys = changes.removedKeys.size();
    if ( count + removedKeys == 0 && request == 0 )
        return true;
    const NGListModel* model = changes.model;
    return AppendStepRecord(
        kOnePassStep, request,
        [&](PayloadStream& out)
        {
            // Each distinct comment is numbered as an entry first uses it and written once, after
            // the entries. (A step of nothing, which names a request done, has no model.)
            std::vector<NGListModel::CommentId> used;
            if ( count > 0 && m_commentIndex.size() < model->GetComments().GetIdLimit() )
                m_commentIndex.resize(model->GetComments().GetIdLimit(), UINT32_MAX);
            const uint32_t count32 = static_cast<uint32_t>(count + removedKeys);
            out.Put(&count32, 4);
            // Written in batches through a local cursor: room asked once a batch, and
            // no member of the stream reloaded after each store through it.
            constexpr size_t kBatch = 256;
            constexpr size_t kMostBytes = kKeyBytes + kIndexBytes;
            constexpr size_t kAhead = 16;
            uint32_t* const commentIndex = m_commentIndex.data();
            for ( size_t first = 0; first < count; )
            {
                const size_t last = std::min(count, first + kBatch);
                char* const start = out.Room((last - first) * kMostBytes);
                char* at = start;
                size_t i = first;
                for ( ; i < last; ++i )
                {
                    // A step's entries lie all over the store: asked for ahead, their misses overlap.
                    if ( i + kAhead < count )
                        model->PrefetchEntry(changes.entries[i + kAhead].entry);
                    const ListDocument::ChangedEntry& changed = changes.entries[i];
                    HashKey key;
                    if ( !model->GetHashKey(changed.entry, key) )
                        break;
                    at = PutKey(at, key, changed.removed);
                    if ( !changed.removed )
                        at = PutCommentIndex(at, model->GetCommentId(changed.entry), commentIndex, used);
                }
                out.Advance(static_cast<size_t>(at - start));
                if ( i < last )
                {
                    // A hash kept as text, which few lists have: a room of its own.
                    const ListDocument::ChangedEntry& changed = changes.entries[i];
                    const std::wstring odd = model->GetHash(changed.entry);
                    char* const oddStart = out.Room(1 + TextBound(odd) + kIndexBytes);
                    *oddStart = static_cast<char>(kStepOddKey | (changed.removed ? kStepRemoved : 0));
                    at = oddStart + 1 + PutText(oddStart + 1, odd);
                    if ( !changed.removed )
                        at = PutCommentIndex(at, model->GetCommentId(changed.entry), commentIndex, used);
                    out.Advance(static_cast<size_t>(at - oddStart));
                    ++i;
                }
                first = i;
            }
            for ( size_t first = 0; first < removedKeys; first += kBatch )
            {
                const size_t last = std::min(removedKeys, first + kBatch);
                char* at = out.Room((last - first) * kKeyBytes);
                for ( size_t i = first; i < last; ++i )
                    at = PutKey(at, changes.removedKeys[i], true);
                out.Advance((last - first) * kKeyBytes);
            }
            const uint32_t commentCount = static_cast<uint32_t>(used.size());
            out.Put(&commentCount, 4);
            // The texts lie all over the heap: asked for well ahead, their misses overlap.
            for ( size_t i = 0; i < used.size(); ++i )
            {
                const CommentPool& pool = model->GetComments();
                if ( i + 16 < used.size() )
                    __builtin_prefetch(&pool.Text(used[i + 16]));
                if ( i + 8 < used.size() )
                    __builtin_prefetch(pool.Text(used[i + 8]).data());
                const std::wstring& text = pool.Text(used[i]);
                out.Advance(PutText(out.Room(TextBound(text)), text));
            }
            for ( NGListModel::CommentId id : used )
                m_commentIndex[id] = UINT32_MAX;
        });
}

bool RecoveryJournal::AppendStep(const std::vector<JournalEntry>& entries, uint64_t request)
{
    if ( entries.empty() && request == 0 )
        return true;
    return AppendStepRecord(static_cast<uint8_t>(JournalRecord::Kind::Step), request,
                            [&](PayloadStream& out)
                            {
                                const uint32_t count32 = static_cast<uint32_t>(entries.size());
                                out.Put(&count32, 4);
                                for ( const JournalEntry& entry : entries )
                                {
                                    char* at = out.Room(1 + TextBound(entry.hash) +
                                                        (entry.removed ? 0 : TextBound(entry.comment)));
                                    *at = entry.removed ? 1 : 0;
                                    size_t n = 1 + PutText(at + 1, entry.hash);
                                    if ( !entry.removed )
                                        n += PutText(at + n, entry.comment);
                                    out.Advance(n);
                                }
                            });
}

uint64_t RecoveryJournal::AppendRequest(const BrowserRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ( m_listPath.empty() )
        return 0;
    const uint64_t sequence = m_lastSequence + 1;
    if ( !EnsureFile() )
        return 0;
    const std::string record = RequestRecord(sequence, request, m_epoch);
    if ( !Write(record.data(), record.size()) )
        return 0;
    m_lastSequence = sequence;
    m_pending[sequence] = request;
    return sequence;
}

std::vector<JournalRequest> RecoveryJournal::GetPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<JournalRequest> pending;
    for ( const auto& [sequence, request] : m_pending )
        pending.push_back({sequence, request});
    return pending;
}

uint64_t RecoveryJournal::FindPending(const BrowserRequest& request) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for ( const auto& [sequence, pending] : m_pending )
        if ( pending.command == request.command && pending.kind == request.kind && pending.folder == request.folder &&
             pending.target == request.target && pending.rest == request.rest )
            return sequence;
    return 0;
}

bool RecoveryJournal::KeepPending()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if ( m_file.empty() )
        return false;
    if ( m_pending.empty() )
    {
        // Emptied, the file stays ready for the next step. Its bytes stay too, up to a point,
        // their pages in the kernel's cache (a step that writes over them costs a fifth of one
        // that needs fresh pages), in an epoch gone; the cleared head after the header tells
        // at a glance that no record follows.
        constexpr uint64_t kKeptRoom = uint64_t(16) << 20;
        if ( m_fd >= 0 && m_end == m_headerSize )
            return true;
        const std::string next = Header(m_listPath, m_epoch + 1);
        struct stat st;
        if ( m_fd >= 0 && m_epoch != 0 && m_end >= m_headerSize && fstat(m_fd, &st) == 0 &&
             static_cast<uint64_t>(st.st_size) <= kKeptRoom &&
             pwrite(m_fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size()) )
        {
            ++m_epoch;
            ClearHead(m_fd, m_headerSize);
            m_end = m_headerSize;
            return true;
        }
        if ( m_fd >= 0 && m_end >= m_headerSize && ftruncate(m_fd, static_cast<off_t>(m_headerSize)) == 0 )
        {
            m_end = m_headerSize;
            Reserve();
            return true;
        }
        CloseFile();
        m_end = 0;
        return unlink(m_file.c_str()) == 0 || errno == ENOENT;
    }
    const uint64_t epoch = m_epoch == 0 ? 1 : m_epoch;
    std::string bytes = Header(m_listPath, epoch);
    const size_t header = bytes.size();
    for ( const auto& [sequence, request] : m_pending )
        bytes += RequestRecord(sequence, request, epoch);
    // Renamed over the journal only when whole: a crash meanwhile leaves the old journal.
    const std::string temporary = m_file + ".new";
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if ( fd < 0 )
        return false;
    size_t done = 0;
    while ( done < bytes.size() )
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if ( n < 0 && errno == EINTR )
            continue;
        if ( n <= 0 )
            break;
        done += static_cast<size_t>(n);
    }
    if ( done < bytes.size() || rename(temporary.c_str(), m_file.c_str()) != 0 )
    {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    CloseFile();
    m_fd = fd;
    m_end = bytes.size();
    m_epoch = epoch;
    m_headerSize = header;
    return true;
}
