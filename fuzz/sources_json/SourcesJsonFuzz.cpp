// The reader of "sources.json" and "system-sources.json" over any text. It raises nothing but
// InvalidDataError, and a store it reads writes out and reads back as the same sources.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/SourceStoreJson.h"

#include "Lumapak/Core/Errors.h"

#include <string>

using namespace Vestrel::Tamsel::Core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<SourceStore> store;
    try {
        store = ReadSourceStoreJson(text);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    }
    if (!store) {
        return 0;
    }
    const std::string written = WriteSourceStoreJson(*store);
    const auto back = ReadSourceStoreJson(written);
    VKZ_FUZZ_CHECK(back.has_value(), written);
    VKZ_FUZZ_CHECK(*back->Sources == *store->Sources, written);
    VKZ_FUZZ_CHECK(WriteSourceStoreJson(*back) == written, written);
    return 0;
}
