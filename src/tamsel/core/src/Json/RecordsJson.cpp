// The executable's answers through the project's binding tables: the record descriptions below
// are the member lists, and the two bindings add what the generic ones lack (shared lists that may
// be absent, and SourceKind by name).

#include "Vestrel/Tamsel/Core/RecordsJson.h"

#include "Lumapak/Core/Json/Binding.h"

#include <boost/describe/class.hpp>

namespace Lumapak::Core::Json {

// A null pointer and JSON null stand for each other, so an absent list stays distinct from an
// empty one in both directions. The specialization has to come before the WriteJson and ReadJson
// calls below that make use of it.
template <class T> struct JsonBinding<std::shared_ptr<std::vector<T>>> {
    static boost::json::value Write(const std::shared_ptr<std::vector<T>>& list) {
        return list ? JsonBinding<std::vector<T>>::Write(*list) : boost::json::value(nullptr);
    }
    static std::shared_ptr<std::vector<T>> Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_null()) {
            return nullptr;
        }
        return std::make_shared<std::vector<T>>(JsonBinding<std::vector<T>>::Read(json, path));
    }
};

// Both directions take the names from SourceKindName, so what is written can be read back.
template <> struct JsonBinding<Vestrel::Tamsel::Core::SourceKind> {
    using SourceKind = Vestrel::Tamsel::Core::SourceKind;
    static boost::json::value Write(SourceKind kind) {
        return boost::json::value(Vestrel::Tamsel::Core::SourceKindName(kind));
    }
    static SourceKind Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            // The comparison is case-sensitive. A new kind has to be added to this list and to the
            // message below, or it could be written but not read.
            for (const auto kind : {SourceKind::PreIndexed, SourceKind::Rest}) {
                if (json.get_string() == Vestrel::Tamsel::Core::SourceKindName(kind)) {
                    return kind;
                }
            }
        }
        // Values that are not strings and unknown names both end here. No return follows, so this
        // call has to throw.
        ThrowJsonMismatch(path, "\"PreIndexed\" or \"Rest\"");
    }
};

} // namespace Lumapak::Core::Json

namespace Vestrel::Tamsel::Core {

// Boost.Describe knows just the members named here, so a field added to a record reaches the JSON
// only once it is listed too. The empty parentheses mean that no base classes are described. These
// lines have to stand in the namespace of the records, where the lookup finds them.
BOOST_DESCRIBE_STRUCT(SearchMatch, (), (SourceName, SourceKind, Id, Name, Moniker, Version, Channel, MatchCriteria))
BOOST_DESCRIBE_STRUCT(RepositoryWarning, (),
                      (Operation, SourceName, SourceKind, SourceArg, SourceIdentifier, RequestUri, CachePath, Message,
                       ExceptionType, HttpStatusCode))
BOOST_DESCRIBE_STRUCT(ListMatch, (),
                      (Name, Id, LocalId, InstalledVersion, AvailableVersion, SourceName, Publisher, Scope,
                       InstallerCategory, InstallLocation, PackageFamilyNames, ProductCodes, UpgradeCodes))
BOOST_DESCRIBE_STRUCT(VersionKey, (), (Version, Channel))
BOOST_DESCRIBE_STRUCT(ListResponse, (), (Matches, Warnings, Truncated))
BOOST_DESCRIBE_STRUCT(SearchResponse, (), (Matches, Warnings, SourceWarnings, Truncated))
BOOST_DESCRIBE_STRUCT(VersionsResult, (), (Package, Versions, Warnings, SourceWarnings))

namespace Json = Lumapak::Core::Json;

// The writers and readers below are plain functions, so the templates are instantiated here, where
// the bindings and descriptions are in view.
std::string WriteListResponseJson(const ListResponse& response, const Json::JsonWriterOptions& options) {
    return Json::WriteJson(response, options);
}
std::string WriteSearchResponseJson(const SearchResponse& response, const Json::JsonWriterOptions& options) {
    return Json::WriteJson(response, options);
}
std::string WriteVersionsResultJson(const VersionsResult& result, const Json::JsonWriterOptions& options) {
    return Json::WriteJson(result, options);
}

ListResponse ReadListResponseJson(std::string_view json) { return Json::ReadJson<ListResponse>(json); }
SearchResponse ReadSearchResponseJson(std::string_view json) { return Json::ReadJson<SearchResponse>(json); }
VersionsResult ReadVersionsResultJson(std::string_view json) { return Json::ReadJson<VersionsResult>(json); }

} // namespace Vestrel::Tamsel::Core
