/*
 * Checks policy documents and drafts against rules that go beyond their JSON shape, and ties those
 * checks to reading and writing. Control runs downwards: CheckDocument looks at the metadata and
 * then the rules, and the Check overloads go from a rule to its match, conditions, version range
 * and constraints. Each level extends a chain of Where nodes on the stack, and the first violation
 * throws a PolicyJsonError. Lists of optional elements are tested for nulls before an element is
 * dereferenced, so the order of the calls matters. The public members start the same checks at a
 * path chosen by the caller.
 */
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"
#include "Vestrel/Ilvane/Policy/Model/SemanticVersionPattern.h"

#include "Lumapak/Core/Text/Strings.h"

#include <charconv>
#include <unordered_set>

namespace Vestrel::Ilvane::Policy::Model {

namespace {

// The checks walk the whole document; a path is spelled out only for the refusal.
using Where = ExactJsonPath;

// An empty path is shown as "$"; any other becomes the prefix of the reported positions. The view
// is not copied here, so the caller's text must outlast the check.
Where Root(std::string_view path) { return Where{nullptr, path, 0, false}; }

[[noreturn]] void Refuse(const std::string& before, const Where& where, std::string_view after) {
    const std::string path = where.ToString();
    throw PolicyJsonError(before + path + std::string(after), path);
}

// Code points of UTF-8 text (the reader has refused every text that is not UTF-8).
std::size_t ScalarCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Bytes of the form 10xxxxxx continue a character and are skipped, so the two bytes C3 A9
        // count as one.
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// std::unordered_set needs one hash for equal values, and two empty optionals are equal, so an
// empty one gets a fixed hash.
template <class T> struct OptionalHash {
    std::size_t operator()(const std::optional<T>& value) const { return value ? std::hash<T>{}(*value) : 0x9e3779b9; }
};

// Works on lists that may still contain nulls: two nulls count as duplicates. Depending on length
// and element type it compares pairs, uses a set of integers for enums, or a set of optional
// strings. All three give the same answer.
template <class T> void RejectDuplicateElements(const std::vector<T>& values, const Where& where) {
    const auto refuse = [&] { Refuse("The JSON array at ", where, " must not contain duplicate values."); };
    // Most lists hold a few values, for which a set costs more than it saves.
    constexpr std::size_t kPairwiseLimit = 16;
    // At 16 values the pairwise loops make at most 120 comparisons and allocate nothing.
    if (values.size() <= kPairwiseLimit) {
        for (std::size_t i = 1; i < values.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (values[i] == values[j]) {
                    refuse();
                }
            }
        }
    } else if constexpr (std::is_enum_v<T>) {
        std::unordered_set<std::int64_t> seen;
        for (const T value : values) {
            // insert reports false in second when the value was already there.
            if (!seen.insert(static_cast<std::int64_t>(value)).second) {
                refuse();
            }
        }
    } else {
        std::unordered_set<T, OptionalHash<std::string>> seen;
        seen.reserve(values.size());
        for (const auto& value : values) {
            if (!seen.insert(value).second) {
                refuse();
            }
        }
    }
}

// Later code dereferences elements without asking, so this has to run before any such loop.
template <class T> void RejectNullElements(const std::vector<std::optional<T>>& values, const Where& where) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) {
            Refuse("The JSON value at ", where.ElementOf(i), " must not be null.");
        }
    }
}

// An empty list is refused as well as one that is too long, so use this only where at least one
// value is required.
void RejectCount(std::size_t count, std::size_t maximum, const Where& where) {
    if (count == 0 || count > maximum) {
        Refuse("The JSON array at ", where, " must contain between 1 and " + std::to_string(maximum) + " values.");
    }
}

// Both limits are inclusive and count code points, not bytes. They must not be negative, because
// the casts below would turn them into huge numbers.
void RejectBoundedStrings(const TextList& strings, int minimum, int maximum, const Where& where) {
    // Has to come first, since the loop below dereferences every element.
    RejectNullElements(strings, where);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const std::size_t count = ScalarCount(*strings[i]);
        if (count < static_cast<std::size_t>(minimum) || count > static_cast<std::size_t>(maximum)) {
            Refuse("The JSON string at ", where.ElementOf(i),
                   " must contain between " + std::to_string(minimum) + " and " + std::to_string(maximum) +
                       " Unicode scalar values; found " + std::to_string(count) + ".");
        }
    }
}

