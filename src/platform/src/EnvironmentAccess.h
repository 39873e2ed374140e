#pragma once
// The lock every reader and writer of the process environment takes: setenv may free the array
// that getenv, tzset or a child's start walks on another thread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Platform::Detail {

std::unique_lock<std::mutex> LockEnvironment();
// The "NAME=value" entries as they stand, copied under the lock.
std::vector<std::string> EnvironmentEntries();

// The system's own search path variable: on Linux "PATH" exactly (names there are case-sensitive)
// with ':' between its folders; on Windows none, since the variable keeps whatever spelling it
// has as every name does, and its list is ';'-separated already.
std::optional<std::string_view> SystemSearchPathName();
char SystemListSeparator();

// The name SetFakeComputerName put in effect, if any; ComputerName answers it before the system's.
std::optional<std::string> FakeComputerName();

} // namespace Lumapak::Platform::Detail
