/*
 * Matches one installed package to at most one entry of a list of search results, using ids and
 * names. Names are reduced to keys of lower-case ASCII letters and digits, and the installed name
 * also gets a shortened form without version and architecture words. Each result is scored by its
 * strongest kind of match plus a bonus for raw name overlap. A single best score wins; a tie at
 * the top gives no match.
 */
#include "Vestrel/Tamsel/Core/NameCorrelation.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;

// Strips from both ends only, so "(x64)" becomes "x64" while a bracket inside the piece stays. The
// returned view points into the caller's text.
std::string_view TrimBrackets(std::string_view piece) {
    while (!piece.empty() && (piece.front() == '(' || piece.front() == ')')) {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && (piece.back() == '(' || piece.back() == ')')) {
        piece.remove_suffix(1);
    }
    return piece;
}

bool HasAsciiDigit(std::string_view text) { return std::any_of(text.begin(), text.end(), TextUtil::IsAsciiDigit); }

} // namespace

// Punctuation, spaces and non-ASCII bytes vanish, so "Foo-Bar 2" and "foo bar 2" both give
// "foobar2".
std::string NameCorrelation::NormalizeCorrelationName(std::string_view text) {
    std::string key;
    for (const char c : text) {
        if (TextUtil::IsAsciiLetterOrDigit(c)) {
            key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return key;
}

// The trimmed full name always comes first. "Foo Bar 7.2 (x64)" is cut at " (", then stops at
// "7.2", which adds "Foo Bar" as a second candidate.
std::vector<std::string> NameCorrelation::CorrelationNameCandidates(std::string_view name) {
    const std::string_view trimmed = TextUtil::Trim(name);
    std::vector<std::string> candidates{std::string(trimmed)};

    std::string_view head = trimmed;
    if (const auto cut = head.find(" ("); cut != std::string_view::npos) {
        head = head.substr(0, cut);
    }
    std::vector<std::string> words;
    for (const std::string& piece : TextUtil::Split(head, ' ')) {
        if (piece.empty()) {
            continue;
        }
        const std::string bare = TextUtil::ToLowerInvariant(TrimBrackets(piece));
        // The first word is kept even when it holds a digit, so "7-Zip 23.01" yields "7-Zip" and
        // not an empty name.
        if (!words.empty() && (bare == "x64" || bare == "x86" || bare == "arm64" || HasAsciiDigit(piece))) {
            break;
        }
        words.push_back(piece);
    }
    if (!words.empty()) {
        std::string joined = TextUtil::Join(words, " ");
        if (joined != candidates.front()) {
            candidates.push_back(std::move(joined));
        }
    }
    return candidates;
}

std::optional<SearchMatch> NameCorrelation::CorrelateInstalledPackage(const InstalledPackage& installed,
                                                                      const std::vector<SearchMatch>& results,
                                                                      bool allowPartial) {
    const std::string localId = installed.LocalId.value_or(std::string());
    // The five characters compared are the "MSIX\" prefix that the inventory puts on app packages;
    // those are never correlated by name.
    if (TextUtil::ToLowerAscii(localId.substr(0, 5)) == "msix\\") {
        return std::nullopt;
    }
    const std::string name = installed.Name.value_or(std::string());
    const std::string installedKey = NormalizeCorrelationName(name);
    const std::string installedLower = TextUtil::ToLowerInvariant(name);
    std::vector<std::string> candidateKeys;
    for (const std::string& candidate : CorrelationNameCandidates(name)) {
        candidateKeys.push_back(NormalizeCorrelationName(candidate));
    }

    struct Scored {
        // Points into the caller's results, which outlive this list.
        const SearchMatch* Match;
        int Score;
    };
    std::vector<Scored> scored;
    for (const SearchMatch& result : results) {
        const std::string resultName = result.Name.value_or(std::string());
        const std::string resultKey = NormalizeCorrelationName(resultName);
        int score = 0;
        if (result.Id && installed.LocalId && TextUtil::EqualsIgnoreCase(*result.Id, *installed.LocalId)) {
            score = 1000;
        } else if (std::find(candidateKeys.begin(), candidateKeys.end(), resultKey) != candidateKeys.end()) {
            score = 900;
        } else if (allowPartial && resultKey.size() >= 6 && installedKey.find(resultKey) != std::string::npos) {
            score = 700;
        } else {
            continue;
        }
        const std::string resultLower = TextUtil::ToLowerInvariant(resultName);
        if (installedLower.starts_with(resultLower)) {
            score += 100;
        } else if (installedLower.find(resultLower) != std::string::npos) {
            score += 50;
        }
        scored.push_back(Scored{&result, score});
    }
    if (scored.empty()) {
        return std::nullopt;
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.Score > b.Score; });
    // Equal top scores mean the choice is ambiguous, so no match is reported.
    if (scored.size() >= 2 && scored[0].Score == scored[1].Score) {
        return std::nullopt;
    }
    return *scored.front().Match;
}

} // namespace Vestrel::Tamsel::Core
