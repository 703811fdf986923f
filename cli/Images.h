#pragma once

#include "Args.h"

#include "list/HarvestOps.h"

#include <memory>
#include <string>

namespace Cli
{

/// How the companion shows a harvest: only the image download pass, as a progress line that
/// counts the images, and only on a terminal.
class TerminalDisplay : public HarvestOps::Display
{
public:
    std::unique_ptr<Images::DownloadProgress> ShowDownload(int count) override;
};

/// The --timeout option as the bound of each fetch's whole length (none when not given); false
/// with the message in error when its value is no positive number of seconds.
bool TakeFetchTimeout(const ParsedArgs& args, HarvestOps::Display& display, std::string& error);

/// The image extensions the program accepts by default, as an alternation.
std::wstring DefaultImageExt();

} // namespace Cli
