// Feeds the input to the response handling the way libcurl hands a response over: one
// header line at a time, each with its line end. A line that starts with byte 0x01 is a
// body piece instead (marker dropped), so interim responses, bodies and trailers can mix
// in any order. The first byte picks the size limit.
#include "net/HttpResponse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if ( size == 0 )
        return 0;
    const uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    Http::HttpResponse response;
    // Mostly room for everything; sometimes a limit the input can cross.
    response.m_limit = (control & 0x80) ? static_cast<long long>(control & 0x7F) * 8 : 1LL << 24;
    bool stopped = false;
    while ( !rest.empty() && !stopped )
    {
        const size_t lf = rest.find('\n');
        const size_t n = lf == std::string_view::npos ? rest.size() : lf + 1;
        std::string_view line = rest.substr(0, n);
        rest.remove_prefix(n);
        const bool body = line.front() == '\x01';
        if ( body )
            line.remove_prefix(1);
        // A callback that returns short makes libcurl stop the transfer.
        if ( !response.Count(line.size()) )
        {
            stopped = true;
            break;
        }
        if ( body )
            response.AddBody(line);
        else
            response.AddHeaderLine(line);
    }
    if ( response.m_overLimit != stopped || response.m_total > response.m_limit + static_cast<long long>(size) )
        abort();
    if ( response.m_headerDone && response.m_headerLen > static_cast<long long>(response.m_header.size()) )
        abort();

    const Http::FetchResult result = Http::FinishResponse(response);
    using Outcome = Http::FetchResult::Outcome;
    if ( result.outcome == Outcome::Cancelled )
        abort();
    if ( result.outcome == Outcome::Failed )
    {
        if ( result.status != 0 || !result.body.empty() || !result.statusText.empty() )
            abort();
    }
    else
    {
        // Any status: three digits, and the text is the status line's from them on.
        const std::string& text = result.statusText;
        if ( result.status < 1 || result.status > 999 || text.size() < 4 ||
             text.find_first_of("\r\n") != std::string::npos )
            abort();
        for ( int i = 0; i < 3; ++i )
            if ( text[i] < '0' || text[i] > '9' )
                abort();
        if ( text.compare(0, 3, std::to_string(result.status + 1000), 1, 3) != 0 )
            abort();
        // A 200 carries its body, never empty; a 206 the part sent; any other status none.
        if ( result.status == 206 ? result.body != response.m_body
             : result.Ok()        ? result.body != response.m_body || result.body.empty()
                                  : !result.body.empty() )
            abort();
    }
    return 0;
}
