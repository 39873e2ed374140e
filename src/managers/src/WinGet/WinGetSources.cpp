// The WinGet manager's sources: the six virtual local sources and their classifiers, and the
// source and details helpers that reach the active back end.

#include "Lumapak/PackageEngine/Packages/PackageDetails.h"
#include "Lumapak/PackageEngine/WinGet/LocalWinGetSource.h"
#include "Lumapak/PackageEngine/WinGet/WinGet.h"
#include "Lumapak/PackageEngine/WinGet/WinGetCutMark.h"
#include "Lumapak/PackageEngine/WinGet/WinGetPkgDetailsHelper.h"
#include "Lumapak/PackageEngine/WinGet/WinGetSourceHelper.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Lumapak::PackageEngine::WinGet {

namespace {

namespace Text = Core::Text;

// The text after the last backslash (all of it when there is none).
std::string_view LastSegment(std::string_view identifier) {
    const auto at = identifier.rfind('\\');
    return at == std::string_view::npos ? identifier : identifier.substr(at + 1);
}

std::string_view FirstSegment(std::string_view identifier) { return identifier.substr(0, identifier.find('\\')); }

// An Android package name: at least two dots, only dots, digits, lower-case ASCII letters and "…".
bool IsAndroidPackageName(std::string_view segment) {
    if (std::count(segment.begin(), segment.end(), '.') < 2) {
        return false;
    }
    for (std::size_t at = 0; at < segment.size();) {
        const char c = segment[at];
        if (c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            ++at;
        } else if (segment.substr(at, WinGetCutMark::Mark.size()) == WinGetCutMark::Mark) {
            at += WinGetCutMark::Mark.size();
        } else {
            return false;
        }
    }
    return true;
}

bool OnlyDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lengths count characters as the identifiers' UTF-16 text does.
std::size_t Length(std::string_view text) { return Text::Utf16Length(text); }

} // namespace

LocalWinGetSource::LocalWinGetSource(Interfaces::IPackageManager& manager, std::string name, std::int32_t iconGlyph,
                                     LocalSourceKind kind)
    : ManagerSource(manager, std::move(name), std::string(LocalAddress), 0, "", true), iconGlyph_(iconGlyph),
      kind_(kind) {}

std::vector<std::shared_ptr<LocalWinGetSource>> WinGet::LocalSources() const {
    return {localSources_.begin(), localSources_.end()};
}

std::shared_ptr<LocalWinGetSource> WinGet::GetLocalSource(std::string_view localIdentifier) const {
    const auto& [localPc, android, steam, ubisoft, gog, store] = localSources_;
    if (FirstSegment(localIdentifier) == "MSIX") {
        return store;
    }
    const auto last = LastSegment(localIdentifier);
    // An identifier ending in a backslash names nothing more specific than this PC.
    if (last.empty() || last.front() == '{') {
        return localPc;
    }
    if (IsAndroidPackageName(last)) {
        return android;
    }
    if (last == "Steam") {
        return steam;
    }
    if (last == "Uplay") {
        return ubisoft;
    }
    if (auto launcher = GetLauncherGameSource(last)) {
        return launcher;
    }
    return localPc;
}

std::shared_ptr<LocalWinGetSource> WinGet::GetLauncherGameSource(std::string_view localIdentifier) const {
    if (localIdentifier.empty()) {
        return nullptr;
    }
    const auto last = LastSegment(localIdentifier);
    if (Length(last) > 8 && last.starts_with("Steam App")) {
        return localSources_[2];
    }
    if (Length(last) > 12 && last.starts_with("Uplay Install")) {
        return localSources_[3];
    }
    if (last.ends_with("_is1")) {
        if (OnlyDigits(Text::ReplaceAll(last, "_is1", ""))) {
            return localSources_[4];
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<Interfaces::IManagerSource>> WinGetSourceHelper::GetSources_UnSafe() {
    return WinGet::RequireBackEnd()->GetSources_UnSafe();
}

void WinGetPkgDetailsHelper::GetDetails_UnSafe(Packages::PackageDetails& details) {
    WinGet::RequireBackEnd()->GetPackageDetails_UnSafe(details);
}

std::vector<std::string> WinGetPkgDetailsHelper::GetInstallableVersions_UnSafe(const Interfaces::PackagePtr& package) {
    return WinGet::RequireBackEnd()->GetInstallableVersions_Unsafe(package);
}

} // namespace Lumapak::PackageEngine::WinGet
