/*
 * Parses a comma-separated list of version conditions and tests candidates against it. TryParse
 * cuts the text into clauses, reads the operator and version of each, and gathers them in a local
 * object, so one bad clause fails the whole text. A candidate must be valid and meet every clause.
 * Plain clauses go through PythonVersion::CompareTo, wildcard ones compare leading release numbers
 * instead, and compatible ones do both.
 */
#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

#include "Pep440Patterns.h"

#include "Lumapak/Core/Text/Strings.h"

#include <fmt/format.h>

namespace Lumapak::Core::Versions {

namespace {

using Numbers = std::vector<std::int32_t>;

// The candidate's release begins with `prefix`; a component the candidate lacks reads as 0, so
// 1 begins with 1.0. Epoch, pre-, post-, dev-release and local label play no part.
bool ReleaseStartsWith(const Numbers& release, const Numbers& prefix, std::size_t prefixLength) {
    // prefixLength must not exceed the prefix's size, since prefix is indexed without a check.
    for (std::size_t i = 0; i < prefixLength; ++i) {
        if ((i < release.size() ? release[i] : 0) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::string JoinNumbers(const Numbers& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            out.push_back('.');
        }
        out += std::to_string(numbers[i]);
    }
    return out;
}

} // namespace

// A wildcard clause needs a release, and a compatible one a release of at least two numbers,
// because IsSatisfiedBy dereferences it untested. TryParse refuses texts that would break this.
PythonVersionSpecifier::Clause::Clause(std::string op, Kind kind, std::string rawVersion, bool wildcard,
                                       PythonVersion version, std::optional<std::vector<std::int32_t>> release)
    : operator_(std::move(op)), rawVersion_(std::move(rawVersion)), wildcard_(wildcard), version_(std::move(version)),
      release_(std::move(release)), kind_(kind) {}

bool PythonVersionSpecifier::Clause::IsSatisfiedBy(const PythonVersion& c) const {
    switch (kind_) {
    case Kind::Less: return c.CompareTo(version_) < 0;
    case Kind::Greater: return c.CompareTo(version_) > 0;
    case Kind::LessEqual: return c.CompareTo(version_) <= 0;
    case Kind::GreaterEqual: return c.CompareTo(version_) >= 0;
    case Kind::Equal:
        // ==1.4.* takes 1.4.7 and refuses 1.5.
        return wildcard_ ? ReleaseStartsWith(c.Release(), *release_, release_->size()) : c.CompareTo(version_) == 0;
    case Kind::NotEqual:
        return wildcard_ ? !ReleaseStartsWith(c.Release(), *release_, release_->size()) : c.CompareTo(version_) != 0;
    case Kind::Compatible:
        // The last written number may grow and the ones before it are fixed: ~=1.4.2 takes 1.4.9
        // but not 1.5, and ~=1.4 takes 1.9 but not 2.0.
        return c.CompareTo(version_) >= 0 && ReleaseStartsWith(c.Release(), *release_, release_->size() - 1);
    // Compares the texts exactly, case included, so 1.0 does not satisfy ===1.0.0. version_ plays
    // no part.
    case Kind::Arbitrary: return c.Original() && *c.Original() == rawVersion_;
    }
    return false;
}

std::string PythonVersionSpecifier::Clause::ToString() const {
    return fmt::format("Clause {{ Operator = {}, RawVersion = {}, Wildcard = {}, Version = {}, "
                       "Release = {} }}",
                       operator_, rawVersion_, wildcard_ ? "True" : "False", version_.ToString(),
                       release_ ? JoinNumbers(*release_) : std::string());
}

bool PythonVersionSpecifier::TryParse(std::string_view text, PythonVersionSpecifier& result) {
    // `text` may be `result`'s own text (its Original()): `result` changes only once it has been read.
    const auto fail = [&result] {
        result = PythonVersionSpecifier();
        return false;
    };
    if (Text::Trim(text).empty()) {
        return fail();
    }

    static const int opGroup = Detail::ClausePattern().GroupNumber("op");
    static const int versionGroup = Detail::ClausePattern().GroupNumber("version");
    static const int leadingReleaseGroup = Detail::LeadingReleasePattern().GroupNumber("release");

    PythonVersionSpecifier parsed;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            Text::Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        // After the last piece this wraps to 0, which goes unread because the loop ends below.
        start = comma + 1;
        // Empty pieces are skipped, so a trailing comma does no harm; a text of commas alone ends
        // with no clause and fails after the loop.
        if (!piece.empty()) {
            const Text::RegexMatch match = Detail::ClausePattern().Match(piece);
            if (!match) {
                return fail();
            }
            std::string op(*match.Group(opGroup));
            std::string rawVersion(*match.Group(versionGroup));

            using Kind = Clause::Kind;
            // An operator that equals none of the texts listed counts as Greater, so a new one in
            // the pattern needs a branch here.
            const Kind kind = op == "==="  ? Kind::Arbitrary
                              : op == "==" ? Kind::Equal
                              : op == "!=" ? Kind::NotEqual
                              : op == "~=" ? Kind::Compatible
                              : op == "<=" ? Kind::LessEqual
                              : op == ">=" ? Kind::GreaterEqual
                              : op == "<"  ? Kind::Less
                                           : Kind::Greater;

            // A view into rawVersion, so rawVersion may be moved away only after the last reading
            // of versionText. For ==1.4.* rawVersion keeps 1.4.* and versionText becomes 1.4.
            std::string_view versionText = rawVersion;
            bool wildcard = false;
            if (rawVersion.size() > 1 && versionText.ends_with(".*")) {
                if (kind != Kind::Equal && kind != Kind::NotEqual) {
                    return fail();
                }
                wildcard = true;
                versionText.remove_suffix(2);
            }

            std::optional<Numbers> release;
            if (kind == Kind::Compatible) {
                // Read from the text as written, so "V1.4" has no leading release.
                if (const auto leading = Detail::LeadingReleasePattern().Match(versionText)) {
                    release = Detail::DottedNumbers(*leading.Group(leadingReleaseGroup));
                }
            } else if (Detail::PlainReleasePattern().IsMatch(versionText)) {
                release = Detail::DottedNumbers(versionText);
            }

            // IsSatisfiedBy reads the release of wildcard and compatible clauses only; for the
            // others it may stay absent.
            if (wildcard && !release) {
                return fail();
            }
            // With one number, as in ~=1, dropping the last would leave an empty prefix that every
            // release begins with.
            if (kind == Kind::Compatible && (!release || release->size() < 2)) {
                return fail();
            }

            // An arbitrary clause keeps this default version, so its text need not be a readable
            // Python version.
            PythonVersion version;
            if (kind != Kind::Arbitrary && !PythonVersion::TryParse(versionText, version)) {
                return fail();
            }
            parsed.clauses_.push_back(
                Clause(std::move(op), kind, std::move(rawVersion), wildcard, std::move(version), std::move(release)));
        }
        if (comma == std::string_view::npos) {
            break;
        }
    }
    if (parsed.clauses_.empty()) {
        return fail();
    }
    result = std::move(parsed);
    return true;
}

bool PythonVersionSpecifier::IsSatisfiedBy(const PythonVersion& candidate) const {
    if (!IsValid() || !candidate.IsValid()) {
        return false;
    }
    for (const Clause& clause : clauses_) {
        if (!clause.IsSatisfiedBy(candidate)) {
            return false;
        }
    }
    return true;
}

} // namespace Lumapak::Core::Versions
