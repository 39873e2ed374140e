#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Data/ConfigurationFiles.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Console.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/NamedMutex.h"
#include "src/Data/FolderHelpers.h"

#include <unicode/ucnv.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;
using Lumapak::Core::Logging::Logger;

namespace Lumapak::Core::Data {

namespace {

std::mutex gLock;
std::optional<fs::path> gOverride;
std::string gElevationTool;
CoreData::ElevationToolCheck gElevationToolCheck;
// Two threads reading the configuration folder for the first time must not migrate at once.
std::mutex gMigrationLock;

std::string Quoted(const fs::path& p) { return "'" + Platform::PathToUtf8(p) + "'"; }

// The files are moved into this folder first, and it becomes "Configuration" once all are in:
// a migration cut off half-way leaves no "Configuration" folder, so the next start completes it.
constexpr std::string_view kMigrationStagingFolder = ".Configuration.migrating";
constexpr std::string_view kMigrationMutexName = "MorvaneSolutions.VKZUpdateManager.ConfigurationMigration";
constexpr std::chrono::milliseconds kMigrationWait{10000};

// Moves the settings files of `data` into `into`, naming their place in `configuration` in the
// log, and then renames `into` to `configuration` when the two differ.
void MoveFiles(const fs::path& data, const fs::path& configuration, const fs::path& into) {
    Logger::Info("Moving configuration files from " + Quoted(data) + " to " + Quoted(configuration));
    const bool staged = into != configuration;
    Detail::CreateFolder(into);

    // Listed first, so the moves do not disturb the listing.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    for (const auto& source : files) {
        if (!IsMigratableConfigurationFile(Platform::PathToUtf8(source.filename()))) {
            Logger::Debug("Skipping non-configuration file " + Quoted(source) + " during migration.");
            continue;
        }
        const fs::path target = configuration / source.filename();
        // A staged copy came from the data directory earlier, so the one there now is newer.
        if (!staged && fs::exists(target)) {
            Logger::Warn("Configuration file " + Quoted(target) + " already exists, skipping move from " +
                         Quoted(source) + ".");
            fs::remove(source);
            continue;
        }
        if (auto error = Platform::MoveFile(source, into / source.filename(), staged)) {
            throw FileError("Could not move the configuration file (" + error.message() + ")", source);
        }
        Logger::Debug("Moved configuration file " + Quoted(source) + " to " + Quoted(target));
    }
    if (staged) {
        std::error_code error;
        fs::rename(into, configuration, error);
        if (error) {
            throw FileError("Could not rename the folder to " + Platform::PathToUtf8(configuration) + " (" +
                                error.message() + ")",
                            into);
        }
    }
    Logger::Info("Configuration files moved successfully to " + Quoted(configuration));
}

fs::path SubFolder(std::string_view name) {
    auto p = CoreData::LumapakDataDirectory() / name;
    Detail::CreateFolder(p);
    return p;
}

} // namespace

std::optional<fs::path> CoreData::DataDirectoryOverride() {
    std::lock_guard lock(gLock);
    return gOverride;
}

void CoreData::SetDataDirectoryOverride(std::optional<fs::path> path) {
    std::lock_guard lock(gLock);
    gOverride = std::move(path);
}

fs::path CoreData::GetUserHomeDirectory() {
    if (auto profile = Platform::GetKnownFolder(Platform::KnownFolder::UserProfile); !profile.empty()) {
        return profile;
    }
    if (auto home = Platform::GetEnvironmentVariable("HOME"); home && !Text::Trim(*home).empty()) {
        return Platform::PathFromUtf8(*home);
    }
    return AppPaths::BaseDirectory();
}

fs::path CoreData::GetLocalDataRoot() {
    if (auto local = Platform::GetKnownFolder(Platform::KnownFolder::LocalApplicationData); !local.empty()) {
        return local;
    }
    if (auto xdg = Platform::GetEnvironmentVariable("XDG_DATA_HOME"); xdg && !Text::Trim(*xdg).empty()) {
        return Platform::PathFromUtf8(*xdg);
    }
    return GetUserHomeDirectory() / ".local" / "share";
}

fs::path CoreData::PerUserDataDirectoryPath() { return GetLocalDataRoot() / "Morvane Solutions" / "VKZUpdateManager"; }

fs::path CoreData::LumapakDataDirectory() {
    if (auto o = DataDirectoryOverride()) {
        return *o;
    }
    if (auto portable = AppPaths::ResolvedPortableDataDirectory()) {
        return *portable;
    }
    auto p = PerUserDataDirectoryPath();
    Detail::CreateFolder(p);
    return p;
}