void ValidateWindow(const std::optional<Timestamp>& validFrom, const std::optional<Timestamp>& validUntil,
                    const Where& where) {
    // A missing end leaves the window open on that side and passes. Equal instants are refused, as
    // the window would then have no length.
    if (validFrom && validUntil && !(validUntil->Instant() > validFrom->Instant())) {
        Refuse("The JSON value at ", where.MemberOf("ValidUntil"),
               " must be strictly later than " + where.MemberOf("ValidFrom").ToString() + ".");
    }
}

// Letters, digits and the listed punctuation only; spaces, '*', '?' and non-ASCII bytes fail. The
// string_view search leaves out the literal's terminating zero, so a NUL character fails too.
constexpr bool IsExactIdentifierCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(".-_+@/:[],#$%{}").find(c) != std::string_view::npos;
}

// The length test comes first and so limits what the pattern has to work through. The last test
// bounds the numbers to 64 bits: 18446744073709551616.0.0 does not fit.
bool IsCanonicalSemanticVersion(const std::string& text) {
    return Lumapak::Core::Text::Utf16Length(text) <= 128 && IsSemanticVersion(text) &&
           PolicySerializer::SemanticVersionCoreFitsUInt64(text);
}

void Check(const VersionRange& range, const Where& where) {
    // One bound is enough; the check below skips a bound that is absent.
    if (!range.MinVersion && !range.MaxVersion) {
        Refuse("The JSON object at ", where, " must specify MinVersion or MaxVersion.");
    }
    const auto check = [&](const std::optional<std::string>& bound, std::string_view member) {
        if (bound && !IsCanonicalSemanticVersion(*bound)) {
            Refuse("The JSON string at ", where.MemberOf(member), " must be a canonical semantic version.");
        }
    };
    check(range.MinVersion, "MinVersion");
    check(range.MaxVersion, "MaxVersion");
}

// Given tells whether the member was stated and Value whether it holds a list, so a stated null
// has the first without the second. The opening tests leave exactly one mode with a value, and
// only that mode's block then runs.
void Check(const PackageIdentifierCondition& condition, const Where& where) {
    // Equality covers both wrong cases at once: neither member stated, or both.
    if (condition.Exact.Given() == condition.Patterns.Given()) {
        Refuse("The JSON object at ", where, " must contain exactly one of Exact or Patterns.");
    }
    if ((condition.Exact.Given() && !condition.Exact.Value()) ||
        (condition.Patterns.Given() && !condition.Patterns.Value())) {
        Refuse("The selected package identifier mode at ", where, " must not be null.");
    }
    if (const auto& exact = condition.Exact.Value()) {
        const Where at = where.MemberOf("Exact");
        RejectCount(exact->size(), 1024, at);
        // Refuses nulls too, which the double dereference in the character loop relies on.
        RejectBoundedStrings(*exact, 1, 256, at);
        for (std::size_t i = 0; i < exact->size(); ++i) {
            for (const char c : *(*exact)[i]) {
                if (!IsExactIdentifierCharacter(c)) {
                    Refuse("The JSON string at ", at.ElementOf(i), " is not a valid exact package identifier.");
                }
            }
        }
        RejectDuplicateElements(*exact, at);
    }
    // Patterns skip the character test for exact identifiers, so they may contain characters such
    // as '*' that it refuses.
    if (const auto& patterns = condition.Patterns.Value()) {
        const Where at = where.MemberOf("Patterns");
        RejectCount(patterns->size(), 1024, at);
        RejectBoundedStrings(*patterns, 1, 256, at);
        RejectDuplicateElements(*patterns, at);
    }
}

