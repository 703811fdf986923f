#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/// Writes a CP932 list file of count entries with Japanese comments (deterministic).
void WriteSampleList(const std::string& path, int count);

/// The whole file (empty when it cannot be read), and a file written whole.
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

/// Hash characters for number n, distinct from every hash of the sample list.
std::string NewHash(int n);

/// Resident memory of this process in MiB.
double ResidentMiB();

/// Resident memory of process pid in MiB; 0 when it is gone.
double ResidentMiBOf(pid_t pid);

/// Starts program with args (argv[0] excluded), its output thrown away and no signal blocked,
/// in this process's environment with the NAME=value entries of env put over it. -1 when it
/// could not be started.
pid_t StartQuiet(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
