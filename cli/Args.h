#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Cli
{

/// An option a command accepts: "-x" and/or "--name", with or without a value.
struct OptionSpec
{
    char shortName; ///< 0 when there is only the long form
    const char* longName;
    bool takesValue;
};

struct ParsedArgs
{
    std::map<std::string, std::string> values; ///< by long name
    std::set<std::string> flags;               ///< by long name
    std::vector<std::string> operands;
    bool help = false; ///< -h or --help was given
};

/// Options may stand anywhere before "--"; "-" alone is an operand, short options may be
/// bundled ("-r", "-oOUT", "-o OUT", "--output=OUT", "--output OUT"). An argument for which
/// isOperand answers true is an operand even when it starts with "-". False, with the
/// message in error, when an option is unknown or lacks its value.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedArgs& out,
               std::string& error, const std::function<bool(const std::string&)>& isOperand = {});

} // namespace Cli
