#include "link/LinkName.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// wchar_t holds whole code points here; anything that is not one becomes U+FFFD.
std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text)
    {
        char32_t c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// First 128 bits of SHA-256 as lower-case hex: fixed length whatever the path length.
bool NameDigest(const std::string& bytes, std::string& hex)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16)
        return false;
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for (int i = 0; i < 16; ++i)
    {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return true;
}

std::string UsableEnvPath(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || value[0] != '/')
        return std::string();
    return value;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LinkFolder()
{
    const std::string runtime = UsableEnvPath("XDG_RUNTIME_DIR");
    if (IsDirectory(runtime))
        return runtime + "/tolvane";
    std::string temp = UsableEnvPath("TMPDIR");
    if (temp.empty())
        temp = "/tmp";
    return temp + "/tolvane-" + std::to_string(geteuid());
}

// Anyone else who could reach into the folder could have planted a socket under our
// names, so a folder open to others is refused rather than tightened.
bool EnsurePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
                    (st.st_mode & 077) == 0;
    close(fd);
    return ok;
}

// The toolkit converts the socket name through the C library's locale, which may be "C".
bool IsPlainAscii(const std::string& text)
{
    for (unsigned char c : text)
    {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

} // namespace

std::wstring LinkServiceName(const std::wstring& listPath)
{
    return L"Tolvane: " + listPath;
}

bool LinkSocketPath(const std::wstring& serviceName, std::string& socketPath)
{
    const std::string folder = LinkFolder();
    std::string hex;
    if (!NameDigest(ToUtf8(serviceName), hex))
        return false;
    const std::string path = folder + "/" + hex + ".sock";
    if (path.size() > kMaxSocketPathLength || !IsPlainAscii(path))
        return false;
    if (!EnsurePrivateFolder(folder))
        return false;
    socketPath = path;
    return true;
}
