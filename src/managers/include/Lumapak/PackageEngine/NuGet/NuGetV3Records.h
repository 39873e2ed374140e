#pragma once
// The documents of a NuGet v3 feed as plain records (service index, search results, flat-container
// version lists, registration index, pages and leaves, catalog entries). They are only ever read
// (NuGetV3Json). A member a document leaves out is empty: none for texts, lists and optional
// booleans, 0 for numbers.

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::NuGet {

using V3Text = std::optional<std::string>;
// A list as sent; an element may be the JSON null, which each reader skips or refuses.
template <class T> using V3List = std::optional<std::vector<std::optional<T>>>;

// A JSON value kept as the feed sent it, unread (a string or an array of strings, an object or
// the address of one). Absent when the document left the member out. Compared by content.
class V3RawJson {
public:
    V3RawJson() = default;
    explicit V3RawJson(const boost::json::value& value);
    // Shares the value (an aliasing pointer into its document keeps the document alive).
    explicit V3RawJson(std::shared_ptr<const boost::json::value> value) : value_(std::move(value)) {}
    // Parses JSON text (InvalidDataError when it is none).
    static V3RawJson Parse(std::string_view json);

    bool IsAbsent() const noexcept { return !value_; }
    bool IsNull() const noexcept;
    bool IsString() const noexcept;
    bool IsObject() const noexcept;
    // The text of a string value; none for every other kind.
    std::optional<std::string> String() const;
    // The value; null when absent. Only for code that includes Boost.JSON.
    const boost::json::value* Value() const noexcept { return value_.get(); }
    // The shared value itself (null when absent).
    const std::shared_ptr<const boost::json::value>& Shared() const noexcept { return value_; }
    // The value as compact JSON; empty when absent.
    std::string ToJson() const;

    friend bool operator==(const V3RawJson& a, const V3RawJson& b);

private:
    std::shared_ptr<const boost::json::value> value_;
};

struct V3Resource {
    V3Text Id; // "@id"
    V3RawJson Type; // "@type"
    bool operator==(const V3Resource&) const = default;
};

struct V3ServiceIndex {
    V3List<V3Resource> Resources;
    bool operator==(const V3ServiceIndex&) const = default;
};

struct V3SearchResult {
    V3Text Id;
    V3Text Version;
    V3Text Description;
    V3Text Summary;
    V3Text Title;
    V3Text IconUrl;
    V3Text LicenseUrl;
    V3Text ProjectUrl;
    V3RawJson Authors;
    V3RawJson Tags;
    // Never read: set only on the one result the search's exact-id fallback makes.
    bool IsExactIdFallback = false;
    bool operator==(const V3SearchResult&) const = default;
};

struct V3SearchResponse {
    std::int32_t TotalHits = 0;
    V3List<V3SearchResult> Data;
    bool operator==(const V3SearchResponse&) const = default;
};

struct V3FlatContainerIndex {
    V3List<std::string> Versions;
    bool operator==(const V3FlatContainerIndex&) const = default;
};

struct V3RegistrationLeaf {
    // An object (the entry inlined) or a string (its address).
    V3RawJson CatalogEntry;
    V3Text PackageContent;
    // As the feed sends it.
    V3Text Published;
    std::optional<bool> Listed;
    bool operator==(const V3RegistrationLeaf&) const = default;
};

struct V3RegistrationPage {
    V3Text Id; // "@id": the page document's address
    V3Text Lower;
    V3Text Upper;
    // None when the page is not inlined and must be fetched from Id.
    V3List<V3RegistrationLeaf> Items;
    bool operator==(const V3RegistrationPage&) const = default;
};

struct V3RegistrationIndex {
    V3List<V3RegistrationPage> Items;
    bool operator==(const V3RegistrationIndex&) const = default;
};

struct V3Dependency {
    V3Text Id;
    V3Text Range;
    bool operator==(const V3Dependency&) const = default;
};

struct V3DependencyGroup {
    V3Text TargetFramework;
    V3List<V3Dependency> Dependencies;
    bool operator==(const V3DependencyGroup&) const = default;
};

struct V3PackageType {
    V3Text Name;
    bool operator==(const V3PackageType&) const = default;
};

struct V3CatalogEntry {
    V3Text Id;
    V3Text Version;
    V3Text Description;
    V3Text Summary;
    V3Text IconUrl;
    V3Text IconFile;
    V3Text LicenseUrl;
    V3Text LicenseExpression;
    V3Text ProjectUrl;
    V3Text ReleaseNotes;
    V3Text Published;
    std::optional<bool> Listed;
    V3Text PackageHash;
    V3Text PackageHashAlgorithm;
    std::int64_t PackageSize = 0;
    V3Text PackageContent;
    V3RawJson Authors;
    V3RawJson Tags;
    V3List<V3DependencyGroup> DependencyGroups;
    V3List<V3PackageType> PackageTypes;
    // Never read: a .nuspec gives authors and tags as one plain text each.
    V3Text AuthorsOverride;
    std::optional<std::vector<std::string>> TagsOverride;

    // AuthorsOverride when set (even empty), else the authors joined with ", ".
    V3Text GetAuthors() const;
    // TagsOverride when set, else the tags as a list.
    std::vector<std::string> GetTags() const;
    // Whether a package type has this name (ignoring case).
    bool HasPackageType(std::string_view name) const;

    bool operator==(const V3CatalogEntry&) const = default;
};

} // namespace Lumapak::PackageEngine::NuGet
