// The entry search of Paste: the one-pass search against the regex it stands for, then the
// whole paste of the input (as clipboard text) into a small list.
#include "hash/CodePage.h"
#include "list/EditOps.h"
#include "list/NGListModel.h"

#include <boost/regex.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Entries = std::vector<std::pair<std::string, std::string>>;

// The search the one-pass scan replaces: the pattern again right after each match.
Entries SearchedByRegex(const std::string& text)
{
    static const boost::regex entry("([0-9A-V]{26})=([^\\r\\n]*)", boost::regex::perl);
    Entries found;
    for ( boost::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it )
        found.emplace_back((*it)[1].str(), (*it)[2].str());
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Entries found = EditOps::FindEntryLines(bytes);
    if ( found != SearchedByRegex(bytes) )
        abort();

    NGListModel model;
    model.MergeEntry(L"0123456789ABCDEFGHIJKLMNOP", L"kept|*");
    model.MergeEntry(L"VVVVVVVVVVVVVVVVVVVVVVVVVV", L"");
    model.AppendEntryRows({L"0123456789ABCDEFGHIJKLMNOP", L"VVVVVVVVVVVVVVVVVVVVVVVVVV"});

    const std::wstring text = CodePage::DecodeCp932(bytes);
    EditOps::PasteResult result;
    const bool taken = EditOps::PasteEntries(model, text, result);
    const size_t expected = EditOps::FindEntryLines(CodePage::EncodeCp932(text)).size();
    if ( taken != (expected > 0) || result.touched.size() != expected )
        abort();
    if ( model.GetRowCount() != model.GetEntryCount() )
        abort();
    if ( taken && (result.lowestRow < 0 || static_cast<size_t>(result.lowestRow) >= model.GetRowCount()) )
        abort();
    for ( const std::wstring& hash : result.touched )
    {
        const long row = model.FindRow(hash);
        if ( row < 0 || !model.IsSelected(static_cast<size_t>(row)) )
            abort();
    }
    return 0;
}
