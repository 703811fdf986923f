#pragma once

#include <string>

/// Writes a CP932 list file of count entries with Japanese comments (deterministic).
void WriteSampleList(const std::string& path, int count);

/// Resident memory of this process in MiB.
double ResidentMiB();
