#pragma once
// Output chunks of a process run elsewhere, cut into lines: a line feed ends a line, a carriage
// return turns the text before it into a progress line that a following line feed keeps. Completed
// lines are written with the buffer's line type and collected; progress lines are only written.
// One attempt uses it from one thread.

#include "Lumapak/PackageEngine/Enums.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::AgentBroker {

class StreamedOutputLineBuffer {
public:
    using Writer = std::function<void(std::string_view text, Enums::LineType type)>;

    StreamedOutputLineBuffer(Writer write, std::vector<std::string>& lines, Enums::LineType lineType)
        : write_(std::move(write)), lines_(lines), lineType_(lineType) {}

    // Text after the last break stays for the next chunk.
    void Append(std::string_view text);
    // Writes what is left as a line and forgets the pending progress text.
    void Flush();

private:
    void Complete(std::string text);

    Writer write_;
    std::vector<std::string>& lines_;
    Enums::LineType lineType_;
    std::string current_;
    std::string pendingProgress_;
};

} // namespace Lumapak::PackageEngine::AgentBroker
