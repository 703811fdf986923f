#pragma once

#include "sources/SourceList.h"

#include <string>
#include <string_view>
#include <vector>

/// Finding a thread's next thread: the links its last posts give and the title they share.
namespace Sources
{

/// How many of a thread's last posts are looked at for its next thread.
constexpr int kLinkPosts = 20;
/// A thread with this many posts is full; its next thread is looked for.
constexpr int kFullThread = 1000;

/// A title with numbers and brackets set aside (and spaces): "NG報告スレ Part12" and
/// "【NG報告スレ】 Part13" give the same key.
std::wstring TitleKey(std::wstring_view title);

/// The read.cgi thread links in one post's text (CP932 dat line), as
/// "http(s)://host/test/read.cgi/board/key/", in order, repeats dropped.
std::vector<std::string> ThreadLinks(std::string_view post);

/// The board and key of a thread address; false when it is none.
bool BoardAndKey(const std::string& address, std::string& board, std::string& key);

/// The threads worth fetching as the next thread of a thread (address) with posts posts and
/// these links: on the same board, another key, named in its last kLinkPosts posts; newer
/// keys first, then the latest named. At most limit.
std::vector<std::string> NextThreadCandidates(const std::string& address, int posts,
                                              const std::vector<ThreadLink>& links, size_t limit);

} // namespace Sources
