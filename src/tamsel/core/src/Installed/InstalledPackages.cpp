/*
 * Builds a list of installed software from the Windows registry, covering classic uninstall
 * entries and MSIX packages. Upgrade codes are gathered first, because the uninstall pass looks
 * them up by product code to complete its records. Both kinds of record then go through filters
 * and a shared duplicate check before joining one result list. Registry failures are caught close
 * to where they occur, so a broken key costs part of the list and not the whole run. Two parsers
 * turn packed GUIDs and MSIX full names into the forms the records need.
 */
#include "Vestrel/Tamsel/Core/InstalledPackages.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

#include <array>
#include <exception>
#include <map>
#include <set>

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;
using Lumapak::Platform::IRegistry;
using Lumapak::Platform::RegistryHive;
using Lumapak::Platform::RegistryKey;
using Lumapak::Platform::RegistryValueKind;
using Lumapak::Platform::RegistryView;

using SeenSet = std::set<std::string, TextUtil::OrdinalIgnoreCaseLess>;
using UpgradeCodeMap = std::map<std::string, std::string, TextUtil::OrdinalIgnoreCaseLess>;

// Both paths are tried for every hive and view passed in; a path that does not exist is skipped.
constexpr std::string_view kUninstallPaths[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};
constexpr std::string_view kAppModelPackages =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";

// A text only for string values; an expandable one comes with its %NAME% references expanded, as
// the registry hands it to a reader by default.
Text ReadText(const RegistryKey& key, std::string_view name) {
    const auto value = key.GetValue(name);
    if (!value) {
        return std::nullopt;
    }
    if (value->Kind == RegistryValueKind::String) {
        return value->Text;
    }
    if (value->Kind == RegistryValueKind::ExpandString) {
        return Lumapak::Core::Environment::PersistedEnvironment::Expand(
            value->Text, [](std::string_view variable) { return Lumapak::Platform::GetProcessVariable(variable); });
    }
    // A number or binary value counts as missing, so callers treat it like an absent one.
    return std::nullopt;
}

// Upper-cased Windows folder without trailing separators; empty when the system has none.
std::string WindowsFolderKey() {
    std::string folder =
        Lumapak::Platform::PathToUtf8(Lumapak::Platform::GetKnownFolder(Lumapak::Platform::KnownFolder::Windows));
    // BelowWindowsFolder looks at the character just after this prefix and expects a separator
    // there, so the folder itself must not end in one.
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return TextUtil::ToUpperInvariant(folder);
}

// Holds the state of one collection run: the upgrade code map, the keys already seen and the
// growing result. Upgrade codes must be collected before uninstall entries, since ReadArpEntry
// consults the map while it builds each record and nothing fills it in later. Take comes last.
class Inventory {
public:
    explicit Inventory(std::shared_ptr<IRegistry> registry)
        : registry_(std::move(registry)), windowsFolder_(WindowsFolderKey()) {}

    // Each subkey name is a packed upgrade code and its value names are packed product codes. The
    // map is stored the other way round, from product code to upgrade code, because lookups start
    // from an installed product.
    void CollectMsiUpgradeCodesFrom(RegistryHive hive, std::string_view path) {
        try {
            const auto key = RegistryKey::Open(hive, RegistryView::Registry64, path, registry_);
            if (!key) {
                return;
            }
            for (const std::string& subKeyName : key->SubKeyNames()) {
                // Names that are not 32 hex digits are passed over without ending the walk.
                const auto upgradeCode = InstalledPackages::UnflipPackedGuid(subKeyName);
                if (!upgradeCode) {
                    continue;
                }
                const auto subKey = key->OpenSubKey(subKeyName);
                if (!subKey) {
                    continue;
                }
                for (const std::string& valueName : subKey->ValueNames()) {
                    if (auto productCode = InstalledPackages::UnflipPackedGuid(valueName)) {
                        // emplace keeps an existing entry, so when a product code turns up twice
                        // the first upgrade code read wins. Collect reads the machine hive first
                        // when it reads both.
                        upgradeCodes_.emplace(std::move(*productCode), *upgradeCode);
                    }
                }
            }
        } catch (const std::exception&) {
            // What was read stays; the rest of this hive's codes are not known.
        }
    }

