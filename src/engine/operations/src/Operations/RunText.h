#pragma once
// Small text helpers shared by the run's source files of AbstractOperation.

#include "Lumapak/PackageEngine/Operations/OperationPreconditionException.h"

#include <exception>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Operations::RunText {

// The text, or the empty text for none.
inline const std::string& TextOf(const std::optional<std::string>& text) {
    static const std::string empty;
    return text ? *text : empty;
}

// The message of a refusal meant for the user, or none for any other error.
inline std::optional<std::string> PreconditionMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OperationPreconditionException& precondition) {
        return std::string(precondition.what());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace Lumapak::PackageEngine::Operations::RunText
