/*
 * Holds one reading of the NuGet configuration: its sources, package source mapping and feed
 * credentials. The constructor registers the secrets for redaction and records the write time of
 * each config file. IsCurrent later compares these times to decide whether the reading can be used
 * again, Allows applies the mapping, and PublishCredentials hands the credentials to
 * NuGetFeedCredentials.
 */
#include "Lumapak/PackageEngine/NuGet/DotNetNuGetConfiguration.h"

#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Net/Uri.h"

#include <system_error>

namespace Lumapak::PackageEngine::NuGet {

namespace {

using Core::Logging::SecretRedaction;
using Core::Runtime::Clock;

// Two source URLs name one source when their normal locations and queries agree; texts that are no
// such URL compare as written.
bool SameUrl(std::string_view a, std::string_view b) {
    const auto left = Core::Net::Uri::TryReduceToLocation(a);
    const auto right = Core::Net::Uri::TryReduceToLocation(b);
    if (!left || !right) {
        return a == b;
    }
    const auto leftUri = Core::Net::Uri::TryCreate(a, Core::Net::UriKind::Absolute);
    const auto rightUri = Core::Net::Uri::TryCreate(b, Core::Net::UriKind::Absolute);
    // The query is compared separately, so two addresses that differ in nothing but their query
    // remain two sources.
    return *left == *right && leftUri && rightUri && leftUri->Query() == rightUri->Query();
}

} // namespace

// verified_ is copied from created_, so created_ must be declared before it in the class. From
// here on configured_ has to be used, as the parameter it came from has been moved out.
DotNetNuGetConfiguration::DotNetNuGetConfiguration(std::vector<std::shared_ptr<Interfaces::IManagerSource>> sources,
                                                   std::vector<NuGetConfiguredSource> configuredSources,
                                                   const NuGetConfigSettings& settings,
                                                   const std::vector<std::filesystem::path>& configFiles,
                                                   bool readFromTool)
    : sources_(std::move(sources)), configured_(std::move(configuredSources)), mapping_(settings.Mapping),
      readFromTool_(readFromTool), created_(Clock::Current().UtcNow()), verified_(created_) {
    for (const auto& path : configFiles) {
        stamps_.push_back({path, LastWriteTime(path)});
    }
    // Registered before anything could log them, also those of feeds that get no header.
    for (const auto& [key, credential] : settings.Credentials) {
        SecretRedaction::Register(credential.Password);
    }
    credentials_ = NuGetFeedCredentials::BuildCredentials(configured_, settings);
    for (const auto& entry : credentials_) {
        SecretRedaction::Register(entry.Authorization);
        // The part after the scheme is registered by itself too, so it is also covered where it
        // appears without the scheme. Without a space, find gives npos, npos + 1 wraps to 0 and
        // the whole text is registered again.
        SecretRedaction::Register(std::string_view(entry.Authorization).substr(entry.Authorization.find(' ') + 1));
    }
}

// With a maxAge of 10 minutes and a recheckInterval of 5 seconds, a call after 3 seconds returns
// true without touching the files, and one after 6 compares the write times and restarts the
// interval. After 10 minutes the answer is false whatever the files say, since created_ never
// moves.
bool DotNetNuGetConfiguration::IsCurrent(std::chrono::nanoseconds maxAge, std::chrono::nanoseconds recheckInterval) {
    const auto now = Clock::Current().UtcNow();
    if (!readFromTool_ || now - created_ >= maxAge) {
        return false;
    }
    if (now - verified_ < recheckInterval) {
        return true;
    }
    for (const auto& stamp : stamps_) {
        // A file that could not be read has an empty stamp, so its later appearance counts as a
        // change, just as a deletion does.
        if (LastWriteTime(stamp.Path) != stamp.LastWriteUtc) {
            return false;
        }
    }
    verified_ = now;
    return true;
}

// Without mapping patterns every source may serve every package. Otherwise several configured keys
// can share one URL, and it is enough that the mapping names one of them; a URL that is not
// configured is refused.
bool DotNetNuGetConfiguration::Allows(std::string_view packageId, std::string_view sourceUrl) const {
    if (mapping_.Patterns().empty()) {
        return true;
    }
    const auto keys = mapping_.SourcesFor(packageId);
    for (const auto& source : configured_) {
        if (SameUrl(source.Url, sourceUrl) && keys.contains(source.Key)) {
            return true;
        }
    }
    return false;
}

void DotNetNuGetConfiguration::PublishCredentials(const std::string& owner) const {
    // A configuration that was not read from the tool leaves the owner's published credentials as
    // they are.
    if (readFromTool_) {
        NuGetFeedCredentials::Replace(owner, credentials_);
    }
}

// Gives nullopt on any error instead of throwing. Stored and fresh times both pass through the
// same cast, so the precision it drops cannot make an unchanged file look changed.
std::optional<Core::Runtime::UtcTime> DotNetNuGetConfiguration::LastWriteTime(const std::filesystem::path& path) {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    if (error) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<Core::Runtime::UtcTime::duration>(std::chrono::file_clock::to_sys(written));
}

} // namespace Lumapak::PackageEngine::NuGet
