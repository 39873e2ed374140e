#pragma once
// The environment of a child process filled in from the stored environment, so a tool installed a
// moment ago is found by the next one started.

#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

namespace Lumapak::Core::CoreTools {

// `environment` starts as the running process's own (Platform::ProcessEnvironmentBlock()). Every
// stored machine variable (expanded) overwrites it; then every stored user variable overwrites it,
// except that a value holding ";" is extended: existing + ";" + the user's value (so the user's
// Path follows the machine's). Returns `environment`.
Platform::EnvironmentBlock& UpdateEnvironmentVariables(Platform::EnvironmentBlock& environment);
// The same for the environment of a start information (which starts as the process's own).
Platform::ProcessStartInfo& UpdateEnvironmentVariables(Platform::ProcessStartInfo& startInfo);

} // namespace Lumapak::Core::CoreTools
