#pragma once
// The text the workspace stores and shows for a caught error: its message, with every registered
// secret replaced.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"

#include <exception>
#include <string>

namespace VKZ::UpdateManager::Core {

// The error's message (what()) after secret redaction; for a thrown value that is no
// std::exception, its described form.
inline std::string RedactedMessage(const std::exception_ptr& error) {
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = Lumapak::Core::DescribeException(error);
    }
    return Lumapak::Core::Logging::Logger::Redact(message);
}

} // namespace VKZ::UpdateManager::Core
