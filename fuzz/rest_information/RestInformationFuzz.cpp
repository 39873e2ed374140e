// The readers of a REST server's "/information" answer and of the cache file "rest_info.json" over
// any text. The answer's reader raises nothing but InvalidDataError, the cache's reader nothing at
// all, and information written to a cache file reads back the same.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/RestSource.h"

#include "Lumapak/Core/Errors.h"

#include <string>

using namespace Vestrel::Tamsel::Core;

namespace {

bool SameInformation(const RestSource::RestInformation& a, const RestSource::RestInformation& b) {
    return a.SourceIdentifier == b.SourceIdentifier && *a.ServerSupportedVersions == *b.ServerSupportedVersions &&
           *a.RequiredPackageMatchFields == *b.RequiredPackageMatchFields &&
           *a.UnsupportedPackageMatchFields == *b.UnsupportedPackageMatchFields;
}

void CheckRoundTrip(const RestSource::RestInfoCache& cache) {
    const std::string written = RestSource::WriteInfoCache(cache);
    const auto back = RestSource::ReadInfoCache(written);
    VKZ_FUZZ_CHECK(back.has_value(), written);
    VKZ_FUZZ_CHECK(back->ExpiresAt == cache.ExpiresAt, written);
    VKZ_FUZZ_CHECK(SameInformation(back->Value, cache.Value), written);
    VKZ_FUZZ_CHECK(RestSource::WriteInfoCache(*back) == written, written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto cache = RestSource::ReadInfoCache(text)) {
        CheckRoundTrip(*cache);
    }
    try {
        RestSource::RestInfoCache cache;
        cache.Value = RestSource::ReadInformation(text);
        cache.ExpiresAt = Lumapak::Core::Text::UtcTicks(Lumapak::Core::Text::Ticks(size * 12345678901LL));
        CheckRoundTrip(cache);
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}
