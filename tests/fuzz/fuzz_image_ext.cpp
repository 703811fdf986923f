// Normalises the input (UTF-8, as the settings file holds it) as the ImageExt setting.
#include "settings/SettingsText.h"
#include "hash/CodePage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Any bytes are decoded, valid UTF-8 or not, so the normaliser sees whatever wide text the
    // decoder makes of them.
    const std::wstring value = CodePage::DecodeUtf8(std::string(reinterpret_cast<const char*>(data), size));
    const std::wstring normal = Settings::NormalizeImageExt(value);
    for ( wchar_t c : normal )
    {
        // Only ASCII letters, digits, "_" and the separator "|" may survive normalisation,
        // whatever the input held.
        const bool allowed =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'|';
        if ( !allowed )
            abort();
    }
    // Normalising the result again must change nothing: the output is already in normal form.
    if ( Settings::NormalizeImageExt(normal) != normal )
        abort();
    return 0;
}
