// The grant response validator and converter. Properties:
//  - validating or reading a text raises only PolicyJsonError;
//  - a text the converter reads passes the validator, and its record is written back as a text
//    the converter reads to the same text again;
//  - a text that is one JSON value without repeated names reads exactly when it validates.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Api/GrantExecutionResponse.h"
#include "Vestrel/Ilvane/Policy/Api/OperationBindings.h"

#include <optional>
#include <string>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    bool valid = true;
    try {
        Api::GrantResponseValidator::Validate(text);
    } catch (const Model::PolicyJsonError&) {
        valid = false;
    }
    std::optional<Api::GrantExecutionResponse> response;
    try {
        response = Api::GrantExecutionResponseConverter::Read(std::string_view(text));
    } catch (const Model::PolicyJsonError&) {
    }
    VKZ_FUZZ_CHECK(!response || valid, text);
    if (valid) {
        VKZ_FUZZ_CHECK(response.has_value(), text);
    }
    if (response) {
        const std::string written = Api::GrantExecutionResponseConverter::Write(*response);
        const auto again = Api::GrantExecutionResponseConverter::Read(std::string_view(written));
        VKZ_FUZZ_CHECK(Api::GrantExecutionResponseConverter::Write(again) == written, written);
    }
    return 0;
}
