#pragma once
// A NuGet v3 feed's service index: whether a source is a v3 feed (from its URL alone), and the
// three endpoints the v3 client works with, read once per process per feed.

#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Interfaces/IManagerSource.h"
#include "Lumapak/PackageEngine/NuGet/NuGetV3Records.h"

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

class NuGetV3ServiceIndex {
public:
    // Type texts (compared ignoring case) -> the @id of the first resource that names the type.
    using TypeMap = std::map<std::string, std::string, Core::Text::OrdinalIgnoreCaseLess>;

    static const std::vector<std::string_view>& SearchTypes();
    static const std::vector<std::string_view>& RegistrationTypes();
    static const std::vector<std::string_view>& ContentTypes();

    const Core::Net::Uri& ServiceIndexUrl() const noexcept { return serviceIndexUrl_; }
    const std::optional<Core::Net::Uri>& SearchUrl() const noexcept { return searchUrl_; }
    const std::optional<Core::Net::Uri>& RegistrationUrl() const noexcept { return registrationUrl_; }
    const std::optional<Core::Net::Uri>& ContentUrl() const noexcept { return contentUrl_; }

    // The service index a source URL names: the URL itself (query and fragment dropped, trailing
    // "/" removed) when its path ends in "/index.json", the URL + "/index.json" when its path ends
    // in "/v3" (any case; trailing "/" ignored); none otherwise, and for a relative or empty URL.
    static std::optional<Core::Net::Uri> GetServiceIndexUrl(std::string_view sourceUrl);
    static std::optional<Core::Net::Uri> GetServiceIndexUrl(const Interfaces::IManagerSource& source);

    // The source's index from the process's cache, else fetched (and cached when usable). None
    // when the source is no v3 feed or its index cannot be used. Safe from several threads.
    static std::optional<NuGetV3ServiceIndex> Resolve(std::string_view sourceUrl);
    static std::optional<NuGetV3ServiceIndex> Resolve(const Interfaces::IManagerSource& source);

    // Lower-cased scheme and authority (no default port), then the path without trailing "/".
    static std::string NormalizeCacheKey(const Core::Net::Uri& serviceIndexUrl);

    // Downloads and reads the index; none (logged) when it cannot be loaded, is malformed,
    // advertises no resources or has neither a registrations base nor a package base address.
    static std::optional<NuGetV3ServiceIndex> Fetch(const Core::Net::Uri& serviceIndexUrl);

    // The @id of the first type of `preference` the map holds whose @id is an absolute http or
    // https address (another address is passed over for the next type).
    static std::optional<Core::Net::Uri> SelectResource(const TypeMap& types,
                                                        std::span<const std::string_view> preference);

    // A string's text, or an array's string elements, leaving out empty and blank texts; nothing
    // for other kinds. Not trimmed.
    static std::vector<std::string> ReadTypes(const V3RawJson& type);

    bool operator==(const NuGetV3ServiceIndex&) const = default;

private:
    NuGetV3ServiceIndex(Core::Net::Uri serviceIndexUrl, std::optional<Core::Net::Uri> search,
                        std::optional<Core::Net::Uri> registration, std::optional<Core::Net::Uri> content);

    Core::Net::Uri serviceIndexUrl_;
    std::optional<Core::Net::Uri> searchUrl_;
    std::optional<Core::Net::Uri> registrationUrl_;
    std::optional<Core::Net::Uri> contentUrl_;
};

// The resolved indexes of the process, by normalised key; entries are only added or replaced.
class NuGetV3ServiceIndexCache {
public:
    std::optional<NuGetV3ServiceIndex> Find(const std::string& key) const;
    void Store(const std::string& key, const NuGetV3ServiceIndex& index);

    static NuGetV3ServiceIndexCache& Current();

private:
    mutable std::mutex lock_;
    std::map<std::string, NuGetV3ServiceIndex> entries_;
};

class ScopedNuGetV3ServiceIndexCacheOverride : public Core::Runtime::ScopedOverride<NuGetV3ServiceIndexCache> {
public:
    explicit ScopedNuGetV3ServiceIndexCacheOverride(NuGetV3ServiceIndexCache& cache);
};

} // namespace Lumapak::PackageEngine::NuGet