fs::path CoreData::LumapakUserConfigurationDirectory() {
    const fs::path data = LumapakDataDirectory();
    const fs::path configuration = data / "Configuration";
    std::lock_guard lock(gMigrationLock);
    if (!Detail::FolderExists(data) || Detail::FolderExists(configuration)) {
        Detail::CreateFolder(configuration);
        return configuration;
    }
    // Both programs may start at once: the second waits for the first one's migration and then
    // finds the folder in place.
    std::error_code ignored;
    auto otherProcesses = Platform::NamedMutex::Open(kMigrationMutexName, ignored);
    if (otherProcesses) {
        (void)otherProcesses->TryLockFor(kMigrationWait);
    }
    if (Detail::FolderExists(configuration)) {
        return configuration;
    }
    try {
        MoveFiles(data, configuration, data / kMigrationStagingFolder);
        return configuration;
    } catch (const std::exception& e) {
        Logger::Error("Error moving configuration files from " + Quoted(data) + " to " + Quoted(configuration) +
                      ". Using old path for now. Manual migration might be needed.");
        Logger::Error(e);
        return data;
    }
}

void CoreData::MoveConfigurationFiles(const fs::path& data, const fs::path& configuration) {
    MoveFiles(data, configuration, configuration);
}

fs::path CoreData::LumapakInstallationOptionsDirectory() { return SubFolder("InstallationOptions"); }

fs::path CoreData::LumapakCacheDirectory_Data() { return SubFolder("CachedMetadata"); }

fs::path CoreData::LumapakExecutableFile() {
    const fs::path exe = Platform::ExecutablePath();
    if (exe.empty()) {
        Logger::Error("The path of the running executable came back empty");
        return AppPaths::InstallationDirectory() / "Lumapak.exe";
    }
    return Platform::PathFromUtf8(NormalizeExecutablePath(Platform::PathToUtf8(exe)));
}

std::string CoreData::NormalizeExecutablePath(std::string_view path) {
    std::string out(path);
    if (out.size() > 3 && Text::ToLowerAscii(out.substr(out.size() - 4)) == ".dll") {
        out.replace(out.size() - 4, 4, ".exe");
    }
    return out;
}

fs::path CoreData::WindowsPowerShellPath() {
    static const fs::path path =
        Platform::GetKnownFolder(Platform::KnownFolder::System) / "windowspowershell" / "v1.0" / "powershell.exe";
    return path;
}

fs::path CoreData::PowerShellOperationLauncher() {
    return AppPaths::InstallationDirectory() / "Assets" / "Utilities" / "lumapak_ps_operation.ps1";
}

std::string CoreData::ElevationToolPath() {
    std::lock_guard lock(gLock);
    return gElevationTool;
}

void CoreData::SetElevationToolPath(std::string path) {
    std::lock_guard lock(gLock);
    gElevationTool = std::move(path);
}

void CoreData::SetElevationToolCheck(ElevationToolCheck check) {
    std::lock_guard lock(gLock);
    gElevationToolCheck = std::move(check);
}

void CoreData::CheckElevationToolBeforeStart(const std::string& path) {
    ElevationToolCheck check;
    {
        std::lock_guard lock(gLock);
        check = gElevationToolCheck;
    }
    if (check) {
        check(path);
    }
}

int CoreData::CODE_PAGE() {
    static const int page = GetCodePage();
    return page;
}

int CoreData::GetCodePage() {
    try {
        return Platform::ConsoleCodePage();
    } catch (const std::exception& e) {
        Logger::Error(e);
        return 0;
    }
}

int CoreData::ParseCodePageOutput(std::string_view output) {
    const auto colon = output.rfind(':');
    const std::string_view last = Text::Trim(colon == std::string_view::npos ? output : output.substr(colon + 1));
    std::string digits;
    for (char c : last) {
        if (Text::IsAsciiDigit(c)) {
            digits.push_back(c);
        }
    }
    if (digits.empty()) {
        throw InvalidDataError("The code page output holds no number: " + std::string(output));
    }
    long long value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) {
            throw InvalidDataError("The code page number is too large: " + digits);
        }
    }
    return static_cast<int>(value);
}

std::string CoreData::EncodingNameForCodePage(int codePage) {
    if (codePage == 65001) {
        return "UTF-8";
    }
    if (codePage == 0) {
        return ucnv_getDefaultName();
    }
    const std::string number = std::to_string(codePage);
    for (const std::string& alias : {"cp" + number, "windows-" + number, "ibm-" + number}) {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* converter = ucnv_open(alias.c_str(), &status);
        if (U_SUCCESS(status) && converter != nullptr) {
            std::string name = ucnv_getName(converter, &status);
            ucnv_close(converter);
            if (U_SUCCESS(status)) {
                return name;
            }
        }
    }
    throw InvalidDataError("No text encoding is known for code page " + number + ".");
}

std::string CoreData::ConsoleEncoding() {
    static const std::string encoding = [] {
        const int page = CODE_PAGE();
        try {
            return EncodingNameForCodePage(page);
        } catch (const std::exception& e) {
            Logger::Warn("Could not resolve console code page " + std::to_string(page) + ", falling back to UTF-8");
            Logger::Warn(e);
            return std::string("UTF-8");
        }
    }();
    return encoding;
}

} // namespace Lumapak::Core::Data
