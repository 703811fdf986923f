#include "app/SettingsText.h"

#include "hash/CodePage.h"

#include <boost/regex.hpp>

namespace Settings
{

const wchar_t* const kDefaultThreadUrl = L"http://hayabusa9.5ch.net/test/read.cgi/bbs/1255350529/";
const wchar_t* const kDefaultImageExt = L"jpg|jpeg|gif|png|bmp";

std::wstring NormalizeImageExt(const std::wstring& value)
{
    std::string text = CodePage::EncodeUtf8(value);
    try
    {
        static const boost::regex separators("[\\,\\;]", boost::regex::perl);
        static const boost::regex others("[^\\w\\|]", boost::regex::perl);
        text = boost::regex_replace(text, separators, "|");
        text = boost::regex_replace(text, others, "");
    }
    catch ( const std::exception& )
    {
        // Fixed patterns on short text; should the engine give up, keep what we have.
    }
    return CodePage::DecodeUtf8(text);
}

} // namespace Settings
