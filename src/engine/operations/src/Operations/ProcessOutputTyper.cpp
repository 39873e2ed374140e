/*
 * Sorts process output, fed piece by piece, into finished lines and progress updates. Finish has
 * to follow the last Feed, or text without a line end is not emitted.
 */
#include "Lumapak/PackageEngine/Operations/ProcessOutputTyper.h"

namespace Lumapak::PackageEngine::Operations {

using Enums::LineType;

void ProcessOutputTyper::Feed(std::string_view character) {
    if (character == "\n") {
        if (!pending_.empty()) {
            emit_(pending_, LineType::Information);
            pending_.clear();
        } else if (!progress_.empty()) {
            // For "50%", CR, LF the CR emits "50%" as progress and the LF emits it again as a
            // normal line. A lone LF emits nothing.
            emit_(progress_, LineType::Information);
            progress_.clear();
        }
    } else if (character == "\r") {
        if (!pending_.empty()) {
            progress_ = pending_;
            emit_(pending_, LineType::ProgressIndicator);
            pending_.clear();
        }
    } else {
        pending_ += character;
    }
}

void ProcessOutputTyper::Finish() {
    // A last message without a line end still reaches the log and the verdict.
    if (!pending_.empty()) {
        emit_(pending_, LineType::Information);
        pending_.clear();
    }
    progress_.clear();
}

} // namespace Lumapak::PackageEngine::Operations
