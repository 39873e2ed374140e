/*
 * Splits streamed text into lines, whatever the chunk borders. A carriage return reports the text
 * before it as progress at once and holds it; a line feed directly after turns the held text into
 * a finished line, which goes to the writer and into lines_. Empty lines vanish.
 */
#include "Lumapak/PackageEngine/AgentBroker/StreamedOutputLineBuffer.h"

#include <utility>

namespace Lumapak::PackageEngine::AgentBroker {

void StreamedOutputLineBuffer::Complete(std::string text) {
    write_(text, lineType_);
    lines_.push_back(std::move(text));
}

void StreamedOutputLineBuffer::Append(std::string_view text) {
    for (const char c : text) {
        if (c == '\n') {
            if (!current_.empty()) {
                Complete(std::exchange(current_, {}));
            } else if (!pendingProgress_.empty()) {
                // "\r\n", or a progress text the line feed confirms.
                Complete(pendingProgress_);
            }
            // For "10%\rdone\n" only "done" becomes a line; the held "10%" ends here.
            pendingProgress_.clear();
        } else if (c == '\r') {
            if (!current_.empty()) {
                pendingProgress_ = std::exchange(current_, {});
                write_(pendingProgress_, Enums::LineType::ProgressIndicator);
            }
        } else {
            current_.push_back(c);
        }
    }
}

void StreamedOutputLineBuffer::Flush() {
    if (!current_.empty()) {
        Complete(std::exchange(current_, {}));
    }
    pendingProgress_.clear();
}

} // namespace Lumapak::PackageEngine::AgentBroker