// Chooses between its two modes as the package identifier check does. Exact versions are bounded
// in number and length but may be any text, whereas the bounds of a range must be semantic
// versions.
void Check(const VersionCondition& condition, const Where& where) {
    if (condition.Exact.Given() == condition.Range.Given()) {
        Refuse("The JSON object at ", where, " must contain exactly one of Exact or Range.");
    }
    if ((condition.Exact.Given() && !condition.Exact.Value()) ||
        (condition.Range.Given() && !condition.Range.Value())) {
        Refuse("The selected version mode at ", where, " must not be null.");
    }
    if (const auto& exact = condition.Exact.Value()) {
        const Where at = where.MemberOf("Exact");
        RejectCount(exact->size(), 256, at);
        RejectBoundedStrings(*exact, 1, 128, at);
        RejectDuplicateElements(*exact, at);
    }
    if (const auto& range = condition.Range.Value()) {
        Check(*range, where.MemberOf("Range"));
    }
}

// Empty lists are allowed here and simply state no criterion; whether anything is left to match on
// is decided by the rule check.
void Check(const PolicyMatch& match, const Where& where) {
    RejectDuplicateElements(match.Operations, where.MemberOf("Operations"));
    RejectDuplicateElements(match.Managers, where.MemberOf("Managers"));
    RejectDuplicateElements(match.SourceNames, where.MemberOf("SourceNames"));
    RejectDuplicateElements(match.Scopes, where.MemberOf("Scopes"));
    RejectDuplicateElements(match.Architectures, where.MemberOf("Architectures"));
    RejectDuplicateElements(match.ExecutionElevation, where.MemberOf("ExecutionElevation"));
    if (match.Managers.size() > 16) {
        Refuse("The JSON array at ", where.MemberOf("Managers"), " must contain at most 16 values.");
    }
    const Where sourceNames = where.MemberOf("SourceNames");
    if (match.SourceNames.size() > 128) {
        Refuse("The JSON array at ", sourceNames, " must contain at most 128 values.");
    }
    RejectBoundedStrings(match.SourceNames, 1, 128, sourceNames);
    // A source name is tied to a single manager, so a list with no manager is refused just like
    // one with several.
    if (!match.SourceNames.empty() && match.Managers.size() != 1) {
        Refuse("The JSON array at ", sourceNames,
               " requires exactly one value at " + where.MemberOf("Managers").ToString() + ".");
    }
    if (match.PackageIdentifiers) {
        Check(*match.PackageIdentifiers, where.MemberOf("PackageIdentifiers"));
    }
    if (match.Version) {
        Check(*match.Version, where.MemberOf("Version"));
    }
}

// Only nulls and lengths are checked; empty lists pass, and so do repeated values.
void Check(const PolicyConstraints& constraints, const Where& where) {
    RejectBoundedStrings(constraints.AllowedInstallLocationPatterns, 1, 256,
                         where.MemberOf("AllowedInstallLocationPatterns"));
    RejectBoundedStrings(constraints.AllowedCustomParameters, 1, 512, where.MemberOf("AllowedCustomParameters"));
    RejectBoundedStrings(constraints.AllowedCustomParameterPatterns, 1, 512,
                         where.MemberOf("AllowedCustomParameterPatterns"));
    RejectBoundedStrings(constraints.DeniedCustomParameters, 1, 512, where.MemberOf("DeniedCustomParameters"));
}

void Check(const PolicyRule& rule, const Where& where) {
    const Where match = where.MemberOf("Match");
    Check(rule.Match, match);
    // Runs after the match check, so a malformed match is reported for its own fault first.
    if (PolicySerializer::IsEmpty(rule.Match)) {
        Refuse("The JSON object at ", match, " must contain at least one effective criterion.");
    }
    if (rule.Constraints) {
        const Where constraints = where.MemberOf("Constraints");
        // The mere presence of Constraints on a Deny rule is refused, even if the object sets
        // nothing.
        if (rule.Decision == Decision::Deny) {
            Refuse("The JSON value at ", constraints,
                   " is valid only when " + where.MemberOf("Decision").ToString() + " is Allow.");
        }
        Check(*rule.Constraints, constraints);
    }
}

