// Reads the input as what a peer sends down the link socket, as the owner does: a length,
// a body of that length, then the request inside. Whatever the bytes, nothing is allocated
// past the message limit and a request that is taken gives back its body exactly.
#include "link/LinkFrame.h"
#include "link/RequestSyntax.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view stream(reinterpret_cast<const char*>(data), size);
    while ( stream.size() >= 4 )
    {
        unsigned char header[4];
        for ( int i = 0; i < 4; ++i )
            header[i] = static_cast<unsigned char>(stream[i]);
        stream.remove_prefix(4);
        const std::optional<uint32_t> length = DecodeLinkLength(header);
        if ( !length )
            return 0;
        if ( *length == 0 || *length > kMaxLinkMessage )
            abort();
        if ( stream.size() < *length )
            return 0; // a peer that stops half way: nothing is taken
        const std::string_view body = stream.substr(0, *length);
        stream.remove_prefix(*length);

        const std::optional<LinkRequest> request = DecodeLinkRequest(body);
        if ( !request )
            continue;
        if ( request->item.empty() || EncodeLinkRequest(*request) != body )
            abort();
        if ( EncodeLinkMessage(body).substr(4) != body )
            abort();
        BrowserRequest parsed;
        ParseBrowserRequest(request->item, parsed);
    }
    return 0;
}
