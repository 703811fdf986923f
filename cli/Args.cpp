/*
 * Parses a command's arguments against its option specs into flags, values and operands in one
 * left-to-right pass. Long options are looked up by name and short ones by letter, and both are
 * recorded under the long name. An option that takes a value uses the rest of its own argument or
 * the next argument. The first unknown option, misplaced value or missing value ends the parse
 * with a message in the user's language.
 */
#include "Args.h"

#include "Messages.h"

namespace Cli
{

namespace
{

const Text kUnknownOption{"unknown option %1", "知らないオプションです: %1"};
const Text kNeedsValue{"option %1 needs a value", "オプション %1 には値が要ります"};
const Text kTakesNoValue{"option %1 takes no value", "オプション %1 は値を取りません"};

const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char c)
{
    for ( const OptionSpec& option : specs )
        if ( option.shortName == c )
            return &option;
    return nullptr;
}

const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for ( const OptionSpec& option : specs )
        if ( name == option.longName )
            return &option;
    return nullptr;
}

} // namespace

bool ParseArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedArgs& out,
               std::string& error, const std::function<bool(const std::string&)>& isOperand)
{
    // Resets out, so nothing from an earlier parse survives.
    out = ParsedArgs();
    bool optionsEnded = false;
    for ( size_t i = 0; i < args.size(); ++i )
    {
        const std::string& arg = args[i];
        // isOperand is consulted before "--", help and option handling, so it overrides all of
        // them. An empty argument or "-" alone is always an operand.
        if ( optionsEnded || arg.size() < 2 || arg[0] != '-' || (isOperand && isOperand(arg)) )
        {
            out.operands.push_back(arg);
            continue;
        }
        if ( arg == "--" )
        {
            optionsEnded = true;
            continue;
        }
        if ( arg == "-h" || arg == "--help" )
        {
            out.help = true;
            continue;
        }
        // For "--output=OUT", eq is 8 and name is "output"; without "=", name is everything after
        // the dashes.
        if ( arg.rfind("--", 0) == 0 )
        {
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* option = FindLong(specs, name);
            if ( !option )
            {
                // Only the part before "=" is shown, so the value is not echoed in the message.
                error = Say(kUnknownOption, {arg.substr(0, eq)});
                return false;
            }
            if ( !option->takesValue )
            {
                if ( eq != std::string::npos )
                {
                    error = Say(kTakesNoValue, {"--" + name});
                    return false;
                }
                // Flags and values are keyed by long name; a repeated value option keeps the last
                // value.
                out.flags.insert(option->longName);
            }
            else if ( eq != std::string::npos )
            {
                out.values[option->longName] = arg.substr(eq + 1);
            }
            else if ( i + 1 < args.size() )
            {
                // The next argument is taken even when it starts with "-", so "-o -" gives the
                // value "-".
                out.values[option->longName] = args[++i];
            }
            else
            {
                error = Say(kNeedsValue, {arg});
                return false;
            }
            continue;
        }
        // Bundled letters are flags until one takes a value: "-rv" sets two flags, while "-roOUT"
        // sets r and gives o the value "OUT".
        for ( size_t k = 1; k < arg.size(); ++k )
        {
            const OptionSpec* option = FindShort(specs, arg[k]);
            if ( !option )
            {
                error = Say(kUnknownOption, {std::string("-") + arg[k]});
                return false;
            }
            if ( !option->takesValue )
            {
                out.flags.insert(option->longName);
                continue;
            }
            if ( k + 1 < arg.size() )
                out.values[option->longName] = arg.substr(k + 1);
            else if ( i + 1 < args.size() )
                out.values[option->longName] = args[++i];
            else
            {
                error = Say(kNeedsValue, {std::string("-") + arg[k]});
                return false;
            }
            // The value consumed the rest of this argument or the next one, so no further letters
            // are read.
            break;
        }
    }
    return true;
}

} // namespace Cli
