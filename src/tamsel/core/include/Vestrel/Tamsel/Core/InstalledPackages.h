#pragma once
// The software installed on the machine as the registry records it: uninstall entries (machine and
// user, native and 32-bit views), MSIX packages of the AppModel repository, and the Windows
// Installer's upgrade codes for entries that lack their own.

#include "Vestrel/Tamsel/Core/CoreRecords.h"

#include "Lumapak/Platform/Registry.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

// The parts of an MSIX package full name (name_version_architecture_resourceid_publisherid).
struct MsixFullName {
    std::string Version;
    std::string ResourceId;
    // name_publisherid, or name_resourceid_publisherid when the resource id is not blank.
    std::string FamilyName;
    bool operator==(const MsixFullName&) const = default;
};

class InstalledPackages {
public:
    // One record per program the registry lists, in the order read: machine uninstall entries
    // (64-bit view, then 32-bit view), machine MSIX packages, user uninstall entries, user MSIX
    // packages. The scope "user" or "machine" (ASCII letters in any case) limits the reading to
    // that hive; anything else reads both. Entries without a display name, system components,
    // entries below the Windows folder (ignoring case; none when the system has no Windows folder),
    // child entries, resource packages and repeats are left out. A registry that lists nothing (the
    // system registry on Linux) gives an empty list. Registry failures only shorten the list.
    static std::vector<InstalledPackage> Collect(
        const Text& scope,
        const std::shared_ptr<Lumapak::Platform::IRegistry>& registry = Lumapak::Platform::CurrentRegistry());

    // The braced lower-case GUID of a Windows Installer packed GUID (32 hexadecimal digits, each
    // group reversed); none for any other text.
    static std::optional<std::string> UnflipPackedGuid(std::string_view packed);

    // None with fewer than five "_"-separated parts, or a blank name, version or publisher id.
    static std::optional<MsixFullName> ParseMsixFullName(std::string_view fullName);
};

} // namespace Vestrel::Tamsel::Core
