// The exact JSON layer under the policy documents and broker messages. Properties:
//  - reading raises only PolicyJsonError;
//  - a text it reads is written back (compact and indented) as a text that reads to an equal tree,
//    and that Boost.JSON's ordinary reader takes to the same value as the input;
//  - the raw-text scan accepts what the reader accepts;
//  - a text read with its repeated names kept that the tree scan passes reads to the same tree
//    without keeping them.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

#include <boost/json.hpp>

#include <optional>
#include <string>

namespace Model = Vestrel::Ilvane::Policy::Model;

namespace {

std::optional<Model::ExactJsonValue> TryRead(const std::string& text, const Model::ExactJsonReadOptions& options) {
    try {
        return Model::ParseExactJson(text, options);
    } catch (const Model::PolicyJsonError&) {
        return std::nullopt;
    }
}

boost::json::value Independent(const std::string& text) {
    boost::json::parse_options options;
    options.max_depth = 64;
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(text, ec, {}, options);
    VKZ_FUZZ_CHECK(!ec, text);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = TryRead(text, {});
    if (value) {
        const boost::json::value meaning = Independent(text);
        for (const auto layout : {Model::JsonLayout::Compact, Model::JsonLayout::Indented}) {
            const std::string written = Model::WriteExactJson(*value, layout);
            const auto again = TryRead(written, {});
            VKZ_FUZZ_CHECK(again && *again == *value, written);
            VKZ_FUZZ_CHECK(Independent(written) == meaning, written);
        }
        try {
            Model::PolicyJsonInput::RejectDuplicatePropertyNames(text);
        } catch (const Model::PolicyJsonError& error) {
            VKZ_FUZZ_CHECK(false, error.what());
        }
    }
    const auto kept = TryRead(text, {.KeepDuplicateNames = true});
    if (kept) {
        bool unique = true;
        try {
            Model::PolicyJsonInput::RejectDuplicatePropertyNames(*kept);
        } catch (const Model::PolicyJsonError&) {
            unique = false;
        }
        VKZ_FUZZ_CHECK(unique == value.has_value(), text);
        VKZ_FUZZ_CHECK(!unique || *kept == *value, text);
    }
    return 0;
}
