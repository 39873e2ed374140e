#pragma once
// Folder sources of the NuGet-feed managers: the package archives (.nupkg) below a folder, their
// manifests read within fixed limits, and a process-wide cache so an unchanged archive is read
// once.

#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

struct LocalNuGetDependency {
    std::string Id;
    // Empty when the manifest gives no range.
    std::string Range;
    bool operator==(const LocalNuGetDependency&) const = default;
};

// One package read from one archive; shared, never changed once read.
struct LocalNuGetPackage {
    std::string Id;
    std::string Version;
    std::filesystem::path Path;
    std::optional<std::string> Title, Description, Summary, Authors, Owners, ProjectUrl, LicenseUrl;
    std::optional<std::string> LicenseExpression;
    std::optional<std::string> IconUrl, Icon, ReleaseNotes, Tags;
    std::vector<LocalNuGetDependency> Dependencies;
    std::vector<std::string> PackageTypes;
    std::int64_t Size = 0;
    bool IsPrerelease = false;
    Core::Runtime::UtcTime LastWriteTimeUtc{};
    bool operator==(const LocalNuGetPackage&) const = default;
};

using LocalPackagePtr = std::shared_ptr<const LocalNuGetPackage>;

// The archives read so far, by path (ignoring case), with the size and time they were read at.
class NuGetLocalFeedCache {
public:
    struct CacheEntry {
        std::int64_t Size = 0;
        Core::Runtime::UtcTime LastWriteTimeUtc{};
        LocalPackagePtr Package;
    };
    // The package when the entry matches the archive's size and time.
    LocalPackagePtr Find(const std::filesystem::path& path, std::int64_t size, Core::Runtime::UtcTime written) const;
    void Store(const std::filesystem::path& path, CacheEntry entry);

    static NuGetLocalFeedCache& Current();

private:
    mutable std::mutex lock_;
    std::map<std::string, CacheEntry, Core::Text::OrdinalIgnoreCaseLess> entries_;
};

class ScopedNuGetLocalFeedCacheOverride : public Core::Runtime::ScopedOverride<NuGetLocalFeedCache> {
public:
    explicit ScopedNuGetLocalFeedCacheOverride(NuGetLocalFeedCache& cache);
};

class NuGetLocalFeed {
public:
    // The manifest may hold at most this many bytes, as declared and as inflated, and characters.
    static constexpr std::size_t MaxManifestBytes = 4194304;
    static constexpr std::size_t ChunkBytes = 81920;
    // Archives are looked for this many levels of subfolders deep.
    static constexpr int MaxDepth = 3;

    // The local path of a source whose URL is an absolute file URL (Net::FileUrlToPath: a host as
    // a UNC share); none for anything else. Folder sources are written with Net::PathToFileUrl.
    static std::optional<std::filesystem::path> TryGetDirectory(std::string_view sourceUrl);
    static std::optional<std::filesystem::path> TryGetDirectory(const Interfaces::IManagerSource& source);

    // The packages of the ".nupkg" files below the folder (hidden entries, whose names start with
    // ".", and unreadable folders skipped), in the walk's order; archives that cannot be read are
    // left out (logged).
    static std::vector<LocalPackagePtr> Enumerate(const std::filesystem::path& folder);
    // The package of that id (ignoring case) whose version reads as given (ignoring case), else
    // the first of equal version precedence.
    static LocalPackagePtr Find(const std::filesystem::path& folder, std::string_view id, std::string_view version);
    // Each version text of the id once, highest first, texts that are no version last.
    static std::vector<std::string> GetVersionsDescending(const std::filesystem::path& folder, std::string_view id);
    // An empty query matches all; otherwise the trimmed query inside the id, or (unless
    // identifier-only) inside the title, tags, summary, description or authors, ignoring case.
    static bool MatchesQuery(const LocalNuGetPackage& package, std::string_view query, bool identifierOnly);

    // The archive's package, from the cache while its size and time are unchanged; none (logged)
    // when it cannot be read. Never raises.
    static LocalPackagePtr Load(const std::filesystem::path& archive);
    // The manifest's package; none without metadata, id or version. Raises InvalidDataError for
    // text that is no XML, holds a document type declaration or is too long.
    static LocalPackagePtr ParseNuspec(std::string_view manifest, const std::filesystem::path& archive,
                                       std::int64_t size, Core::Runtime::UtcTime lastWriteUtc);
};

} // namespace Lumapak::PackageEngine::NuGet
