/*
 * Wraps Boost.JSON so that broken or unexpected npm output turns into an empty optional or a null
 * pointer instead of an exception. ParseJson yields the owning value, Member steps into it and
 * TextOf turns the result into text. Member and TextOf accept null, so lookups can be chained
 * without checks in between.
 */
#include "NpmJson.h"

#include "Lumapak/Core/Net/Uri.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace Lumapak::PackageEngine::Npm::Detail {

std::optional<boost::json::value> ParseJson(std::string_view text) {
    boost::json::parse_options options;
    // A global listing nests little; the limit only stops a hostile output.
    options.max_depth = 256;
    boost::system::error_code error;
    auto value = boost::json::parse(text, error, {}, options);
    if (error) {
        return std::nullopt;
    }
    return value;
}

// The result points into the given value and is valid only while that value lives unchanged.
const boost::json::value* Member(const boost::json::value* value, std::string_view name) {
    if (value == nullptr || !value->is_object()) {
        return nullptr;
    }
    return value->as_object().if_contains(name);
}

std::optional<std::string> TextOf(const boost::json::value* value) {
    if (value == nullptr || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return std::string(value->as_string());
    }
    // The number 1024 becomes "1024", and an object becomes its compact JSON text.
    return boost::json::serialize(*value);
}

std::optional<std::string> HttpAddress(std::string_view text) {
    const auto uri = Core::Net::Uri::TryCreate(text, Core::Net::UriKind::Absolute);
    if (!uri || uri->Host().empty() || (uri->Scheme() != "http" && uri->Scheme() != "https")) {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace Lumapak::PackageEngine::Npm::Detail
