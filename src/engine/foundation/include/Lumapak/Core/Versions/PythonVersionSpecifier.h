#pragma once
// A set of Python version clauses (">=3.8, !=3.9.*"), as in a package's "requires-python". A
// candidate satisfies the set when it satisfies every clause. Immutable value; the default value
// is the invalid set that a failed parse gives, and nothing satisfies it.
//
// Where this reads the clauses otherwise than PEP 440: "==" and "!=" compare the whole version,
// local label included; "<" and ">" are the plain order; prefix matches ignore the candidate's
// epoch; "===" compares the candidate's original text case-sensitively; pre- and dev-releases are
// never excluded by default.

#include "Lumapak/Core/Versions/PythonVersion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Versions {

class PythonVersionSpecifier {
public:
    class Clause {
    public:
        // One of "===", "==", "!=", "~=", "<=", ">=", "<", ">".
        const std::string& Operator() const { return operator_; }
        // The version text as written, a trailing ".*" included.
        const std::string& RawVersion() const { return rawVersion_; }
        bool Wildcard() const { return wildcard_; }
        // The parsed version text (without ".*"); the invalid version for "===".
        const PythonVersion& Version() const { return version_; }
        // The prefix of a wildcard clause, the leading release of "~=", else the version text when
        // it is a plain dotted release.
        const std::optional<std::vector<std::int32_t>>& Release() const { return release_; }

        // For diagnostics: "Clause { Operator = ..., RawVersion = ..., ... }".
        std::string ToString() const;

        friend bool operator==(const Clause& a, const Clause& b) {
            return a.operator_ == b.operator_ && a.rawVersion_ == b.rawVersion_ && a.wildcard_ == b.wildcard_ &&
                   a.version_ == b.version_ && a.release_ == b.release_;
        }

    private:
        friend class PythonVersionSpecifier;
        enum class Kind : std::uint8_t {
            Arbitrary,
            Equal,
            NotEqual,
            Compatible,
            LessEqual,
            GreaterEqual,
            Less,
            Greater
        };

        // Only a successful clause parse builds one, so `op` is always one of the eight operators.
        Clause(std::string op, Kind kind, std::string rawVersion, bool wildcard, PythonVersion version,
               std::optional<std::vector<std::int32_t>> release);
        bool IsSatisfiedBy(const PythonVersion& candidate) const;

        std::string operator_;
        std::string rawVersion_;
        bool wildcard_;
        PythonVersion version_;
        std::optional<std::vector<std::int32_t>> release_;
        Kind kind_;
    };

    // The invalid set.
    PythonVersionSpecifier() = default;

    // Parses a comma-separated list of clauses. Never raises: on failure `result` becomes the
    // invalid set.
    static bool TryParse(std::string_view text, PythonVersionSpecifier& result);

    const std::vector<Clause>& Clauses() const { return clauses_; }
    // A valid set has at least one clause.
    bool IsValid() const { return !clauses_.empty(); }

    // False for the invalid set or an invalid candidate.
    bool IsSatisfiedBy(const PythonVersion& candidate) const;

    friend bool operator==(const PythonVersionSpecifier& a, const PythonVersionSpecifier& b) {
        return a.clauses_ == b.clauses_;
    }

private:
    std::vector<Clause> clauses_;
};

} // namespace Lumapak::Core::Versions
