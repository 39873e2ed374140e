// The policy document reader. Properties:
//  - reading a document or a draft raises only PolicyJsonError;
//  - a document that reads has a canonical text that reads back to the same canonical text, and
//    so has its draft;
//  - what the strict canonical reader takes, the lenient broker context takes too, to the same
//    canonical text.

#include "FuzzSupport.h"

#include "Vestrel/Ilvane/Policy/Api/BrokerSerializerContexts.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyBindings.h"
#include "Vestrel/Ilvane/Policy/Model/PolicySerializer.h"

#include <optional>
#include <string>

namespace Api = Vestrel::Ilvane::Policy::Api;
namespace Model = Vestrel::Ilvane::Policy::Model;
using Model::PolicySerializer;

namespace {

template <class F> auto Try(F&& read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const Model::PolicyJsonError&) {
        return std::nullopt;
    }
}

template <class T> void CheckCanonicalFixedPoint(const T& value, const std::string& source) {
    const std::string canonical = PolicySerializer::Serialize(value);
    std::optional<T> again;
    if constexpr (std::is_same_v<T, Model::PolicyDocument>) {
        again = Try([&] { return PolicySerializer::ReadDocument(canonical); });
    } else {
        again = Try([&] { return PolicySerializer::ReadDraft(canonical); });
    }
    VKZ_FUZZ_CHECK(again.has_value(), source);
    VKZ_FUZZ_CHECK(PolicySerializer::Serialize(*again) == canonical, source);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto document = Try([&] { return PolicySerializer::ReadDocument(text); })) {
        CheckCanonicalFixedPoint(*document, text);
        CheckCanonicalFixedPoint(document->ToDraft(), text);
        const auto lenient =
            Try([&] { return Model::ReadExact<Model::PolicyDocument>(text, Api::BrokerPolicySerializerContext); });
        VKZ_FUZZ_CHECK(lenient.has_value(), text);
        VKZ_FUZZ_CHECK(PolicySerializer::Serialize(*lenient) == PolicySerializer::Serialize(*document), text);
    }
    if (const auto draft = Try([&] { return PolicySerializer::ReadDraft(text); })) {
        CheckCanonicalFixedPoint(*draft, text);
    }
    return 0;
}
