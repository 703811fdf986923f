// merge, normalize and check: list files in and out without a window.
#include "Commands.h"
#include "ListIo.h"
#include "Ownership.h"

#include "hash/CodePage.h"
#include "hash/FileHandle.h"
#include "hash/NGHash.h"
#include "list/Heap.h"
#include "list/ListFileOps.h"
#include "list/NormalForm.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Cli
{

namespace
{

const Text kNoList{"no list file given", "リストファイルが指定されていません"};
const Text kOneList{"exactly one list file expected", "リストファイルは一つだけ指定してください"};
const Text kNoOutput{"-o OUT is required", "-o OUT を指定してください"};
const Text kCannotRead{"%1: cannot read the list", "%1: リストが読めません"};
const Text kCannotWrite{"%1: cannot write the list: %2 (left as it was)",
                        "%1: リストを書き込めません: %2 (元のままです)"};
const Text kNoEntries{"%1: holds no NG entries", "%1: NG情報がありません"};
const Text kNoEntriesLeftAlone{"%1: holds no NG entries; left alone", "%1: NG情報が一つもないので、そのままにしました"};
const Text kNotEntry{"%1:%2: not an entry: \"%3\"", "%1:%2: NG情報の行ではありません: \"%3\""};
const Text kRepeated{"%1:%2: hash %3 repeats line %4", "%1:%2: ハッシュ値 %3 は %4 行目と重複しています"};
const Text kNotNormal{"%1:%2: comment not in normal form: \"%3\" (normal form \"%4\")",
                      "%1:%2: コメントが正規形ではありません: \"%3\" (正規形は \"%4\")"};
const Text kCheckClean{"%1: entries: %2, no problems", "%1: NG情報 %2 件、問題はありません"};
const Text kCheckProblems{"%1: problems: %2", "%1: 問題が %2 件あります"};

// Long junk lines are cut in the report.
constexpr size_t kShownLength = 60;

// nullopt only when ReadRegularFile fails; callers report that as an unreadable list, or, in
// normalize, go on to save.
std::optional<std::string> ReadBytes(const std::string& path)
{
    std::string bytes;
    if ( !ReadRegularFile(path, bytes) )
        return std::nullopt;
    return bytes;
}

// The reader's entry test: 26 characters of 0-9 and A-V, then "=".
bool IsEntryLine(std::string_view line)
{
    // The size test comes first so that index kLength lies inside the line; a bare hash with no
    // "=" after it fails.
    return line.size() > NGHash::kLength && line[NGHash::kLength] == '=' &&
           NGHash::IsHash(line.substr(0, NGHash::kLength));
}

// A list line as readable text: CP932 decoded, line breaks removed, cut when long.
std::string Shown(std::string_view cp932)
{
    std::wstring text = CodePage::DecodeCp932(cp932);
    StripLineBreaks(text);
    if ( text.size() > kShownLength )
    {
        // In place: GCC 12 with _FORTIFY_SOURCE misreads substr() + literal as an overflow.
        text.resize(kShownLength);
        // The cut counts decoded characters, so a double-byte CP932 character is never split; 61
        // or more characters show as the first 60 plus "…".
        text += L"…";
    }
    return CodePage::EncodeUtf8(text);
}

} // namespace

int RunMerge(const Command& command, const ParsedArgs& args)
{
    const auto output = args.values.find("output");
    if ( output == args.values.end() || output->second.empty() )
        return UsageError(command, Say(kNoOutput));
    if ( args.operands.empty() )
        return UsageError(command, Say(kNoList));
    // Before reading: OUT may be one of the lists. Standard output belongs to no list.
    const bool toStandardOutput = IsStandardStream(output->second);
    // Ownership is settled before any list is read; a false OwnList ends the command with a
    // failure and nothing written.
    if ( !toStandardOutput && !OwnList(output->second) )
        return kFailed;

    // Every operand becomes a readable path before any load, so a failure reading standard input
    // stops the merge with the model still empty; "-" given twice reads the same copy twice.
    std::vector<std::string> paths;
    for ( const std::string& name : args.operands )
    {
        paths.push_back(ReadablePath(name));
        if ( paths.back().empty() )
            return kFailed;
    }
    PrepareHeapForLists(paths);
    NGListModel& model = CommandModel();
    // Every list loads into the one shared model in operand order, so each merges into what the
    // earlier ones left.
    for ( size_t i = 0; i < paths.size(); ++i )
    {
        const ListFileOps::Loaded loaded = ListFileOps::Load(model, paths[i]);
        // A file with no entries is reported and skipped while the merge goes on, and on its own
        // does not make the exit a failure; a file that cannot be opened ends the command before
        // OUT is written.
        if ( loaded.notAList )
        {
            Report(kNoEntries, {args.operands[i]});
            continue;
        }
        if ( !loaded.opened )
        {
            Report(kCannotRead, {args.operands[i]});
            return kFailed;
        }
    }
    if ( toStandardOutput )
        return WriteListOut(model) ? kOk : kFailed;
    if ( !ListFileOps::Save(model, output->second) )
    {
        // SaveFailureReason reads errno, so it runs right after the failed Save.
        Report(kCannotWrite, {output->second, SaveFailureReason()});
        return kFailed;
    }
    return kOk;
}

int RunNormalize(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.size() != 1 )
        return UsageError(command, Say(args.operands.empty() ? kNoList : kOneList));
    const std::string& name = args.operands.front();
    // From standard input the normal form goes to standard output, whatever it was.
    const bool filter = IsStandardStream(name);
    if ( !filter && !OwnList(name) )
        return kFailed;
    const std::string path = ReadablePath(name);
    if ( path.empty() )
        return kFailed;

    PrepareHeapForLists({path});
    NGListModel& model = CommandModel();
    const ListFileOps::Loaded loaded = ListFileOps::Load(model, path);
    // Emptying a file that is no list at all would destroy it.
    if ( loaded.notAList )
    {
        Report(filter ? kNoEntries : kNoEntriesLeftAlone, {name});
        return kFailed;
    }
    if ( !loaded.opened )
    {
        Report(kCannotRead, {name});
        return kFailed;
    }
    if ( filter )
        return WriteListOut(model) ? kOk : kFailed;
    // A list already in normal form keeps its file: no new inode, no change for the
    // program's file watch to report.
    const std::optional<std::string> current = ReadBytes(path);
    // When the current bytes cannot be read, the list is saved anyway rather than taken to be in
    // normal form.
    if ( current && *current == SavedBytes(model) )
        return kOk;
    if ( !ListFileOps::Save(model, path) )
    {
        Report(kCannotWrite, {path, SaveFailureReason()});
        return kFailed;
    }
    return kOk;
}

