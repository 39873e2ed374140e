#pragma once
// Process environment variables.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

std::optional<std::string> GetEnvironmentVariable(std::string_view name);
void SetEnvironmentVariable(std::string_view name, std::optional<std::string_view> value);
// A snapshot of the whole process environment.
std::map<std::string, std::string> GetEnvironmentVariables();

} // namespace Lumapak::Platform
