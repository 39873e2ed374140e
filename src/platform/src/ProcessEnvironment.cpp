#include "Lumapak/Platform/ProcessEnvironment.h"

#include "Lumapak/Platform/Environment.h"
#include "src/AsciiText.h"
#include "src/EnvironmentAccess.h"

#include <algorithm>

namespace Lumapak::Platform {

namespace {

// Variable names are ASCII in practice; other characters compare exactly.
bool SameName(std::string_view a, std::string_view b) { return Detail::EqualsAsciiIgnoreCase(a, b); }

// The system's name of the search path when `name` stands for it and the system spells it one way
// only (Linux); none for every other name, which follows the ignore-case rule.
std::optional<std::string_view> SystemSearchPathNameFor(std::string_view name) {
    return IsSearchPathVariable(name) ? Detail::SystemSearchPathName() : std::nullopt;
}

std::string ToListView(std::string value) {
    std::replace(value.begin(), value.end(), Detail::SystemListSeparator(), ';');
    return value;
}

std::string FromListView(std::string_view value) {
    std::string out(value);
    std::replace(out.begin(), out.end(), ';', Detail::SystemListSeparator());
    return out;
}

// The name under which `name` is kept in `names`: the exact one, else the first that differs only
// in letter case.
template <class Map> std::optional<std::string> KeptName(const Map& names, std::string_view name) {
    if (names.find(std::string(name)) != names.end()) {
        return std::string(name);
    }
    for (const auto& entry : names) {
        if (SameName(entry.first, name)) {
            return entry.first;
        }
    }
    return std::nullopt;
}

} // namespace

bool IsSearchPathVariable(std::string_view name) { return SameName(name, "PATH"); }

std::optional<std::string> GetProcessVariable(std::string_view name) {
    if (const auto system = SystemSearchPathNameFor(name)) {
        auto value = GetEnvironmentVariable(*system);
        return value ? std::optional(ToListView(std::move(*value))) : std::nullopt;
    }
    if (auto exact = GetEnvironmentVariable(name)) {
        return exact;
    }
    const auto all = GetEnvironmentVariables();
    if (const auto kept = KeptName(all, name)) {
        return all.at(*kept);
    }
    return std::nullopt;
}

void SetProcessVariable(std::string_view name, std::optional<std::string_view> value) {
    if (const auto system = SystemSearchPathNameFor(name)) {
        const auto text = value ? std::optional(FromListView(*value)) : std::nullopt;
        SetEnvironmentVariable(*system, text ? std::optional<std::string_view>(*text) : std::nullopt);
        return;
    }
    const auto kept = KeptName(GetEnvironmentVariables(), name).value_or(std::string(name));
    SetEnvironmentVariable(kept, value);
}

std::optional<std::string> GetBlockVariable(const EnvironmentBlock& block, std::string_view name) {
    if (const auto system = SystemSearchPathNameFor(name)) {
        const auto it = block.find(std::string(*system));
        return it == block.end() ? std::nullopt : std::optional(ToListView(it->second));
    }
    if (const auto kept = KeptName(block, name)) {
        return block.at(*kept);
    }
    return std::nullopt;
}

void SetBlockVariable(EnvironmentBlock& block, std::string_view name, std::optional<std::string_view> value) {
    const auto system = SystemSearchPathNameFor(name);
    const std::string kept = system ? std::string(*system) : KeptName(block, name).value_or(std::string(name));
    if (!value) {
        block.erase(kept);
    } else if (IsSearchPathVariable(name)) {
        block[kept] = FromListView(*value);
    } else {
        block[kept] = std::string(*value);
    }
}

void ReplaceBlockVariable(EnvironmentBlock& block, std::string_view name, std::string_view value) {
    std::erase_if(block, [&](const auto& entry) { return SameName(entry.first, name); });
    block[std::string(name)] = std::string(value);
}

EnvironmentBlock ProcessEnvironmentBlock() { return GetEnvironmentVariables(); }

} // namespace Lumapak::Platform