    // Failure is contained at two levels: if the key cannot be opened or listed, only this path is
    // skipped, and if one entry throws, only that entry is lost.
    void CollectArpPackages(RegistryHive hive, std::string_view scope, std::string_view architecture,
                            RegistryView view) {
        for (const std::string_view path : kUninstallPaths) {
            // Entries under WOW6432Node belong to 32-bit programs, so they are labelled X86
            // whatever architecture the caller passed.
            const std::string_view pathArchitecture =
                path.find("WOW6432Node") != std::string_view::npos ? std::string_view("X86") : architecture;
            std::vector<std::string> names;
            std::optional<RegistryKey> key;
            try {
                key = RegistryKey::Open(hive, view, path, registry_);
                if (!key) {
                    continue;
                }
                names = key->SubKeyNames();
            } catch (const std::exception&) {
                continue;
            }
            for (const std::string& name : names) {
                try {
                    if (const auto entry = key->OpenSubKey(name)) {
                        ReadArpEntry(*entry, name, scope, pathArchitecture);
                    }
                } catch (const std::exception&) {
                    // Only this entry is lost.
                }
            }
        }
    }

    // One try block surrounds the whole walk, so an exception in any package ends this hive's
    // listing and keeps the records already added.
    void CollectAppModelPackages(RegistryHive hive, std::string_view scope) {
        try {
            const auto key = RegistryKey::Open(hive, RegistryView::Registry64, kAppModelPackages, registry_);
            if (!key) {
                return;
            }
            for (const std::string& fullName : key->SubKeyNames()) {
                if (const auto package = key->OpenSubKey(fullName)) {
                    ReadAppModelPackage(*package, fullName, scope);
                }
            }
        } catch (const std::exception&) {
            // The packages read so far stay.
        }
    }

    // Moves the list out, so call it once, after all collecting is done.
    std::vector<InstalledPackage> Take() { return std::move(result_); }

private:
    // True only for a location strictly inside the Windows folder. With "C:\WINDOWS" (10
    // characters), "C:\Windows\System32" has a separator at index 10 and matches, "C:\Windows.old"
    // has a dot there and does not, and the folder itself is not longer than the prefix. A blank
    // location or unknown Windows folder gives false, so nothing is filtered on that ground.
    bool BelowWindowsFolder(const Text& location) const {
        if (IsNullOrWhiteSpace(location) || windowsFolder_.empty()) {
            return false;
        }
        const std::string trimmed = TextUtil::ToUpperInvariant(TextUtil::Trim(*location));
        return trimmed.size() > windowsFolder_.size() && trimmed.starts_with(windowsFolder_) &&
               (trimmed[windowsFolder_.size()] == '\\' || trimmed[windowsFolder_.size()] == '/');
    }

    // Records the key as it tests it, so a second call with the same key, ignoring case, returns
    // false.
    bool FirstSighting(const std::string& dedupeKey) { return seen_.insert(dedupeKey).second; }

    // Filters run before the duplicate check, so a rejected entry leaves no trace in seen_. An
    // entry needs a display name, must not be marked as a system component, must not sit below the
    // Windows folder and must not name a parent entry.
    void ReadArpEntry(const RegistryKey& entry, const std::string& keyName, std::string_view scope,
                      std::string_view architecture) {
        const Text displayName = ReadText(entry, "DisplayName");
        if (IsNullOrWhiteSpace(displayName)) {
            return;
        }
        if (const auto systemComponent = entry.GetNumber("SystemComponent"); systemComponent && *systemComponent != 0) {
            return;
        }
        const Text installLocation = ReadText(entry, "InstallLocation");
        // The mere presence of ParentKeyName as a string value excludes the entry; its content is
        // not examined.
        if (BelowWindowsFolder(installLocation) || ReadText(entry, "ParentKeyName")) {
            return;
        }
        // "Unknown" stands in only for an absent version; an empty string value is kept as it is.
        const std::string version = ReadText(entry, "DisplayVersion").value_or("Unknown");
        const Text publisher = ReadText(entry, "Publisher");
        const Text familyName = ReadText(entry, "PackageFamilyName");
        const Text productCode = ReadText(entry, "ProductCode");
        const Text upgradeCode = ReadText(entry, "UpgradeCode");

        // For a machine-wide 64-bit entry this gives "ARP\Machine\X64\" followed by the subkey
        // name.
        const std::string localId = "ARP\\" + std::string(scope) + "\\" + std::string(architecture) + "\\" + keyName;
        std::string category = "exe";
        // Portable is tested first and so wins over the WindowsInstaller flag; an entry with
        // neither stays "exe".
        if (const Text type = ReadText(entry, "WinGetInstallerType");
            type && TextUtil::ToLowerAscii(*type) == "portable") {
            category = "portable";
        } else if (const auto msi = entry.GetNumber("WindowsInstaller"); msi && *msi == 1) {
            category = "msi";
        }

        // The same 32-bit key can be reached through the WOW6432Node path and through the 32-bit
        // view. Both visits carry the X86 label and so produce the same local id, and the second
        // is dropped here. A differing name, version or publisher keeps entries apart.
        const std::string dedupeKey = localId + "|" + TextUtil::ToLowerInvariant(*displayName) + "|" +
                                      TextUtil::ToLowerInvariant(version) + "|" +
                                      TextUtil::ToLowerInvariant(publisher.value_or(std::string()));
        if (!FirstSighting(dedupeKey)) {
            return;
        }

        std::vector<std::string> familyNames;
        if (!IsNullOrWhiteSpace(familyName)) {
            familyNames.push_back(*familyName);
        }
        std::vector<std::string> productCodes;
        if (!IsNullOrWhiteSpace(productCode)) {
            productCodes.push_back(*productCode);
        }
        // MSI products commonly use their product code as the subkey name, so the key name is
        // added as a further code unless ProductCode already equals it. It is added for other
        // installers too, which means the list is never empty: a key "Foo" without ProductCode
        // gives "foo".
        if (productCodes.empty() || !TextUtil::EqualsIgnoreCase(productCodes.front(), keyName)) {
            productCodes.push_back(TextUtil::ToLowerInvariant(keyName));
        }
        std::vector<std::string> upgradeCodes;
        if (!IsNullOrWhiteSpace(upgradeCode)) {
            upgradeCodes.push_back(*upgradeCode);
        } else {
            // Reached only when the entry has no upgrade code of its own. ProductCode is tried
            // before the key name, and the search stops at the first hit, so at most one upgrade
            // code is recorded.
            for (const std::string& code : productCodes) {
                if (const auto found = upgradeCodes_.find(code); found != upgradeCodes_.end()) {
                    upgradeCodes.push_back(found->second);
                    break;
                }
            }
        }

        InstalledPackage package;
        package.Name = displayName;
        package.LocalId = localId;
        package.InstalledVersion = version;
        package.Publisher = publisher;
        package.Scope = std::string(scope);
        package.InstallerCategory = category;
        package.InstallLocation = installLocation;
        package.WinGetPackageIdentifier = ReadText(entry, "WinGetPackageIdentifier");
        package.WinGetSourceIdentifier = ReadText(entry, "WinGetSourceIdentifier");
        package.PackageFamilyNames = MakeList(std::move(familyNames));
        package.ProductCodes = MakeList(std::move(productCodes));
        package.UpgradeCodes = MakeList(std::move(upgradeCodes));
        result_.push_back(std::move(package));
    }

