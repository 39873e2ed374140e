// The exact JSON layer under the policy documents and broker messages. Properties:
//  - reading raises only PolicyJsonError;
//  - a text it reads is written back (compact and indented) as a text that reads to an equal tree,
//    and that Boost.JSON's ordinary reader takes to the same value as the input;
//  - the raw-text scan (the same refusals, repeated names included, over the first value only)
//    accepts what the reader accepts, and what it refuses the reader refuses too.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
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

// Whether Boost.JSON's ordinary reader gives two texts the same meaning. Its fast number reading is
// not exact: the last digit of a double may differ with the white space around it, and it reads
// some numbers as NaN ("0E2342356"); such doubles count as the same.
bool SameMeaning(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double();
        const double y = b.get_double();
        return x == y || (std::isnan(x) && std::isnan(y)) ||
               std::abs(x - y) <= 1e-15 * std::max(std::abs(x), std::abs(y));
    }
    if (a.kind() != b.kind()) {
        return false;
    }
    if (a.is_array()) {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        if (x.size() != y.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!SameMeaning(x[i], y[i])) {
                return false;
            }
        }
        return true;
    }
    if (a.is_object()) {
        const auto& x = a.get_object();
        const auto& y = b.get_object();
        if (x.size() != y.size()) {
            return false;
        }
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->key() != j->key() || !SameMeaning(i->value(), j->value())) {
                return false;
            }
        }
        return true;
    }
    return a == b;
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
            VKZ_FUZZ_CHECK(SameMeaning(Independent(written), meaning), written);
        }
    }
    try {
        Model::PolicyJsonInput::RejectDuplicatePropertyNames(text);
    } catch (const Model::PolicyJsonError& error) {
        VKZ_FUZZ_CHECK(!value, error.what());
    }
    return 0;
}
