#pragma once
// Helpers the NuGet-feed tests share.

#include "Lumapak/Core/Logging/Logger.h"

#include <string>
#include <string_view>

namespace NuGetTest {

// How many of the log's entries contain `text`.
inline int CountLogs(std::string_view text) {
    int count = 0;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        count += entry.Content.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

} // namespace NuGetTest
