#include "session/RecoveryJournal.h"

#include "tests/hash/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Record i of the writer: every third a request, the others steps, every other step
// large enough (5,000 entries, about 300 KB) for a kill to land inside its write.
bool IsRequest(uint32_t i)
{
    return i % 3 == 0;
}

BrowserRequest RequestOf(uint32_t i)
{
    return {"add", "hash", "/home/u/ng/", "http://example.test/dat/" + std::to_string(i) + ".dat", "1-5"};
}

std::vector<JournalEntry> Entries(uint32_t tag, size_t count)
{
    std::vector<JournalEntry> entries(count);
    for ( size_t k = 0; k < count; ++k )
    {
        std::wstring hash = std::to_wstring(tag) + L"_" + std::to_wstring(k);
        hash.resize(26, L'V');
        entries[k] = {hash, L"記録" + std::to_wstring(tag * k), k % 4 == 3};
        if ( entries[k].removed )
            entries[k].comment.clear();
    }
    return entries;
}

// The large steps are all alike, made once: the writer's time goes to writing.
const std::vector<JournalEntry>& LargeStep()
{
    static const std::vector<JournalEntry> entries = Entries(7, 5000);
    return entries;
}

bool IsLarge(uint32_t i)
{
    return i % 3 == 1;
}

std::vector<JournalEntry> StepOf(uint32_t i)
{
    return IsLarge(i) ? LargeStep() : Entries(i, 1 + i % 5);
}

// Appends records until killed, telling the pipe each record's number once append returned.
[[noreturn]] void Writer(const std::string& list, int told)
{
    RecoveryJournal journal;
    const uint32_t ready = ~uint32_t(0);
    if ( !journal.Open(list) || LargeStep().empty() || write(told, &ready, sizeof ready) != sizeof ready )
        _exit(2);
    for ( uint32_t i = 0;; ++i )
    {
        const bool written = IsRequest(i) ? journal.AppendRequest(RequestOf(i)) != 0
                             : IsLarge(i) ? journal.AppendStep(LargeStep(), i % 2 ? i / 3 : 0)
                                          : journal.AppendStep(StepOf(i), i % 2 ? i / 3 : 0);
        if ( !written || write(told, &i, sizeof i) != sizeof i )
            _exit(3);
    }
}

constexpr uint32_t kSaved = ~uint32_t(1);

// Appends steps until killed, and after every fourth a save's cut back (the journal's
// bytes stay, for the next steps to write over), telling the pipe each record's number and
// each cut back once done. Each four are alike: a record then ends where the one of the
// four before it did, and the next of those would follow it.
[[noreturn]] void SavingWriter(const std::string& list, int told)
{
    RecoveryJournal journal;
    const uint32_t ready = ~uint32_t(0);
    if ( !journal.Open(list) || LargeStep().empty() || write(told, &ready, sizeof ready) != sizeof ready )
        _exit(2);
    for ( uint32_t i = 0;; ++i )
    {
        if ( !journal.AppendStep(StepOf(i % 4)) || write(told, &i, sizeof i) != sizeof i )
            _exit(3);
        if ( i % 4 == 3 && (!journal.KeepPending() || write(told, &kSaved, sizeof kSaved) != sizeof kSaved) )
            _exit(4);
    }
}

class JournalKillTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        setenv("XDG_STATE_HOME", PathOf("state").c_str(), 1);
    }
};

// Runs writer(list, pipe) in a child process and kills it with SIGKILL after a random number
// of records, at a random moment of the next ones: the same spread of points however fast the
// machine is today. take gets each number the writer told, in order, and says whether it
// was a record's.
void KillAtRandom(std::mt19937& random, const std::string& list, void (*writer)(const std::string&, int),
                  const std::function<bool(uint32_t)>& take)
{
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if ( pid == 0 )
    {
        close(pipe[0]);
        writer(list, pipe[1]);
        _exit(1);
    }
    close(pipe[1]);
    uint32_t message;
    ASSERT_EQ(read(pipe[0], &message, sizeof message), static_cast<ssize_t>(sizeof message));
    ASSERT_EQ(message, ~uint32_t(0));
    uint32_t records = 0;
    const uint32_t before = std::uniform_int_distribution<uint32_t>(0, 30)(random);
    while ( records < before && read(pipe[0], &message, sizeof message) == sizeof message )
        records += take(message) ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    while ( read(pipe[0], &message, sizeof message) == sizeof message )
        take(message);
    close(pipe[0]);
}

TEST_F(JournalKillTest, AWriterKilledAnywhereLeavesEveryRecordItWasToldOf)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for ( int round = 0; round < 12; ++round )
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string list = PathOf("NGFiles" + std::to_string(round) + ".txt");
        uint32_t told = 0;
        ASSERT_NO_FATAL_FAILURE(KillAtRandom(random, list, Writer,
                                             [&](uint32_t message)
                                             {
                                                 EXPECT_EQ(message, told);
                                                 ++told;
                                                 return true;
                                             }));

        const JournalContents read = RecoveryJournal::Read(list);
        ASSERT_GE(read.records.size(), told) << "a record the writer was told of is missing";
        ASSERT_LE(read.records.size(), told + 1u) << "records no append wrote";
        for ( uint32_t i = 0; i < read.records.size(); ++i )
        {
            const JournalRecord& record = read.records[i];
            if ( IsRequest(i) )
            {
                ASSERT_EQ(record.kind, JournalRecord::Kind::Request) << i;
                ASSERT_EQ(record.request.target, RequestOf(i).target) << i;
            }
            else
            {
                ASSERT_EQ(record.kind, JournalRecord::Kind::Step) << i;
                ASSERT_EQ(record.sequence, i % 2 ? i / 3 : 0) << i;
                ASSERT_EQ(record.entries, StepOf(i)) << i;
            }
        }
    }
}

TEST_F(JournalKillTest, AWriterKilledAnywhereBetweenSavesLeavesTheRecordsSinceTheLastOne)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for ( int round = 0; round < 12; ++round )
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string list = PathOf("Saved" + std::to_string(round) + ".txt");
        // Records told since the last cut back: they must be there, and none before it.
        uint32_t first = 0, next = 0;
        ASSERT_NO_FATAL_FAILURE(KillAtRandom(random, list, SavingWriter,
                                             [&](uint32_t message)
                                             {
                                                 if ( message == kSaved )
                                                 {
                                                     first = next;
                                                     return false;
                                                 }
                                                 EXPECT_EQ(message, next);
                                                 ++next;
                                                 return true;
                                             }));

        const JournalContents read = RecoveryJournal::Read(list);
        const size_t told = next - first;
        // Killed inside a cut back it had not told of, the records before it may be gone:
        // they are in the list's file then.
        const bool inCutBack = next > 0 && (next - 1) % 4 == 3 && first != next;
        if ( inCutBack && read.records.empty() )
            continue;
        ASSERT_GE(read.records.size(), told) << "a record the writer was told of is missing";
        ASSERT_LE(read.records.size(), told + (inCutBack ? 0u : 1u)) << "records from before a save came back";
        for ( uint32_t k = 0; k < read.records.size(); ++k )
            ASSERT_EQ(read.records[k].entries, StepOf((first + k) % 4)) << first + k;
    }
}

} // namespace
