// The reader of the core executable's JSON. Written per record rather than through the binding
// tables, since this contract matches names ignoring case and has required members, which the
// tables do not know.

#include "Lumapak/PackageEngine/WinGet/TamselCliJsonContext.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Text/Strings.h"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Lumapak::PackageEngine::WinGet {

namespace Core = Vestrel::Tamsel::Core;
using Lumapak::Core::Json::JsonPath;
using Lumapak::Core::Json::ThrowJsonMismatch;

namespace {

// The members of one JSON object, looked up by a record's member name ignoring case.
class Members {
public:
    // Keeps pointers to the caller's value and path instead of copies, so both must outlive this
    // object. A value that is not an object, null included, is refused here, and the later lookups
    // can then rely on object_ being set.
    Members(const boost::json::value& json, const JsonPath* path) : path_(path) {
        if (!json.is_object()) {
            ThrowJsonMismatch(path, "an object");
        }
        object_ = &json.get_object();
    }

    // The last member whose name equals `name` ignoring case; none when there is none.
    const boost::json::value* Find(std::string_view name) const {
        const boost::json::value* found = nullptr;
        // The loop runs to the end without stopping at a hit, which is what makes the last match
        // win: {"Id":"a","ID":"b"} read as "id" gives "b". A break here would turn that round.
        for (const auto& member : *object_) {
            if (Lumapak::Core::Text::EqualsIgnoreCase(std::string_view(member.key().data(), member.key().size()),
                                                      name)) {
                found = &member.value();
            }
        }
        return found;
    }

    // Calls `read` with the member's value and its path when the member is there; a required one
    // that is missing refuses the document.
    void Read(std::string_view name, bool required,
              const std::function<void(const boost::json::value&, const JsonPath*)>& read) const {
        // The child path lives on this stack frame, so `read` may use the pointer during the call
        // but must not keep it.
        const JsonPath child = path_->MemberOf(name);
        const auto* value = Find(name);
        // Missing and null are different things here. A member written as null is found and handed
        // to `read`, which decides whether null is allowed; only a name that is not in the object
        // ends up in this branch.
        if (!value) {
            if (required) {
                throw Lumapak::Core::InvalidDataError("The JSON member " + Lumapak::Core::Json::FormatJsonPath(&child) +
                                                      " is required but missing.");
            }
            // The target field is left untouched, so an absent optional member keeps whatever
            // value the record was constructed with.
            return;
        }
        read(*value, &child);
    }

private:
    const JsonPath* path_;
    const boost::json::object* object_ = nullptr;
};

// Accepts null even for members marked required: {"Id":null} passes with an empty optional, while
// leaving Id out is refused by Members::Read. An empty string stays a present value, distinct from
// null.
Core::Text ReadText(const boost::json::value& json, const JsonPath* path) {
    if (json.is_null()) {
        return std::nullopt;
    }
    if (!json.is_string()) {
        ThrowJsonMismatch(path, "a string or null");
    }
    return std::string(json.get_string().data(), json.get_string().size());
}

// Takes only the JSON literals. Null, 1 and "true" are refused, so an optional flag may be left
// out but not written as null.
bool ReadBool(const boost::json::value& json, const JsonPath* path) {
    if (!json.is_bool()) {
        ThrowJsonMismatch(path, "true or false");
    }
    return json.get_bool();
}

std::optional<std::int32_t> ReadOptionalInt32(const boost::json::value& json, const JsonPath* path) {
    if (json.is_null()) {
        return std::nullopt;
    }
    // Boost.JSON holds an integer as either signed or unsigned 64-bit, so both kinds are tested,
    // and the range is checked before the cast so that nothing is truncated. 404 is returned as it
    // is; 2147483648 is one past the limit and falls through to the mismatch.
    if (json.is_int64() && std::in_range<std::int32_t>(json.get_int64())) {
        return static_cast<std::int32_t>(json.get_int64());
    }
    if (json.is_uint64() && std::in_range<std::int32_t>(json.get_uint64())) {
        return static_cast<std::int32_t>(json.get_uint64());
    }
    // Fractions, strings and integers out of range all arrive here. A number written 404.0 is
    // parsed as a double and is refused too.
    ThrowJsonMismatch(path, "a signed 32-bit integer or null");
}

// Takes the kind by name, ignoring case, or by its number. An unknown name leaves its loop without
// a match and reaches the same mismatch as an unknown number, null or any other JSON type.
Core::SourceKind ReadSourceKind(const boost::json::value& json, const JsonPath* path) {
    // Both the name and the number lookup walk this table, so a kind that is not listed here is
    // refused in either form. The message at the end of the function names the same kinds and has
    // to change along with it.
    constexpr Core::SourceKind kinds[] = {Core::SourceKind::PreIndexed, Core::SourceKind::Rest};
    if (json.is_string()) {
        const std::string_view text(json.get_string().data(), json.get_string().size());
        for (const auto kind : kinds) {
            if (Lumapak::Core::Text::EqualsIgnoreCase(text, Core::SourceKindName(kind))) {
                return kind;
            }
        }
    } else if (json.is_int64() || json.is_uint64()) {
        for (const auto kind : kinds) {
            // The number compared is the enumerator's own value, so renumbering the enum would
            // change how numeric documents are read.
            const auto number = static_cast<std::int64_t>(kind);
            if ((json.is_int64() && json.get_int64() == number) ||
                (json.is_uint64() && json.get_uint64() == static_cast<std::uint64_t>(number))) {
                return kind;
            }
        }
    }
    ThrowJsonMismatch(path, "a source kind (\"PreIndexed\", \"Rest\", 0 or 1)");
}

// null reads as no list; elements are read by `element` and are never null.
template <class T, class ReadElement>
Core::SharedList<T> ReadList(const boost::json::value& json, const JsonPath* path, ReadElement element) {
    // Null gives a null list pointer, which callers can tell from an array without elements; that
    // one goes on to MakeList as an empty vector.
    if (json.is_null()) {
        return nullptr;
    }
    if (!json.is_array()) {
        ThrowJsonMismatch(path, "an array or null");
    }
    const auto& array = json.get_array();
    std::vector<T> items;
    items.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        // Gives the element reader a path with its index, so that a mismatch inside the third
        // element is reported at index 2. It is valid only for this iteration.
        const JsonPath at = path->ElementOf(i);
        items.push_back(element(array[i], &at));
    }
    return Core::MakeList(std::move(items));
}

