/*
 * Reduces program and publisher names to lower-case letters and digits, so that different
 * spellings of one product can be compared. Both entry points trim and unwrap the text, delete
 * pattern matches in passes until a pass changes nothing, then split what is left, drop
 * legal-entity words and join the rest. Program names also lose architecture and locale marks
 * first, and a name shaped like an SAP package leaves early with its case and punctuation intact.
 * The work is done in UTF-16 because match positions count its units; UTF-8 appears only at entry
 * and exit. The pattern table is indexed by the Pattern enum, so the two must keep the same order.
 */
#include "Vestrel/Tamsel/Core/NameNormalization.h"

#include "Lumapak/Core/Text/Regex16.h"
#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Vestrel::Tamsel::Core {

namespace {

namespace Text = Lumapak::Core::Text;
using Text::Regex16;
using Pattern = NameNormalization::Pattern;

// ProgramNameSplit has to stay the last enumerator, as its value sizes the table. A new pattern
// goes before it, with its text at the same position in PatternTexts; a text left out would shift
// those after it and leave an empty one at the end.
constexpr std::size_t PatternCount = static_cast<std::size_t>(Pattern::ProgramNameSplit) + 1;

// The pattern texts, in the order of Pattern. The matcher sees UTF-16 code units, matches
// case-insensitively by Unicode simple folding and reads \p{..}, \d and \s by Unicode properties.
// Rewrites where the matcher differs from the dialect the texts were written for:
// - "\p{Lu}" under case-insensitive matching is meant to match every cased letter, which this
//   matcher's \p{Lu} does not: Locale, SapPackage and VersionLetter spell it [\p{Lu}\p{Ll}\p{Lt}];
// - the matcher's look-behind takes only alternatives of fixed length at its top level, so Bomgar's
//   nested alternatives are spelt out as five top-level ones (the same matches; its groups are unused).
// Case folding also pairs "ſ" (U+017F) with s, which the texts did not ask for; it is kept.
constexpr std::array<std::u16string_view, PatternCount> PatternTexts{
    u"(?<=^|[^\\p{L}\\p{Nd}])(X32|X86)(?=\\P{Nd}|$)(?:\\sEDITION)?",
    u"(?<=^|[^\\p{L}\\p{Nd}])(X64|AMD64|X86([\\p{Pd}\\p{Pc}]64))(?=\\P{Nd}|$)(?:\\sEDITION)?",
    u"(?<=^|[^\\p{L}\\p{Nd}])(32[\\p{Pd}\\p{Pc}\\p{Z}]?BIT)S?(?:\\sEDITION)?",
    u"(?<=^|[^\\p{L}\\p{Nd}])(64[\\p{Pd}\\p{Pc}\\p{Z}]?BIT)S?(?:\\sEDITION)?",
    u"(?<=^|[^\\p{L}\\p{Nd}])((64[\\\\/]32|32[\\\\/]64)[\\p{Pd}\\p{Pc}\\p{Z}]?BIT)S?(?:\\sEDITION)?",
    u"(?<![A-Z])((?:[\\p{Lu}\\p{Ll}\\p{Lt}]{2,3}(-(CANS|CYRL|LATN|MONG))?-[\\p{Lu}\\p{Ll}\\p{Lt}]{2})(?![A-Z])(?:-"
    u"VALENCIA)?)",
    u"^(?:[\\p{Lu}\\p{Ll}\\p{Lt}\\p{Nd}]+[\\._])+[\\p{Lu}\\p{Ll}\\p{Lt}\\p{Nd}]+(?:-(?:\\p{Nd}+\\.)+\\p{Nd}+)(?:-(?:["
    u"\\p{Lu}\\p{Ll}\\p{Lt}]{2}(?:_[\\p{Lu}\\p{Ll}\\p{Lt}]{2})?|CORE))(?:-(?:[\\p{Lu}\\p{Ll}\\p{Lt}]{2}|\\p{Nd}{2}))$",
    u"\\((KB\\d+)\\)",
    u"[^\\p{L}\\p{Nd}]",
    u"(?<!\\p{L})(?:http[s]?|ftp)://",
    u"((?<!\\p{L})(?:V|VER|VERSI(?:O|Ó)N|VERSÃO|VERSIE|WERSJA|BUILD|RELEASE|RC|SP)\\P{L}?)?\\p{Nd}+([\\p{Po}\\p{Pd}"
    u"\\p{Pc}]\\p{Nd}?(RC|B|A|R|SP|K)?\\p{Nd}+)+([\\p{Po}\\p{Pd}\\p{Pc}]?[\\p{L}\\p{Nd}]+)*",
    u"(FOR\\s)?(?<!\\p{L})(?:P|V|R|VER|VERSI(?:O|Ó)N|VERSÃO|VERSIE|WERSJA|BUILD|RELEASE|RC|SP)(?:\\P{L}|\\P{L}\\p{L})?("
    u"\\p{Nd}|\\.\\p{Nd})+(?:RC|B|A|R|V|SP)?\\p{Nd}?",
    u"(?<!\\p{L})(?:(?:V|VER|VERSI(?:O|Ó)N|VERSÃO|VERSIE|WERSJA|BUILD|RELEASE|RC|SP)\\P{L})?[\\p{Lu}\\p{Ll}\\p{Lt}]\\p{"
    u"Nd}+(?:[\\p{Po}\\p{Pd}\\p{Pc}]\\p{Nd}+)+",
    u"\\([^\\(\\)]*\\)|\\[[^\\[\\]]*\\]",
    u"(?:\\p{Ps}.*\\p{Pe}|\".*\")",
    u"^[^\\p{L}\\p{Nd}]+",
    u"\\P{L}+$",
    u"^\\(.*?\\)",
    u"(\\(\\s*\\)|\\[\\s*\\]|\"\\s*\")",
    u"\\sEN\\s*$",
    u"[^\\p{L}\\p{Nd}]+$",
    u"((INSTALLED\\sAT|IN)\\s)?[CDEF]:\\\\(?:.*\\\\)?[^\\s]*\\\\?",
    u"\\(CHANGE\\s#\\d{1,2}\\sTO\\s[CDEF]:\\\\(?:.*\\\\)?[^\\s]*\\\\?\\)",
    u"\\([CDEF]:\\\\(?:.*\\\\)?[^\\s]*\\\\?\\)",
    u"\"[CDEF]:\\\\(?:.*\\\\)?[^\\s]*\\\\?\"",
    u"(?<=^ROBLOX\\s(PLAYER|STUDIO))(\\sFOR\\s.*)",
    u"(?<=^BOMGAR\\sJUMP\\sCLIENT|^BOMGAR\\sACCESS\\sCONSOLE|^BOMGAR\\sREPRESENTATIVE\\sCONSOLE|^BOMGAR\\sBUTTON|^"
    u"EMBEDDED\\sCALLBACK)(\\s.*)",
    u"(?:(?<=^\\p{L})|(?<=\\P{L}\\p{L}))(\\.|/)(?=\\p{L}(?:\\P{L}|$))",
    u"(?<=^|\\s)[^\\p{L}]+(?=\\s|$)",
    u"[^\\p{L}\\p{Nd}\\+\\&]",
};

// Applied in this order on each pass. Roblox and Bomgar look back to the start of the name, so
// they run before anything can change that start. The bracketed and quoted path patterns come
// before the bare FilePath, which takes everything up to the next space: on "App (C:\Tools\x) Pro"
// it would swallow the closing bracket and leave the opening one unpaired.
constexpr std::array ProgramNamePatterns{
    Pattern::Roblox,           Pattern::Bomgar,           Pattern::PrefixParens,   Pattern::EmptyParens,
    Pattern::FilePathGhs,      Pattern::FilePathParens,   Pattern::FilePathQuotes, Pattern::FilePath,
    Pattern::VersionLetter,    Pattern::VersionDelimited, Pattern::Version,        Pattern::EnSuffix,
    Pattern::NonNestedBracket, Pattern::BracketEnclosed,  Pattern::UriProtocol,    Pattern::LeadingSymbols,
    Pattern::TrailingSymbols,
};

// AcronymSeparators matters for the split that follows. "Acme S.A." loses its last dot and then
// the inner one, giving "Acme SA", where "SA" is found as a legal-entity word and the result is
// "acme". Left as "S.A" it would split into two single letters and end as "acmesa".
constexpr std::array PublisherNamePatterns{
    Pattern::VersionDelimited, Pattern::Version,    Pattern::NonNestedBracket,   Pattern::BracketEnclosed,
    Pattern::UriProtocol,      Pattern::NonLetters, Pattern::TrailingNonLetters, Pattern::AcronymSeparators,
};

// Wider forms come first, since RemoveArchitecture stops at the first pattern that matches. With
// ArchitectureX32 ahead of ArchitectureX64, "x86_64" would lose only "x86" and keep "_64"; with
// Architecture64Bit ahead of the combined form, "32/64-bit" would keep "32/".
constexpr std::array ArchitecturePatterns{
    Pattern::Architecture32Or64Bit, Pattern::ArchitectureX64,   Pattern::Architecture64Bit,
    Pattern::ArchitectureX32,       Pattern::Architecture32Bit,
};

// Upper case, in ordinal order, for lookup by halving.
constexpr std::array<std::string_view, 210> Locales{
    "AF-ZA",          "AM-ET",      "AR-AE",       "AR-BH",      "AR-DZ",      "AR-EG",      "AR-IQ",      "AR-JO",
    "AR-KW",          "AR-LB",      "AR-LY",       "AR-MA",      "AR-OM",      "AR-QA",      "AR-SA",      "AR-SY",
    "AR-TN",          "AR-YE",      "ARN-CL",      "AS-IN",      "AZ-CYRL-AZ", "AZ-LATN-AZ", "BA-RU",      "BE-BY",
    "BG-BG",          "BN-BD",      "BN-IN",       "BO-CN",      "BR-FR",      "BS-CYRL-BA", "BS-LATN-BA", "CA-ES",
    "CA-ES-VALENCIA", "CO-FR",      "CS-CZ",       "CY-GB",      "DA-DK",      "DE-AT",      "DE-CH",      "DE-DE",
    "DE-LI",          "DE-LU",      "DSB-DE",      "DV-MV",      "EL-GR",      "EN-AU",      "EN-BZ",      "EN-CA",
    "EN-GB",          "EN-IE",      "EN-IN",       "EN-JM",      "EN-MY",      "EN-NZ",      "EN-PH",      "EN-SG",
    "EN-TT",          "EN-US",      "EN-ZA",       "EN-ZW",      "ES-AR",      "ES-BO",      "ES-CL",      "ES-CO",
    "ES-CR",          "ES-DO",      "ES-EC",       "ES-ES",      "ES-GT",      "ES-HN",      "ES-MX",      "ES-NI",
    "ES-PA",          "ES-PE",      "ES-PR",       "ES-PY",      "ES-SV",      "ES-US",      "ES-UY",      "ES-VE",
    "ET-EE",          "EU-ES",      "FA-IR",       "FI-FI",      "FIL-PH",     "FO-FO",      "FR-BE",      "FR-CA",
    "FR-CH",          "FR-FR",      "FR-LU",       "FR-MC",      "FY-NL",      "GA-IE",      "GD-DB",      "GL-ES",
    "GSW-FR",         "GU-IN",      "HA-LATN-NG",  "HE-IL",      "HI-IN",      "HR-BA",      "HR-HR",      "HSB-DE",
    "HU-HU",          "HY-AM",      "ID-ID",       "IG-NG",      "II-CN",      "IS-IS",      "IT-CH",      "IT-IT",
    "IU-CANS-CA",     "IU-LATN-CA", "JA-JP",       "KA-GE",      "KK-KZ",      "KL-GL",      "KM-KH",      "KN-IN",
    "KO-KR",          "KOK-IN",     "KY-KG",       "LB-LU",      "LO-LA",      "LT-LT",      "LV-LV",      "MI-NZ",
    "MK-MK",          "ML-IN",      "MN-MN",       "MN-MONG-CN", "MOH-CA",     "MR-IN",      "MS-BN",      "MS-MY",
    "MT-MT",          "NB-NO",      "NE-NP",       "NL-BE",      "NL-NL",      "NN-NO",      "NSO-ZA",     "OC-FR",
    "OR-IN",          "PA-IN",      "PL-PL",       "PRS-AF",     "PS-AF",      "PT-BR",      "PT-PT",      "QUT-GT",
    "QUZ-BO",         "QUZ-EC",     "QUZ-PE",      "RM-CH",      "RO-RO",      "RU-RU",      "RW-RW",      "SA-IN",
    "SAH-RU",         "SE-FI",      "SE-NO",       "SE-SE",      "SI-LK",      "SK-SK",      "SL-SI",      "SMA-NO",
    "SMA-SE",         "SMJ-NO",     "SMJ-SE",      "SMN-FI",     "SMS-FI",     "SQ-AL",      "SR-CYRL-BA", "SR-CYRL-CS",
    "SR-CYRL-ME",     "SR-CYRL-RS", "SR-LATN-BA",  "SR-LATN-CS", "SR-LATN-ME", "SR-LATN-RS", "SV-FI",      "SV-SE",
    "SW-KE",          "SYR-SY",     "TA-IN",       "TE-IN",      "TG-CYRL-TJ", "TH-TH",      "TK-TM",      "TN-ZA",
    "TR-TR",          "TT-RU",      "TZM-LATN-DZ", "UG-CN",      "UK-UA",      "UR-PK",      "UZ-CYRL-UZ", "UZ-LATN-UZ",
    "VI-VN",          "WO-SN",      "XH-ZA",       "YO-NG",      "ZH-CN",      "ZH-HK",      "ZH-MO",      "ZH-SG",
    "ZH-TW",          "ZU-ZA",
};

// No "SOFTWARE": the normalised publishers and names stored in the indexes keep that word
// ("sweetscapesoftware"), and correlation compares with them.
constexpr std::array<std::string_view, 44> LegalEntitySuffixes{
    "AB",  "AD",      "AG",   "APS", "AS",     "ASA",  "BV",      "CO",       "COMPANY", "CORP",         "CORPORATION",
    "CV",  "DOO",     "EV",   "GES", "GESMBH", "GMBH", "HOLDING", "HOLDINGS", "INC",     "INCORPORATED", "KG",
    "KS",  "LIMITED", "LLC",  "LP",  "LTD",    "LTDA", "MBH",     "NV",       "PLC",     "PS",           "PTY",
    "PVT", "SA",      "SARL", "SC",  "SCA",    "SL",   "SP",      "SPA",      "SRL",     "SRO",          "SUBSIDIARY",
};

// Every entry given (an array longer than its list would end in empty texts) and in order.
template <std::size_t N> constexpr bool IsFullAndSorted(const std::array<std::string_view, N>& table) {
    // An empty text sorts before every other, so a gap at the end breaks the order. Only a table
    // that is empty throughout would pass the sort test, and the check of the first entry refuses
    // that.
    return std::is_sorted(table.begin(), table.end()) && !table.front().empty();
}
template <std::size_t N> constexpr std::size_t LongestEntry(const std::array<std::string_view, N>& table) {
    std::size_t longest = 0;
    for (const auto entry : table) {
        longest = std::max(longest, entry.size());
    }
    return longest;
}
// A binary search misses entries without any sign when the order is wrong, so a misplaced entry
// stops the build instead.
static_assert(IsFullAndSorted(Locales) && IsFullAndSorted(LegalEntitySuffixes));
// The longest entry, "CA-ES-VALENCIA", has 14 characters. An entry of more than 16 needs a larger
// buffer in InTable as well as a new limit here.
static_assert(LongestEntry(Locales) <= 16 && LongestEntry(LegalEntitySuffixes) <= 16, "InTable's buffer");

// The compiled patterns, built once at the first use (thread-safe) and only read afterwards.
const Regex16& Get(Pattern pattern) {
    // Never deleted, so the patterns can still be used by destructors of static objects while the
    // program exits.
    static const auto* const compiled = [] {
        auto* patterns = new std::vector<std::unique_ptr<Regex16>>();
        for (const auto text : PatternTexts) {
            patterns->push_back(std::make_unique<Regex16>(text, Text::RegexOptions::IgnoreCase));
        }
        return patterns;
    }();
    return *(*compiled)[static_cast<std::size_t>(pattern)];
}

// Unicode's white space lies wholly in the basic plane, so one code unit is enough to decide.
bool IsWhiteSpaceUnit(char16_t unit) { return Text::IsWhiteSpace(unit); }

// The result is a view into the caller's text, which must outlive it.
std::u16string_view TrimUnits(std::u16string_view text) {
    while (!text.empty() && IsWhiteSpaceUnit(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpaceUnit(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether the text, upper-cased by the invariant mapping, is an entry of the sorted table.
template <std::size_t N> bool InTable(const std::array<std::string_view, N>& table, std::u16string_view text) {
    // Every entry fits the buffer (checked above): a longer ASCII text cannot be one.
    std::array<char, 16> upper{};
    std::size_t length = 0;
    for (const char16_t unit : text) {
        if (unit >= 0x80) {
            // Beyond ASCII only a mapping to ASCII could meet an entry: take the general path.
            const auto mapped = Text::ToUpperInvariant(Text::ToUtf8(text));
            return std::binary_search(table.begin(), table.end(), std::string_view(mapped));
        }
        // The 17th ASCII character settles it, before anything is written past the buffer.
        if (length == upper.size()) {
            return false;
        }
        upper[length++] = unit >= u'a' && unit <= u'z' ? static_cast<char>(unit - 0x20) : static_cast<char>(unit);
    }
    // The length is passed because a text of 16 characters fills the buffer and leaves no
    // terminator.
    return std::binary_search(table.begin(), table.end(), std::string_view(upper.data(), length));
}

std::u16string PrepareForValidation(std::string_view utf8) {
    // The trimmed view points into a temporary that lives until the end of this statement, by
    // which time text holds its own copy.
    std::u16string text(TrimUnits(Text::ToUtf16(utf8)));
    const auto cut = text.find(u"@@");
    // Only the first "@@" counts, and only with at least three units before it: "App@@1.0" becomes
    // "App", while "ab@@x" stays whole.
    if (cut != std::u16string::npos && cut >= 3) {
        text.resize(cut);
    }
    return text;
}

// Strips one layer per call, so callers loop: ("App") in brackets and quotes takes two calls to
// become App. The size test keeps a lone quote from being taken for both ends, and each success
// shortens the text by two, so the loop ends.
bool Unwrap(std::u16string& text) {
    if (text.size() >= 2 &&
        ((text.front() == u'"' && text.back() == u'"') || (text.front() == u'(' && text.back() == u')'))) {
        text = text.substr(1, text.size() - 2);
        return true;
    }
    return false;
}

bool Remove(Pattern pattern, std::u16string& text) { return Get(pattern).ReplaceAll(text, u""); }

// One pass over the list, true when any pattern changed the text. Callers repeat it until it
// returns false, which ends because each listed pattern consumes at least one character per match.
// A pattern that can match nothing must not be added to these lists.
template <std::size_t N> bool RemoveAll(const std::array<Pattern, N>& patterns, std::u16string& text) {
    bool changed = false;
    for (const auto pattern : patterns) {
        // Remove stands on the left so that it runs each time; the other way round, the first
        // change would skip all later patterns of the pass.
        changed = Remove(pattern, text) || changed;
    }
    return changed;
}

// Removes every match of the first pattern that hits and leaves the other patterns untried.
void RemoveArchitecture(std::u16string& text) {
    for (const auto pattern : ArchitecturePatterns) {
        if (Remove(pattern, text)) {
            return;
        }
    }
}

// The pattern only finds text with the shape of a locale; the table decides. "Tool EN-US WI-FI"
// loses "EN-US" but keeps "WI-FI", which is no entry.
void RemoveLocale(std::u16string& text) {
    const auto matches = Get(Pattern::Locale).Matches(text);
    if (matches.empty()) {
        return;
    }
    std::u16string kept;
    std::size_t position = 0;
    for (const auto& match : matches) {
        // Copies the stretch between the previous match and this one. This relies on matches that
        // come in ascending order without overlap, or the unsigned difference would wrap.
        kept.append(text, position, match.Start - position);
        const std::u16string_view matched(text.data() + match.Start, match.Length);
        if (!InTable(Locales, matched)) {
            kept.append(matched);
        }
        position = match.Start + match.Length;
    }
    kept.append(text, position);
    // Replaced only now, because the match positions and views refer to the old text.
    text = std::move(kept);
}

// The kept segments joined: each piece between separators trimmed, empty ones dropped, and a
// legal-entity word after the first segment dropped (or, with `stop`, ending the split).
std::u16string SplitWithLegalSuffixExclusion(Pattern separator, std::u16string_view text, bool stop) {
    std::u16string joined;
    bool any = false;
    // False when the split must end here.
    const auto push = [&](std::u16string_view segment) {
        segment = TrimUnits(segment);
        if (segment.empty()) {
            return true;
        }
        // The test of `any` protects the first segment, so a publisher called just "Limited" does
        // not end up empty.
        if (any && InTable(LegalEntitySuffixes, segment)) {
            return !stop;
        }
        joined.append(segment);
        any = true;
        return true;
    };
    std::size_t position = 0;
    for (const auto& match : Get(separator).Matches(text)) {
        if (!push(text.substr(position, match.Start - position))) {
            return joined;
        }
        position = match.Start + match.Length;
    }
    // The piece after the last separator, or the whole text when there was none. The result is
    // ignored because the split ends here anyway.
    push(text.substr(position));
    return joined;
}

// Also removes the "+" and "&" that the program-name split leaves inside segments. "Q&CO Tool"
// therefore ends as "qcotool"; had "&" been a separator, "CO" would have been dropped as a
// legal-entity word.
std::string Finish(std::u16string text) {
    Remove(Pattern::NonLettersAndDigits, text);
    for (auto& unit : text) {
        unit = static_cast<char16_t>(Text::ToLowerInvariant(static_cast<char32_t>(unit)));
    }
    return Text::ToUtf8(text);
}

} // namespace

// The order of the steps matters, as each one removes text that a later one would read
// differently. The result can be empty when nothing but removable text was given.
std::string NameNormalization::NormalizeName(std::string_view name) {
    auto text = PrepareForValidation(name);
    while (Unwrap(text)) {
    }
    // Tested before any removal, because the pattern must match the whole text:
    // "com.demo-1.2-en-us" is returned as it stands, while RemoveLocale would have taken "en-us"
    // out of it.
    if (Get(Pattern::SapPackage).IsMatch(text)) {
        return Text::ToUtf8(text);
    }
    RemoveArchitecture(text);
    RemoveLocale(text);
    // Takes the brackets off but keeps the number, and has to come before the bracket patterns,
    // which delete brackets with their content. "Update (KB12345)" thus ends as "updatekb12345".
    Get(Pattern::KbNumbers).ReplaceAll(text, u"$1");
    // One removal can expose text for a pattern that has already run. In "Tool EN (beta)" the
    // first pass removes "(beta)" and the trailing space, the second finds "EN" at the end and
    // removes it, and the third changes nothing.
    while (RemoveAll(ProgramNamePatterns, text)) {
    }
    return Finish(SplitWithLegalSuffixExclusion(Pattern::ProgramNameSplit, text, false));
}

// Has no architecture, locale or package step, and splits at every character that is no letter or
// digit. The split ends at the first legal-entity word after the first segment, so "Acme Inc.
// Europe" becomes "acme".
std::string NameNormalization::NormalizePublisher(std::string_view publisher) {
    auto text = PrepareForValidation(publisher);
    while (Unwrap(text)) {
    }
    while (RemoveAll(PublisherNamePatterns, text)) {
    }
    return Finish(SplitWithLegalSuffixExclusion(Pattern::NonLettersAndDigits, text, true));
}

// Gives the raw matches of one pattern in text order, with none of the normalising steps applied;
// no match gives an empty list.
std::vector<std::string> NameNormalization::Matches(Pattern pattern, std::string_view text) {
    const auto units = Text::ToUtf16(text);
    std::vector<std::string> matched;
    for (const auto& match : Get(pattern).Matches(units)) {
        // Cut from the UTF-16 text, since the positions count its units and would be off in the
        // UTF-8 input after any character beyond ASCII.
        matched.push_back(Text::ToUtf8(std::u16string_view(units).substr(match.Start, match.Length)));
    }
    return matched;
}

} // namespace Vestrel::Tamsel::Core
