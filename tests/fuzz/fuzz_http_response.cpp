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
    if (size == 0)
        return 0;
    const uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    Http::HttpResponse response;
    // Mostly room for everything; sometimes a limit the input can cross.
    response.m_limit = (control & 0x80) ? static_cast<long long>(control & 0x7F) * 8 : 1LL << 24;
    bool stopped = false;
    while (!rest.empty() && !stopped)
    {
        const size_t lf = rest.find('\n');
        const size_t n = lf == std::string_view::npos ? rest.size() : lf + 1;
        std::string_view line = rest.substr(0, n);
        rest.remove_prefix(n);
        const bool body = line.front() == '\x01';
        if (body)
            line.remove_prefix(1);
        // A callback that returns short makes libcurl stop the transfer.
        if (!response.Count(line.size()))
        {
            stopped = true;
            break;
        }
        if (body)
            response.AddBody(line);
        else
            response.AddHeaderLine(line);
    }
    if (response.m_overLimit != stopped || response.m_total > response.m_limit + static_cast<long long>(size))
        abort();
    if (response.m_headerDone && response.m_headerLen > static_cast<long long>(response.m_header.size()))
        abort();

    std::string out = "untouched";
    const int status = Http::FinishResponse(response, out);
    if (status == 200)
    {
        if (out != response.m_body || out.empty())
            abort();
    }
    else if (status == -1)
    {
        if (out != "untouched")
            abort();
    }
    else
    {
        // Any other status: three digits, and out is the status line's text from them on.
        if (status < 1 || status > 999 || out.size() < 4 || std::to_string(status).size() > 3 ||
            out.find_first_of("\r\n") != std::string::npos)
            abort();
        for (int i = 0; i < 3; ++i)
            if (out[i] < '0' || out[i] > '9')
                abort();
    }
    return 0;
}
