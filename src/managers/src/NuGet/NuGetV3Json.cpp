/*
 * Binds the JSON documents of a NuGet V3 feed to records and reads the loosely typed values in
 * them. Deserialize parses the text, publishes the parsed document for the current flow and binds
 * the record, while raw members take shared pointers into that document. Naming rules map the
 * declared C++ names to the feed's names. Values that feeds send in several shapes, such as
 * authors and tags, stay raw until AsStringList or AsJoinedString interprets them. Values read
 * from a nuspec can override them on a catalog entry.
 */
#include "Lumapak/PackageEngine/NuGet/NuGetV3Json.h"

#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Runtime/FlowContext.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/describe/class.hpp>
#include <boost/json.hpp>

namespace Lumapak::PackageEngine::NuGet {

// Only the members a document carries; the fields the readers fill themselves stay out.
BOOST_DESCRIBE_STRUCT(V3Resource, (), (Id, Type))
BOOST_DESCRIBE_STRUCT(V3ServiceIndex, (), (Resources))
BOOST_DESCRIBE_STRUCT(V3SearchResult, (),
                      (Id, Version, Description, Summary, Title, IconUrl, LicenseUrl, ProjectUrl, Authors, Tags))
BOOST_DESCRIBE_STRUCT(V3SearchResponse, (), (TotalHits, Data))
BOOST_DESCRIBE_STRUCT(V3FlatContainerIndex, (), (Versions))
BOOST_DESCRIBE_STRUCT(V3RegistrationLeaf, (), (CatalogEntry, PackageContent, Published, Listed))
BOOST_DESCRIBE_STRUCT(V3RegistrationPage, (), (Id, Lower, Upper, Items))
BOOST_DESCRIBE_STRUCT(V3RegistrationIndex, (), (Items))
BOOST_DESCRIBE_STRUCT(V3Dependency, (), (Id, Range))
BOOST_DESCRIBE_STRUCT(V3DependencyGroup, (), (TargetFramework, Dependencies))
BOOST_DESCRIBE_STRUCT(V3PackageType, (), (Name))
BOOST_DESCRIBE_STRUCT(V3CatalogEntry, (),
                      (Id, Version, Description, Summary, IconUrl, IconFile, LicenseUrl, LicenseExpression, ProjectUrl,
                       ReleaseNotes, Published, Listed, PackageHash, PackageHashAlgorithm, PackageSize, PackageContent,
                       Authors, Tags, DependencyGroups, PackageTypes))

namespace Detail {

// The parsed document a read binds, so raw values point into it rather than copy it.
const Core::Runtime::FlowLocal<std::shared_ptr<const boost::json::value>>& DocumentBeingRead() {
    static const Core::Runtime::FlowLocal<std::shared_ptr<const boost::json::value>> document;
    return document;
}

// The feed's names: the declared ones in camelCase, and "@id" / "@type" where the record is a
// linked resource.
template <bool Linked> struct V3Rules {
    static constexpr bool RejectUnknownMembers = false;
    static constexpr bool NullReadsAsEmpty = false;
    // "PackageContent" becomes "packageContent", and in a linked record "Id" becomes "@id".
    static std::string JsonName(std::string_view declared) {
        if (Linked && (declared == "Id" || declared == "Type")) {
            return "@" + Core::Text::ToLowerAscii(declared);
        }
        std::string name(declared);
        // The arithmetic holds only for names that start with a letter from A to Z, so a described
        // member must begin with a capital.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        return name;
    }
};

} // namespace Detail

} // namespace Lumapak::PackageEngine::NuGet

namespace Lumapak::Core::Json {

namespace N = PackageEngine::NuGet;
template <> struct JsonRecordRules<N::V3Resource> : N::Detail::V3Rules<true> {};
template <> struct JsonRecordRules<N::V3RegistrationPage> : N::Detail::V3Rules<true> {};
// These records take "id" without the "@". In a catalog entry, "id" is the package id while "@id"
// is the address of the document, so the Linked rules would bind the wrong value.
template <> struct JsonRecordRules<N::V3ServiceIndex> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3SearchResult> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3SearchResponse> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3FlatContainerIndex> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3RegistrationLeaf> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3RegistrationIndex> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3Dependency> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3DependencyGroup> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3PackageType> : N::Detail::V3Rules<false> {};
template <> struct JsonRecordRules<N::V3CatalogEntry> : N::Detail::V3Rules<false> {};

// Any value, kept as sent: shared with the document being read when there is one (no copy).
template <> struct JsonBinding<N::V3RawJson> {
    static boost::json::value Write(const N::V3RawJson& raw) {
        return raw.Value() ? *raw.Value() : boost::json::value(nullptr);
    }
    static N::V3RawJson Read(const boost::json::value& json, const JsonPath*) {
        if (auto document = N::Detail::DocumentBeingRead().Get()) {
            // This pointer shares ownership of the whole document but points at one value inside
            // it, so any raw value kept keeps the full document in memory. The value being read
            // must belong to the published document; one from elsewhere could be freed while still
            // pointed to.
            return N::V3RawJson(std::shared_ptr<const boost::json::value>(std::move(document), &json));
        }
        return N::V3RawJson(json);
    }
};

} // namespace Lumapak::Core::Json

