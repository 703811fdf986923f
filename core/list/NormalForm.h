#pragma once

#include <string>
#include <string_view>

/// Brings a comment to normal form: the asterisk mark first (dropped when keepAsterisk
/// is false), then the distinct non-empty parts in ordinal order, joined by "|".
/// Returns true when the comment changed. Idempotent.
bool NormalizeCommentText(std::wstring& comment, bool keepAsterisk);

/// True when NormalizeCommentText would leave comment as it is (no allocation).
bool IsNormalComment(std::wstring_view comment, bool keepAsterisk);

/// Removes every CR and LF character; true when something was removed.
bool StripLineBreaks(std::wstring& comment);
