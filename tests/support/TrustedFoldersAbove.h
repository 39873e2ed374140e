#pragma once
// Lets a test judge a folder tree of its own by its real owners and modes, although the tree lies
// below /tmp, which everybody may write: for the object's lifetime the file-protection query
// answers "owned by an administrator, writable by nobody else" for every entry that is not inside
// `base`, and the entry's real facts (lstat) inside it. `onQuery`, when given, is told each path
// asked about before the answer is made (a test may change the tree there).

#include <filesystem>
#include <functional>

namespace VkzTest {

class TrustedFoldersAbove {
public:
    explicit TrustedFoldersAbove(std::filesystem::path base,
                                 std::function<void(const std::filesystem::path&)> onQuery = {});
    ~TrustedFoldersAbove();
    TrustedFoldersAbove(const TrustedFoldersAbove&) = delete;
    TrustedFoldersAbove& operator=(const TrustedFoldersAbove&) = delete;
};

} // namespace VkzTest
