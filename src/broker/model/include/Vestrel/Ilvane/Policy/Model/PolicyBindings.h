/*
 * Tells the exact JSON binder which members each policy record has and which of them a text must
 * name. The describe tables supply the member pointers and JSON names that ExactJsonBinding walks
 * in both directions; the rule specialisations beside them supply the type name used in refusals
 * and the optional lists of required or omittable members. Nested records bind through their own
 * tables, so reading a PolicyDocument descends from one to the next. A record needs both halves,
 * because the binder reads Rules::TypeName for each described type.
 */
#pragma once
// The binding tables of the policy records: one per record, shared by the policy model's own
// context and every broker context that carries documents. Members stand in the order they are
// written.

#include "Vestrel/Ilvane/Policy/Model/ExactJsonBinding.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyRecords.h"

#include <boost/describe/class.hpp>

#include <array>
#include <string_view>

namespace Vestrel::Ilvane::Policy::Model {

// A field's identifier is its JSON name, so renaming one changes the format. A field missing from
// its table is not written, and on reading counts as an unknown member.
BOOST_DESCRIBE_STRUCT(PolicyDocument, (), (PolicyFormatVersion, Metadata, Enforcement, Rules))
BOOST_DESCRIBE_STRUCT(PolicyDraftDocument, (), (PolicyFormatVersion, Metadata, Enforcement, Rules))
BOOST_DESCRIBE_STRUCT(PolicyMetadata, (),
                      (Id, Publisher, Revision, PublishedAt, ValidFrom, ValidUntil, Description, SupportUrl))
BOOST_DESCRIBE_STRUCT(PolicyDraftMetadata, (), (Id, Publisher, ValidFrom, ValidUntil, Description, SupportUrl))
BOOST_DESCRIBE_STRUCT(PolicyEnforcement, (), (DefaultDecision, AuditMode))
BOOST_DESCRIBE_STRUCT(PolicyRule, (), (Id, Enabled, Priority, Decision, Reason, Match, Constraints))
BOOST_DESCRIBE_STRUCT(PolicyMatch, (),
                      (Operations, Managers, SourceNames, PackageIdentifiers, Version, Scopes, Architectures,
                       ExecutionElevation, Interactive, SkipHashCheck, PreRelease, HasCustomParameters,
                       HasCustomInstallLocation, HasPrePostCommands, HasKillBeforeOperation, HasUninstallPrevious))
BOOST_DESCRIBE_STRUCT(PackageIdentifierCondition, (), (Exact, Patterns))
BOOST_DESCRIBE_STRUCT(VersionCondition, (), (Exact, Range))
BOOST_DESCRIBE_STRUCT(VersionRange, (), (MinVersion, MaxVersion, IncludePrerelease))
BOOST_DESCRIBE_STRUCT(PolicyConstraints, (),
                      (AllowInteractive, AllowSkipHashCheck, AllowPreRelease, AllowCustomInstallLocation,
                       AllowedInstallLocationPatterns, AllowCustomParameters, AllowedCustomParameters,
                       AllowedCustomParameterPatterns, DeniedCustomParameters, AllowPrePostCommands,
                       AllowKillBeforeOperation, AllowUninstallPrevious, AllowUpgrade))

template <> struct ExactRecordRules<PolicyDocument> {
    static constexpr std::string_view TypeName = "PolicyDocument";
    // Names are matched as text against the table, so a misspelt one compiles and requires
    // nothing. A text holding only Metadata and Rules gets one refusal naming both
    // PolicyFormatVersion and Enforcement.
    static constexpr std::array<std::string_view, 4> Required{"PolicyFormatVersion", "Metadata", "Enforcement",
                                                              "Rules"};
};
template <> struct ExactRecordRules<PolicyDraftDocument> {
    static constexpr std::string_view TypeName = "PolicyDraftDocument";
    static constexpr std::array<std::string_view, 4> Required{"PolicyFormatVersion", "Metadata", "Enforcement",
                                                              "Rules"};
};
template <> struct ExactRecordRules<PolicyMetadata> {
    static constexpr std::string_view TypeName = "PolicyMetadata";
    static constexpr std::array<std::string_view, 4> Required{"Id", "Publisher", "Revision", "PublishedAt"};
};
template <> struct ExactRecordRules<PolicyDraftMetadata> {
    static constexpr std::string_view TypeName = "PolicyDraftMetadata";
    // Revision and PublishedAt are not in the draft's table at all, so a strict context refuses a
    // draft that carries them and a lenient one skips them.
    static constexpr std::array<std::string_view, 2> Required{"Id", "Publisher"};
};
template <> struct ExactRecordRules<PolicyEnforcement> {
    static constexpr std::string_view TypeName = "PolicyEnforcement";
    static constexpr std::array<std::string_view, 1> Required{"DefaultDecision"};
};
template <> struct ExactRecordRules<PolicyRule> {
    static constexpr std::string_view TypeName = "PolicyRule";
    // Enabled, Reason and Constraints may be left out; each then keeps the value that a fresh
    // PolicyRule{} gives it.
    static constexpr std::array<std::string_view, 4> Required{"Id", "Priority", "Decision", "Match"};
};
// Without a Required list the missing-member check is compiled out, so the binder itself takes {}
// as a match.
template <> struct ExactRecordRules<PolicyMatch> {
    static constexpr std::string_view TypeName = "PolicyMatch";
    // The criteria lists: a canonical text names only those that hold something.
    static constexpr std::array<std::string_view, 6> OmitWhenEmpty{"Operations", "Managers",      "SourceNames",
                                                                   "Scopes",     "Architectures", "ExecutionElevation"};
};
template <> struct ExactRecordRules<PackageIdentifierCondition> {
    static constexpr std::string_view TypeName = "PackageIdentifierCondition";
};
template <> struct ExactRecordRules<VersionCondition> {
    static constexpr std::string_view TypeName = "VersionCondition";
};
template <> struct ExactRecordRules<VersionRange> {
    static constexpr std::string_view TypeName = "VersionRange";
};
// No list is marked here, so one that is present but empty is written as [] even under
// OmitEmptyMarkedLists.
template <> struct ExactRecordRules<PolicyConstraints> {
    static constexpr std::string_view TypeName = "PolicyConstraints";
};

} // namespace Vestrel::Ilvane::Policy::Model
