// The server's information: the reader of "/information" answers, the cache file "rest_info.json"
// (through the binding tables) and the hour it is kept.
#include "Vestrel/Tamsel/Core/RestSource.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "src/RestSource/RestJson.h"
#include "src/RestSource/RestRequests.h"
#include "src/Sources/SourceFiles.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Core/Runtime/Clock.h"

#include <boost/describe/class.hpp>

#include <vector>

namespace Vestrel::Tamsel::Core::StoredRest {

// The expiry as the file holds it: ISO 8601 in UTC with "Z", the fraction only as long as needed.
struct Expiry {
    // The default is the first day of year 1, so an expiry that was never set lies in the past and
    // the cache counts as run out.
    Lumapak::Core::Text::UtcTicks Value = std::chrono::sys_days(std::chrono::year(1) / 1 / 1);
};

// The lists are optional so that the stored form can tell an absent list from an empty one;
// ReadInfoCache maps both to an empty list.
struct Information {
    Text SourceIdentifier;
    std::optional<std::vector<std::string>> ServerSupportedVersions;
    std::optional<std::vector<std::string>> RequiredPackageMatchFields;
    std::optional<std::vector<std::string>> UnsupportedPackageMatchFields;
};

// Value is optional so that a file without the information can be told from one that holds empty
// information.
struct Cache {
    Expiry ExpiresAt;
    std::optional<Information> Value;
};

// Boost.Describe knows only the members named here, so a field added to either struct must be
// listed as well to be seen through its description.
BOOST_DESCRIBE_STRUCT(Information, (),
                      (SourceIdentifier, ServerSupportedVersions, RequiredPackageMatchFields,
                       UnsupportedPackageMatchFields))
BOOST_DESCRIBE_STRUCT(Cache, (), (ExpiresAt, Value))

} // namespace Vestrel::Tamsel::Core::StoredRest

namespace Lumapak::Core::Json {

template <> struct JsonBinding<Vestrel::Tamsel::Core::StoredRest::Expiry> {
    using Expiry = Vestrel::Tamsel::Core::StoredRest::Expiry;
    // The offset is fixed at zero, so the text ends in a six-character offset that is cut off and
    // replaced: "10:00:00+00:00" becomes "10:00:00Z".
    static boost::json::value Write(const Expiry& expiry) {
        std::string text = Text::DateTimeOffset(expiry.Value, std::chrono::minutes(0)).ToIsoString();
        text.replace(text.size() - 6, 6, "Z"); // "+00:00"
        return boost::json::value(text);
    }
    // Any offset the ISO parser takes is accepted, since only the instant is kept. A value that is
    // no string and a string that does not parse both fall through to the same mismatch error.
    static Expiry Read(const boost::json::value& json, const JsonPath* path) {
        if (json.is_string()) {
            const auto& text = json.get_string();
            if (const auto parsed = Text::DateTimeOffset::ParseIso(std::string_view(text.data(), text.size()))) {
                return Expiry{parsed->Instant()};
            }
        }
        ThrowJsonMismatch(path, "an ISO 8601 date and time");
    }
};

} // namespace Lumapak::Core::Json

