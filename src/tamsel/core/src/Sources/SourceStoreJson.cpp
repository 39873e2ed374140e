// The source store's file format through the binding tables. The file's member names are
// lower-camel-case, the records' are not, so the file has records of its own, mapped once each way.

#include "Vestrel/Tamsel/Core/SourceStoreJson.h"

#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/describe/class.hpp>

#include <vector>

namespace Vestrel::Tamsel::Core::StoredForm {

// A source kind as the file holds it: written by name, read by name in any letter case or by number.
struct Kind {
    SourceKind Value = SourceKind::PreIndexed;
};

// "explicit" is a C++ keyword: the member is "explicit_" here and renamed in the JSON tree.
struct Source {
    Text name;
    Kind kind;
    Text arg;
    Text identifier;
    Text trustLevel = std::string("None");
    bool explicit_ = false;
    std::int32_t priority = 0;
    std::optional<UtcTime> lastUpdate;
    Text sourceVersion;
    Text eTag;
    Text lastModified;
};

struct Store {
    std::vector<Source> sources;
};

BOOST_DESCRIBE_STRUCT(Source, (),
                      (name, kind, arg, identifier, trustLevel, explicit_, priority, lastUpdate, sourceVersion, eTag,
                       lastModified))
BOOST_DESCRIBE_STRUCT(Store, (), (sources))

} // namespace Vestrel::Tamsel::Core::StoredForm

namespace Lumapak::Core::Json {

template <> struct JsonBinding<Vestrel::Tamsel::Core::StoredForm::Kind> {
    using SourceKind = Vestrel::Tamsel::Core::SourceKind;
    using Kind = Vestrel::Tamsel::Core::StoredForm::Kind;
    static boost::json::value Write(Kind kind) {
        return boost::json::value(Vestrel::Tamsel::Core::SourceKindName(kind.Value));
    }
    static Kind Read(const boost::json::value& json, const JsonPath* path) {
        for (const auto kind : {SourceKind::PreIndexed, SourceKind::Rest}) {
            if (json.is_string()) {
                const auto& text = json.get_string();
                if (Text::EqualsIgnoreCase(std::string_view(text.data(), text.size()),
                                           Vestrel::Tamsel::Core::SourceKindName(kind))) {
                    return Kind{kind};
                }
            } else if ((json.is_int64() && json.get_int64() == static_cast<std::int64_t>(kind)) ||
                       (json.is_uint64() && json.get_uint64() == static_cast<std::uint64_t>(kind))) {
                return Kind{kind};
            }
        }
        ThrowJsonMismatch(path, "\"PreIndexed\", \"Rest\", 0 or 1");
    }
};

// "sources": null reads as no sources, like a missing member.
template <> struct JsonRecordRules<Vestrel::Tamsel::Core::StoredForm::Store> {
    static constexpr bool RejectUnknownMembers = false;
    static constexpr bool NullReadsAsEmpty = true;
};

} // namespace Lumapak::Core::Json

namespace Vestrel::Tamsel::Core {

namespace {

namespace Json = Lumapak::Core::Json;

constexpr std::string_view ExplicitMember = "explicit_";
constexpr std::string_view ExplicitName = "explicit";

// The object with one member renamed, every member kept in its place.
boost::json::object RenameMember(const boost::json::object& object, std::string_view from, std::string_view to) {
    boost::json::object renamed;
    renamed.reserve(object.size());
    for (const auto& member : object) {
        const std::string_view key(member.key().data(), member.key().size());
        if (key == from) {
            renamed.insert_or_assign(to, member.value());
        } else if (key != to) {
            renamed.insert_or_assign(key, member.value());
        }
    }
    return renamed;
}

// Renames the "explicit" member of every source object of a store's JSON tree.
void RenameExplicitMembers(boost::json::value& root, std::string_view from, std::string_view to) {
    auto* object = root.if_object();
    auto* sources = object ? object->if_contains("sources") : nullptr;
    auto* array = sources ? sources->if_array() : nullptr;
    if (array == nullptr) {
        return;
    }
    for (auto& element : *array) {
        if (auto* source = element.if_object()) {
            *source = RenameMember(*source, from, to);
        }
    }
}

StoredForm::Source ToStored(const SourceRecord& source) {
    return StoredForm::Source{source.Name,          StoredForm::Kind{source.Kind},
                              source.Arg,           source.Identifier,
                              source.TrustLevel,    source.Explicit,
                              source.Priority,      source.LastUpdate,
                              source.SourceVersion, source.ETag,
                              source.LastModified};
}

SourceRecord FromStored(StoredForm::Source stored) {
    SourceRecord source(std::move(stored.name), stored.kind.Value, std::move(stored.arg), std::move(stored.identifier));
    source.TrustLevel = std::move(stored.trustLevel);
    source.Explicit = stored.explicit_;
    source.Priority = stored.priority;
    source.LastUpdate = stored.lastUpdate;
    source.SourceVersion = std::move(stored.sourceVersion);
    source.ETag = std::move(stored.eTag);
    source.LastModified = std::move(stored.lastModified);
    return source;
}

} // namespace

std::string WriteSourceStoreJson(const SourceStore& store) {
    StoredForm::Store stored;
    if (store.Sources) {
        for (const auto& source : *store.Sources) {
            stored.sources.push_back(ToStored(source));
        }
    }
    boost::json::value tree = Json::ToJson(stored);
    RenameExplicitMembers(tree, ExplicitMember, ExplicitName);
    return Json::JsonWriter::WriteIndented(tree, "\r\n");
}

std::optional<SourceStore> ReadSourceStoreJson(std::string_view json) {
    boost::json::value tree = Json::ParseJson(Lumapak::Core::Text::StripBom(json));
    if (tree.is_null()) {
        return std::nullopt;
    }
    RenameExplicitMembers(tree, ExplicitName, ExplicitMember);
    auto stored = Json::FromJson<StoredForm::Store>(tree);
    std::vector<SourceRecord> sources;
    sources.reserve(stored.sources.size());
    for (auto& source : stored.sources) {
        sources.push_back(FromStored(std::move(source)));
    }
    return SourceStore{MakeList(std::move(sources))};
}

} // namespace Vestrel::Tamsel::Core