int RunCheck(const Command& command, const ParsedArgs& args)
{
    if ( args.operands.size() != 1 )
        return UsageError(command, Say(args.operands.empty() ? kNoList : kOneList));
    // check only reads, so it makes no ownership test, unlike merge and normalize.
    const std::string& path = args.operands.front();
    const std::string readable = ReadablePath(path);
    if ( readable.empty() )
        return kFailed;
    const std::optional<std::string> bytes = ReadBytes(readable);
    if ( !bytes )
    {
        Report(kCannotRead, {path});
        return kFailed;
    }

    std::string report;
    size_t problems = 0;
    size_t entries = 0;
    // Keys are views into *bytes, which outlives the loop, so no hash text is copied into the map.
    std::unordered_map<std::string_view, size_t> firstLine;
    auto problem = [&](const Text& text, std::initializer_list<std::string_view> values)
    {
        report += Say(text, values);
        report += '\n';
        ++problems;
    };

    // Lines end at LF, as the reader splits them; a last line without one still counts.
    const std::string_view all(*bytes);
    size_t number = 0;
    // Splitting at LF alone leaves any CR at the line's end; Shown and StripLineBreaks drop it
    // before text is shown or compared. A final LF ends the loop with start at the size, so no
    // empty last line is counted, while an empty line elsewhere is reported as not an entry.
    for ( size_t start = 0; start < all.size(); )
    {
        size_t end = all.find('\n', start);
        if ( end == std::string_view::npos )
            end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        const std::string lineNumber = std::to_string(++number);

        if ( !IsEntryLine(line) )
        {
            problem(kNotEntry, {path, lineNumber, Shown(line)});
            continue;
        }
        ++entries;
        const std::string_view hash = line.substr(0, NGHash::kLength);
        const auto [seen, first] = firstLine.try_emplace(hash, number);
        if ( !first )
            problem(kRepeated, {path, lineNumber, hash, std::to_string(seen->second)});

        std::wstring comment = CodePage::DecodeCp932(line.substr(NGHash::kLength + 1));
        StripLineBreaks(comment);
        std::wstring normal = comment;
        // A true result is counted as a comment not in normal form, with the stripped comment and
        // its normal form shown side by side.
        if ( NormalizeCommentText(normal, true) )
            problem(kNotNormal, {path, lineNumber, CodePage::EncodeUtf8(comment), CodePage::EncodeUtf8(normal)});
    }

    // Problem lines go to standard output in one write after the scan; any problem makes the exit
    // a failure, and the entry count is reported only for a clean list.
    if ( !WriteOut(report) || !FinishOut() )
        return kFailed;
    if ( problems > 0 )
    {
        Report(kCheckProblems, {path, std::to_string(problems)});
        return kFailed;
    }
    Report(kCheckClean, {path, std::to_string(entries)});
    return kOk;
}

} // namespace Cli
