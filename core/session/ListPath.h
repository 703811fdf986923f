#pragma once

#include "link/RequestSyntax.h"

#include <string>

/// A list file path made absolute and normal (no ".", "..", doubled separators, a leading "~"
/// is the home folder), so that two spellings of one file are one list; links are not resolved.
/// Empty stays empty.
std::string AbsoluteListPath(const std::string& path);

/// The one name of a list file for its link: AbsoluteListPath with links resolved.
std::string LinkListPath(const std::string& path);

/// The list file a browser request is for, absolute and normal.
std::string RequestListPath(const BrowserRequest& request);