    // Fallback for packages whose own DisplayName is blank. The description is preferred over the
    // application name, and a blank value moves on to the next.
    static Text AppModelDisplayName(const RegistryKey& package) {
        const auto capabilities = package.OpenSubKey("App\\Capabilities");
        if (!capabilities) {
            return std::nullopt;
        }
        for (const char* name : {"ApplicationDescription", "ApplicationName"}) {
            if (Text text = ReadText(*capabilities, name); !IsNullOrWhiteSpace(text)) {
                return text;
            }
        }
        return std::nullopt;
    }

    // Name, version and family come from two places: the display name from registry values, the
    // rest from parsing the subkey name. A package is dropped if it lies below the Windows folder,
    // its full name does not parse, or no display name can be found.
    void ReadAppModelPackage(const RegistryKey& package, const std::string& fullName, std::string_view scope) {
        const Text rootFolder = ReadText(package, "PackageRootFolder");
        if (BelowWindowsFolder(rootFolder)) {
            return;
        }
        const auto parsed = InstalledPackages::ParseMsixFullName(fullName);
        if (!parsed) {
            return;
        }
        // A resource id starting with "split." marks a resource part of another package, not an
        // application of its own, so it gets no record.
        if (!IsNullOrWhiteSpace(parsed->ResourceId) &&
            TextUtil::ToLowerAscii(parsed->ResourceId).starts_with("split.")) {
            return;
        }
        Text displayName = ReadText(package, "DisplayName");
        if (IsNullOrWhiteSpace(displayName)) {
            displayName = AppModelDisplayName(package);
        }
        if (IsNullOrWhiteSpace(displayName)) {
            return;
        }
        const std::string localId = "MSIX\\" + fullName;
        // The "MSIX\" prefix keeps these keys apart from the "ARP\" ones in the shared set.
        if (!FirstSighting(localId + "|" + TextUtil::ToLowerInvariant(*displayName) + "|" +
                           TextUtil::ToLowerInvariant(parsed->Version))) {
            return;
        }
        // Publisher, product codes and upgrade codes are not set for app packages; the family name
        // is their identifying code.
        InstalledPackage record;
        record.Name = displayName;
        record.LocalId = localId;
        record.InstalledVersion = parsed->Version;
        record.Scope = std::string(scope);
        record.InstallerCategory = "msix";
        record.InstallLocation = rootFolder;
        record.PackageFamilyNames = MakeList<std::string>({parsed->FamilyName});
        result_.push_back(std::move(record));
    }

