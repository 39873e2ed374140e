#pragma once
// Runs work that may crash (a library reading untrusted files) in a forked copy of this process,
// so a crash ends only the copy.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Lumapak::Platform {

// Calls `work` in a forked child and returns the text it gave back. Nothing when the child
// crashed, raised, answered more than `maxAnswerBytes`, or did not end within `limit` (it is then
// killed). The child shares nothing with this process afterwards: `work` must hand back all it
// has to say in the text. Raises std::system_error when no child can be made.
std::optional<std::string> RunIsolated(const std::function<std::string()>& work, std::size_t maxAnswerBytes,
                                       std::chrono::milliseconds limit);

} // namespace Lumapak::Platform
