#pragma once

#include <chrono>
#include <string>

namespace Lumapak::Core::Logging {

// One entry of the engine log's in-memory list.
struct LogEntry {
    // The message after redaction.
    std::string Content;
    int Severity = 0;
    // When the entry was added (shown in local time).
    std::chrono::system_clock::time_point Time;
    bool operator==(const LogEntry&) const = default;
};

} // namespace Lumapak::Core::Logging
