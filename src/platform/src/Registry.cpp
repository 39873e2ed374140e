/*
 * Answers registry calls with fixed results and no state: reads find nothing, writes and deletes
 * give false, and only CreateKey throws.
 */
#include "Lumapak/Platform/Registry.h"

#include <system_error>

namespace Lumapak::Platform {

// This system has no registry: every key is missing and nothing is written.
bool SystemRegistry::KeyExists(RegistryHive, std::string_view) const { return false; }

// A nullopt here means the key is missing, where an empty list would mean a key without subkeys;
// RegistryKey turns both into an empty vector.
std::optional<std::vector<std::string>> SystemRegistry::SubKeyNames(RegistryHive, std::string_view) const {
    return std::nullopt;
}

std::optional<std::vector<std::string>> SystemRegistry::ValueNames(RegistryHive, std::string_view) const {
    return std::nullopt;
}

std::optional<RegistryValue> SystemRegistry::GetValue(RegistryHive, std::string_view, std::string_view) const {
    return std::nullopt;
}

bool SystemRegistry::SetNumber(RegistryHive, std::string_view, std::string_view, std::uint32_t) { return false; }

bool SystemRegistry::DeleteValue(RegistryHive, std::string_view, std::string_view) { return false; }

// The returned bool only says whether the key was new, so false would pass for an existing key;
// throwing stops RegistryKey::Create before it hands out a handle.
bool SystemRegistry::CreateKey(RegistryHive, std::string_view) {
    throw std::system_error(std::make_error_code(std::errc::operation_not_supported), "This system has no registry");
}

bool SystemRegistry::SetText(RegistryHive, std::string_view, std::string_view, std::string_view) { return false; }

bool SystemRegistry::DeleteKey(RegistryHive, std::string_view) { return false; }

} // namespace Lumapak::Platform
