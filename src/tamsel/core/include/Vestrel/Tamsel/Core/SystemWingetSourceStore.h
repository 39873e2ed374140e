#pragma once
// The sources the system's own winget.exe is configured with, as the core's source store: winget.exe
// is found (TAMSEL_WINGET_PATH, the running program's folder, PATH, then App Installer's folders),
// run with "source export", and what it prints is read as sources. Every call is synchronous, keeps
// no state between calls and raises InvalidOperationError with a full English sentence.
//
// When the process runs elevated, a winget.exe counts as found only where the file and every folder
// above it can be written by administrators alone (Platform::IsAdministratorOnly), so a program
// planted on a folder the user can write never runs with administrator rights.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/PlainValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vestrel::Tamsel::Core {

// The outcome of one run of winget.exe.
struct WingetCommandResult {
    std::int32_t ExitCode = 0;
    std::string Stdout;
    std::string Stderr;

    bool operator==(const WingetCommandResult&) const = default;
};

// A package full name, "<name>_<version>_<architecture>_<resource id>_<publisher id>", taken apart.
struct PackageFullName {
    // The parts before the last four, joined again with "_", not trimmed.
    std::string Name;
    // The last four parts, each trimmed.
    std::string Version;
    std::string Architecture;
    std::string ResourceId;
    std::string PublisherId;
    // "<name>_<publisher id>", or "<name>_<resource id>_<publisher id>" when there is a resource id.
    std::string FamilyName;
    // Name, version and publisher id are not empty.
    bool IsValid = false;

    bool operator==(const PackageFullName&) const = default;
};

class SystemWingetSourceStore {
public:
    static constexpr std::string_view PathVariable = "TAMSEL_WINGET_PATH";
    static constexpr std::string_view ExecutableName = "winget.exe";
    static constexpr std::string_view ExportAction = "export WinGet sources";
    // Under the current user.
    static constexpr std::string_view InstalledPackagesKey =
        "Software\\Classes\\Local "
        "Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
    static constexpr std::string_view AppInstallerFamily = "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe";
    static constexpr std::string_view PackageRootFolderValue = "PackageRootFolder";
    // How long the export may run before winget.exe and everything it started are killed. An export
    // takes a few seconds; two minutes leave room for a first run that sets up its sources.
    static constexpr std::chrono::seconds DefaultExportBudget{120};

    using FileExistsTest = std::function<bool(const std::filesystem::path&)>;
    using FolderProvider = std::function<std::vector<std::filesystem::path>()>;

    // Runs the export and reads it: one record per source in winget's order, with no cache
    // metadata (LastUpdate, SourceVersion, ETag, LastModified unset). Raises InvalidOperationError
    // when winget.exe is not found, does not start, exits with another code than 0, runs past
    // `budget` (its tree is killed; the message names the budget), or prints anything that is not
    // sources.
    static SourceStore Load(std::chrono::nanoseconds budget = DefaultExportBudget);

    // The text is a secure-settings stub: after trimming it begins with "SHA256:" (the letters in
    // either case). False for an absent or blank text and one shorter than seven characters.
    static bool IsSecureSettingsStub(const Text& text);

    // "source", "export", "--disable-interactivity".
    static std::vector<std::string> BuildExportArguments();

    // RunWinget, and the result when the exit code is 0 whatever was printed. Another exit code
    // raises "Failed to <action>; winget exited with code <code>." or, when anything was printed,
    // that sentence ending in ":" CR LF and the standard error and output texts (the non-blank
    // ones, joined by CR LF, trimmed).
    static WingetCommandResult RunChecked(const std::vector<std::string>& arguments, std::string_view action,
                                          std::chrono::nanoseconds budget = DefaultExportBudget);

    // Runs ResolveProgram() directly with each argument on its own, both outputs read to their end.
    // Raises "Failed to run the WinGet source command with <program>: <cause>" (the cause nested)
    // when the start fails, and "Failed to run the WinGet source command with <program>; it did
    // not exit within <n> seconds and was stopped." when the budget runs out.
    static WingetCommandResult RunWinget(const std::vector<std::string>& arguments,
                                         std::chrono::nanoseconds budget = DefaultExportBudget);

