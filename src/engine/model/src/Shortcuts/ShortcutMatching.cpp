/*
 * Rates how closely a shortcut file resembles a package by comparing normalised names. Both sides
 * pass through BuildMatchText, which keeps lower-cased letters and digits and remembers where
 * other characters stood. A package's name and id, or its stored key, become identifiers; a
 * shortcut's file name and folder become candidates. GetMatchDistance pairs the two sets and
 * returns the smallest length difference among related pairs: 0 for equal text, NoRelation when
 * nothing fits. Nothing is kept between calls.
 */
#include "Lumapak/PackageEngine/Shortcuts/ShortcutMatching.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Text/Strings.h"
#include "src/Shortcuts/ShortcutPaths.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace Lumapak::PackageEngine::Shortcuts {

namespace {

namespace Text = Core::Text;

bool IsLetterOrDecimalDigit(char32_t codePoint) {
    switch (u_charType(static_cast<UChar32>(codePoint))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER: return true;
    default: return false;
    }
}

std::string LastPiece(std::string_view text, char separator) {
    const auto at = text.rfind(separator);
    return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

} // namespace

MatchText ShortcutMatching::BuildMatchText(std::string_view text) {
    MatchText match;
    // Boundaries are byte offsets into the normalised text, not into the input: "VS-Code 2" gives
    // "vscode2" with boundaries 0, 2, 6 and 7.
    match.Boundaries.insert(0);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // DecodeUtf8 has to move pos past what it read, since nothing else advances the loop.
        const char32_t codePoint = Text::DecodeUtf8(text, pos);
        if (IsLetterOrDecimalDigit(codePoint)) {
            Text::AppendUtf8(match.Text, Text::ToLowerInvariant(codePoint));
        } else {
            match.Boundaries.insert(match.Text.size());
        }
    }
    match.Boundaries.insert(match.Text.size());
    return match;
}

std::vector<MatchText> ShortcutMatching::BuildIdentifiers(const std::vector<std::string>& texts) {
    std::vector<MatchText> identifiers;
    for (const auto& text : texts) {
        auto match = BuildMatchText(text);
        // One or two units would be the start of too many unrelated names, so "Go" yields no
        // identifier at all.
        if (Text::Utf16Length(match.Text) >= 3) {
            identifiers.push_back(std::move(match));
        }
    }
    return identifiers;
}

std::vector<MatchText> ShortcutMatching::GetIdentifiers(const Interfaces::IPackage& package) {
    const std::string& id = package.Id();
    // The last pieces let "Vendor.Tool" match as "tool" and not just as "vendortool". An id
    // without the separator comes back whole, which merely repeats a comparison.
    return BuildIdentifiers({package.Name(), id, LastPiece(id, '.'), LastPiece(id, '/')});
}

std::vector<MatchText> ShortcutMatching::GetIdentifiers(std::string_view key) {
    // Only the part up to the first backslash is cut; later ones stay and act as boundaries.
    if (const auto at = key.find('\\'); at != std::string_view::npos) {
        key = key.substr(at + 1);
    }
    return BuildIdentifiers({std::string(key), LastPiece(key, '.'), LastPiece(key, '/')});
}

std::vector<MatchText> ShortcutMatching::GetMatchCandidates(std::string_view shortcutPath,
                                                            const std::vector<std::string>& roots) {
    const fs::path path = Platform::PathFromUtf8(shortcutPath);
    std::vector<std::string> texts{Platform::PathToUtf8(path.stem())};
    const fs::path folder = path.parent_path();
    bool isRoot = false;
    for (const auto& root : roots) {
        isRoot = isRoot || detail::AreSamePath(root, Platform::PathToUtf8(folder));
    }
    // A shortcut lying directly in a root gets no folder candidate, because the root's name says
    // nothing about the package.
    if (!folder.empty() && !isRoot) {
        texts.push_back(Platform::PathToUtf8(folder.filename()));
    }
    return BuildIdentifiers(texts);
}

std::int32_t ShortcutMatching::GetMatchDistance(const std::vector<MatchText>& candidates,
                                                const std::vector<MatchText>& identifiers) {
    // NoRelation doubles as the starting maximum, so it must stay larger than a real distance.
    std::int32_t best = NoRelation;
    for (const auto& candidate : candidates) {
        for (const auto& identifier : identifiers) {
            if (!AreRelated(candidate, identifier)) {
                continue;
            }
            const auto a = static_cast<std::int64_t>(Text::Utf16Length(candidate.Text));
            const auto b = static_cast<std::int64_t>(Text::Utf16Length(identifier.Text));
            best = std::min(best, static_cast<std::int32_t>(std::llabs(a - b)));
        }
    }
    return best;
}

bool ShortcutMatching::AreRelated(const MatchText& a, const MatchText& b) {
    if (a.Text == b.Text) {
        return true;
    }
    if (StartsAtBoundary(a, b) || StartsAtBoundary(b, a)) {
        return true;
    }
    // A short word turns up inside many unrelated names, so matching anywhere but at the start
    // needs six units in the shorter text.
    if (std::min(Text::Utf16Length(a.Text), Text::Utf16Length(b.Text)) < 6) {
        return false;
    }
    return ContainsAtBoundaries(a, b) || ContainsAtBoundaries(b, a);
}

bool ShortcutMatching::StartsAtBoundary(const MatchText& a, const MatchText& b) {
    // "Visual Studio" has a boundary at 6 and so starts with "visual"; "VisualStudio" has none
    // there and does not.
    return a.Text.starts_with(b.Text) && a.Boundaries.contains(b.Text.size());
}

bool ShortcutMatching::ContainsAtBoundaries(const MatchText& a, const MatchText& b) {
    std::size_t from = 0;
    while (true) {
        const auto at = a.Text.find(b.Text, from);
        if (at == std::string::npos) {
            return false;
        }
        if (a.Boundaries.contains(at) && a.Boundaries.contains(at + b.Text.size())) {
            return true;
        }
        // A later occurrence may fit where an earlier one did not: in "Myplayer Player", "player"
        // fails at 2 and succeeds at 8.
        from = at + 1;
    }
}

} // namespace Lumapak::PackageEngine::Shortcuts