void CheckRules(const std::vector<std::optional<PolicyRule>>& rules, const Where& where) {
    // Must precede the loop, which dereferences every rule. An empty list of rules passes.
    RejectNullElements(rules, where);
    for (std::size_t i = 0; i < rules.size(); ++i) {
        Check(*rules[i], where.ElementOf(i));
    }
}

template <class Document> void CheckDocument(const Document& document, const Where& where) {
    // Only a full document has its revision checked; if constexpr drops the statement for drafts
    // at compile time.
    if constexpr (std::is_same_v<Document, PolicyDocument>) {
        PolicySerializer::ValidatePolicyRevision(document.Metadata.Revision);
    }
    ValidateWindow(document.Metadata.ValidFrom, document.Metadata.ValidUntil, where.MemberOf("Metadata"));
    CheckRules(document.Rules, where.MemberOf("Rules"));
}

} // namespace

std::string PolicySerializer::Serialize(const PolicyDocument& document) {
    // Validating before writing means that an invalid document throws and yields no text.
    Validate(document);
    return WriteExact(document, PolicyCanonicalContext);
}

std::string PolicySerializer::Serialize(const PolicyDraftDocument& draft) {
    Validate(draft);
    return WriteExact(draft, PolicyCanonicalContext);
}

PolicyDocument PolicySerializer::ReadDocument(std::string_view text) {
    PolicyDocument document = ReadExact<PolicyDocument>(text, PolicyCanonicalContext);
    // ReadExact settles the shape of the JSON; the rules between members are checked on the
    // finished object, so a caller receives only a document that passed both.
    Validate(document);
    return document;
}

PolicyDraftDocument PolicySerializer::ReadDraft(std::string_view text) {
    PolicyDraftDocument draft = ReadExact<PolicyDraftDocument>(text, PolicyCanonicalContext);
    Validate(draft);
    return draft;
}

void PolicySerializer::Validate(const PolicyDocument& document, std::string_view path) {
    CheckDocument(document, Root(path));
}

void PolicySerializer::Validate(const PolicyDraftDocument& draft, std::string_view path) {
    CheckDocument(draft, Root(path));
}

// Here path names the metadata itself, so a bad window is reported at path.ValidUntil without a
// Metadata step, unlike the check of a whole document.
void PolicySerializer::Validate(const PolicyMetadata& metadata, std::string_view path) {
    ValidatePolicyRevision(metadata.Revision);
    ValidateWindow(metadata.ValidFrom, metadata.ValidUntil, Root(path));
}

void PolicySerializer::Validate(const PolicyDraftMetadata& metadata, std::string_view path) {
    ValidateWindow(metadata.ValidFrom, metadata.ValidUntil, Root(path));
}

void PolicySerializer::ValidateRules(const std::vector<std::optional<PolicyRule>>& rules, std::string_view path) {
    CheckRules(rules, Root(path));
}

void PolicySerializer::Validate(const PolicyRule& rule, std::string_view path) { Check(rule, Root(path)); }

void PolicySerializer::Validate(const PolicyMatch& match, std::string_view path) { Check(match, Root(path)); }

void PolicySerializer::Validate(const PackageIdentifierCondition& condition, std::string_view path) {
    Check(condition, Root(path));
}

void PolicySerializer::Validate(const VersionCondition& condition, std::string_view path) {
    Check(condition, Root(path));
}

void PolicySerializer::Validate(const VersionRange& range, std::string_view path) { Check(range, Root(path)); }

void PolicySerializer::Validate(const PolicyConstraints& constraints, std::string_view path) {
    Check(constraints, Root(path));
}

// Lists count as absent when empty. A criterion added to PolicyMatch must be added here too, or a
// rule that uses only that criterion would be refused as empty.
bool PolicySerializer::IsEmpty(const PolicyMatch& match) {
    return match.Operations.empty() && match.Managers.empty() && match.SourceNames.empty() && match.Scopes.empty() &&
           match.Architectures.empty() && match.ExecutionElevation.empty() && !match.PackageIdentifiers &&
           !match.Version && !match.Interactive && !match.SkipHashCheck && !match.PreRelease &&
           !match.HasCustomParameters && !match.HasCustomInstallLocation && !match.HasPrePostCommands &&
           !match.HasKillBeforeOperation && !match.HasUninstallPrevious;
}

