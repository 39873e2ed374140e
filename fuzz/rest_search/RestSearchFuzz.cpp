// The reader of a REST search answer and the search body over any input: the query and limit
// come first, the answer is the rest. The reader raises nothing but InvalidDataError and
// KeyNotFoundError; each result's latest version is its first one (or "?"), truncation follows the
// limit, and every body is JSON.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/PlainValue.h"
#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"

#include <string>

using namespace Vestrel::Tamsel::Core;

namespace {

Text MaybeText(VkzFuzz::ByteReader& reader) { return reader.Bool() ? Text(reader.Text(12)) : std::nullopt; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader reader(data, size);
    PackageQuery query;
    query.Query = MaybeText(reader);
    query.Id = MaybeText(reader);
    query.Tag = MaybeText(reader);
    query.Command = MaybeText(reader);
    query.Exact = reader.Bool();
    if (reader.Bool()) {
        query.Count = static_cast<std::int32_t>(reader.U32());
    }
    const auto mode = reader.Bool() ? SearchSemantics::Lookup : SearchSemantics::Search;
    RestSource::RestInformation information;
    if (reader.Bool()) {
        information.RequiredPackageMatchFields = MakeList<std::string>({"Market"});
    }
    const std::int32_t limit = RestSource::SourceFetchResults(query, mode);
    const std::string body = RestSource::BuildSearchBody(query, information, mode);
    try {
        PlainValue::FromJson(body);
    } catch (const Lumapak::Core::InvalidDataError&) {
        VkzFuzz::Fail("the body is JSON", body);
    }

    const std::string answer = reader.Rest();
    RestSource::RestSearchResult result;
    try {
        result = RestSource::ReadSearchResponse(answer, query, limit);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    } catch (const Lumapak::Core::KeyNotFoundError&) {
        return 0;
    }
    VKZ_FUZZ_CHECK(result.Truncated == (static_cast<std::int64_t>(result.Matches->size()) >= limit), answer);
    for (const auto& match : *result.Matches) {
        VKZ_FUZZ_CHECK(match.PackageId.has_value() && match.PackageName.has_value(), answer);
        if (match.Versions->empty()) {
            VKZ_FUZZ_CHECK(match.LatestVersion.Version == "?", answer);
        } else {
            VKZ_FUZZ_CHECK(match.LatestVersion == match.Versions->front(), answer);
            for (const auto& key : *match.Versions) {
                VKZ_FUZZ_CHECK(key.Version && !key.Version->empty(), answer);
            }
        }
    }
    return 0;
}
