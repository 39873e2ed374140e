#pragma once
// The records of a policy document and of a draft, value types with the presets a new document
// starts from. A text that may be JSON null is an optional; list elements of texts and rules may be
// null as read (the semantic checks refuse them in a valid document).

#include "Vestrel/Ilvane/Policy/Model/PolicyEnums.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyFormatVersion.h"

#include "Lumapak/Core/Text/DateTimeOffset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vestrel::Ilvane::Policy::Model {

using Timestamp = Lumapak::Core::Text::DateTimeOffset;
using TextList = std::vector<std::optional<std::string>>;

// One of two alternative members: it remembers that it was assigned, also when the value assigned
// is none, so "given as null" and "not given" stay apart.
template <class T> class Selectable {
public:
    Selectable() = default;
    Selectable& operator=(std::optional<T> value) {
        value_ = std::move(value);
        given_ = true;
        return *this;
    }
    const std::optional<T>& Value() const noexcept { return value_; }
    bool Given() const noexcept { return given_; }
    friend bool operator==(const Selectable&, const Selectable&) = default;

private:
    std::optional<T> value_;
    bool given_ = false;
};

struct PolicyMetadata {
    std::string Id;
    std::string Publisher;
    std::uint32_t Revision = 0;
    Timestamp PublishedAt;
    std::optional<Timestamp> ValidFrom;
    std::optional<Timestamp> ValidUntil;
    std::optional<std::string> Description;
    std::optional<std::string> SupportUrl;
};

struct PolicyDraftMetadata {
    std::string Id;
    std::string Publisher;
    std::optional<Timestamp> ValidFrom;
    std::optional<Timestamp> ValidUntil;
    std::optional<std::string> Description;
    std::optional<std::string> SupportUrl;
};

struct PolicyEnforcement {
    Decision DefaultDecision = Decision::Allow;
    std::optional<bool> AuditMode;
};

struct PackageIdentifierCondition {
    Selectable<TextList> Exact;
    Selectable<TextList> Patterns;
};

struct VersionRange {
    std::optional<std::string> MinVersion;
    std::optional<std::string> MaxVersion;
    bool IncludePrerelease = false;
};

struct VersionCondition {
    Selectable<TextList> Exact;
    Selectable<VersionRange> Range;
};

struct PolicyMatch {
    std::vector<Operation> Operations;
    std::vector<ManagerName> Managers;
    TextList SourceNames;
    std::optional<PackageIdentifierCondition> PackageIdentifiers;
    std::optional<VersionCondition> Version;
    std::vector<Scope> Scopes;
    std::vector<Architecture> Architectures;
    std::vector<Elevation> ExecutionElevation;
    std::optional<bool> Interactive;
    std::optional<bool> SkipHashCheck;
    std::optional<bool> PreRelease;
    std::optional<bool> HasCustomParameters;
    std::optional<bool> HasCustomInstallLocation;
    std::optional<bool> HasPrePostCommands;
    std::optional<bool> HasKillBeforeOperation;
    std::optional<bool> HasUninstallPrevious;
};

struct PolicyConstraints {
    bool AllowInteractive = true;
    bool AllowSkipHashCheck = true;
    bool AllowPreRelease = true;
    bool AllowCustomInstallLocation = true;
    TextList AllowedInstallLocationPatterns;
    bool AllowCustomParameters = true;
    TextList AllowedCustomParameters;
    TextList AllowedCustomParameterPatterns;
    TextList DeniedCustomParameters;
    bool AllowPrePostCommands = true;
    bool AllowKillBeforeOperation = true;
    bool AllowUninstallPrevious = true;
    bool AllowUpgrade = true;
};

struct PolicyRule {
    std::string Id;
    bool Enabled = true;
    std::uint32_t Priority = 0;
    Model::Decision Decision = Model::Decision::Allow;
    std::optional<std::string> Reason;
    PolicyMatch Match;
    std::optional<PolicyConstraints> Constraints;
};

struct PolicyDraftDocument;

struct PolicyDocument {
    Model::PolicyFormatVersion PolicyFormatVersion;
    PolicyMetadata Metadata;
    PolicyEnforcement Enforcement;
    std::vector<std::optional<PolicyRule>> Rules;

    // A deep copy as a draft (no revision, no publication time), after the document's checks with
    // the path "$": raises their PolicyJsonError, and then copies nothing.
    PolicyDraftDocument ToDraft() const;
};

struct PolicyDraftDocument {
    Model::PolicyFormatVersion PolicyFormatVersion;
    PolicyDraftMetadata Metadata;
    PolicyEnforcement Enforcement;
    std::vector<std::optional<PolicyRule>> Rules;
};

} // namespace Vestrel::Ilvane::Policy::Model