// A list the format requires: null is refused as an absent one would be.
template <class T, class ReadElement>
Core::SharedList<T> ReadRequiredList(const boost::json::value& json, const JsonPath* path, ReadElement element) {
    // Has to come before ReadList, which would accept null and return a null pointer. An empty
    // array still passes: the list must be there, but it need not hold anything.
    if (json.is_null()) {
        ThrowJsonMismatch(path, "an array");
    }
    return ReadList<T>(json, path, element);
}

// Stricter than ReadText: an element of a text list has to be a string, so ["a",null] refuses the
// document.
std::string ReadElementText(const boost::json::value& json, const JsonPath* path) {
    if (!json.is_string()) {
        ThrowJsonMismatch(path, "a string");
    }
    return std::string(json.get_string().data(), json.get_string().size());
}

Core::SharedList<std::string> ReadTexts(const boost::json::value& json, const JsonPath* path) {
    return ReadList<std::string>(json, path, ReadElementText);
}

// Binds a text member.
auto Into(Core::Text& field) {
    // Captures the field by reference, so the returned reader must not outlive the record. The
    // calls below use it up within the same Read statement.
    return [&field](const boost::json::value& json, const JsonPath* path) { field = ReadText(json, path); };
}
auto IntoTexts(Core::SharedList<std::string>& field) {
    return [&field](const boost::json::value& json, const JsonPath* path) { field = ReadTexts(json, path); };
}
auto IntoRequiredTexts(Core::SharedList<std::string>& field) {
    // Works together with the required flag of Members::Read: the flag refuses a missing member,
    // this reader refuses one that is null.
    return [&field](const boost::json::value& json, const JsonPath* path) {
        field = ReadRequiredList<std::string>(json, path, ReadElementText);
    };
}

Core::SearchMatch ReadSearchMatch(const boost::json::value& json, const JsonPath* path) {
    Core::SearchMatch match;
    // Null yields a default match instead of a mismatch. The package of a versions result relies
    // on this; the search list, which must not accept it, checks for null before calling.
    if (json.is_null()) {
        return match;
    }
    const Members members(json, path);
    members.Read("SourceName", true, Into(match.SourceName));
    // Unlike the texts around it, this required member cannot be null, because ReadSourceKind
    // takes only a string or an integer.
    members.Read("SourceKind", true,
                 [&](const auto& value, const JsonPath* at) { match.SourceKind = ReadSourceKind(value, at); });
    members.Read("Id", true, Into(match.Id));
    members.Read("Name", true, Into(match.Name));
    members.Read("Moniker", false, Into(match.Moniker));
    members.Read("Version", false, Into(match.Version));
    members.Read("Channel", false, Into(match.Channel));
    members.Read("MatchCriteria", false, Into(match.MatchCriteria));
    return match;
}

