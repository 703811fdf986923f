#pragma once

#include <cstddef>
#include <string>

/// Topic every link connection must name exactly.
inline constexpr const wchar_t* kLinkTopic = L"IPC TOPIC";

/// Longest socket path a Unix socket address holds (without its terminating zero).
inline constexpr size_t kMaxSocketPathLength = 107;

/// The link service name of a list file: "Tolvane: " followed by the path exactly as given
/// (callers give the resolved path, see ResolveListPath).
std::wstring LinkServiceName(const std::wstring& listPath);

/// The one name of a list file: absolute, with symbolic links, ".", ".." and doubled
/// slashes resolved. A file that does not exist yet resolves through its folder; a missing
/// folder leaves the path as given, made absolute and normal.
std::string ResolveListPath(const std::string& path);

/// The folder that holds the link sockets and locks: $XDG_RUNTIME_DIR/tolvane, or without a
/// usable XDG_RUNTIME_DIR, <$XDG_CACHE_HOME or ~/.cache>/tolvane/link. Not created here.
std::string LinkFolder();

/// The user's home folder: $HOME when absolute, else the password database; empty when unknown.
std::string UserHomeFolder();

/// Makes folder (mode 0700, missing parents too) unless it exists. False when it is a
/// symbolic link, not a directory, owned by another user or open to group or others:
/// anyone else who could reach into it could plant files under our names.
bool MakePrivateFolder(const std::string& folder);

/// Where the link of one service name lives: a socket and a lock file beside it.
struct LinkPaths
{
    std::string socket;
    std::string lock;
};

/// The link paths of serviceName: a digest of the name's UTF-8 form (32 hex digits) with
/// ".sock" and ".lock", inside LinkFolder(), which is created (mode 0700) when missing.
/// False, out untouched, when the folder is a symbolic link, not a directory, owned by another
/// user or open to group or others, or when the path would not be plain ASCII of at most 107 bytes.
bool LinkPathsFor(const std::wstring& serviceName, LinkPaths& out);

/// LinkPathsFor, the socket path only.
bool LinkSocketPath(const std::wstring& serviceName, std::string& socketPath);
