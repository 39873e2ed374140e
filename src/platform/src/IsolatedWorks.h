#pragma once
// The registry of the works that may run isolated (IsolatedCall.h), shared by each system's
// isolated call.

#include "Lumapak/Platform/IsolatedCall.h"

#include <string_view>

namespace Lumapak::Platform::Detail {

// The work registered under `name`; raises std::invalid_argument when there is none.
IsolatedWork FindIsolatedWork(std::string_view name);

// In a child started for the work `name`, runs it with the input it was given, hands the answer
// over and ends the process; otherwise does nothing. Each system defines it.
void RunIsolatedWorkIfAskedFor(std::string_view name, IsolatedWork work);

} // namespace Lumapak::Platform::Detail