Core::RepositoryWarning ReadRepositoryWarning(const boost::json::value& json, const JsonPath* path) {
    Core::RepositoryWarning warning;
    // There is no null check as in ReadSearchMatch, so a null warning is refused by the Members
    // constructor.
    const Members members(json, path);
    members.Read("Operation", true, Into(warning.Operation));
    members.Read("SourceName", true, Into(warning.SourceName));
    members.Read("SourceKind", true,
                 [&](const auto& value, const JsonPath* at) { warning.SourceKind = ReadSourceKind(value, at); });
    members.Read("SourceArg", true, Into(warning.SourceArg));
    members.Read("SourceIdentifier", false, Into(warning.SourceIdentifier));
    members.Read("RequestUri", false, Into(warning.RequestUri));
    members.Read("CachePath", false, Into(warning.CachePath));
    members.Read("Message", true, Into(warning.Message));
    members.Read("ExceptionType", false, Into(warning.ExceptionType));
    // Absent and null are both accepted; a status that is present must be an integer that fits 32
    // bits.
    members.Read("HttpStatusCode", false,
                 [&](const auto& value, const JsonPath* at) { warning.HttpStatusCode = ReadOptionalInt32(value, at); });
    return warning;
}

auto IntoWarnings(Core::SharedList<Core::RepositoryWarning>& field) {
    return [&field](const boost::json::value& json, const JsonPath* path) {
        // The list itself may be null, giving a null pointer, but its elements must be objects.
        field = ReadList<Core::RepositoryWarning>(json, path, ReadRepositoryWarning);
    };
}

Core::ListMatch ReadListMatch(const boost::json::value& json, const JsonPath* path) {
    Core::ListMatch match;
    const Members members(json, path);
    members.Read("Name", true, Into(match.Name));
    members.Read("Id", true, Into(match.Id));
    members.Read("LocalId", true, Into(match.LocalId));
    // From here on the required members end: the remaining ones may be left out or be null without
    // refusing the entry.
    members.Read("InstalledVersion", true, Into(match.InstalledVersion));
    members.Read("AvailableVersion", false, Into(match.AvailableVersion));
    members.Read("SourceName", false, Into(match.SourceName));
    members.Read("Publisher", false, Into(match.Publisher));
    members.Read("Scope", false, Into(match.Scope));
    members.Read("InstallerCategory", false, Into(match.InstallerCategory));
    members.Read("InstallLocation", false, Into(match.InstallLocation));
    members.Read("PackageFamilyNames", false, IntoTexts(match.PackageFamilyNames));
    members.Read("ProductCodes", false, IntoTexts(match.ProductCodes));
    members.Read("UpgradeCodes", false, IntoTexts(match.UpgradeCodes));
    return match;
}

Core::VersionKey ReadVersionKey(const boost::json::value& json, const JsonPath* path) {
    Core::VersionKey key;
    const Members members(json, path);
    members.Read("Version", true, Into(key.Version));
    // Required here although a search match may omit it: {"Version":"1.2"} is refused, while
    // {"Version":"1.2","Channel":null} is accepted.
    members.Read("Channel", true, Into(key.Channel));
    return key;
}

TamselSourceRecord ReadSourceRecord(const boost::json::value& json, const JsonPath* path) {
    const Members members(json, path);
    // The record takes both values in its constructor, so they are gathered in locals first.
    // Neither is required, and {} gives a record with two empty values.
    std::optional<std::string> name;
    std::optional<std::string> arg;
    members.Read("Name", false, Into(name));
    members.Read("Arg", false, Into(arg));
    return TamselSourceRecord(std::move(name), std::move(arg));
}

