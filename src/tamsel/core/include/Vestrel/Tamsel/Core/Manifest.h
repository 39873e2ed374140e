#pragma once
// A WinGet package manifest as the built-in core holds it once read: descriptive fields,
// agreements, documentation, icons and installers. Records compare field by field; their lists
// compare by identity (RecordTypes.h).

#include "Vestrel/Tamsel/Core/RecordTypes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Vestrel::Tamsel::Core {

struct InstallerSwitches {
    Text Silent;
    Text SilentWithProgress;
    Text Interactive;
    Text Custom;
    Text Log;
    Text InstallLocation;

    // A new record taking, field by field, this record's value when present (the empty text
    // counts as present) and `other`'s otherwise; neither input changes.
    InstallerSwitches MergeWith(const InstallerSwitches& other) const;

    bool operator==(const InstallerSwitches&) const = default;
};

struct NestedInstallerFile {
    Text RelativeFilePath;
    Text PortableCommandAlias;
    bool operator==(const NestedInstallerFile&) const = default;
};

struct PackageAgreement {
    Core::Text Label;
    Core::Text Text;
    Core::Text Url;
    bool operator==(const PackageAgreement&) const = default;
};

struct Documentation {
    Text Label;
    Text Url;
    bool operator==(const Documentation&) const = default;
};

struct PackageIcon {
    Text IconUrl;
    Text IconFileType;
    // Width, the letter x, height ("32x32").
    Text IconResolution;
    // "default" or absent means the default theme.
    Text IconTheme;
    Text IconSha256;
    bool operator==(const PackageIcon&) const = default;
};

struct Installer {
    Text Architecture;
    Text InstallerType;
    Text NestedInstallerType;
    SharedList<NestedInstallerFile> NestedInstallerFiles = MakeList<NestedInstallerFile>();
    Text Url;
    Text Sha256;
    Text ProductCode;
    Text Locale;
    Text Scope;
    Text ReleaseDate;
    Text PackageFamilyName;
    Text UpgradeCode;
    SharedList<std::string> Platforms = MakeList<std::string>();
    Text MinimumOsVersion;
    InstallerSwitches Switches;
    SharedList<std::string> Commands = MakeList<std::string>();
    SharedList<std::string> PackageDependencies = MakeList<std::string>();
    bool RequireExplicitUpgrade = false;

    bool operator==(const Installer&) const = default;
};

struct Manifest {
    Text Id;
    Text Name;
    Text Version;
    Text Channel = std::string();
    Text Publisher;
    Text Description;
    Text ShortDescription;
    Text Moniker;
    Text PackageUrl;
    Text PublisherUrl;
    Text PublisherSupportUrl;
    Text License;
    Text LicenseUrl;
    Text PrivacyUrl;
    Text Author;
    Text Copyright;
    Text CopyrightUrl;
    Text ReleaseNotes;
    Text ReleaseNotesUrl;
    SharedList<std::string> Tags = MakeList<std::string>();
    SharedList<PackageAgreement> Agreements = MakeList<PackageAgreement>();
    SharedList<std::string> PackageDependencies = MakeList<std::string>();
    SharedList<Core::Documentation> Documentation = MakeList<Core::Documentation>();
    SharedList<PackageIcon> Icons = MakeList<PackageIcon>();
    SharedList<Core::Installer> Installers = MakeList<Core::Installer>();
    bool RequireExplicitUpgrade = false;

    // The icon SelectBestIcon chooses from Icons; derived, neither stored nor compared.
    std::optional<PackageIcon> Icon() const;
    // That icon's IconUrl; absent when there is no icon.
    Text IconUrl() const;

    // The icon of highest theme score, then resolution score, then file-type score, the earlier
    // one on a tie; icons with an absent or blank IconUrl never qualify. None when none qualifies.
    static std::optional<PackageIcon> SelectBestIcon(const std::vector<PackageIcon>& icons);
    // 1 for the default theme (absent, blank or "default" in any case), else 0.
    static std::int32_t IconThemeScore(const Text& theme);
    // The side length of a square resolution "NxN" (either x, blanks around each part and a sign
    // allowed), 0 for anything else.
    static std::int32_t IconResolutionScore(const Text& resolution);
    // 2 for "ico", 1 for "png" (any case, untrimmed), else 0.
    static std::int32_t IconFileTypeScore(const Text& fileType);

    bool operator==(const Manifest&) const = default;
};

} // namespace Vestrel::Tamsel::Core
