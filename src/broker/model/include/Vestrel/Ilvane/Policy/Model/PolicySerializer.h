#pragma once
// The policy model's serializer context, the canonical text of documents and drafts, and the
// semantic checks a document must pass beyond its JSON form. Every refusal is a PolicyJsonError
// whose message names the value by its JSON path: the caller's prefix, ".Member" per member and
// "[i]" per element. The first failure in the order of the checks wins.

#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

// The policy model's own context: unknown members refused, indented text with CR LF.
inline constexpr ExactJsonContext PolicySerializerContext{
    .Name = "PolicySerializerContext", .RejectUnknownMembers = true, .Layout = JsonLayout::Indented};

// The canonical form: the model's context, and a match names only the criteria lists that hold
// something, so two documents with the same content give the same text.
inline constexpr ExactJsonContext PolicyCanonicalContext{.Name = "PolicySerializer",
                                                         .RejectUnknownMembers = true,
                                                         .OmitEmptyMarkedLists = true,
                                                         .Layout = JsonLayout::Indented};

class PolicySerializer {
public:
    // The canonical text, after the document's checks from "$"; a refused document writes nothing.
    static std::string Serialize(const PolicyDocument& document);
    static std::string Serialize(const PolicyDraftDocument& draft);

    // Reads a text under the canonical context (repeated names, unknown members and nulls refused)
    // and runs the document's checks from "$".
    static PolicyDocument ReadDocument(std::string_view text);
    static PolicyDraftDocument ReadDraft(std::string_view text);

    // The semantic checks of each record at `path`.
    // Document: the revision (its message has no path), the validity window at path.Metadata, then
    // the rules at path.Rules (every element non-null first, then each rule in order). A draft the
    // same without the revision.
    static void Validate(const PolicyDocument& document, std::string_view path = "$");
    static void Validate(const PolicyDraftDocument& draft, std::string_view path = "$");
    static void Validate(const PolicyMetadata& metadata, std::string_view path = "$");
    static void Validate(const PolicyDraftMetadata& metadata, std::string_view path = "$");
    static void Validate(const PolicyEnforcement&, std::string_view = "$") {}
    static void ValidateRules(const std::vector<std::optional<PolicyRule>>& rules, std::string_view path);
    // The match, at least one effective criterion, constraints only on an Allow rule.
    static void Validate(const PolicyRule& rule, std::string_view path = "$");
    // No duplicates in the six lists, at most 16 managers, at most 128 source names of 1 to 128
    // scalar values and exactly one manager beside them, then the two conditions.
    static void Validate(const PolicyMatch& match, std::string_view path = "$");
    // Exactly one of Exact and Patterns, not null; 1 to 1024 values of 1 to 256 scalar values,
    // exact identifiers of the identifier characters only, none twice.
    static void Validate(const PackageIdentifierCondition& condition, std::string_view path = "$");
    // Exactly one of Exact and Range, not null; 1 to 256 exact texts of 1 to 128 scalar values,
    // none twice; a range's bounds canonical semantic versions.
    static void Validate(const VersionCondition& condition, std::string_view path = "$");
    static void Validate(const VersionRange& range, std::string_view path = "$");
    static void Validate(const PolicyConstraints& constraints, std::string_view path = "$");

    // True when the six lists are empty, both conditions absent and no flag has a value (false
    // counts as a value).
    static bool IsEmpty(const PolicyMatch& match);
    // Every "."-part of the version's core (before the first "-" or "+") is an unsigned 64-bit number.
    static bool SemanticVersionCoreFitsUInt64(std::string_view text);
    // "Policy revision must be between 1 and 2147483647."
    static void ValidatePolicyRevision(std::uint32_t revision);
    // "The JSON value at {p}.ValidUntil must be strictly later than {p}.ValidFrom." (instants compared).
    static void ValidateValidityWindow(const std::optional<Timestamp>& validFrom,
                                       const std::optional<Timestamp>& validUntil, std::string_view path);
    // Every element non-null, then each of `minimum` to `maximum` Unicode scalar values.
    static void RejectBoundedStrings(const TextList& strings, int minimum, int maximum, std::string_view path);
};

} // namespace Vestrel::Ilvane::Policy::Model
