#include "Lumapak/Platform/ProcessEnvironment.h"

#include "Lumapak/Platform/Environment.h"
#include "src/AsciiText.h"

#include <algorithm>

namespace Lumapak::Platform {

namespace {

constexpr std::string_view SearchPathName = "PATH";

// Variable names are ASCII in practice; other characters compare exactly.
bool SameName(std::string_view a, std::string_view b) { return Detail::EqualsAsciiIgnoreCase(a, b); }

std::string ToListView(std::string value) {
    std::replace(value.begin(), value.end(), ':', ';');
    return value;
}

std::string FromListView(std::string_view value) {
    std::string out(value);
    std::replace(out.begin(), out.end(), ';', ':');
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

bool IsSearchPathVariable(std::string_view name) { return SameName(name, SearchPathName); }

std::optional<std::string> GetProcessVariable(std::string_view name) {
    if (IsSearchPathVariable(name)) {
        auto value = GetEnvironmentVariable(SearchPathName);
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
    if (IsSearchPathVariable(name)) {
        const auto text = value ? std::optional(FromListView(*value)) : std::nullopt;
        SetEnvironmentVariable(SearchPathName, text ? std::optional<std::string_view>(*text) : std::nullopt);
        return;
    }
    const auto kept = KeptName(GetEnvironmentVariables(), name).value_or(std::string(name));
    SetEnvironmentVariable(kept, value);
}

std::optional<std::string> GetBlockVariable(const EnvironmentBlock& block, std::string_view name) {
    if (IsSearchPathVariable(name)) {
        const auto it = block.find(std::string(SearchPathName));
        return it == block.end() ? std::nullopt : std::optional(ToListView(it->second));
    }
    if (const auto kept = KeptName(block, name)) {
        return block.at(*kept);
    }
    return std::nullopt;
}

void SetBlockVariable(EnvironmentBlock& block, std::string_view name, std::optional<std::string_view> value) {
    const std::string kept =
        IsSearchPathVariable(name) ? std::string(SearchPathName) : KeptName(block, name).value_or(std::string(name));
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