    std::shared_ptr<IRegistry> registry_;
    std::string windowsFolder_;
    // Shared by uninstall entries and app packages across all hives of the run.
    SeenSet seen_;
    // Maps product code to upgrade code. Keys are stored in lower case with braces, and the
    // case-insensitive order lets a ProductCode written in upper case still find its entry.
    UpgradeCodeMap upgradeCodes_;
    std::vector<InstalledPackage> result_;
};

// Setting bit 0x20 folds upper case to lower, so 'A' (0x41) becomes 'a' (0x61) and one range test
// covers both cases.
bool IsAsciiHexDigit(char c) { return TextUtil::IsAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

} // namespace

// Only "user" and "machine", in any case, narrow the search; a missing or unrecognised scope
// collects both. Machine entries come before user entries in the result.
std::vector<InstalledPackage> InstalledPackages::Collect(const Text& scope,
                                                         const std::shared_ptr<IRegistry>& registry) {
    const std::string lowered = scope ? TextUtil::ToLowerAscii(*scope) : std::string();
    const bool userOnly = lowered == "user";
    const bool machineOnly = lowered == "machine";

    // Both upgrade code passes finish before the first uninstall pass, because records take their
    // codes from the map at the moment they are built.
    Inventory inventory(registry);
    if (!userOnly) {
        inventory.CollectMsiUpgradeCodesFrom(RegistryHive::LocalMachine, "SOFTWARE\\Classes\\Installer\\UpgradeCodes");
    }
    if (!machineOnly) {
        inventory.CollectMsiUpgradeCodesFrom(RegistryHive::CurrentUser, "Software\\Microsoft\\Installer\\UpgradeCodes");
    }
    if (!userOnly) {
        inventory.CollectArpPackages(RegistryHive::LocalMachine, "Machine", "X64", RegistryView::Registry64);
        inventory.CollectArpPackages(RegistryHive::LocalMachine, "Machine", "X86", RegistryView::Registry32);
        inventory.CollectAppModelPackages(RegistryHive::LocalMachine, "Machine");
    }
    if (!machineOnly) {
        inventory.CollectArpPackages(RegistryHive::CurrentUser, "User", "X64", RegistryView::Registry64);
        inventory.CollectAppModelPackages(RegistryHive::CurrentUser, "User");
    }
    return inventory.Take();
}

// Windows Installer stores GUIDs without punctuation and with the digits of each group reversed.
// This restores the usual lower-case form with braces and dashes, 38 characters long, and returns
// nothing unless the input is exactly 32 hex digits.
std::optional<std::string> InstalledPackages::UnflipPackedGuid(std::string_view packed) {
    if (packed.size() != 32) {
        return std::nullopt;
    }
    for (const char c : packed) {
        if (!IsAsciiHexDigit(c)) {
            return std::nullopt;
        }
    }
    // The lengths add up to 32, so the loop uses every digit. The first three groups are reversed
    // whole and the remaining eight are swapped as pairs: "12345678" at the start becomes
    // "87654321", while a pair "1F" becomes "F1".
    constexpr std::array<std::size_t, 11> kGroups{8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
    std::string flipped;
    std::size_t at = 0;
    for (const std::size_t length : kGroups) {
        const std::string_view group = packed.substr(at, length);
        flipped.append(group.rbegin(), group.rend());
        at += length;
    }
    flipped = TextUtil::ToLowerAscii(flipped);
    return "{" + flipped.substr(0, 8) + "-" + flipped.substr(8, 4) + "-" + flipped.substr(12, 4) + "-" +
           flipped.substr(16, 4) + "-" + flipped.substr(20, 12) + "}";
}

std::optional<MsixFullName> InstalledPackages::ParseMsixFullName(std::string_view fullName) {
    const std::vector<std::string> parts = TextUtil::Split(fullName, '_');
    const std::size_t count = parts.size();
    // One part for the name and four after it are the minimum. This check also keeps the end() - 4
    // below within the list.
    if (count < 5) {
        return std::nullopt;
    }
    const std::string name = TextUtil::Join(std::vector<std::string>(parts.begin(), parts.end() - 4), "_");
    if (IsNullOrWhiteSpace(name)) {
        return std::nullopt;
    }
    const std::string version(TextUtil::Trim(parts[count - 4]));
    const std::string resourceId(TextUtil::Trim(parts[count - 2]));
    const std::string publisherId(TextUtil::Trim(parts[count - 1]));
    // The resource id may be empty, but a version and a publisher id are required.
    if (version.empty() || publisherId.empty()) {
        return std::nullopt;
    }
    MsixFullName result;
    result.Version = version;
    result.ResourceId = resourceId;
    result.FamilyName = resourceId.empty() ? name + "_" + publisherId : name + "_" + resourceId + "_" + publisherId;
    return result;
}

} // namespace Vestrel::Tamsel::Core