    // The program as this process finds it: TAMSEL_WINGET_PATH, CurrentExecutableDirectory(), the
    // process's PATH and FallbackDirectories(), where a candidate counts when it is an existing
    // file and, when the process is elevated, administrators alone can write it and every folder
    // above it. Elevated, the answer is the resolved path that was judged (links resolved once; a
    // candidate that cannot be resolved does not count). Raises InvalidOperationError when nothing
    // counts.
    static std::filesystem::path ResolveProgram();
    // The same decision over given facts. A non-blank `configuredPath` decides alone: that file,
    // else "winget.exe" in it, else "TAMSEL_WINGET_PATH is set to <value>, where no winget.exe was
    // found.". Otherwise the first "winget.exe" in `executableDirectory` (unless blank), each
    // ";"-entry of `pathValue` (trimmed, then stripped of double quotes at both ends, empty ones
    // skipped), then `fallbackDirectories()` (asked only when needed); none raises "winget.exe was
    // not found on the PATH or in the App Installer install locations. Set TAMSEL_WINGET_PATH to its
    // full path, or install the App Installer.".
    static std::filesystem::path ResolveProgram(const Text& configuredPath,
                                                const std::filesystem::path& executableDirectory, const Text& pathValue,
                                                const FolderProvider& fallbackDirectories,
                                                const FileExistsTest& fileExists);

    // The folder of the process's executable, or the application's base folder when the system
    // gives no executable path.
    static std::filesystem::path CurrentExecutableDirectory();

    // The first folder's "winget.exe" that passes `fileExists`; none when no folder has one.
    static std::optional<std::filesystem::path> FirstProgramIn(const std::vector<std::filesystem::path>& folders,
                                                               const FileExistsTest& fileExists);

    // "Microsoft\WindowsApps" of the local application data folder (when known), then
    // AppInstallerPackageDirectories().
    static std::vector<std::filesystem::path> FallbackDirectories();

    // The installed App Installer packages' folders from the current user's package repository in
    // the registry, newest version first (resource packages left out); empty when the key is missing.
    static std::vector<std::filesystem::path> AppInstallerPackageDirectories();

    // None for a text of fewer than five "_"-separated parts.
    static std::optional<PackageFullName> ParsePackageFullName(std::string_view fullName);

    // What the export printed: nothing (blank) gives no sources; one JSON document (an array of
    // sources, an object with a "Sources" array, or one source object) is read whole; anything else
    // is read as one source object per non-blank line, and a line that is not one raises "WinGet
    // source export returned a non-source line: <line>". One bad element fails the whole export.
    static std::vector<SourceRecord> ParseExport(const Text& text);

    // The sources of one JSON document; none when the text is not JSON or its root is not one of
    // the three forms. A bad element inside a JSON document raises, as ParseSourceElement does.
    static std::optional<std::vector<SourceRecord>> TryParseJsonSources(std::string_view text);

    // The source of one JSON line; none when it is not JSON or not an object with "Name".
    static std::optional<SourceRecord> TryParseJsonSource(std::string_view line);

    // One source from an exported JSON object (members matched exactly): "Name", "Type" and "Arg"
    // required; the identifier is "Identifier", else "Data", else the name; TrustLevel, Explicit and
    // Priority as the readers below say. Raises "WinGet source export did not include '<name>'."
    // or "Unsupported WinGet source type '<type>'.".
    static SourceRecord ParseSourceElement(const PlainValue& element);

    // GetOptionalString, raising "WinGet source export did not include '<name>'." when absent.
    static std::string GetRequiredString(const PlainValue& element, std::string_view name);
    // A string's value or a number's JSON text; absent for a missing member, another kind, or an
    // element that is not an object.
    static Text GetOptionalString(const PlainValue& element, std::string_view name);
    // true; or a string "true"/"false" ignoring case, blanks around it allowed; false otherwise.
    static bool GetOptionalBool(const PlainValue& element, std::string_view name);
    // A JSON integer within 32 bits, or a string holding one (blanks and a sign allowed, invariant
    // rules); none otherwise.
    static std::optional<std::int32_t> GetOptionalInt(const PlainValue& element, std::string_view name);
    // "Microsoft.PreIndexed.Package" and "Microsoft.Rest", ignoring case; raises for anything else.
    static SourceKind ParseSourceKind(std::string_view type);
    // "Trusted" or "None" from the member "TrustLevel": "Trusted" for a string equal to it ignoring
    // case, an array holding such a string, or an integer above 0; "None" otherwise.
    static std::string ParseTrustLevel(const PlainValue& element);
    // A JSON string equal to "Trusted" ignoring case.
    static bool IsTrustedValue(const PlainValue& value);

    SystemWingetSourceStore() = delete;
};

} // namespace Vestrel::Tamsel::Core