namespace Vestrel::Tamsel::Core {

namespace {

using namespace std::chrono_literals;
namespace Json = Lumapak::Core::Json;

constexpr std::string_view CacheFileName = "rest_info.json";

// Gives a list object in every case, so the lists ReadInfoCache hands out need no null check.
SharedList<std::string> ListOrEmpty(const std::optional<std::vector<std::string>>& list) {
    return MakeList<std::string>(list.value_or(std::vector<std::string>{}));
}

// A list member of the answer: its items as text, null items as the empty text.
SharedList<std::string> ReadTextList(const boost::json::value& node, std::string_view name) {
    auto list = MakeList<std::string>();
    const auto* member = Detail::FindMember(node, name);
    if (member == nullptr) {
        return list;
    }
    const auto* array = member->if_array();
    // Only a missing member means an empty list. A member that is present but null, or of another
    // kind, is an error here.
    if (array == nullptr) {
        throw Lumapak::Core::InvalidDataError("The JSON value " + std::string(name) + " is not an array.");
    }
    for (const auto& item : *array) {
        list->push_back(Detail::TextOrEmpty(item, name));
    }
    return list;
}

// Cast to the unit of ExpiresAt, so that the expiry check and the new expiry in LoadInformation
// work on the same scale.
Lumapak::Core::Text::UtcTicks NowTicks() {
    return std::chrono::time_point_cast<Lumapak::Core::Text::Ticks>(Lumapak::Core::Runtime::Clock::Current().UtcNow());
}

} // namespace

RestSource::RestInformation RestSource::ReadInformation(std::string_view responseText) {
    const boost::json::value root = Detail::ParseRestJson(responseText);
    const auto* data = Detail::FindMember(root, "Data");
    // The answer may wrap its content in "Data" or hold it at the root. A "Data" that is present
    // but no object is rejected by the next check; there is no falling back to the root.
    const boost::json::value& node = data != nullptr ? *data : root;
    Detail::RequireObject(node, "of the information");

    RestInformation information;
    if (const auto* identifier = Detail::FindMember(node, "SourceIdentifier")) {
        information.SourceIdentifier = Detail::TextOrEmpty(*identifier, "SourceIdentifier");
    }
    information.ServerSupportedVersions = ReadTextList(node, "ServerSupportedVersions");
    information.RequiredPackageMatchFields = ReadTextList(node, "RequiredPackageMatchFields");
    information.UnsupportedPackageMatchFields = ReadTextList(node, "UnsupportedPackageMatchFields");
    return information;
}

// Turns the stored form into the one used in memory. No value means that the text can't serve as a
// cache; whether the entry has expired is left to LoadInformation.
std::optional<RestSource::RestInfoCache> RestSource::ReadInfoCache(std::string_view fileText) {
    StoredRest::Cache stored;
    try {
        stored = Json::ReadJson<StoredRest::Cache>(fileText);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return std::nullopt;
    }
    // Only a damaged or edited file lacks the information; it is never handed on as such.
    if (!stored.Value) {
        return std::nullopt;
    }
    RestInfoCache cache;
    cache.ExpiresAt = stored.ExpiresAt.Value;
    cache.Value.SourceIdentifier = stored.Value->SourceIdentifier;
    cache.Value.ServerSupportedVersions = ListOrEmpty(stored.Value->ServerSupportedVersions);
    cache.Value.RequiredPackageMatchFields = ListOrEmpty(stored.Value->RequiredPackageMatchFields);
    cache.Value.UnsupportedPackageMatchFields = ListOrEmpty(stored.Value->UnsupportedPackageMatchFields);
    return cache;
}

// The counterpart of ReadInfoCache. A null list is stored as absent and comes back as an empty
// list, so null does not survive a round trip.
std::string RestSource::WriteInfoCache(const RestInfoCache& cache) {
    const auto listOf = [](const SharedList<std::string>& list) {
        return list ? std::optional<std::vector<std::string>>(*list) : std::nullopt;
    };
    StoredRest::Cache stored;
    stored.ExpiresAt.Value = cache.ExpiresAt;
    stored.Value = StoredRest::Information{cache.Value.SourceIdentifier, listOf(cache.Value.ServerSupportedVersions),
                                           listOf(cache.Value.RequiredPackageMatchFields),
                                           listOf(cache.Value.UnsupportedPackageMatchFields)};
    return Json::WriteJson(stored);
}

RestSource::RestInformation RestSource::LoadInformation(const Lumapak::Core::Net::HttpClient& client,
                                                        const SourceRecord& source,
                                                        const std::filesystem::path& appRoot, bool byIdentifier) {
    const auto folder = SourceStoreManager::SourceStateDir(source, appRoot, byIdentifier);
    // The folder has to exist before the new cache file is written at the end. This stands outside
    // the try block, so an error here reaches the caller.
    Detail::CreateFolder(folder);
    const auto cachePath = folder / CacheFileName;

    std::optional<RestInfoCache> cached;
    try {
        if (const Text text = Detail::ReadTextFileIfPresent(cachePath)) {
            cached = ReadInfoCache(*text);
        }
    } catch (const Lumapak::Core::Error&) {
        // An unreadable cache file counts as missing: the server is asked.
    }
    // The entry is good only strictly before its expiry: one stored at 10:00 is used until just
    // before 11:00, and at 11:00 the server is asked again.
    if (cached && NowTicks() < cached->ExpiresAt) {
        return cached->Value;
    }

    const auto address = Detail::RestEndpoint(source, "/information");
    RestInfoCache fresh;
    // A failed request or an unusable answer raises here, before the write below, so the previous
    // cache file stays as it was.
    fresh.Value = ReadInformation(Detail::SendRestRequest(client, address, {}));
    // The clock is read again after the answer has arrived, so the hour does not include the time
    // the request took.
    fresh.ExpiresAt = NowTicks() + std::chrono::duration_cast<Lumapak::Core::Text::Ticks>(1h);
    Detail::WriteTextFile(cachePath, WriteInfoCache(fresh));
    return fresh.Value;
}

} // namespace Vestrel::Tamsel::Core