// Looks only at the text before the first '-' or '+': "1.2.3-rc.1+5" is checked as 1, 2 and 3. It
// does not count the parts, so "1" passes; the pattern test in IsCanonicalSemanticVersion is what
// settles the full form.
bool PolicySerializer::SemanticVersionCoreFitsUInt64(std::string_view text) {
    const std::string_view core = text.substr(0, text.find_first_of("-+"));
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = core.find('.', start);
        const std::string_view part =
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Digits only, so an empty part as in "1..2" fails before the conversion, which is then
        // left to detect overflow.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size()) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

void PolicySerializer::ValidatePolicyRevision(std::uint32_t revision) {
    // The upper limit is the largest signed 32-bit integer, although the parameter is unsigned.
    // Zero is not a valid revision.
    if (revision == 0 || revision > 2147483647U) {
        throw PolicyJsonError("Policy revision must be between 1 and 2147483647.");
    }
}

void PolicySerializer::ValidateValidityWindow(const std::optional<Timestamp>& validFrom,
                                              const std::optional<Timestamp>& validUntil, std::string_view path) {
    ValidateWindow(validFrom, validUntil, Root(path));
}

void PolicySerializer::RejectBoundedStrings(const TextList& strings, int minimum, int maximum, std::string_view path) {
    // The qualification is needed: inside this member the plain name finds the member itself and
    // hides the namespace function that takes a Where.
    Model::RejectBoundedStrings(strings, minimum, maximum, Root(path));
}

PolicyDraftDocument PolicyDocument::ToDraft() const {
    // Throws on an invalid document, and also proves that no rule is null, which the dereference
    // in the loop below depends on.
    PolicySerializer::Validate(*this);
    PolicyDraftDocument draft;
    // Fields are copied one by one and Revision is left out, so a field added to the metadata
    // reaches drafts only if it is added here.
    draft.PolicyFormatVersion = PolicyFormatVersion;
    draft.Metadata.Id = Metadata.Id;
    draft.Metadata.Publisher = Metadata.Publisher;
    draft.Metadata.ValidFrom = Metadata.ValidFrom;
    draft.Metadata.ValidUntil = Metadata.ValidUntil;
    draft.Metadata.Description = Metadata.Description;
    draft.Metadata.SupportUrl = Metadata.SupportUrl;
    draft.Enforcement = Enforcement;
    draft.Rules.reserve(Rules.size());
    for (const auto& rule : Rules) {
        // A copy, because the conditions are rewritten below while this document is const and
        // stays as it was.
        PolicyRule copy = *rule;
        // Only the chosen mode of each condition travels, so the copy states one of them.
        if (auto& identifiers = copy.Match.PackageIdentifiers) {
            // Filled from the old condition before that condition is overwritten. identifiers
            // refers into copy, so the assignment changes the rule that goes into the draft.
            PackageIdentifierCondition chosen;
            if (identifiers->Exact.Value()) {
                chosen.Exact = identifiers->Exact.Value();
                identifiers = chosen;
            } else if (identifiers->Patterns.Value()) {
                chosen.Patterns = identifiers->Patterns.Value();
                identifiers = chosen;
            } else {
                identifiers.reset();
            }
        }
        if (auto& version = copy.Match.Version) {
            // Same steps as for the identifiers: the new condition is built apart and then
            // replaces the one in the copy.
            VersionCondition chosen;
            if (version->Exact.Value()) {
                chosen.Exact = version->Exact.Value();
                version = chosen;
            } else if (version->Range.Value()) {
                chosen.Range = version->Range.Value();
                version = chosen;
            } else {
                version.reset();
            }
        }
        draft.Rules.emplace_back(std::move(copy));
    }
    return draft;
}

} // namespace Vestrel::Ilvane::Policy::Model
