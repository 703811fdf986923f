#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

/// Messages on standard error in English or Japanese, chosen once from the locale.
namespace Cli
{

/// Exit statuses every command reports.
enum Exit : int
{
    kOk = 0,
    kFailed = 1, ///< a failure the program explained on standard error
    kUsage = 2,
};

/// One message in both languages; "%1".."%9" stand for arguments.
struct Text
{
    const char* en;
    const char* ja;
};

/// Japanese when the locale that governs messages (LC_ALL, LC_MESSAGES, then LANG) starts with "ja".
bool UseJapanese();

/// The text in the chosen language with its arguments filled in.
std::string Say(const Text& text, std::initializer_list<std::string_view> args = {});

/// "tolvane-cli: " + message + newline on standard error.
void Report(const Text& text, std::initializer_list<std::string_view> args = {});

/// A plain line on standard error (already in the chosen language).
void ReportLine(std::string_view line);

} // namespace Cli
