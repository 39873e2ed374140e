#pragma once
// What the details of a pip package take from the project's PyPI JSON API document.

#include "Lumapak/PackageEngine/Packages/PackageDetails.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

struct PypiProjectDocument {
    std::optional<std::string> Version;
    std::optional<std::string> Description;
    std::optional<std::string> Author;
    std::optional<std::string> Publisher;
    // "info" "license", replaced by the part after the last "::" of the last "License ::" classifier.
    std::optional<std::string> License;
    // Absolute http or https addresses only.
    std::optional<std::string> HomepageUrl;
    std::optional<std::string> ManifestUrl;
    // The "Topic ::" classifiers' last parts, each once; none without a "classifiers" array.
    std::optional<std::vector<std::string>> Tags;
    // From "requires_dist": the marker after ';' dropped, the name up to the first of "><=!", the
    // version text from there; all mandatory.
    std::vector<Packages::PackageDependency> Dependencies;
    // Of the file entry ("url", else the first of "urls").
    std::optional<std::string> InstallerHash;
    // An absolute address.
    std::optional<std::string> InstallerUrl;
    // The address's text after its last '.', "whl" written "Wheel".
    std::optional<std::string> InstallerType;
    std::optional<std::string> UpdateDate;
    bool operator==(const PypiProjectDocument&) const = default;
};

// None when the root is no object with an "info" object. Raises InvalidDataError for text that is
// not JSON.
std::optional<PypiProjectDocument> ReadPypiProjectDocument(std::string_view json);

// Whether the text is an absolute http or https address.
bool IsWebAddress(std::string_view text);

} // namespace Lumapak::PackageEngine::Pip
