#pragma once
// How the window reads a caught failure: whether it is a cancellation, and the message it carries.

#include "Lumapak/Core/Errors.h"

#include <exception>
#include <string>

namespace VKZ::UpdateManager::Ui {

// Whether the failure is a cancellation.
inline bool IsCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Lumapak::Core::OperationCanceledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The failure's message as it was raised (not yet redacted).
inline std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

} // namespace VKZ::UpdateManager::Ui