// The document's root, refused when it is the JSON literal null.
template <class Record> Record ReadRoot(std::string_view text, Record (*read)(const Members&)) {
    boost::json::parse_options options;
    // Bounds the nesting the parser accepts; the two settings after it keep the input to strict
    // JSON.
    options.max_depth = TamselCliJsonContext::MaxDepth;
    options.allow_comments = false;
    options.allow_trailing_commas = false;
    const boost::json::value root = Lumapak::Core::Json::ParseJson(text, options);
    // Tested before Members is built, which would otherwise report null as an ordinary type
    // mismatch instead of raising this error with its own message.
    if (root.is_null()) {
        throw Lumapak::Core::InvalidOperationError(std::string(TamselCliJsonContext::EmptyOutputMessage));
    }
    const JsonPath path;
    // The parsed root, the path and the temporary Members all last until `read` returns. The
    // readers copy texts into std::string, so the returned record does not point into the root.
    return read(Members(root, &path));
}

} // namespace

const TamselCliJsonContext& TamselCliJsonContext::Default() {
    // Built once, on the first call, and shared by later callers; C++ makes this initialization
    // safe when several threads arrive together.
    static const TamselCliJsonContext context;
    return context;
}

Core::ListResponse TamselCliJsonContext::ReadListResponse(std::string_view json) const {
    // ReadRoot takes a plain function pointer, so this lambda cannot capture anything and creates
    // its response inside. The record type is spelled out because it cannot be deduced from a
    // lambda.
    return ReadRoot<Core::ListResponse>(json, [](const Members& members) {
        Core::ListResponse response;
        members.Read("Matches", true, [&](const auto& value, const JsonPath* at) {
            response.Matches = ReadRequiredList<Core::ListMatch>(value, at, ReadListMatch);
        });
        // Must be present and be an array, though it may be empty.
        members.Read("Warnings", true, IntoRequiredTexts(response.Warnings));
        members.Read("Truncated", false,
                     [&](const auto& value, const JsonPath* at) { response.Truncated = ReadBool(value, at); });
        return response;
    });
}

Core::SearchResponse TamselCliJsonContext::ReadSearchResponse(std::string_view json) const {
    return ReadRoot<Core::SearchResponse>(json, [](const Members& members) {
        Core::SearchResponse response;
        members.Read("Matches", true, [&](const auto& value, const JsonPath* at) {
            response.Matches =
                ReadRequiredList<Core::SearchMatch>(value, at, [](const auto& element, const JsonPath* place) {
                    // ReadSearchMatch would turn a null element into a default match, so null is
                    // refused here, at the element's own path.
                    if (element.is_null()) {
                        ThrowJsonMismatch(place, "an object");
                    }
                    return ReadSearchMatch(element, place);
                });
        });
        members.Read("Warnings", true, IntoRequiredTexts(response.Warnings));
        members.Read("SourceWarnings", false, IntoWarnings(response.SourceWarnings));
        members.Read("Truncated", false,
                     [&](const auto& value, const JsonPath* at) { response.Truncated = ReadBool(value, at); });
        return response;
    });
}

Core::VersionsResult TamselCliJsonContext::ReadVersionsResult(std::string_view json) const {
    return ReadRoot<Core::VersionsResult>(json, [](const Members& members) {
        Core::VersionsResult result;
        // The member must be present, but null is accepted and leaves Package as a default match.
        members.Read("Package", true,
                     [&](const auto& value, const JsonPath* at) { result.Package = ReadSearchMatch(value, at); });
        members.Read("Versions", true, [&](const auto& value, const JsonPath* at) {
            result.Versions = ReadRequiredList<Core::VersionKey>(value, at, ReadVersionKey);
        });
        // Optional here, while the list and search responses require it; null or absence does not
        // refuse the document.
        members.Read("Warnings", false, IntoTexts(result.Warnings));
        members.Read("SourceWarnings", false, IntoWarnings(result.SourceWarnings));
        return result;
    });
}

TamselSourcesResponse TamselCliJsonContext::ReadSourcesResponse(std::string_view json) const {
    return ReadRoot<TamselSourcesResponse>(json, [](const Members& members) {
        // Stays empty when the member is missing or null, so the response can tell that apart from
        // an array with no sources.
        std::optional<std::vector<TamselSourceRecord>> sources;
        members.Read("Sources", false, [&](const auto& value, const JsonPath* at) {
            // Tests the list pointer, not whether the list has elements.
            if (auto list = ReadList<TamselSourceRecord>(value, at, ReadSourceRecord)) {
                sources = std::move(*list);
            }
        });
        return TamselSourcesResponse(std::move(sources));
    });
}

} // namespace Lumapak::PackageEngine::WinGet
