#pragma once
// Environment variables as the system's Windows rules see them, of the running process or of a
// child's environment block: names compare ignoring case (an exact match wins), and the search
// path is one ";"-separated list. On Linux the search path variable is PATH, whatever letter case
// a caller writes, and its ":" separators read as ";" (and are written back as ":").

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Lumapak::Platform {

// A child's environment: name -> value, as the process starter passes it on.
using EnvironmentBlock = std::map<std::string, std::string>;

// True for the name of the search path variable ("Path" in any letter case).
bool IsSearchPathVariable(std::string_view name);

std::optional<std::string> GetProcessVariable(std::string_view name);
// Sets the variable under the name it already has (ignoring case), else under `name`; nullopt
// deletes it.
void SetProcessVariable(std::string_view name, std::optional<std::string_view> value);

// The same rules over an environment block.
std::optional<std::string> GetBlockVariable(const EnvironmentBlock& block, std::string_view name);
void SetBlockVariable(EnvironmentBlock& block, std::string_view name, std::optional<std::string_view> value);
// Removes the variable in every letter case from the block, then sets it under `name` to `value`
// as given: a child that reads another spelling first (Python prefers a lower-case http_proxy)
// finds this value and no other.
void ReplaceBlockVariable(EnvironmentBlock& block, std::string_view name, std::string_view value);

// The running process's environment as a block.
EnvironmentBlock ProcessEnvironmentBlock();

} // namespace Lumapak::Platform
