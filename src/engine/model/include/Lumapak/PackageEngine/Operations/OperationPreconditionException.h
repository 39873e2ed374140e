#pragma once
// A refusal whose message is meant for the user: an operation's log shows only the message, not
// the "internal error" framing. It lives beside the shared enumerations, below the operation
// engine, so that the managers' helpers can raise it without depending on the engine.

#include "Lumapak/Core/Errors.h"

namespace Lumapak::PackageEngine::Operations {

class OperationPreconditionException : public Core::Error {
public:
    using Core::Error::Error;
    const char* TypeName() const noexcept override { return "OperationPreconditionException"; }
};

} // namespace Lumapak::PackageEngine::Operations
