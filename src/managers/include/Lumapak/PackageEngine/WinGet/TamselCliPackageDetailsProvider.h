#pragma once
// Package details from the core executable installed beside the program: "show" with JSON output
// prints the package's manifest, and this provider reads it itself, choosing the installer that
// fits this machine and the package's configured installer preference (the preference is not
// sent to the executable). Used by the winget.exe back end when that executable exists.
//
// No mutable state; the runs are serialised by the CLI lock.

#include "Lumapak/PackageEngine/WinGet/ITamselPackageDetailsProvider.h"
#include "Lumapak/PackageEngine/WinGet/TamselPackageDetailsProvider.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

class TamselCliPackageDetailsProvider final : public ITamselPackageDetailsProvider {
public:
    using SizeResolver = TamselPackageDetailsProvider::SizeResolver;
    using PreferenceProvider = TamselPackageDetailsProvider::PreferenceProvider;

    // An empty size resolver or preference provider gets its default (CoreTools::GetFileSizeAsLong,
    // GetConfiguredInstallerPreference).
    explicit TamselCliPackageDetailsProvider(std::filesystem::path executablePath, SizeResolver sizeResolver = {},
                                             PreferenceProvider preferenceProvider = {});

    // Shows the package (its source, else source-less, then each exported source in turn) and
    // applies the manifest. Every failure is a Warn line, an error entry in `log` and the answer
    // false; fields written before it stay.
    bool LoadPackageDetails(Packages::PackageDetails& details, Logging::NativeTaskLogger& log) override;

    // "show", "--id" id (else "--name" name), ["--exact"], ["--source" source], ["--version"
    // version], "--output", "json": one argument each, the blank parts left out.
    static std::vector<std::string> BuildShowArguments(const TamselCore::PackageQuery& query, std::string_view source);

    // Copies the manifest JSON's fields (property names exact): descriptive texts and absolute
    // addresses fill only what is blank, tags only when there are none, the date, installer hash,
    // type, address and size of the selected installer are set. Version and dependencies are not
    // touched. Raises InvalidDataError for text that is not JSON or tags that are not texts.
    static void ApplyManifestJson(Packages::PackageDetails& details, std::string_view json,
                                  const InstallerPreference& preference, const SizeResolver& sizeResolver);

    // The failure of a run that exited with `exitCode`: its standard error and standard output,
    // those not blank, joined by CR LF and trimmed; "Tamsel exited with code <n>." when both are.
    static std::string FailureMessage(std::int32_t exitCode, std::string_view standardError,
                                      std::string_view standardOutput);

private:
    std::string RunShow(const TamselCore::PackageQuery& query, Logging::NativeTaskLogger& log) const;
    std::vector<std::string> GetSourceNames(Logging::NativeTaskLogger& log) const;
    // One run of the executable with `arguments` under the CLI lock, within the listing budget;
    // its standard output, or InvalidOperationError with FailureMessage for another exit code than
    // 0. When elevated, the child's TEMP and TMP point at the elevated scratch folder and `log`
    // says so.
    std::string RunTamsel(const std::vector<std::string>& arguments, Logging::NativeTaskLogger& log) const;

    std::filesystem::path executablePath_;
    SizeResolver sizeResolver_;
    PreferenceProvider preferenceProvider_;
};

} // namespace Lumapak::PackageEngine::WinGet
