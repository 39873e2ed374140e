#pragma once
// One snapshot of a .NET tool manager's NuGet configuration: its sources, the configured sources
// it was built from, the mapping in force, the credentials of its own feeds and the stamps of the
// configuration files, with the currency check that decides when it must be rebuilt.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/NuGetConfigSettings.h"
#include "Lumapak/PackageEngine/NuGet/NuGetFeedCredentials.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

class DotNetNuGetConfiguration {
public:
    struct FileStamp {
        std::filesystem::path Path;
        // None: the file did not exist.
        std::optional<Core::Runtime::UtcTime> LastWriteUtc;
        bool operator==(const FileStamp&) const = default;
    };

    // Stamps every configuration file, sets both times to now (Clock::Current()), builds the
    // credentials of the configured sources and registers every password and Authorization value
    // with the secret redaction.
    DotNetNuGetConfiguration(std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources,
                             std::vector<NuGetConfiguredSource> configuredSources, const NuGetConfigSettings& settings,
                             const std::vector<std::filesystem::path>& configFiles, bool readFromTool);

    const std::vector<FileStamp>& ConfigFileStamps() const noexcept { return stamps_; }
    const std::vector<std::shared_ptr<Interfaces::IManagerSource>>& Sources() const noexcept { return sources_; }
    const std::vector<NuGetConfiguredSource>& ConfiguredSources() const noexcept { return configured_; }
    const NuGetSourceMapping& Mapping() const noexcept { return mapping_; }
    // This snapshot's own feed credentials.
    const std::vector<FeedCredential>& FeedCredentials() const noexcept { return credentials_; }
    bool ReadFromTool() const noexcept { return readFromTool_; }
    Core::Runtime::UtcTime CreatedUtc() const noexcept { return created_; }
    Core::Runtime::UtcTime VerifiedUtc() const noexcept { return verified_; }

    // False for a fallback snapshot and from `maxAge` after creation; within `recheckInterval` of
    // the last check true without looking at the disk; otherwise true (and checked now) when no
    // configuration file appeared, vanished or got another last-write time. The caller holds the
    // owner's lock.
    bool IsCurrent(std::chrono::nanoseconds maxAge, std::chrono::nanoseconds recheckInterval);

    // Every source when no mapping is in force; otherwise only a configured source with this URL
    // whose key the mapping gives for the identifier.
    bool Allows(std::string_view packageId, std::string_view sourceUrl) const;

    // Publishes this snapshot's credentials as `owner`'s share of the feed credential table; a
    // fallback snapshot (not read from the tool) publishes nothing, so a failed listing never
    // empties the table.
    void PublishCredentials(const std::string& owner) const;

    // The file's last-write time in UTC; none when it does not exist.
    static std::optional<Core::Runtime::UtcTime> LastWriteTime(const std::filesystem::path& path);

private:
    std::vector<FileStamp> stamps_;
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources_;
    std::vector<NuGetConfiguredSource> configured_;
    NuGetSourceMapping mapping_;
    std::vector<FeedCredential> credentials_;
    bool readFromTool_;
    Core::Runtime::UtcTime created_;
    Core::Runtime::UtcTime verified_;
};

} // namespace Lumapak::PackageEngine::NuGet