namespace Lumapak::PackageEngine::NuGet {

namespace {

namespace Json = Core::Json;
namespace Text = Core::Text;

boost::json::parse_options V3ParseOptions() {
    boost::json::parse_options options;
    options.allow_trailing_commas = true;
    options.allow_comments = false;
    // Boost.JSON's own limit is 32 levels; deeper nesting than the one set here fails to parse.
    options.max_depth = 64;
    return options;
}

} // namespace

V3RawJson::V3RawJson(const boost::json::value& value) : value_(std::make_shared<const boost::json::value>(value)) {}

V3RawJson V3RawJson::Parse(std::string_view json) { return V3RawJson(Json::ParseJson(json, V3ParseOptions())); }

// A raw value has three states to keep apart: no value at all, JSON null, and anything else. With
// no value these tests all answer false, IsNull included.
bool V3RawJson::IsNull() const noexcept { return value_ && value_->is_null(); }
bool V3RawJson::IsString() const noexcept { return value_ && value_->is_string(); }
bool V3RawJson::IsObject() const noexcept { return value_ && value_->is_object(); }

std::optional<std::string> V3RawJson::String() const {
    if (!IsString()) {
        return std::nullopt;
    }
    const auto& text = value_->get_string();
    return std::string(text.data(), text.size());
}

// No value gives empty text, whereas the JSON binding above writes it as null.
std::string V3RawJson::ToJson() const { return value_ ? boost::json::serialize(*value_) : std::string(); }

bool operator==(const V3RawJson& a, const V3RawJson& b) {
    if (!a.value_ || !b.value_) {
        return !a.value_ && !b.value_;
    }
    // Values that share one pointer are equal without a deep comparison. Having no value equals
    // only having no value, not JSON null.
    return a.value_ == b.value_ || *a.value_ == *b.value_;
}

// A document that is just "null" yields nothing rather than an empty record.
template <class T> std::optional<T> NuGetV3Json::Deserialize(std::string_view json) {
    auto value = std::make_shared<const boost::json::value>(Json::ParseJson(json, V3ParseOptions()));
    if (value->is_null()) {
        return std::nullopt;
    }
    // The scope must cover the binding below, because raw members look the document up while they
    // are read. Once it ends they live on through their own shared pointers.
    const Core::Runtime::FlowScope reading(Detail::DocumentBeingRead(), value);
    return Json::FromJson<T>(*value);
}

// The template's body is visible only in this source file, so each document type used elsewhere
// needs a line here; without it the program does not link.
template std::optional<V3ServiceIndex> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3SearchResponse> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3FlatContainerIndex> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3RegistrationIndex> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3RegistrationPage> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3RegistrationLeaf> NuGetV3Json::Deserialize(std::string_view);
template std::optional<V3CatalogEntry> NuGetV3Json::Deserialize(std::string_view);

std::optional<V3CatalogEntry> NuGetV3Json::DeserializeCatalogEntry(const V3RawJson& value) {
    if (!value.IsObject()) {
        return std::nullopt;
    }
    // Read outside any Deserialize (whose scope ends with its binding), so its own small raw
    // members are copied: a scope per entry costs more than they do.
    return Json::FromJson<V3CatalogEntry>(*value.Value());
}

// Accepts both shapes a feed may send. The string "a, b,,c" gives a, b and c; in an array each
// string is trimmed but kept whole, commas included, and elements of other types are skipped. Any
// other kind of value gives an empty list.
std::vector<std::string> NuGetV3Json::AsStringList(const V3RawJson& value) {
    std::vector<std::string> texts;
    const auto keep = [&](std::string_view text) {
        const auto trimmed = Text::Trim(text);
        if (!trimmed.empty()) {
            texts.emplace_back(trimmed);
        }
    };
    if (const auto text = value.String()) {
        for (const auto& piece : Text::Split(*text, ',')) {
            keep(piece);
        }
    } else if (value.Value() && value.Value()->is_array()) {
        for (const auto& element : value.Value()->get_array()) {
            if (element.is_string()) {
                keep(std::string_view(element.get_string().data(), element.get_string().size()));
            }
        }
    }
    return texts;
}

std::optional<std::string> NuGetV3Json::AsJoinedString(const V3RawJson& value) {
    const auto texts = AsStringList(value);
    // A value without usable texts gives nothing instead of an empty string.
    if (texts.empty()) {
        return std::nullopt;
    }
    return Text::Join(texts, ", ");
}

V3Text V3CatalogEntry::GetAuthors() const {
    return AuthorsOverride ? AuthorsOverride : NuGetV3Json::AsJoinedString(Authors);
}

std::vector<std::string> V3CatalogEntry::GetTags() const {
    // An override that is set but empty still wins, so a nuspec with blank tags does not fall back
    // to the raw value.
    return TagsOverride ? *TagsOverride : NuGetV3Json::AsStringList(Tags);
}

bool V3CatalogEntry::HasPackageType(std::string_view name) const {
    if (!PackageTypes) {
        return false;
    }
    for (const auto& type : *PackageTypes) {
        // The list may hold null elements and types without a name, so both are checked before the
        // comparison.
        if (type && type->Name && Text::EqualsIgnoreCase(*type->Name, name)) {
            return true;
        }
    }
    return false;
}

} // namespace Lumapak::PackageEngine::NuGet
