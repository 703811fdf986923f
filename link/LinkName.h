#pragma once

#include <cstddef>
#include <string>

/// Topic every link connection must name exactly.
inline constexpr const wchar_t* kLinkTopic = L"IPC TOPIC";

/// Longest socket path a Unix socket address holds (without its terminating zero).
inline constexpr size_t kMaxSocketPathLength = 107;

/// The link service name of a list file: "Tolvane: " followed by the path exactly as the list holds it.
std::wstring LinkServiceName(const std::wstring& listPath);

/// Socket path that carries the link service serviceName: a digest of the name's UTF-8 form
/// (32 hex digits + ".sock") inside a folder private to this user, which is created (mode 0700) when missing.
/// The folder is $XDG_RUNTIME_DIR/tolvane when that variable names a directory, else <$TMPDIR or /tmp>/tolvane-<uid>.
/// False, socketPath untouched, when the folder is a symbolic link, not a directory, owned by another
/// user or open to group or others, or when the path would not be plain ASCII of at most 107 bytes.
bool LinkSocketPath(const std::wstring& serviceName, std::string& socketPath);
