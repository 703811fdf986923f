#pragma once

#include "Args.h"
#include "Messages.h"

#include <string>
#include <vector>

namespace Cli
{

struct Command;
using Runner = int (*)(const Command& command, const ParsedArgs& args);

/// One subcommand: its name, options, help texts and what runs it.
struct Command
{
    const char* name;
    const char* synopsis; ///< the arguments after the name, e.g. "[-r] PATH..."
    Text summary;         ///< one line for the overview
    Text details;         ///< the rest of "tolvane-cli NAME --help"
    std::vector<OptionSpec> options;
    Runner run;
    /// Arguments that are operands even though they start with "-" (apply's requests).
    bool (*isOperand)(const std::string& arg) = nullptr;
    /// Without -o the command prints what it would write there, so "-o -" means leaving -o out.
    bool printsWithoutOutput = false;
};

/// Reports why, shows the command's usage line and returns the usage error status.
int UsageError(const Command& command, const std::string& why);

int RunHash(const Command& command, const ParsedArgs& args);
int RunMerge(const Command& command, const ParsedArgs& args);
int RunNormalize(const Command& command, const ParsedArgs& args);
int RunHarvest(const Command& command, const ParsedArgs& args);
int RunImages(const Command& command, const ParsedArgs& args);
int RunApply(const Command& command, const ParsedArgs& args);
int RunCheck(const Command& command, const ParsedArgs& args);
int RunSources(const Command& command, const ParsedArgs& args);
int RunUpdate(const Command& command, const ParsedArgs& args);

bool IsBrowserRequest(const std::string& arg);

} // namespace Cli
