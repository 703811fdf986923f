#include "link/LinkName.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// wchar_t holds whole code points here; anything that is not one becomes U+FFFD.
std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for ( wchar_t wc : text )
    {
        char32_t c = static_cast<char32_t>(wc);
        if ( c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) )
            c = 0xFFFD;
        if ( c < 0x80 )
            out += static_cast<char>(c);
        else if ( c < 0x800 )
        {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if ( c < 0x10000 )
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
    if ( EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16 )
        return false;
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    for ( int i = 0; i < 16; ++i )
    {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return true;
}

std::string UsableEnvPath(const char* name)
{
    const char* value = std::getenv(name);
    if ( !value || value[0] != '/' )
        return std::string();
    return value;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string UserHomeFolder()
{
    std::string home = UsableEnvPath("HOME");
    if ( home.empty() )
    {
        if ( const passwd* user = getpwuid(geteuid()); user && user->pw_dir && user->pw_dir[0] == '/' )
            home = user->pw_dir;
    }
    return home;
}

namespace
{

// The parents of the link folder belong to the user; they are made private when we make them.
bool MakeParents(const std::string& path)
{
    for ( size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1) )
    {
        const std::string part = path.substr(0, slash);
        if ( mkdir(part.c_str(), 0700) != 0 && errno != EEXIST )
            return false;
    }
    return true;
}

// Anyone else who could reach into the folder could have planted a socket under our
// names, so a folder open to others is refused rather than tightened.
bool EnsurePrivateFolder(const std::string& path)
{
    if ( mkdir(path.c_str(), 0700) != 0 && errno != EEXIST )
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if ( fd < 0 )
        return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    close(fd);
    return ok;
}

// The toolkit converts the socket name through the C library's locale, which may be "C".
bool IsPlainAscii(const std::string& text)
{
    for ( unsigned char c : text )
    {
        if ( c < 0x20 || c > 0x7E )
            return false;
    }
    return true;
}

} // namespace

bool MakePrivateFolder(const std::string& folder)
{
    return MakeParents(folder) && EnsurePrivateFolder(folder);
}

std::wstring LinkServiceName(const std::wstring& listPath)
{
    return L"Tolvane: " + listPath;
}

std::string ResolveListPath(const std::string& path)
{
    namespace fs = std::filesystem;
    if ( path.empty() )
        return path;
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(path), error);
    if ( error )
        return path;
    absolute = absolute.lexically_normal();
    const fs::path resolved = fs::canonical(absolute, error);
    if ( !error )
        return resolved.string();
    // A list file that does not exist yet: its folder decides.
    const fs::path folder = fs::canonical(absolute.parent_path(), error);
    if ( !error && !absolute.filename().empty() )
        return (folder / absolute.filename()).string();
    return absolute.string();
}

std::string LinkFolder()
{
    const std::string runtime = UsableEnvPath("XDG_RUNTIME_DIR");
    if ( IsDirectory(runtime) )
        return runtime + "/tolvane";
    // Never a shared folder such as /tmp: anyone could plant the folder there first.
    std::string cache = UsableEnvPath("XDG_CACHE_HOME");
    if ( cache.empty() )
    {
        const std::string home = UserHomeFolder();
        if ( home.empty() )
            return std::string();
        cache = home + "/.cache";
    }
    return cache + "/tolvane/link";
}

bool LinkPathsFor(const std::wstring& serviceName, LinkPaths& out)
{
    const std::string folder = LinkFolder();
    std::string hex;
    if ( folder.empty() || !NameDigest(ToUtf8(serviceName), hex) )
        return false;
    const std::string base = folder + "/" + hex;
    if ( base.size() + 5 > kMaxSocketPathLength || !IsPlainAscii(base) )
        return false;
    if ( !MakePrivateFolder(folder) )
        return false;
    out.socket = base + ".sock";
    out.lock = base + ".lock";
    return true;
}

bool LinkSocketPath(const std::wstring& serviceName, std::string& socketPath)
{
    LinkPaths paths;
    if ( !LinkPathsFor(serviceName, paths) )
        return false;
    socketPath = paths.socket;
    return true;
}
