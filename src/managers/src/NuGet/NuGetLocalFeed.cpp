/*
 * Serves packages from a folder of .nupkg files instead of a web feed. Enumerate walks the folder
 * and has Load turn the files into package records; Find and GetVersionsDescending both work on
 * that list, so they walk the folder again on every call. What keeps this cheap is the shared
 * cache, where Load looks before it opens an archive and which it fills after a successful read. A
 * package that cannot be read is logged and left out rather than failing the whole walk.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetLocalFeed.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Versions/SemanticVersion.h"
#include "src/NuGet/NuspecReader.h"

#include <zip.h>

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Text = Core::Text;
using Core::Logging::Logger;
using Core::Versions::SemanticVersion;
using Core::Versions::SemanticVersionFlavor;

Core::Runtime::OverrideSlot<NuGetLocalFeedCache> gCacheOverride;

// Text that does not parse is noticeable just through IsValid, which Find and ParseNuspec test
// before they rely on the version.
SemanticVersion VersionOf(std::string_view text) {
    SemanticVersion version;
    SemanticVersion::TryParse(text, SemanticVersionFlavor::NuGet, version);
    return version;
}

// Discarding, unlike closing, releases the archive without writing anything back to the package
// file.
struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The message is copied before the throw unwinds the stack, while the archive or entry that owns
// `error` is still open. Load catches the exception and turns it into a null result.
[[noreturn]] void ThrowZip(const char* what, zip_error_t* error) {
    throw Core::InvalidDataError(std::string(what) + ": " + zip_error_strerror(error));
}

bool IsHidden(const std::filesystem::path& path) {
    const std::string name = Platform::PathToUtf8(path.filename());
    return !name.empty() && name.front() == '.';
}

} // namespace

// A hit needs the same path text, size and write time. A time that differs in either direction is
// a miss, so a file replaced by an older copy is read again too.
LocalPackagePtr NuGetLocalFeedCache::Find(const std::filesystem::path& path, std::int64_t size,
                                          Core::Runtime::UtcTime written) const {
    std::lock_guard lock(lock_);
    const auto found = entries_.find(Platform::PathToUtf8(path));
    if (found == entries_.end() || found->second.Size != size || found->second.LastWriteTimeUtc != written) {
        return nullptr;
    }
    return found->second.Package;
}

void NuGetLocalFeedCache::Store(const std::filesystem::path& path, CacheEntry entry) {
    std::lock_guard lock(lock_);
    entries_.insert_or_assign(Platform::PathToUtf8(path), std::move(entry));
}

NuGetLocalFeedCache& NuGetLocalFeedCache::Current() {
    static NuGetLocalFeedCache process;
    auto* overridden = gCacheOverride.Get();
    return overridden ? *overridden : process;
}

ScopedNuGetLocalFeedCacheOverride::ScopedNuGetLocalFeedCacheOverride(NuGetLocalFeedCache& cache)
    : ScopedOverride(gCacheOverride, cache) {}

// None for text that is no absolute URL or that yields no file path. Whether the directory exists
// is not looked at here.
std::optional<std::filesystem::path> NuGetLocalFeed::TryGetDirectory(std::string_view sourceUrl) {
    const auto url = Core::Net::Uri::TryCreate(sourceUrl, Core::Net::UriKind::Absolute);
    if (!url) {
        return std::nullopt;
    }
    const auto path = Core::Net::FileUrlToPath(*url);
    if (!path) {
        return std::nullopt;
    }
    return Platform::PathFromUtf8(*path);
}

std::optional<std::filesystem::path> NuGetLocalFeed::TryGetDirectory(const Interfaces::IManagerSource& source) {
    return TryGetDirectory(source.Url());
}

// The order is whatever the directory walk yields. When the folder cannot be opened the list is
// empty, and when the walk fails to advance, the packages gathered up to then are returned.
std::vector<LocalPackagePtr> NuGetLocalFeed::Enumerate(const std::filesystem::path& folder) {
    std::vector<LocalPackagePtr> packages;
    std::error_code error;
    std::filesystem::recursive_directory_iterator walk(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    // The increment sets `error` anew before the condition tests it, so a failed query about one
    // entry does not end the walk, while a failed step does.
    for (const std::filesystem::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        const auto& entry = *walk;
        if (IsHidden(entry.path())) {
            // Skipping the entry alone would still let the walk descend into the hidden directory.
            if (entry.is_directory(error)) {
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (entry.is_directory(error)) {
            // Entries directly in the folder have depth 0. A directory at depth MaxDepth is not
            // entered, so files at that depth are the deepest ones read.
            if (walk.depth() >= MaxDepth) {
                walk.disable_recursion_pending();
            }
            continue;
        }
        if (!entry.is_regular_file(error) ||
            !Text::EqualsIgnoreCase(Platform::PathToUtf8(entry.path().extension()), ".nupkg")) {
            continue;
        }
        if (auto package = Load(entry.path())) {
            packages.push_back(std::move(package));
        }
    }
    return packages;
}

// A package whose version text matches, ignoring case, is returned even if one that merely
// compares equal was met before it; the first of the latter kind is the fallback. A wanted version
// that does not parse can match by its text alone.
LocalPackagePtr NuGetLocalFeed::Find(const std::filesystem::path& folder, std::string_view id,
                                     std::string_view version) {
    const auto wanted = VersionOf(version);
    LocalPackagePtr equal;
    for (const auto& package : Enumerate(folder)) {
        if (!Text::EqualsIgnoreCase(package->Id, id)) {
            continue;
        }
        if (Text::EqualsIgnoreCase(package->Version, version)) {
            return package;
        }
        if (!equal && wanted.IsValid()) {
            const auto found = VersionOf(package->Version);
            if (found.IsValid() && found.CompareTo(wanted) == 0) {
                equal = package;
            }
        }
    }
    return equal;
}

// Versions are told apart by their text, ignoring case: 1.0.0-Beta and 1.0.0-beta give one entry
// in the spelling met first, while 1.0 and 1.0.0 stay two. The parsed form is kept beside the text
// so that sorting does not parse it again for every comparison.
std::vector<std::string> NuGetLocalFeed::GetVersionsDescending(const std::filesystem::path& folder,
                                                               std::string_view id) {
    std::set<std::string, Text::OrdinalIgnoreCaseLess> seen;
    std::vector<std::pair<std::string, SemanticVersion>> versions;
    for (const auto& package : Enumerate(folder)) {
        if (Text::EqualsIgnoreCase(package->Id, id) && seen.insert(package->Version).second) {
            versions.emplace_back(package->Version, VersionOf(package->Version));
        }
    }
    std::sort(versions.begin(), versions.end(),
              [](const auto& a, const auto& b) { return a.second.CompareTo(b.second) > 0; });
    std::vector<std::string> texts;
    for (auto& [text, version] : versions) {
        texts.push_back(std::move(text));
    }
    return texts;
}

// An empty or blank query matches every package, even when only identifiers are searched. The
// trimmed query is looked for as one piece, so "json net" does not match the id Json.Net.
bool NuGetLocalFeed::MatchesQuery(const LocalNuGetPackage& package, std::string_view query, bool identifierOnly) {
    const auto trimmed = Text::Trim(query);
    if (trimmed.empty()) {
        return true;
    }
    if (Text::ContainsIgnoreCase(package.Id, trimmed)) {
        return true;
    }
    if (identifierOnly) {
        return false;
    }
    for (const auto* field :
         {&package.Title, &package.Tags, &package.Summary, &package.Description, &package.Authors}) {
        if (*field && Text::ContainsIgnoreCase(**field, trimmed)) {
            return true;
        }
    }
    return false;
}

// The archive is not opened here: its path, size and time are merely recorded, and the rest comes
// from the manifest text. The result is null when the manifest gives no id or no version.
LocalPackagePtr NuGetLocalFeed::ParseNuspec(std::string_view manifest, const std::filesystem::path& archive,
                                            std::int64_t size, Core::Runtime::UtcTime lastWriteUtc) {
    auto read = Detail::ReadNuspec(manifest, MaxManifestBytes, Detail::NuspecNames::ExactCase);
    if (!read || !read->Id || !read->Version) {
        return nullptr;
    }
    auto package = std::make_shared<LocalNuGetPackage>();
    package->Id = std::move(*read->Id);
    package->Version = std::move(*read->Version);
    package->Path = archive;
    package->Size = size;
    package->LastWriteTimeUtc = lastWriteUtc;
    // With 2.0.0-rc.1 there are labels, so the package is a prerelease; 2.0.0 has none. A version
    // that does not parse counts as no prerelease.
    const auto parsed = VersionOf(package->Version);
    package->IsPrerelease = parsed.IsValid() && !parsed.Labels().empty();
    package->Title = std::move(read->Title);
    package->Description = std::move(read->Description);
    package->Summary = std::move(read->Summary);
    package->Authors = std::move(read->Authors);
    package->Owners = std::move(read->Owners);
    package->ProjectUrl = std::move(read->ProjectUrl);
    package->LicenseUrl = std::move(read->LicenseUrl);
    // Only an expression licence (or one of no stated type) is kept: a licence file is no expression.
    if (!read->LicenseType || Text::EqualsIgnoreCase(*read->LicenseType, "expression")) {
        package->LicenseExpression = std::move(read->License);
    }
    package->IconUrl = std::move(read->IconUrl);
    package->Icon = std::move(read->Icon);
    package->ReleaseNotes = std::move(read->ReleaseNotes);
    package->Tags = std::move(read->Tags);
    // Each dependency id once, ignoring case, the first one kept.
    std::set<std::string, Text::OrdinalIgnoreCaseLess> seen;
    for (auto& dependency : read->Dependencies) {
        // The set takes its own copy of the id before the next line moves it away. A dependency
        // without a range gets an empty one.
        if (seen.insert(dependency.Id).second) {
            package->Dependencies.push_back({std::move(dependency.Id), dependency.Range.value_or("")});
        }
    }
    for (const auto& list : read->PackageTypeLists) {
        for (const auto& name : list) {
            package->PackageTypes.emplace_back(Text::Trim(name));
        }
    }
    return package;
}

// Every null result is preceded by a warning that names the file, so callers can skip the package
// without reporting it themselves. Exceptions from reading the archive or its manifest end in the
// handler below.
LocalPackagePtr NuGetLocalFeed::Load(const std::filesystem::path& archive) {
    std::error_code error;
    const auto size = std::filesystem::file_size(archive, error);
    const auto written = error ? std::filesystem::file_time_type() : std::filesystem::last_write_time(archive, error);
    if (error) {
        Logger::Warn("Could not read the NuGet package file at " + Platform::PathToUtf8(archive), "Load");
        Logger::Warn(std::system_error(error).what(), "Load");
        return nullptr;
    }
    // Converted before the lookup because the cache stores and compares the time in this form. A
    // hit then avoids opening the archive at all.
    const auto writtenUtc =
        std::chrono::time_point_cast<Core::Runtime::UtcTime::duration>(std::chrono::file_clock::to_sys(written));
    auto& cache = NuGetLocalFeedCache::Current();
    if (auto cached = cache.Find(archive, static_cast<std::int64_t>(size), writtenUtc)) {
        return cached;
    }
    const std::string path = Platform::PathToUtf8(archive);
    try {
        int code = 0;
        std::unique_ptr<zip_t, ZipCloser> zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
        if (!zip) {
            // A failed open leaves no archive to ask for its error, so the text is made from the
            // code. It is copied before zip_error_fini, which may free the message.
            zip_error_t failure;
            zip_error_init_with_code(&failure, code);
            const std::string text = zip_error_strerror(&failure);
            zip_error_fini(&failure);
            throw Core::InvalidDataError("The file is no ZIP archive: " + text);
        }
        std::optional<zip_uint64_t> manifest;
        const auto count = zip_get_num_entries(zip.get(), 0);
        for (zip_int64_t i = 0; i < count && !manifest; ++i) {
            const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
            const std::string_view entry = name ? name : "";
            // The manifest has to lie at the root of the archive: "Some.nuspec" qualifies,
            // "lib/Some.nuspec" does not. The first match ends the search.
            if (entry.find_first_of("/\\") == std::string_view::npos && Text::EndsWithIgnoreCase(entry, ".nuspec")) {
                manifest = static_cast<zip_uint64_t>(i);
            }
        }
        if (!manifest) {
            Logger::Warn("The NuGet package at " + path + " carries no .nuspec manifest", "Load");
            return nullptr;
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip.get(), *manifest, 0, &stat) != 0) {
            ThrowZip("The manifest entry cannot be read", zip_get_error(zip.get()));
        }
        // Turns away a manifest that declares itself too large before anything is inflated. The
        // size may be absent or wrong, so the read loop counts the actual bytes as well.
        if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > MaxManifestBytes) {
            Logger::Warn("The .nuspec manifest of the NuGet package at " + path + " declares " +
                             std::to_string(stat.size) + " bytes, over the " + std::to_string(MaxManifestBytes) +
                             " byte limit",
                         "Load");
            return nullptr;
        }
        // Declared after `zip` and therefore destroyed before it, so the entry is closed while its
        // archive is still open.
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), *manifest, 0));
        if (!file) {
            ThrowZip("The manifest entry cannot be opened", zip_get_error(zip.get()));
        }
        // Read past the declared length too: only what inflates counts.
        std::string content;
        std::string chunk(ChunkBytes, '\0');
        while (true) {
            const auto got = zip_fread(file.get(), chunk.data(), chunk.size());
            if (got < 0) {
                ThrowZip("The manifest entry is damaged", zip_file_get_error(file.get()));
            }
            if (got == 0) {
                break;
            }
            content.append(chunk.data(), static_cast<std::size_t>(got));
            // Tested after every chunk, so `content` outgrows the limit by one chunk at most
            // before reading stops. A manifest of exactly MaxManifestBytes passes.
            if (content.size() > MaxManifestBytes) {
                Logger::Warn("The .nuspec manifest of the NuGet package at " + path + " expands past " + "the " +
                                 std::to_string(MaxManifestBytes) + " byte limit",
                             "Load");
                return nullptr;
            }
        }
        auto package = ParseNuspec(content, archive, static_cast<std::int64_t>(size), writtenUtc);
        if (!package) {
            Logger::Warn("The .nuspec manifest of the NuGet package at " + path + " declares no id or version", "Load");
            return nullptr;
        }
        // Stored only after parsing succeeded. A failed read leaves no new entry, so the next call
        // tries the file again.
        cache.Store(archive, {static_cast<std::int64_t>(size), writtenUtc, package});
        return package;
    } catch (const std::exception& failure) {
        Logger::Warn("Could not read the NuGet package at " + path, "Load");
        Logger::Warn(failure, "Load");
        return nullptr;
    }
}

} // namespace Lumapak::PackageEngine::NuGet
