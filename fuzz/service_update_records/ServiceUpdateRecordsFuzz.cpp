// The update service's JSON records over any text: the first byte picks the record. A refused
// document raises InvalidDataError and nothing else; an accepted one writes back as a document that
// reads as the same record and writes the same text again.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Trust/ServiceUpdateJsonContext.h"

#include <optional>

using VKZ::UpdateManager::Trust::ServiceUpdateJsonContext;

namespace {

template <class Read> void RoundTrip(const std::string& text, Read read) {
    std::optional<typename decltype(read(text))::value_type> record;
    try {
        const auto value = read(text);
        if (!value) {
            return;
        }
        record = *value;
    } catch (const Lumapak::Core::InvalidDataError&) {
        return;
    }
    const std::string written = ServiceUpdateJsonContext::Write(*record);
    const auto again = read(written);
    VKZ_FUZZ_CHECK(again && *again == *record, written);
    VKZ_FUZZ_CHECK(ServiceUpdateJsonContext::Write(*again) == written, written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader input(data, size);
    const std::size_t kind = input.Below(5);
    const std::string text = input.Rest();
    switch (kind) {
    case 0: RoundTrip(text, [](const std::string& t) { return ServiceUpdateJsonContext::ReadRelease(t); }); break;
    case 1: RoundTrip(text, [](const std::string& t) { return ServiceUpdateJsonContext::ReadClaims(t); }); break;
    case 2: RoundTrip(text, [](const std::string& t) { return ServiceUpdateJsonContext::ReadHeader(t); }); break;
    case 3: RoundTrip(text, [](const std::string& t) { return ServiceUpdateJsonContext::ReadResponse(t); }); break;
    default: RoundTrip(text, [](const std::string& t) { return ServiceUpdateJsonContext::ReadState(t); }); break;
    }
    return 0;
}
