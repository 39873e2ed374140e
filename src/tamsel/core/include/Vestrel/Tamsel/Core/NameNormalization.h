#pragma once
// The normalised forms of an installed program's display name and publisher that the installed
// correlation looks up in a pre-indexed index: architecture, culture and version markers, bracketed
// remarks, paths and legal-entity words stripped, then only letters and digits, in lower case.
// Stateless after the one-time, thread-safe build of its patterns and tables; any thread may call.

#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

class NameNormalization {
public:
    NameNormalization() = delete;

    // The patterns by name, in their order of declaration.
    enum class Pattern {
        ArchitectureX32,
        ArchitectureX64,
        Architecture32Bit,
        Architecture64Bit,
        Architecture32Or64Bit,
        Locale,
        SapPackage,
        KbNumbers,
        NonLettersAndDigits,
        UriProtocol,
        VersionDelimited,
        Version,
        VersionLetter,
        NonNestedBracket,
        BracketEnclosed,
        LeadingSymbols,
        TrailingNonLetters,
        PrefixParens,
        EmptyParens,
        EnSuffix,
        TrailingSymbols,
        FilePath,
        FilePathGhs,
        FilePathParens,
        FilePathQuotes,
        Roblox,
        Bomgar,
        AcronymSeparators,
        NonLetters,
        ProgramNameSplit,
    };

    // The normalised name of a UTF-8 display name: lower-case letters and digits only (possibly
    // empty), or, for a name of the SAP package shape, the trimmed and unwrapped name unchanged.
    static std::string NormalizeName(std::string_view name);
    // The normalised publisher: lower-case letters and digits only, possibly empty.
    static std::string NormalizePublisher(std::string_view publisher);

    // The successive non-overlapping matches of one pattern in a UTF-8 text, as UTF-8 texts (a
    // match that splits a surrogate pair shows its half as U+FFFD). For diagnostics and tests.
    static std::vector<std::string> Matches(Pattern pattern, std::string_view text);
};

} // namespace Vestrel::Tamsel::Core
